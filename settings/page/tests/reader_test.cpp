// The page reader: item decoding and version checks on page images built
// byte by byte here, hostile tables, and reader processes that attach,
// update and survive a writer killed while it writes.
#include <cfgpage/SysetPageGet.h>
#include <cfgpage/SysetShAccObj.h>

#include <plat/shm.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

using plat::test::Process;
using plat::test::World;

namespace
{

using Bytes = std::vector<uint8_t>;

// Low byte first. Bits above 16 are dropped by the casts, which put32 relies on when it passes the
// full value for the lower half.
void put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

// An 8192-byte page image: version byte, table, values.
Bytes image(const std::vector<std::pair<uint32_t, Bytes>>& items, uint8_t version = 1)
{
    // Each table entry takes six bytes, a 32-bit id and a 16-bit length. The table's size in bytes
    // stands at offset 1, and the values follow the table without gaps in the same order. Six
    // items give a table of 36 bytes, with the first value at offset 39.
    Bytes img(8192, 0);
    img[0] = version;
    put16(img, 1, uint32_t(items.size() * 6));
    size_t value = 3 + items.size() * 6;
    for (size_t i = 0; i < items.size(); ++i)
    {
        put32(img, 3 + i * 6, items[i].first);
        put16(img, 3 + i * 6 + 4, uint32_t(items[i].second.size()));
        std::copy(items[i].second.begin(), items[i].second.end(), img.begin() + long(value));
        value += items[i].second.size();
    }
    return img;
}

// Group 5 (version 0x0203): byte 64 is 0x5C, byte 65 is 0xA7.
Bytes group5()
{
    // The two version bytes come before the data, hence the "2 +" in the offsets. With 70 data
    // bytes the last valid position is 69.
    Bytes g(2 + 70, 0);
    put16(g, 0, 0x0203);
    g[2 + 64] = 0x5C;
    g[2 + 65] = 0xA7;
    return g;
}

// Group 14 (version 0x0600): five data bytes.
Bytes group14()
{
    return {0x00, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55};
}

// The whole adjust block: byte 8 (E2P version) 3, bytes 524-525 = 34 12.
Bytes adjust()
{
    // Unlike a group, this block has no version in front, so offsets into it are used as they are.
    Bytes a(2036, 0);
    a[8] = 3;
    a[524] = 0x34;
    a[525] = 0x12;
    return a;
}

// One item of each kind. The free entry stands second on purpose: a lookup that stopped there
// would miss the items behind it.
Bytes sample()
{
    return image({{5, group5()},
                  {0xFFFFFFFFu, {}},
                  {14, group14()},
                  {0x800007F4u, adjust()},
                  {0xC0000010u, {0x78, 0x56, 0x34, 0x12}},
                  {0xC0000011u, {1, 2, 3, 4, 5}}});
}

// One expected getValue result. The value counts only when rc is 0.
struct Read
{
    uint32_t id;
    uint16_t version;
    int rc;
    uint32_t value;
};

} // namespace

