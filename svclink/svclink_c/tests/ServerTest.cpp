// Server record: listeners, responses, notifications, blocked requests and
// detached clients, fed with DataRequests and watched at the clients'
// channels.
#include "Collector.hpp"

#include <svclink_c/DSI.h>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using sctest::Collector;
using sctest::Got;

const unsigned kReq = 1u;
const unsigned kRsp = 0x80000001u;
const unsigned kAttr = 0xC0000001u;

int sAttrValue = 0;
int sUnblockInRequest = 0;
int sTicket = -1;
int sRespondInRequest = 0;

class DSIServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        for (auto& c : clients)
            c.reset(new Collector);
        sAttrValue = 11;
        sUnblockInRequest = 0;
        sRespondInRequest = 0;
        sTicket = -1;
        DSIServerInit(&server, "Echo", "Test", 1, 0);
        server.serverId = {5, 6};
        server.attributeWriter = [](DSIServerContext*, DSIStream* s, unsigned id, int, int, int)
        {
            if (id != kAttr)
                return 0;
            DSIWrite(s, &sAttrValue, 4, 4);
            return 1;
        };
        server.responseId = [](DSIServerContext*, unsigned id, int)
        { return id == kReq ? static_cast<int>(kRsp) : -1; };
        server.request = [](DSIServerContext* ctx, DSIStream*, unsigned)
        {
            if (sUnblockInRequest)
                sTicket = DSIServerUnblockRequest(ctx);
            if (sRespondInRequest)
                respond(ctx, kRsp, 77);
        };
        for (int i = 0; i < 2; ++i)
        {
            DSIClientConnection e;
            std::memset(&e, 0, sizeof e);
            e.connectionId = static_cast<std::uint32_t>(i + 1);
            e.clientId = party(i);
            e.serverId = server.serverId;
            ASSERT_EQ(0, DSIChannelAttach(&e.channel, 0, 0, clients[i]->own.master, clients[i]->own.sub));
            ASSERT_EQ(0, DSIServerAddClientConnection(&server, &e));
        }
    }
    void TearDown() override { DSIServerFree(&server); } // the channels go with the process

    static SPartyID party(int i) { return SPartyID{static_cast<std::uint32_t>(100 + i), 1}; }

    static void respond(DSIServerContext* ctx, unsigned id, std::int32_t value)
    {
        DSIStream s;
        DSIOpen(&s);
        DSIWrite(&s, &value, 4, 4);
        DSIServerSendResponse(ctx, DSI_RESULT_OK, id, &s);
        DSIClose(&s);
    }

    void request(int client, std::uint32_t type, std::uint32_t updateId, std::uint32_t requestId)
    {
        DSIStream s;
        DSIOpen(&s);
        DSIWrite(&s, "", 0, 1); // reserves the event information
        const DSIEventInfo ei = {0, type, updateId, requestId};
        std::memcpy(DSIGetDataPtr(&s), &ei, 16);
        DSIStreamMsgHeader(&s)->command = DSI_CMD_DATA_REQUEST;
        DSIStreamMsgHeader(&s)->clientId = party(client);
        DSIStreamMsgHeader(&s)->serverId = server.serverId;
        DSIServerHandleDataRequest(&server, &s);
        DSIClose(&s);
    }

    int listeners() const { return server.listeners ? server.listeners->count : 0; }

    plat::test::World world;
    std::unique_ptr<Collector> clients[2];
    DSIServerContext server;
};

TEST_F(DSIServerTest, NotifyRequestsSendTheAttributeToAllItsListeners)
{
    request(0, DSI_REQUEST_NOTIFY, kAttr, 3);
    request(0, DSI_REQUEST_NOTIFY, kAttr, 4);
    EXPECT_EQ(1, listeners());
    std::vector<Got> g = clients[0]->take();
    ASSERT_EQ(2u, g.size());
    for (const Got& x : g)
    {
        EXPECT_EQ(8u, x.command);
        EXPECT_EQ(514u, x.info.type);
        EXPECT_EQ(kAttr, x.info.updateId);
        EXPECT_EQ(11, x.value);
    }
    sAttrValue = 12;
    request(1, DSI_REQUEST_NOTIFY, kAttr, 5);
    EXPECT_EQ(2, listeners());
    EXPECT_EQ(1u, clients[0]->take().size());
    g = clients[1]->take();
    ASSERT_EQ(1u, g.size());
    EXPECT_EQ(12, g[0].value);

    // a notification of an update id nobody listens to sends nothing
    DSIServerSendNotification(&server, kAttr + 1);
    request(0, DSI_REQUEST_STOP_NOTIFY, kAttr, 0);
    EXPECT_EQ(1, listeners());
    DSIServerSendNotification(&server, kAttr);
    EXPECT_TRUE(clients[0]->take().empty());
    EXPECT_EQ(1u, clients[1]->take().size());
    request(1, DSI_REQUEST_STOP_ALL_NOTIFY, 0, 0);
    EXPECT_EQ(0, listeners());
}

