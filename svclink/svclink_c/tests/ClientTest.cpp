// Client record: what its requests put on the server's channels, and how
// responses reach its callback.
#include "Collector.hpp"

#include <svclink_c/DSI.h>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
// Drives one client record against a Collector whose thread records and answers whatever reaches
// its channels. The fixture enters a test world, fills in the party ids by hand and attaches the
// record straight to those channels, so no registry takes part. Send tests call the client
// functions, then compare what take() returns; the response test hands a stream directly to the
// record.
class DSIClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        server.reset(new sctest::Collector);
        DSIClientInit(&client, "Echo", "Test", 1, 0);
        client.clientId = {7, 8};
        client.serverId = {9, 10};
        ASSERT_EQ(0, DSIChannelAttach(&client.serverChannel, 0, 0, server->own.master, server->own.sub));
    }
    // Runs before the members are destroyed, so the record lets go while the Collector's channels
    // still exist.
    void TearDown() override { DSIChannelDetach(&client.serverChannel); }

    plat::test::World world;
    std::unique_ptr<sctest::Collector> server;
    DSIClientContext client;
};

TEST_F(DSIClientTest, RequestsCarryTheirTypeIdsAndParties)
{
    const unsigned ids[] = {0x80000001u, 0x80000002u, 0xC0000003u};
    EXPECT_EQ(0, DSIClientSendRegister(&client, ids, 3, 55));
    EXPECT_EQ(0, DSIClientClearNotification(&client, 0xC0000003u));
    EXPECT_EQ(0, DSIClientClearAllNotifications(&client));
    DSIStream s;
    DSIOpen(&s);
    const std::int32_t arg = 99;
    DSIWrite(&s, &arg, 4, 4);
    EXPECT_EQ(31, DSIClientSendRequest(&client, 4, 31, &s));
    DSIClose(&s);
    EXPECT_EQ(0, DSIClientSetNotification(&client, 0xC0000004u));

    struct Want
    {
        std::uint32_t type, updateId, requestId;
    };
    // Registering three ids yields three messages that share request id 55. Both clear messages
    // carry request id 0, and clearing everything has no update id either.
    const Want want[] = {{261, 0x80000001u, 55},
                         {261, 0x80000002u, 55},
                         {261, 0xC0000003u, 55},
                         {258, 0xC0000003u, 0},
                         {260, 0, 0},
                         {256, 4, 31}};
    const std::vector<sctest::Got> got = server->take();
    // Fatal on a mismatch, because the code below indexes got[0] to got[6] unchecked.
    ASSERT_EQ(7u, got.size());
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(7u, got[i].command) << i;
        EXPECT_EQ(want[i].type, got[i].info.type) << i;
        EXPECT_EQ(want[i].updateId, got[i].info.updateId) << i;
        EXPECT_EQ(want[i].requestId, got[i].info.requestId) << i;
    }
    EXPECT_EQ(99, got[5].value);
    EXPECT_EQ(257u, got[6].info.type);
    EXPECT_NE(0u, got[6].info.requestId); // a fresh id
}

TEST_F(DSIClientTest, SendRegisterStopsAtTheFirstFailure)
{
    const unsigned ids[] = {1, 2, 3};
    // With the channel detached the first send already fails, so not even id 1 reaches the still
    // running Collector.
    DSIChannelDetach(&client.serverChannel);
    EXPECT_EQ(-1, DSIClientSendRegister(&client, ids, 3, 1));
    EXPECT_TRUE(server->take().empty());
}

struct Seen
{
    int calls = 0;
    std::uint32_t currentRequestId = 0;
    std::int32_t value = 0;
};
// The callback lambda captures nothing, so its findings leave through this object, which the test
// resets before use.
Seen sSeen;

TEST_F(DSIClientTest, ResponseCallbackSeesThePayloadAndRequestId)
{
    DSIStream s;
    DSIOpen(&s);
    const std::int32_t v = 1234;
    DSIWrite(&s, &v, 4, 4);
    const DSIEventInfo ei = {0, 512, 0x80000001u, 66};
    std::memcpy(DSIGetDataPtr(&s), &ei, 16);
    DSIClientDataResponse(&client, &s); // no callback: nothing happens
    sSeen = Seen();
    client.response = [](DSIClientContext* ctx, DSIStream* st, const DSIEventInfo* info)
    {
        ++sSeen.calls;
        sSeen.currentRequestId = ctx->currentRequestId;
        EXPECT_EQ(66u, info->requestId);
        DSIRead(st, &sSeen.value, 4, 4);
    };
    DSIClientDataResponse(&client, &s);
    EXPECT_EQ(1, sSeen.calls);
    EXPECT_EQ(66u, sSeen.currentRequestId);
    EXPECT_EQ(1234, sSeen.value);
    // The request id is set only while the callback runs: 66 inside it, 0 again afterwards.
    EXPECT_EQ(0u, client.currentRequestId);
    DSIClose(&s);
}
} // namespace