TEST(SysetPageGet, ValuesAreDecodedByKindMaskAndVersion)
{
    // The reader works on this buffer itself rather than on a copy, as the table pointer checked
    // in the buffer test shows, so it must outlive the reads.
    const Bytes img = sample();
    ASSERT_EQ(SYSETPAGEGET_OK, SysetPageGet_init(img.data()));
    // In the single-byte group ids the group starts at bit 23, the position at bit 11 and the mask
    // at bit 3: 0x42820808 is 0x42800000 + (65 << 11) + (1 << 3). The masked bits are shifted down
    // to bit 0, so 0xA7 under mask 0x30 gives 0x20 >> 4 = 2.
    const Read reads[] = {
        {0x42820808u, 0x0200, 0, 1},    // group 5, position 65, mask 0x01
        {0x42820980u, 0x0200, 0, 2},    // mask 0x30: (0xA7 & 0x30) >> 4
        {0x42820C00u, 0x0200, 0, 1},    // mask 0x80 shifts by 7
        {0x42820800u, 0x0200, 0, 0xA7}, // mask 0: the raw byte
        {0x42820200u, 0x02FF, 0, 1},    // position 64, mask 0x40; minor versions do not matter
        {0x42820808u, 0x0303, 4, 0},    // another major version
        {0x42828008u, 0x0200, 1, 0},    // position 80 lies past the group
        {0x44802008u, 0x0200, 1, 0},    // group 9 has no entry
        {0x67000005u, 0x0600, 2, 0},    // five bytes are no number
        {0x00000005u, 0x0200, 2, 0},    // the whole group
        {0x820C0002u, 0x0003, 0, 0x1234},      {0x820C0002u, 0x0002, 4, 0}, // adjust versions compare whole
        {0xC0000010u, 0x7777, 0, 0x12345678u},                              // keys are never version-checked
        {0xC0000012u, 0x0000, 1, 0},           {0xFFFFFFFFu, 0x0000, 1, 0}, // the free entry matches nothing
    };
    for (const Read& r : reads)
    {
        // No row expects this filler, so a call that reports success without storing a value fails
        // the comparison.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(r.rc, SysetPageGet_getValue(r.id, r.version, &v)) << std::hex << r.id;
        if (r.rc == 0)
        {
            EXPECT_EQ(r.value, v) << std::hex << r.id;
        }
    }
    uint16_t version = 0;
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getDataVersion(0x42820808u, &version));
    EXPECT_EQ(0x0203, version);
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getDataVersion(0x820C0002u, &version));
    EXPECT_EQ(3, version);
    // The variable still holds 3 from the call before, so reading 0 proves that the lookup of a
    // key stores a version.
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getDataVersion(0xC0000010u, &version));
    EXPECT_EQ(0, version);
    EXPECT_EQ(SYSETPAGEGET_INVALID_ID, SysetPageGet_getDataVersion(9, &version));
    // Id 9 has no entry, yet the null output decides the answer: UNKNOWN rather than INVALID_ID.
    EXPECT_EQ(SYSETPAGEGET_UNKNOWN, SysetPageGet_getDataVersion(9, nullptr));
    EXPECT_EQ(SYSETPAGEGET_UNKNOWN, SysetPageGet_getValue(5, 0, nullptr));
}

TEST(SysetPageGet, BuffersCopyRawBytesAndReportTheLength)
{
    const Bytes img = sample();
    ASSERT_EQ(SYSETPAGEGET_OK, SysetPageGet_init(img.data()));
    uint8_t buf[8];
    uint32_t len = 0;
    // The length leaves out the two version bytes at the head of the group.
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getBuffer(0x67000005u, 0x0600, buf, 5, &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ((Bytes{0x11, 0x22, 0x33, 0x44, 0x55}), Bytes(buf, buf + 5));
    std::memset(buf, 0xEE, sizeof buf);
    // The value has five bytes and only four are offered. It is refused whole, not cut short, and
    // the caller learns the size to retry with.
    EXPECT_EQ(SYSETPAGEGET_INVALID_SIZE, SysetPageGet_getBuffer(0xC0000011u, 0, buf, 4, &len));
    EXPECT_EQ(5u, len) << "the needed length";
    EXPECT_EQ(0xEE, buf[0]) << "the destination is not touched";
    // With this same id getValue applies mask 0x01 and gives 1; here the byte comes back unmasked.
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getBuffer(0x42820808u, 0x0200, buf, 1, &len));
    EXPECT_EQ(0xA7, buf[0]) << "no mask rule for buffers";
    EXPECT_EQ(SYSETPAGEGET_UNKNOWN, SysetPageGet_getBuffer(5, 0, nullptr, 4, &len));
    EXPECT_EQ(SYSETPAGEGET_UNKNOWN, SysetPageGet_getBuffer(5, 0, buf, 4, nullptr));

    uint16_t size = 0;
    const uint8_t* table = nullptr;
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getLookupTable(&size, &table));
    // Six entries of six bytes; the free one is counted as well.
    EXPECT_EQ(36, size);
    EXPECT_EQ(img.data() + 3, table);
    const uint8_t* where = nullptr;
    // This variant is handed the image by its caller, and the adjust block's version has to match
    // byte 8 exactly.
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getBuffer_internal(img.data(), 0x800007F4u, 3, &where, &len));
    EXPECT_EQ(2036u, len);
}