TEST_F(DSIServerTest, ResponsesGoToTheRequesterOnce)
{
    sRespondInRequest = 1;
    request(1, DSI_REQUEST, kReq, 42);
    EXPECT_TRUE(clients[0]->take().empty());
    std::vector<Got> g = clients[1]->take();
    ASSERT_EQ(1u, g.size());
    EXPECT_EQ(512u, g[0].info.type);
    EXPECT_EQ(kRsp, g[0].info.updateId);
    EXPECT_EQ(42u, g[0].info.requestId);
    EXPECT_EQ(77, g[0].value);
    EXPECT_EQ(0, listeners()); // the listener of one request is gone
    respond(&server, kRsp, 1);
    respond(&server, 0x80000005u, 1);
    EXPECT_TRUE(clients[1]->take().empty());
}

TEST_F(DSIServerTest, BlockedRequestIsAnsweredAfterPrepareResponse)
{
    sUnblockInRequest = 1;
    request(0, DSI_REQUEST, kReq, 9);
    ASSERT_NE(-1, sTicket);
    EXPECT_EQ(-1, server.currentResponseId);
    respond(&server, kRsp, 1); // blocked: nothing
    EXPECT_TRUE(clients[0]->take().empty());
    EXPECT_EQ(1, listeners());
    DSIServerPrepareResponse(&server, sTicket);
    respond(&server, kRsp, 2);
    std::vector<Got> g = clients[0]->take();
    ASSERT_EQ(1u, g.size());
    EXPECT_EQ(9u, g[0].info.requestId);
    EXPECT_EQ(2, g[0].value);
    EXPECT_EQ(0, listeners());
    EXPECT_EQ(-1, DSIServerUnblockRequest(&server)); // no request in hand
}

TEST_F(DSIServerTest, ClientDetachRemovesItsListenersAndConnection)
{
    request(0, DSI_REQUEST_NOTIFY, kAttr, 1);
    request(1, DSI_REQUEST_NOTIFY, kAttr, 1);
    request(0, DSI_REQUEST_NOTIFY, kRsp, 1);
    clients[0]->take();
    clients[1]->take();
    ASSERT_EQ(3, listeners());
    // an id whose low 16 bits name another connection is not that connection
    for (int wrapped : {0x10000 | 2, 0x20000 | 2, 0x7FFF0000 | 2})
        DSIServerHandleClientDetach(&server, wrapped);
    ASSERT_EQ(2, server.connections->count);
    EXPECT_EQ(3, listeners());
    DSIServerHandleClientDetach(&server, 1);
    EXPECT_EQ(1, listeners());
    ASSERT_EQ(1, server.connections->count);
    EXPECT_EQ(2u, server.connections->entries[0].connectionId);
    DSIServerSendNotification(&server, kAttr);
    EXPECT_TRUE(clients[0]->take().empty());
    EXPECT_EQ(1u, clients[1]->take().size());
}

TEST_F(DSIServerTest, SessionsOfRegisterNotify)
{
    const unsigned ids[] = {kRsp, kRsp + 1};
    for (unsigned id : ids)
        request(0, DSI_REQUEST_REGISTER_NOTIFY, id, 20);
    request(0, DSI_REQUEST_REGISTER_NOTIFY, kRsp, 20); // already there
    ASSERT_EQ(2, listeners());
    const int session = server.listeners->entries[0].session;
    EXPECT_NE(-1, session);
    EXPECT_EQ(session, server.listeners->entries[1].session);
    EXPECT_EQ(session, DSIServerFindSessionId(&server, 20, party(0)));
    EXPECT_EQ(-1, DSIServerFindSessionId(&server, -1, party(0)));
    respond(&server, kRsp, 1); // session not active
    EXPECT_TRUE(clients[0]->take().empty());
    DSIServerAddActiveSession(&server, session);
    DSIServerAddActiveSession(&server, session);
    EXPECT_EQ(1, server.sessions->count);
    respond(&server, kRsp, 1);
    std::vector<Got> g = clients[0]->take();
    ASSERT_EQ(1u, g.size());
    EXPECT_EQ(20u, g[0].info.requestId);
    EXPECT_EQ(2, listeners()); // a session's listener stays
    DSIServerClearActiveSessions(&server);
    EXPECT_EQ(0, DSIServerIsSessionActive(&server, session));
}
} // namespace
