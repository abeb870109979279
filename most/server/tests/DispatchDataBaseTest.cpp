// The dispatch database: recording of requests and notifications, the
// fan-out of reports, clean-up and the dump form.
#include "RegistryTestSupport.hpp"

#include <most_registry/GDispatchDataBase.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

namespace
{
using mosttest::message;
typedef CGDispatchDataBase DB;
typedef CGDispatchSession S;

SDispatchRequester const A = {0x2001, 5};
SDispatchRequester const B = {0x2002, 6};
SDispatchRequester const C = {0x0101, 0};
SDispatchRequester const D = {0x1003, 7};
SDispatchRequester const E = {0x3004, 8};
SDispatchRequester const F = {0x2009, 9};

class DispatchDataBase : public fwtest::FrameworkTest
{
protected:
    void TearDown() override
    {
        fwtest::setTraceLevels("sys_most_mss_NAL", 0);
        fwtest::FrameworkTest::TearDown();
    }
    void traceAll() { ASSERT_TRUE(fwtest::setTraceLevel("sys_most_mss_NAL", "DispatchDataBase", 0xFF)); }

    // The sessions of one key as "kind:address:client".
    std::vector<std::string> sessions(tZyUInt16 fblockKey, tZyUInt16 function) const
    {
        std::vector<std::string> out;
        for (DB::SKeyEntry const& e : mDb.getEntries())
        {
            if (e.key == DB::makeKey(fblockKey, function))
            {
                for (S const& s : e.sessions)
                {
                    char text[64];
                    std::snprintf(text, sizeof text, "%s:%04X:%u", S::kindName(s.getKind()), s.getRequester().address,
                                  s.getRequester().clientID);
                    out.push_back(text);
                }
            }
        }
        return out;
    }
    int sessionCount() const
    {
        int n = 0;
        for (DB::SKeyEntry const& e : mDb.getEntries())
        {
            n += static_cast<int>(e.sessions.size());
        }
        return n;
    }
    std::vector<SDispatchRequester> report(tZyUInt16 source, tZyUInt8 fblock, tZyUInt8 instance, tZyUInt16 function,
                                           tZyUInt8 opType = 0x0C, std::vector<tZyUInt8> const& payload = {},
                                           tZyUInt32 handle = 0)
    {
        TZyVector<SDispatchRequester> out;
        out.push_back(F); // emptied first
        mDb.processSessionResponse(message(source, 0x2000, fblock, instance, function, opType, handle, payload), out);
        return std::vector<SDispatchRequester>(out.begin(), out.end());
    }