TEST(SysetPageGet, OtherImageVersionsAndHostileTablesStayInsideThePage)
{
    // The values on either side of the accepted version 1.
    for (uint8_t version : {0, 2})
    {
        const Bytes img = image({{0xC0000010u, {1}}}, version);
        EXPECT_EQ(SYSETPAGEGET_PAGE_VERSION_MISMATCH, SysetPageGet_init(img.data())) << int(version);
        uint32_t v = 0;
        // After a refused init the reads repeat the reason, instead of answering from an image
        // that an earlier init accepted.
        EXPECT_EQ(SYSETPAGEGET_PAGE_VERSION_MISMATCH, SysetPageGet_getValue(0xC0000010u, 0, &v));
        uint16_t dv = 0;
        EXPECT_EQ(SYSETPAGEGET_PAGE_VERSION_MISMATCH, SysetPageGet_getDataVersion(0xC0000010u, &dv));
    }
    // a table that runs past the page
    Bytes huge(8192, 0xC0);
    // The 0xC0 filling makes each would-be entry carry the id 0xC0C0C0C0. The lookup below would
    // therefore match at once if the table were walked in spite of its size of 65535 bytes.
    huge[0] = 1;
    put16(huge, 1, 0xFFFF);
    EXPECT_EQ(SYSETPAGEGET_ERROR_INIT_SYSPAGE, SysetPageGet_init(huge.data()));
    uint32_t v = 0;
    EXPECT_NE(SYSETPAGEGET_OK, SysetPageGet_getValue(0xC0C0C0C0u, 0, &v));
    uint16_t size = 0;
    const uint8_t* table = nullptr;
    EXPECT_EQ(SYSETPAGEGET_UNKNOWN, SysetPageGet_getLookupTable(&size, &table));

    // values past the page are never returned, nor anything behind them
    Bytes img = image({{0xC0000001u, {1}}, {0xC0000002u, {2}}, {0xC0000003u, {3}}});
    // Offset 13 is the length field of the second entry. A value's place follows from the lengths
    // before it, so the third value is lost along with the second, while the first, at offset 21,
    // stays readable.
    put16(img, 3 + 6 + 4, 0xFFFF);
    // Init accepts this image because the table itself fits; the bad length shows only when an
    // item is looked up.
    ASSERT_EQ(SYSETPAGEGET_OK, SysetPageGet_init(img.data()));
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getValue(0xC0000001u, 0, &v));
    EXPECT_EQ(SYSETPAGEGET_INVALID_ID, SysetPageGet_getValue(0xC0000002u, 0, &v));
    EXPECT_EQ(SYSETPAGEGET_INVALID_ID, SysetPageGet_getValue(0xC0000003u, 0, &v));
    // a function past the end of its group, a group too short for its version
    const Bytes shortGroup = image({{7, {0x03}}, {5, {0x03, 0x02, 0xFF}}});
    ASSERT_EQ(SYSETPAGEGET_OK, SysetPageGet_init(shortGroup.data()));
    // Group 7 is a single byte, too short to hold even its version.
    EXPECT_EQ(SYSETPAGEGET_INVALID_ID, SysetPageGet_getValue(0x43800008u, 0x0300, &v));
    // Group 5 has one data byte, 0xFF, after its version. Position 0 can be read, and position 1
    // in the next check is already outside.
    EXPECT_EQ(SYSETPAGEGET_OK, SysetPageGet_getValue(0x42800008u, 0x0200, &v));
    EXPECT_EQ(SYSETPAGEGET_INVALID_ID, SysetPageGet_getValue(0x42800808u, 0x0200, &v));
    EXPECT_EQ(SYSETPAGEGET_UNKNOWN, SysetPageGet_init(nullptr));
}

