// Ids, names, texts, the party registry, the payload buffer and channels.
#include <svclink/DSIBase.hpp>
#include <svclink/DSIRegistryClient.hpp>
#include <svclink/DSIServiceRegistry.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
// Exercises the building blocks one at a time, with no connection or running service. Each test
// makes its own objects, but the party registry is reached through static calls and shared by the
// whole process, so its test removes the entry it adds. The payload tests follow one buffer
// through reserving, filling, growing and the hand-over of ownership. The channel test plays both
// ends within this process.
class Named : public CDSIBase
{
public:
    Named(char const* interfaceName, char const* role) : CDSIBase(interfaceName, role, 1, 2) {}
};
} // namespace

TEST(DSIBase, FullNameVersionAndIds)
{
    Named a("SvcX", "main");
    Named b("SvcX", "main");
    EXPECT_STREQ("main.SvcX", a.getFullName());
    EXPECT_EQ(1u, a.getMajorVersion());
    EXPECT_EQ(2u, a.getMinorVersion());
    // Only the step between two objects is checked, so earlier constructions do not matter, but
    // nothing derived from CDSIBase may be constructed between a and b.
    EXPECT_EQ(a.getId() + 1u, b.getId());
    EXPECT_TRUE(DSI::isNull(a.getServerParty()));
    EXPECT_TRUE(a.hasRegistrableName());
}

TEST(DSIBase, NamesThatDoNotFitADescriptorAreRefused)
{
    struct Case
    {
        std::size_t length;
        bool registrable;
    };
    Case const cases[] = {{255u, true}, {256u, false}, {300u, false}};
    for (Case const& c : cases)
    {
        // The prefix takes five characters, so c.length is the length of the full name: 255 gives
        // 250 times 'i'.
        std::string const iface(c.length - 5u, 'i'); // "main." + iface
        Named n(iface.c_str(), "main");
        EXPECT_EQ(c.registrable, n.hasRegistrableName()) << c.length;
        SPartyID p;
        std::string const full = "main." + iface;
        errno = 0;
        // With -1 as descriptor both outcomes return -1, and errno tells them apart: a name that
        // fits gets as far as the bad descriptor, a longer one is refused for its length.
        int const r = SBRegisterInterface(-1, full.c_str(), 1, 0, 1, &p);
        EXPECT_EQ(-1, r);
        EXPECT_EQ(c.registrable ? EBADF : ENAMETOOLONG, errno) << c.length;
    }
    // The stored name is cut to 259 bytes, never overrun.
    Named longest(std::string(400, 'x').c_str(), "main");
    EXPECT_EQ(259u, std::string(longest.getFullName()).size());
}

TEST(DSITexts, CodesAndTheirTexts)
{
    EXPECT_STREQ("DataRequest", DSI::toString(DSI::DataRequest));
    EXPECT_STREQ("ConnectRequestResponse", DSI::toString(DSI::ConnectRequestResponse));
    EXPECT_STREQ("UNKNOWN", DSI::toString(static_cast<DSI::Command>(11)));
    EXPECT_STREQ("REQUEST_STOP_ALL_REGISTER_NOTIFY", DSI::toString(DSI::REQUEST_STOP_ALL_REGISTER_NOTIFY));
    EXPECT_STREQ("REQUEST_REGISTRY_CLIENT", DSI::toString(DSI::REQUEST_REGISTRY_CLIENT));
    EXPECT_STREQ("UNKNOWN", DSI::toString(static_cast<DSI::RequestType>(265)));
    EXPECT_STREQ("RESULT_REQUEST_BUSY", DSI::toString(DSI::RESULT_REQUEST_BUSY));
    EXPECT_STREQ("PULSE_SEND_GENERIC_EVENT", DSI::toString(DSI::PULSE_SEND_GENERIC_EVENT));
    EXPECT_STREQ("PULSE_UNKNOWN", DSI::toString(static_cast<DSI::PulseCode>(99)));
}

