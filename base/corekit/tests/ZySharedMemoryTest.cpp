/*
 * Tests named shared memory at four levels: the raw access functions, CZyShMem, CZySharedMemory
 * and the counted CZyReferencedSharedMemory. Each test first enters a private test world, where
 * the objects appear as files that the fixture can inspect. The counted form keeps its count in
 * step across all holders of a name, travels through a stream as name and size, and removes the
 * name with its last reference. Two tests start peer processes and steer them by lines of text, so
 * those steps must keep their order.
 */
#include <corekit/ZyAssert.hpp>
#include <corekit/ZySharedMemory.hpp>
#include <corekit/ZyStream.hpp>

#include <plat/test/World.hpp>

#include "ZyVecStream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
using ZyCoreTest::CVecStream;

// Looks at the backing file and not through the classes under test. Names start with a slash, so
// they are appended directly to the directory.
class ZySharedMemory : public ::testing::Test
{
protected:
    void SetUp() override { mWorld.enter(); }
    bool exists(const std::string& name) const
    {
        struct stat st;
        return ::stat((mWorld.nodeDir("local") + "/shm" + name).c_str(), &st) == 0;
    }
    mode_t mode(const std::string& name) const
    {
        struct stat st;
        // Returns only the permission bits, and 0 when the name does not exist.
        return ::stat((mWorld.nodeDir("local") + "/shm" + name).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
    plat::test::World mWorld;
};

// Announces n coming assertions for its scope. The asserter expects an absolute total, so the
// current count is added: with 4 so far and n = 1 it is told 5. It must be built before the code
// that asserts, and its destructor sets the expectation back to 0.
class CExpectAsserts
{
public:
    explicit CExpectAsserts(std::uint32_t n) : m_start(CZyAsserter::getOccuredAssertions())
    {
        CZyAsserter::setExpectedAssertions(m_start + n);
    }
    ~CExpectAsserts() { CZyAsserter::setExpectedAssertions(0); }
    std::uint32_t count() const { return CZyAsserter::getOccuredAssertions() - m_start; }

private:
    std::uint32_t m_start;
};
} // namespace

TEST_F(ZySharedMemory, ShMemCreateAttachMap)
{
    CZyShMem missing("/periph_shm", 4096);
    EXPECT_FALSE(missing.attach());
    CZyShMem a("/periph_shm", 4096);
    EXPECT_EQ(0, a.create(false));
    EXPECT_EQ(0600u, mode("/periph_shm"));
    // Creating the object does not map it; the object tests true only while a mapping exists.
    EXPECT_FALSE(a);
    ASSERT_TRUE(a.map(ZySharedMemoryAccess::MAP_READ_WRITE));
    EXPECT_TRUE(a);
    std::strcpy(static_cast<char*>(a.getAddress()), "shared");

    CZyShMem b("/periph_shm", 4096);
    // The name exists by now, so this create returns 1 where the first one returned 0.
    EXPECT_EQ(1, b.create(true));
    ASSERT_TRUE(b.map(ZySharedMemoryAccess::MAP_READ));
    EXPECT_STREQ("shared", static_cast<char*>(b.getAddress()));
    CZyShMem c("/periph_shm", 4096);
    EXPECT_TRUE(c.attach());
    b.unmap();
    EXPECT_FALSE(b);
    // Removes the name only once; a second unlink finds nothing and returns false, unlike
    // CZySharedMemory, which accepts a missing name.
    EXPECT_TRUE(a.unlink());
    EXPECT_FALSE(exists("/periph_shm"));
    EXPECT_FALSE(a.unlink());
}

TEST_F(ZySharedMemory, SharedMemoryMapRecreateAndMapTwice)
{
    {
        CZySharedMemory m("/periph_map", 256);
        // The result tells whether this call created the object, not whether mapping worked. That
        // is why the address is checked separately.
        EXPECT_TRUE(m.map(false, false, true)); // created here
        ASSERT_NE(nullptr, m.getAddress());
        std::memset(m.getAddress(), 0x5A, 256);
        void* before = m.getAddress();
        EXPECT_FALSE(m.map(false, false, true)); // already mapped: nothing changes
        EXPECT_EQ(before, m.getAddress());
    }
    EXPECT_TRUE(exists("/periph_map")); // the destructor never removes the name
    {
        CZySharedMemory again("/periph_map", 256);
        EXPECT_FALSE(again.map(false, true, true)); // opened, read-only
        ASSERT_NE(nullptr, again.getAddress());
        // The last of the 256 bytes is read to show that the whole content outlived the first
        // mapping.
        EXPECT_EQ(0x5A, static_cast<unsigned char*>(again.getAddress())[255]);
    }
    {
        CZySharedMemory fresh("/periph_map", 256);
        EXPECT_TRUE(fresh.map(true, false, true)); // recreate: a new, zero-filled object
        ASSERT_NE(nullptr, fresh.getAddress());
        const unsigned char* p = static_cast<unsigned char*>(fresh.getAddress());
        EXPECT_TRUE(std::all_of(p, p + 256, [](unsigned char c) { return c == 0; }));
        fresh.unlink();
        fresh.unlink(); // a missing name is accepted
    }
    EXPECT_FALSE(exists("/periph_map"));

    CZySharedMemory two("/periph_map2", 64);
    // As with map(), true means newly created. The second object opens the same name, gets false
    // and sees what is written through the first.
    EXPECT_TRUE(two.map2(false, true, false));
    CZySharedMemory twoAgain("/periph_map2", 64);
    EXPECT_FALSE(twoAgain.map2(false, true, true));
    std::strcpy(static_cast<char*>(two.getAddress()), "x");
    EXPECT_STREQ("x", static_cast<char*>(twoAgain.getAddress()));
    EXPECT_FALSE(two.map2(false, true, false));
    two.unlink();
}

TEST_F(ZySharedMemory, NamesAreChecked)
{
    // Refused are names without a leading slash, with a second slash, with nothing after the
    // slash, and the directory entries for here and parent.
    const char* bad[] = {"noslash", "/a/b", "/", "/..", "/.", ""};
    for (const char* name : bad)
    {
        errno = 0;
        EXPECT_EQ(-1, ZySharedMemoryAccess::open(name, 16, ZySharedMemoryAccess::OPEN_CREATE)) << name;
        EXPECT_EQ(EINVAL, errno) << name;
        EXPECT_FALSE(ZySharedMemoryAccess::unlink(name)) << name;
    }
    // The limit includes the slash: 255 letters make 256 characters and are refused, 254 make 255
    // and are accepted.
    EXPECT_EQ(-1, ZySharedMemoryAccess::open(("/" + std::string(255, 'n')).c_str(), 16, 1));
    const int fd = ZySharedMemoryAccess::open(("/" + std::string(254, 'n')).c_str(), 16, 1);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(ZySharedMemoryAccess::close(fd));
    EXPECT_TRUE(ZySharedMemoryAccess::unlink(("/" + std::string(254, 'n')).c_str()));
    errno = 0;
    EXPECT_EQ(nullptr, ZySharedMemoryAccess::map(-1, 16, 0, ZySharedMemoryAccess::MAP_READ));
    EXPECT_EQ(EINVAL, errno);

    // A stream from a peer naming a path outside the shm directory.
    CVecStream s;
    const char evil[] = "/../../x";
    // The stream form is a length, the name without its terminator, and the size. This name has 8
    // characters and claims 16 bytes.
    s << 8u;
    s.doWrite(evil, 8);
    s << 16u;
    TZyRefCountPointer<CZyReferencedSharedMemory> p;
    s >> p;
    EXPECT_TRUE(p.isNull());
}

// A peer that claims more bytes than the object holds gets nothing mapped
// (touching a mapping past the object's end would fault).
TEST_F(ZySharedMemory, ClaimedSizeBeyondTheObjectIsRefused)
{
    TZyRefCountPointer<CZyReferencedSharedMemory> real = CZyReferencedSharedMemory::create("/periph_small", 64);
    ASSERT_FALSE(real.isNull());
    CVecStream s;
    const char name[] = "/periph_small";
    s << 13u;
    s.doWrite(name, 13);
    // Claims 1048576 bytes for an object that has 64.
    s << (1u << 20);
    CExpectAsserts expect(1);
    TZyRefCountPointer<CZyReferencedSharedMemory> claimed;
    s >> claimed;
    EXPECT_TRUE(claimed.isNull());
    // The refused read changed nothing: the real holder still has the only reference, and the name
    // stays.
    EXPECT_EQ(1u, real->getSharedMemoryRefCount());
    EXPECT_TRUE(exists("/periph_small"));

    CZyShMem shm("/periph_small", 1u << 20);
    ASSERT_TRUE(shm.attach());
    // Attaching succeeds whatever size was given; the comparison with the real object stops the
    // mapping.
    EXPECT_FALSE(shm.map(ZySharedMemoryAccess::MAP_READ));
}

TEST_F(ZySharedMemory, ReferencedOpenOfMissingNameFails)
{
    CExpectAsserts expect(1);
    // The last argument forbids creation, so a missing name leaves an empty object with a null
    // address and size 0.
    CZyReferencedSharedMemory m("/periph_none", 32, false);
    EXPECT_EQ(nullptr, m.getDataPtr());
    EXPECT_EQ(0u, m.getSize());
    EXPECT_EQ(1u, expect.count());
    EXPECT_FALSE(exists("/periph_none")); // no stray object is left
}

TEST_F(ZySharedMemory, ReferencedCountInOneProcess)
{
    TZyRefCountPointer<CZyReferencedSharedMemory> a = CZyReferencedSharedMemory::create("/periph_ref1", 100);
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(100u, a->getSize());
    EXPECT_EQ(1u, a->getSharedMemoryRefCount());
    CVecStream s;
    s << a;
    // Writing to the stream adds a reference on behalf of the future reader, so the memory
    // survives even if the sender lets go first.
    EXPECT_EQ(2u, a->getSharedMemoryRefCount());
    // Length 12 in four bytes, low byte first, then the 12 characters of the name, then size 100
    // in the same form.
    const std::vector<unsigned char> want = {12,  0,   0,   0,   '/', 'p', 'e', 'r', 'i', 'p',
                                             'h', '_', 'r', 'e', 'f', '1', 100, 0,   0,   0};
    EXPECT_EQ(want, s.bytes);
    TZyRefCountPointer<CZyReferencedSharedMemory> b;
    s >> b;
    ASSERT_FALSE(b.isNull());
    // The reader takes over the reference held by the stream instead of adding one, so the count
    // stays at 2 although there are now two separate objects.
    EXPECT_EQ(2u, b->getSharedMemoryRefCount());
    EXPECT_NE(a.get(), b.get());
    a = nullptr;
    EXPECT_EQ(1u, b->getSharedMemoryRefCount());
    EXPECT_TRUE(exists("/periph_ref1"));
    b = nullptr;
    EXPECT_FALSE(exists("/periph_ref1"));
}

// The reference travels in the stream form to another process.
TEST_F(ZySharedMemory, ReferencedCountAcrossProcesses)
{
    TZyRefCountPointer<CZyReferencedSharedMemory> mine = CZyReferencedSharedMemory::create("/periph_ref2", 64);
    ASSERT_FALSE(mine.isNull());
    std::strcpy(reinterpret_cast<char*>(mine->getDataPtr()), "hello");
    EXPECT_EQ(1u, mine->getSharedMemoryRefCount());
    CVecStream s;
    s << mine;
    EXPECT_EQ(2u, mine->getSharedMemoryRefCount());
    std::string hex;
    // The stream holds zero bytes, which a command-line argument cannot carry, so each byte is
    // sent as two hex digits.
    for (unsigned char c : s.bytes)
    {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", c);
        hex += h;
    }
    std::unique_ptr<plat::test::Process> peer = mWorld.spawn("local", {"corekit_shmholder", hex});
    std::string line;
    ASSERT_TRUE(peer->expect("count=", &line));
    // A count of 2 shows that the peer adopted the streamed reference and reads the same count as
    // this process.
    EXPECT_EQ("count=2 data=hello size=64", line);
    EXPECT_EQ(2u, mine->getSharedMemoryRefCount());
    // Leaves the peer as the sole holder, so its own drop must be what removes the name.
    mine = nullptr;
    EXPECT_TRUE(exists("/periph_ref2"));
    ASSERT_TRUE(peer->writeLine("drop"));
    ASSERT_TRUE(peer->expect("count=", &line));
    EXPECT_EQ("count=1", line);
    ASSERT_TRUE(peer->expect("dropped"));
    EXPECT_EQ(0, peer->wait());
    EXPECT_FALSE(exists("/periph_ref2"));
}

// Processes that create the same name at once: one wins the exclusive
// create, the others open its object.
TEST_F(ZySharedMemory, Map2CreateRaceHasOneWinner)
{
    std::vector<std::unique_ptr<plat::test::Process>> peers;
    for (int i = 0; i < 4; ++i)
    {
        peers.push_back(mWorld.spawn("local", {"corekit_shmrace", "/periph_race"}));
        // Every peer must be running before the first is told to go; otherwise an early one could
        // finish its create alone.
        ASSERT_TRUE(peers.back()->expect("ready"));
    }
    for (auto& p : peers)
    {
        ASSERT_TRUE(p->writeLine("go"));
    }
    int winners = 0;
    for (auto& p : peers)
    {
        std::string line;
        ASSERT_TRUE(p->expect("created=", &line));
        // The losers must have mapped the winner's object too.
        EXPECT_NE(std::string::npos, line.find("mapped=1")) << line;
        winners += line.compare(0, 9, "created=1") == 0 ? 1 : 0;
        EXPECT_EQ(0, p->wait());
    }
    EXPECT_EQ(1, winners);
    EXPECT_TRUE(exists("/periph_race"));
    // None of the peers removes the name, so the test does.
    EXPECT_TRUE(ZySharedMemoryAccess::unlink("/periph_race"));
}