TEST(SysetPageGet, ResultNames)
{
    EXPECT_STREQ("OK", SysetPageGet_resultName(0));
    EXPECT_STREQ("LOCK_TIMEOUT", SysetPageGet_resultName(7));
    // Numbers without a name of their own, on either side of the range, give UNKNOWN as well.
    EXPECT_STREQ("UNKNOWN", SysetPageGet_resultName(11));
    EXPECT_STREQ("UNKNOWN", SysetPageGet_resultName(-1));
}

namespace
{

// A world with the page "/sysetpage" that the test writes as the page writer would.
struct ReaderWorld : ::testing::Test
{
    World world;
    // Stays null until the mapping has succeeded, which TearDown depends on.
    uint8_t* page = nullptr;
    // Null until attachObject runs for the first write.
    SysetShAccObj* obj = nullptr;

    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        const int fd = plat_shm_open("/sysetpage", O_RDWR | O_CREAT, 0640);
        ASSERT_NE(-1, fd);
        // A new shared memory object has length 0, and touching a mapping beyond the object's end
        // raises SIGBUS. The added bytes read as zero.
        ASSERT_EQ(0, ::ftruncate(fd, 8192));
        // MAP_SHARED lets the reader processes see what the test stores. The mapping outlives the
        // descriptor, which is closed right after.
        void* p = ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(MAP_FAILED, p);
        page = static_cast<uint8_t*>(p);
    }

    void TearDown() override
    {
        // Runs even when an assertion in SetUp has failed, so there may be nothing to unmap.
        if (page)
            ::munmap(page, 8192);
    }

    // Attaching can create the access object, so it is put off until a write needs it. A test that
    // copies straight into the page leaves the creation to its readers.
    void attachObject()
    {
        if (obj == nullptr)
        {
            ASSERT_EQ(0, SysetShAccObj_attach("/sysetpage-lock", &obj));
        }
    }

    // A complete write: change id raised under the write lock.
    void write(const Bytes& img)
    {
        attachObject();
        const int rc = SysetShAccObj_timedLockWrite(obj, 5);
        // EOWNERDEAD means that the lock was obtained although its previous holder died with it.
        // The write goes ahead, since it replaces the whole page anyway.
        ASSERT_TRUE(rc == 0 || rc == EOWNERDEAD) << rc;
        // Readers learn of a new image through this number. It starts at 0, so the first write
        // makes it 1.
        ++obj->changeId;
        SysetShAccObj_setCurrentTime(obj);
        std::memcpy(page, img.data(), img.size());
        ASSERT_EQ(0, SysetShAccObj_unlock(obj));
    }

    // Each call starts a new process, which begins unattached; env reaches that process only.
    std::unique_ptr<Process> reader(const std::vector<std::string>& steps, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv{World::binary("cfgpage_reader")};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return world.spawn("local", argv, env);
    }

    // Counts the records that contain the text, whichever process of the node logged them.
    size_t countLog(const std::string& text) const
    {
        auto recs = world.slog("local");
        return size_t(std::count_if(recs.begin(), recs.end(),
                                    [&](const plat::test::SlogRecord& r)
                                    { return r.text.find(text) != std::string::npos; }));
    }
};

// The smallest useful image: one key with a one-byte value, which tells successive writes apart.
Bytes keyImage(uint8_t value)
{
    return image({{0xC0000010u, {value}}});
}

} // namespace

