// The block that ties service-interface parties to their thread.
#include <hddmgr_safemode/HMTCB.hpp>

#include <plat/test/World.hpp>

#include <svclink/DSIClient.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIServer.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

class CPlainServer : public CDSIServer
{
public:
    CPlainServer() : CDSIServer("DSYSTestIface", "Tcb", 1, 0) {}
    void processRequest(CDSIIStream&) override {}
    DSI::DataStateType getAttributeState(unsigned) override { return DSI::DATA_STATE_VALID; }
    void setAttributeState(unsigned, DSI::DataStateType) override {}
    void writeAttribute(unsigned, CDSIOStream&, DSI::UpdateType, short, short) override {}
    unsigned getResponse(unsigned) override { return 0; }
    bool getResponseState(unsigned) override { return false; }
    void setResponseState(unsigned, bool) override {}
};

class CPlainClient : public CDSIClient
{
public:
    CPlainClient() : CDSIClient("DSYSTestIface", "Tcb", 1, 0) {}
    void componentConnected() override {}
    void componentDisconnected() override {}
    void processResponse(CDSIIStream&) override {}
};

class CTarget : public IHMTCBEventTarget
{
public:
    int postEvent(intptr_t a, intptr_t b, intptr_t c) override
    {
        posted.push_back({a, b, c});
        return 11;
    }
    int sendEvent(intptr_t a, intptr_t b, intptr_t c) override
    {
        sent.push_back({a, b, c});
        return 12;
    }
    std::vector<std::vector<intptr_t>> posted, sent;
};

int fromOtherThread(const HMTCB& tcb)
{
    int r = -1;
    std::thread t([&] { r = tcb.isOwnThread(); });
    t.join();
    return r;
}

TEST(HMTCBTest, OwnThreadAnswers)
{
    HMTCB owned(true);
    EXPECT_EQ(HMTCB::OWN_THREAD, owned.isOwnThread());
    EXPECT_EQ(HMTCB::OTHER_THREAD, fromOtherThread(owned));
    HMTCB later(false);
    EXPECT_EQ(HMTCB::NO_OWNER, later.isOwnThread());
    EXPECT_EQ(HMTCB::NO_OWNER, fromOtherThread(later));
    std::thread t([&] { later.setOwnThread(); });
    t.join();
    EXPECT_EQ(HMTCB::OTHER_THREAD, later.isOwnThread());
}

TEST(HMTCBTest, EventsGoToTheLastTargetAndPartiesToTheConnection)
{
    plat::test::World world;
    world.enter();
    HMTCB tcb(false);
    EXPECT_EQ(0, tcb.postEvent(1, 2, 3)); // no target yet
    CPlainServer server;
    CPlainClient client;
    CTarget first, second;
    tcb.addDSIParty(server, &first);
    tcb.addDSIParty(client, &second);
    EXPECT_EQ(11, tcb.postEvent(1, 2, 3));
    EXPECT_EQ(12, tcb.sendEvent(4, 5, 6));
    EXPECT_TRUE(first.posted.empty());
    EXPECT_EQ((std::vector<std::vector<intptr_t>>{{1, 2, 3}}), second.posted);
    EXPECT_EQ((std::vector<std::vector<intptr_t>>{{4, 5, 6}}), second.sent);

    CDSIConnection connection;
    EXPECT_TRUE(tcb.attachDSIParties(connection));
    CDSIConnection other;
    EXPECT_FALSE(tcb.attachDSIParties(other)); // both belong to the first already
    connection.remove(server);
    connection.remove(client);
}

} // namespace