TEST(DSIServiceRegistry, KeyedByTheLow32Bits)
{
    CZyString name("untouched");
    int major = -1, minor = -1;
    EXPECT_FALSE(DSIServiceRegistry::get(DSI::party(5, 0x7001), name, major, minor));
    EXPECT_STREQ("untouched", name.getBuffer());
    DSIServiceRegistry::add(DSI::party(5, 0x7001), "a.One", 1, 0);
    // Both parties share 0x7001, so this add replaces "a.One", and the lookup with 5 below finds
    // "a.Two" 2.3. The remove with 9, a value never added, takes out the same entry.
    DSIServiceRegistry::add(DSI::party(6, 0x7001), "a.Two", 2, 3);
    ASSERT_TRUE(DSIServiceRegistry::get(DSI::party(5, 0x7001), name, major, minor));
    EXPECT_STREQ("a.Two", name.getBuffer());
    EXPECT_EQ(2, major);
    EXPECT_EQ(3, minor);
    DSIServiceRegistry::remove(DSI::party(9, 0x7001));
    EXPECT_FALSE(DSIServiceRegistry::get(DSI::party(6, 0x7001), name, major, minor));
}

TEST(DSIPayload, GrowsAndHandsOver)
{
    CDSIPayload p;
    p.increase(0);
    EXPECT_EQ(nullptr, p.start());
    p.increase(3);
    ASSERT_NE(nullptr, p.start());
    std::memcpy(p.position(), "abc", 3);
    p.advance(3);
    // Growing may move the buffer, so the three bytes written must survive it. Reserved room does
    // not count as used, which stays 3 until the next advance.
    p.increase(2);
    EXPECT_EQ(0, std::memcmp(p.start(), "abc", 3));
    EXPECT_EQ(3u, p.used());
    // Copying transfers the buffer and leaves p empty. After release() it belongs to the caller,
    // so a reset() that still freed it would make the std::free below a double free.
    CDSIPayload q(p);
    EXPECT_EQ(nullptr, p.start());
    tZyUInt8* raw = q.release();
    q.reset(); // frees nothing
    std::free(raw);
}

// A message put together from many segments must not be copied anew for
// each one: the buffer moves only a logarithmic number of times.
TEST(DSIPayload, GrowsGeometricallyAndKeepsItsBytes)
{
    CDSIPayload p;
    int moves = 0;
    tZyUInt8 const* last = nullptr;
    for (unsigned i = 0; i < 4096u; ++i)
    {
        p.increase(16u);
        if (p.start() != last)
            ++moves;
        last = p.start();
        std::memset(p.position(), static_cast<int>(i & 0xFFu), 16u);
        p.advance(16u);
    }
    ASSERT_EQ(4096u * 16u, p.used());
    // The first allocation counts as a move too. Doubling from 16 to 65536 bytes takes 13
    // allocations, while growing by 16 each time could move up to 4096 times.
    EXPECT_LE(moves, 40);
    for (unsigned i = 0; i < 4096u; ++i)
        ASSERT_EQ(static_cast<tZyUInt8>(i & 0xFFu), p.start()[i * 16u + 15u]) << i;
}

TEST(DSIChannel, AFailedAttachLeavesBothUnused)
{
    CDSIChannel rx;
    ASSERT_TRUE(rx.create());
    CDSIChannel tx;
    // The master id exists and the sub id 9999 does not, so one half of the attach can succeed; it
    // must not stay behind. The same object can be attached again afterwards.
    EXPECT_FALSE(tx.attach(0, getpid(), rx.mMaster, 9999));
    EXPECT_EQ(-1, tx.mMaster);
    EXPECT_EQ(-1, tx.mSub);
    EXPECT_TRUE(tx.attach(0, getpid(), rx.mMaster, rx.mSub));
    tx.detach();
    EXPECT_EQ(-1, tx.mMaster);
    rx.destroy();
    EXPECT_EQ(-1, rx.mMaster);
}