TEST_F(ReaderWorld, ReadsBeforeAttachAndTheFirstUpdateCopiesAtChangeIdZero)
{
    // written without raising the change id: the first copy is taken anyway
    const Bytes img = keyImage(0x42);
    std::memcpy(page, img.data(), img.size());
    auto r = reader({"value:0xC0000010,0", "buffer:0xC0000010,0,4", "version:0xC0000010", "update",
                     "attach:/sysetpage,/sysetpage-lock", "value:0xC0000010,0", "attr"});
    // The page already holds a valid image, but a reader that has not attached has no copy to
    // answer from. Each call reports this with its own code.
    ASSERT_TRUE(r->expect("value 11 "));
    ASSERT_TRUE(r->expect("buffer 11 "));
    ASSERT_TRUE(r->expect("version 3 "));
    ASSERT_TRUE(r->expect("update 5"));
    ASSERT_TRUE(r->expect("attach 0"));
    ASSERT_TRUE(r->expect("value 0 0x42"));
    // The change id is still 0, so the copy made by attach did not depend on seeing the id move.
    ASSERT_TRUE(r->expect("attr 0 0"));
    EXPECT_EQ(0, r->wait());
}

TEST_F(ReaderWorld, AttachFailuresAndASecondAttach)
{
    write(keyImage(1));
    // One process runs all the attempts, which also shows that three failed attaches do not spoil
    // the fourth. The two steps with an empty name still parse as two arguments.
    auto missing = reader({"attach:/nosuchpage,/sysetpage-lock", "attach:,/sysetpage-lock", "attach:/sysetpage,",
                           "attach:/sysetpage,/sysetpage-lock", "attach:/nosuchpage,/x", "value:0xC0000010,0"});
    ASSERT_TRUE(missing->expect("attach 5"));
    ASSERT_TRUE(missing->expect("attach 11"));
    ASSERT_TRUE(missing->expect("attach 6"));
    ASSERT_TRUE(missing->expect("attach 0"));
    ASSERT_TRUE(missing->expect("attach 0")) << "once attached, a new path only updates";
    ASSERT_TRUE(missing->expect("value 0 0x1"));
    EXPECT_EQ(0, missing->wait());

    // a short page is refused, not mapped
    ASSERT_EQ(0, ::truncate((world.nodeDir("local") + "/shm/sysetpage").c_str(), 4096));
    // A new process is needed, because one that is attached would merely update. Nothing may be
    // written through the fixture's mapping from here on: it still spans 8192 bytes, and its
    // second half no longer has memory behind it.
    auto shortPage = reader({"attach:/sysetpage,/sysetpage-lock"});
    ASSERT_TRUE(shortPage->expect("attach 5"));
    EXPECT_EQ(0, shortPage->wait());
}

TEST_F(ReaderWorld, NewImagesAreSeenAfterUpdateOnlyAndBadImagesAreNotRetried)
{
    write(keyImage(1));
    // Each wait holds the reader until the test has finished a write and sent a line, so the order
    // of writes and updates is fixed. The reader also prints "go" each time, which the
    // expectations below pass over.
    auto r = reader({"attach:/sysetpage,/sysetpage-lock", "value:0xC0000010,0", "wait", "value:0xC0000010,0", "update",
                     "value:0xC0000010,0", "wait", "update", "value:0xC0000010,0", "update", "wait", "update",
                     "value:0xC0000010,0"});
    ASSERT_TRUE(r->expect("attach 0"));
    ASSERT_TRUE(r->expect("value 0 0x1"));
    write(keyImage(2));
    ASSERT_TRUE(r->writeLine("go"));
    ASSERT_TRUE(r->expect("value 0 0x1")) << "reads never refresh by themselves";
    ASSERT_TRUE(r->expect("update 0"));
    ASSERT_TRUE(r->expect("value 0 0x2"));
    // A complete, properly locked write; only the version byte is unacceptable.
    write(image({{0xC0000010u, {3}}}, 2));
    ASSERT_TRUE(r->writeLine("go"));
    ASSERT_TRUE(r->expect("update 8"));
    // The earlier value 2 is not offered any more: a refused image leaves the reader without data,
    // unlike a writer that died, after which the old copy stays in use.
    ASSERT_TRUE(r->expect("value 3 "));
    // This 0 means only that nothing changed since the last look. Values become readable again
    // with the next good image.
    ASSERT_TRUE(r->expect("update 0")) << "the bad image's change id is recorded";
    write(keyImage(4));
    ASSERT_TRUE(r->writeLine("go"));
    ASSERT_TRUE(r->expect("update 0"));
    ASSERT_TRUE(r->expect("value 0 0x4"));
    EXPECT_EQ(0, r->wait());
}