    CGFBlockEntryTable mRegistry;
    DB mDb{&mRegistry};
};

TEST_F(DispatchDataBase, NotificationSetAllReplacesTheRequestersSessions)
{
    mDb.addSession(S::NOTIFICATION, DB::makeKey(0x5201, 0x200), A);
    mDb.addSession(S::NOTIFICATION, DB::makeKey(0x5201, 0x201), B);
    mDb.processMessage(message(0x2001, 0x0101, 0x52, 0x01, 0x001, 0, 5, {0x00, 0x10, 0x01}));
    EXPECT_EQ(std::vector<std::string>{"NOTIFICATION:2001:5"}, sessions(0x5201, 0xFFF));
    EXPECT_EQ(DB::makeKey(0x5201, 0xFFF), 0x52u * (1u << 20) + 0x01u * (1u << 12) + 0xFFFu);
    EXPECT_EQ(std::vector<std::string>{"REQUEST:2001:5"}, sessions(0x5201, 0x001));
    EXPECT_TRUE(sessions(0x5201, 0x200).empty());
    EXPECT_EQ(std::vector<std::string>{"NOTIFICATION:2002:6"}, sessions(0x5201, 0x201));
    EXPECT_TRUE(mDb.hasNotificationSession(0x5201, 0xFFF));
    EXPECT_FALSE(mDb.hasNotificationSession(0x5201, 0x200));

    // Set functions, clear functions, clear all.
    mDb.processMessage(message(0x2002, 0x0101, 0x52, 0x01, 0x001, 0, 6, {0x01, 0x10, 0x01, 0x02, 0x10, 0x32, 0x20}));
    EXPECT_EQ(std::vector<std::string>{"NOTIFICATION:2002:6"}, sessions(0x5201, 0x210));
    EXPECT_EQ(std::vector<std::string>{"NOTIFICATION:2002:6"}, sessions(0x5201, 0x220)); // low 12 bits of 0x3220
    mDb.processMessage(message(0x2002, 0x0101, 0x52, 0x01, 0x001, 0, 6, {0x03, 0x10, 0x01, 0x02, 0x10}));
    EXPECT_TRUE(sessions(0x5201, 0x210).empty());
    mDb.processMessage(message(0x2002, 0x0101, 0x52, 0x01, 0x001, 0, 6, {0x02}));
    EXPECT_TRUE(sessions(0x5201, 0x220).empty());
    EXPECT_TRUE(sessions(0x5201, 0x201).empty());
    EXPECT_EQ(std::vector<std::string>{"NOTIFICATION:2001:5"}, sessions(0x5201, 0xFFF));
}

TEST_F(DispatchDataBase, ReportReachesEveryMatchingRequesterOnce)
{
    mDb.addSession(S::REQUEST, DB::makeKey(0x5201, 0x200), A);
    mDb.addSession(S::NOTIFICATION, DB::makeKey(0x5201, 0xFFF), B);
    mDb.addSession(S::REQUEST, DB::makeKey(0x5200, 0x200), C);
    mDb.addSession(S::NOTIFICATION, DB::makeKey(0x5200, 0xFFF), D);
    mDb.addSession(S::REQUEST, DB::makeKey(0x52FF, 0x200), E);
    mDb.addSession(S::NOTIFICATION, DB::makeKey(0x52FF, 0xFFF), A);
    // Not matching: another instance, another function, neighbouring FBlocks.
    mDb.addSession(S::REQUEST, DB::makeKey(0x5202, 0x200), F);
    mDb.addSession(S::REQUEST, DB::makeKey(0x5201, 0x201), F);
    mDb.addSession(S::REQUEST, DB::makeKey(0x5301, 0x200), F);
    mDb.addSession(S::REQUEST, DB::makeKey(0x5101, 0x200), F);

    std::vector<SDispatchRequester> const expected = {C, D, A, B, E}; // in key order
    EXPECT_EQ(expected, report(0x0101, 0x52, 0x01, 0x200));
    EXPECT_EQ(expected, report(0x0101, 0x52, 0x01, 0x200));                                   // the sessions stay
    EXPECT_EQ(std::vector<SDispatchRequester>({D, B, A}), report(0x0101, 0x52, 0x01, 0x300)); // set-all sessions only
}

TEST_F(DispatchDataBase, IdenticalRequestsAddOneSessionAndOneTrace)
{
    traceAll();
    DSYSMOSTTypes::MessageType const get = message(0x2001, 0x0101, 0x52, 0x01, 0x200, 1, 5, {});
    mDb.processMessage(get);
    mDb.processMessage(get);
    EXPECT_EQ(std::vector<std::string>{"REQUEST:2001:5"}, sessions(0x5201, 0x200));
    EXPECT_EQ(1, fwtest::countSlog(world(), "[NAL-MD] New session 'REQUEST' (FBlockKey: 0x5201, FuncID: 0x0200, "
                                            "subnetAddress: 0x2001, ClientID: 5)"));
    // Reports are not recorded; a broadcast instance takes the registered
    // instances that the target serves.
    mDb.processMessage(message(0x2001, 0x0101, 0x52, 0x01, 0x200, 0x0C, 5, {}));
    mRegistry.setDuplicatesAllowed(true);
    mRegistry.insert(SFBlockEntry(1, 0x5203, 0x0101, 1));
    mRegistry.insert(SFBlockEntry(1, 0x5204, 0x0102, 1));
    mDb.processMessage(message(0x2002, 0x0101, 0x52, 0xFF, 0x200, 1, 6, {}));
    EXPECT_EQ(std::vector<std::string>{"REQUEST:2002:6"}, sessions(0x5203, 0x200));
    EXPECT_TRUE(sessions(0x5204, 0x200).empty());
    EXPECT_EQ(2, sessionCount());
}

TEST_F(DispatchDataBase, NetOffKeepsLocalAddressesAndCleanupKeepsStaticRoutes)
{
    SDispatchRequester const node = {0x0FFF, 1};
    SDispatchRequester const local = {0x1000, 2};
    mDb.addSession(S::REQUEST, DB::makeKey(0x5201, 0x200), C);
    mDb.addSession(S::REQUEST, DB::makeKey(0x5201, 0x200), local);
    mDb.addSession(S::NOTIFICATION, DB::makeKey(0x5201, 0x200), node);
    mDb.addSession(S::REQUEST, DB::makeKey(0x5301, 0x200), A);
    mDb.addSession(S::REQUEST, DB::makeKey(0x5401, 0x001), B);
    mDb.addSession(S::REQUEST, DB::makeKey(0x5401, 0x002), B);
    TZyVector<SDispatchStaticRoute> routes(1);
    routes.push_back(SDispatchStaticRoute{DB::makeKey(0x5501, 0x200), TZyVector<tZyUInt16>()});
    routes[0].addresses.push_back(0x3000);
    mDb.addStaticRoutes(routes);

    mDb.onNetOff();
    EXPECT_EQ(std::vector<std::string>{"REQUEST:1000:2"}, sessions(0x5201, 0x200));
    EXPECT_EQ(std::vector<std::string>{"INVALID:3000:0"}, sessions(0x5501, 0x200)); // a route is not a requester

    // 0x5301 and 0x5401 (two entries) are gone; 0x5501 is a static route.
    mRegistry.insert(SFBlockEntry(1, 0x5201, 0x0101, 1));
    mDb.cleanup(mRegistry);
    ASSERT_EQ(2u, mDb.getEntries().size());
    EXPECT_EQ(DB::makeKey(0x5201, 0x200), mDb.getEntries()[0].key);
    EXPECT_EQ(DB::makeKey(0x5501, 0x200), mDb.getEntries()[1].key);

    // A static route reaches its subnet, but not for internal messages.
    EXPECT_EQ(std::vector<SDispatchRequester>({{0x3000, 0}}), report(0x0101, 0x55, 0x01, 0x200));
    EXPECT_TRUE(report(0x0000, 0x55, 0x01, 0x200).empty());
    EXPECT_TRUE(report(0x0101, 0x55, 0x01, 0x200, 0x0C, {}, 0xF0000000u).empty());
}

TEST_F(DispatchDataBase, ArrayWindowNeedsFourPayloadBytes)
{
    traceAll();
    mDb.addSession(S::REQUEST, DB::makeKey(0x5201, 0x090), A);
    EXPECT_EQ(std::vector<SDispatchRequester>{A}, report(0x0101, 0x52, 0x01, 0x090, 0x0D, {0x00, 0x07, 0x31, 0x23}));
    EXPECT_EQ(std::vector<std::string>{"ARRAYWINDOW:2001:5"}, sessions(0x5201, 0x123));

    char const* const warning = "Invalid length in CreateArrayWindow.Result, no dispatch entry generated !";
    EXPECT_EQ(0, fwtest::countSlog(world(), warning));
    report(0x0101, 0x52, 0x01, 0x090, 0x0D, {0x00, 0x07, 0x01, 0x24, 0x00});
    EXPECT_EQ(1, fwtest::countSlog(world(), warning));
    EXPECT_TRUE(sessions(0x5201, 0x124).empty());
    EXPECT_EQ(std::vector<SDispatchRequester>{A}, report(0x0101, 0x52, 0x01, 0x123));
}

TEST_F(DispatchDataBase, DumpWritesElevenBytesASession)
{
    mDb.addSession(S::REQUEST, DB::makeKey(0x5201, 0x200), A);
    SDispatchRequester const far = {0x0A0B, 0x01020304};
    mDb.addSession(S::NOTIFICATION, DB::makeKey(0x5201, 0x200), far);
    CZyByteStream stream;
    mDb.dump(stream);
    std::vector<tZyUInt8> const expected = {0x05, 0x20, 0x12, 0x00, 0x01, 0x20, 0x01, 0x00, 0x00, 0x00, 0x05,
                                            0x05, 0x20, 0x12, 0x00, 0x00, 0x0A, 0x0B, 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(expected.size(), stream.getReadableBytes());
    EXPECT_EQ(expected, std::vector<tZyUInt8>(stream.getData(), stream.getData() + expected.size()));
}

TEST_F(DispatchDataBase, BadNotificationPayloads)
{
    traceAll();
    mDb.processMessage(message(0x2001, 0x0101, 0x52, 0x01, 0x001, 0, 5, {}));
    EXPECT_EQ(1, fwtest::countSlog(world(), "[NAL-MD] Wrong length in Notification Set message !!!"));
    EXPECT_EQ(std::vector<std::string>{"REQUEST:2001:5"}, sessions(0x5201, 0x001));
    EXPECT_EQ(1, sessionCount());

    std::uint32_t const asserts = CZyAsserter::getOccuredAssertions();
    mDb.processMessage(message(0x2001, 0x0101, 0x52, 0x01, 0x001, 0, 5, {0x01, 0x10, 0x01, 0x02, 0x10, 0x00}));
    mDb.processMessage(message(0x2001, 0x0101, 0x52, 0x01, 0x001, 0, 5, {0x01, 0x10, 0x01}));
    EXPECT_EQ(asserts + 2, CZyAsserter::getOccuredAssertions());
    EXPECT_EQ(1, sessionCount());
}
} // namespace