TEST_F(ReaderWorld, EightReadersAttachingAtOnceShareOneAccessObject)
{
    const Bytes img = keyImage(7);
    // Copied in directly, because write() would attach and create the access object before the
    // readers could compete for it.
    std::memcpy(page, img.data(), img.size());
    std::vector<std::unique_ptr<Process>> readers;
    for (int i = 0; i < 8; ++i)
        readers.push_back(reader({"wait", "attach:/sysetpage,/sysetpage-lock", "value:0xC0000010,0"}));
    // The readers are released only after all eight have been spawned, so that their attaches
    // overlap as far as possible.
    for (auto& r : readers)
        ASSERT_TRUE(r->writeLine("go"));
    for (auto& r : readers)
    {
        ASSERT_TRUE(r->expect("attach 0"));
        ASSERT_TRUE(r->expect("value 0 0x7"));
        EXPECT_EQ(0, r->wait());
    }
    // The losers of the race must join the existing object; a second creation would leave readers
    // on different locks.
    EXPECT_EQ(1u, countLog("shared access object '/sysetpage-lock' created"));
}

TEST_F(ReaderWorld, AWriterKilledWhileWritingIsAnsweredOnceAndTheCopyKept)
{
    write(keyImage(1));
    std::vector<std::unique_ptr<Process>> readers;
    // Two readers show that the answer is given once per process, not used up by whichever asks
    // first.
    for (int i = 0; i < 2; ++i)
        readers.push_back(reader({"attach:/sysetpage,/sysetpage-lock", "wait", "update", "update", "value:0xC0000010,0",
                                  "wait", "update", "value:0xC0000010,0"}));
    // Both must hold the copy with value 1 before the writer takes the lock; a later attach would
    // itself meet the dead writer.
    for (auto& r : readers)
        ASSERT_TRUE(r->expect("attach 0"));
    auto writer =
        world.spawn("local", {World::binary("cfgpage_accobj"), "attach:/sysetpage-lock", "wrlock", "inc", "hold"});
    // The write above made the id 1, and the helper's inc raises it to 2 without ever completing a
    // write.
    ASSERT_TRUE(writer->expect("changeid 2"));
    // The key's value lies at offset 9, well within the 100 bytes copied. A reader that accepted
    // the torn page would print 0x99, so the 0x1 expected below proves that it did not.
    const Bytes torn = keyImage(0x99);
    std::memcpy(page, torn.data(), 100); // half an image, then the writer dies
    // SIGKILL leaves the helper no chance to unlock.
    ASSERT_TRUE(writer->kill(SIGKILL));
    // The readers may go on only once the process is really gone; until then the lock still has a
    // living owner.
    ASSERT_NE(-1, writer->wait());
    for (auto& r : readers)
    {
        ASSERT_TRUE(r->writeLine("go"));
        ASSERT_TRUE(r->expect("update 7"));
        ASSERT_TRUE(r->expect("update 0")) << "answered once";
        ASSERT_TRUE(r->expect("value 0 0x1")) << "the last complete copy stays";
    }
    // Also shows that the lock remains usable after its owner's death.
    write(keyImage(3));
    for (auto& r : readers)
    {
        ASSERT_TRUE(r->writeLine("go"));
        ASSERT_TRUE(r->expect("update 0"));
        ASSERT_TRUE(r->expect("value 0 0x3"));
        EXPECT_EQ(0, r->wait());
    }
}

TEST_F(ReaderWorld, AWriterKilledBetweenItsLockAndItsFirstWriteHoldsNoReaderBack)
{
    write(keyImage(1));
    // killed holding the page's write lock and, inside an attach of its own,
    // the creation semaphore; a reader attaching meanwhile waits on both
    auto writer =
        world.spawn("local", {World::binary("cfgpage_accobj"), "attach:/sysetpage-lock", "wrlock", "semhold", "hold"});
    // Printed once the semaphore is taken, so the reader started next cannot slip in ahead of the
    // writer.
    ASSERT_TRUE(writer->expect("semheld"));
    auto r = reader({"attach:/sysetpage,/sysetpage-lock", "update", "attr"});
    ASSERT_TRUE(writer->kill(SIGKILL));
    ASSERT_NE(-1, writer->wait());
    // The clock starts after the death is confirmed, so it measures only how long the reader still
    // needs to get through.
    const auto t0 = std::chrono::steady_clock::now();
    // Attach makes the first copy itself, so it is the call that reports the dead writer here, not
    // the update after it.
    ASSERT_TRUE(r->expect("attach 7")) << "the dead writer's change is answered once";
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0)
        << "free as soon as the dead writer's holds are taken back";
    ASSERT_TRUE(r->expect("update 0"));
    // The helper had no inc step, so the id is still the 1 from the write at the start.
    ASSERT_TRUE(r->expect("attr 0 1"));
    EXPECT_EQ(0, r->wait());
}

TEST_F(ReaderWorld, TheInstrumentedAttachReportsSimulatedPostFailures)
{
    write(keyImage(5));
    // The variables are set for this reader alone. Two failed posts are requested, and the attach
    // must still succeed on the third.
    auto r = reader(
        {"attach:/sysetpage,/sysetpage-lock", "value:0xC0000010,0"},
        {"SYSETPAGE_DEBUG_OXA=1", "SYSETPAGE_DEBUG_OXA_SIMU_SEMPOSTERRCNT=2", "SYSETPAGE_DEBUG_OXA_SIMU_GCORRUPT=1"});
    ASSERT_TRUE(r->expect("attach 0"));
    ASSERT_TRUE(r->expect("value 0 0x5"));
    EXPECT_EQ(0, r->wait());
    // The log is searched after the reader has exited, when it can add no more records.
    EXPECT_EQ(1u, countLog("INFO: Debug mode enabled, use instrumented attach ..."));
    EXPECT_EQ(1u, countLog("Simulate EBADF sem_post error (1/2)..."));
    EXPECT_EQ(1u, countLog("Simulate EBADF sem_post error (2/2)..."));
    EXPECT_EQ(1u, countLog("Simulate guard buffer corruption.."));
    // At least one report is required; the exact number is left open.
    EXPECT_LE(1u, countLog("ERROR: Guard buffer corrupted! [F=SysetShAccObj_attachImplDebug,Line="));
    EXPECT_EQ(1u, countLog("Final sem_post() result: 'OK'"));
    EXPECT_EQ(1u, countLog("Debug context: snapshots_cnt=6 config [simu_sem_post=2,simu_sem_desc=0,is_verbose=0]:"));
    EXPECT_EQ(1u, countLog("  snapshot entry '1:sem_open', is_changed=0"));
    EXPECT_EQ(1u, countLog("  snapshot entry '2:sem_wait', is_changed=1"));
    // The two simulated failures and the post that succeeded.
    EXPECT_EQ(3u, countLog("  snapshot entry '4+:sem_post'"));
    // One line for each of the six snapshots.
    EXPECT_EQ(6u, countLog("    semDescFull [o.count="));
    // the semaphore was posted in the end: the next attach gets in at once
    auto next = reader({"attach:/sysetpage,/sysetpage-lock"});
    // This attach needs the same creation semaphore and would be stuck if the instrumented one had
    // left it taken, hence the explicit limit.
    ASSERT_TRUE(next->expect("attach 0", nullptr, 3000));
}
