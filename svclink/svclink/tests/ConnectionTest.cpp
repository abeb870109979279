// The connection inside one process: internal events, the sender loop's
// exit code and the two sender transports.
#include "helpers/EchoInterface.hpp"

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <thread>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
class ConnectionTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { world.enter(); } // no name registry in it
    plat::test::World world;
};

struct Context
{
    CDSIConnection* connection;
    echo::Server* server;
    int fromSender = 0;
    int posted = 0;
    std::atomic<int> handled{0};
    std::atomic<bool> handledBeforeReturn{false};
    std::thread other;
};

void runChecks(void* arg)
{
    Context& c = *static_cast<Context*>(arg);
    int const id = static_cast<int>(c.server->getId());
    // Blocking on itself would never end.
    c.fromSender = c.connection->sendInternalEvent(DSI::PULSE_INTERNAL_EVENT_SERVER, id, 1, nullptr);
    c.posted = c.connection->postInternalEvent(DSI::PULSE_INTERNAL_EVENT_SERVER, id, 2, nullptr);
    c.other = std::thread(
        [&c, id]
        {
            int const r = c.connection->sendInternalEvent(DSI::PULSE_INTERNAL_EVENT_SERVER, id, 3, nullptr);
            c.handledBeforeReturn = r == 0 && c.handled.load() == 3;
            c.connection->stop(7);
        });
}
} // namespace

TEST_P(ConnectionTest, InternalEventsAndStop)
{
    CDSIConnection connection(GetParam());
    echo::Server server("main", false);
    connection.add(server);
    EXPECT_EQ(-1, connection.postInternalEvent(DSI::PULSE_INTERNAL_EVENT_SERVER, static_cast<int>(server.getId()), 0,
                                               nullptr));
    Context c;
    c.connection = &connection;
    c.server = &server;
    std::vector<int> events;
    server.mOnInternalEvent = [&](int event, void*)
    {
        events.push_back(event);
        c.handled = event;
    };
    EXPECT_EQ(7, connection.start(runChecks, &c));
    c.other.join();
    EXPECT_EQ(-1, c.fromSender);
    EXPECT_EQ(0, c.posted);
    EXPECT_TRUE(c.handledBeforeReturn);
    EXPECT_EQ((std::vector<int>{2, 3}), events);
    // Stopped and de-initialised: it can start again.
    EXPECT_FALSE(connection.isRunning());
    connection.remove(server);
}

TEST_P(ConnectionTest, StartOnAnInitialisedConnectionFails)
{
    CDSIConnection connection(GetParam());
    ASSERT_TRUE(connection.init());
    EXPECT_EQ(-1, connection.start());
    connection.deinit();
}

namespace
{
struct Orphan
{
    CDSIConnection* connection;
    echo::Server* server;
    bool behindStop; // else its server goes before it is handled
    int fd = -1;
    ino_t inode = 0;
    bool posted = false;
};

void queueOrphan(void* arg)
{
    Orphan& o = *static_cast<Orphan*>(arg);
    int p[2];
    if (pipe(p) != 0)
        return;
    ::close(p[1]);
    struct stat st;
    fstat(p[0], &st);
    o.fd = p[0];
    o.inode = st.st_ino;
    CDSIServer::ClientConnection cc;
    cc.clientParty = DSI::party(7, 8);
    cc.ipcFd = p[0];
    if (o.behindStop)
        o.connection->stop(3);
    o.posted = o.connection->addClientConnection(*o.server, &cc);
    if (!o.behindStop)
    {
        o.connection->remove(*o.server);
        o.connection->stop(3);
    }
}

// The descriptor is closed: gone, or reused by something else.
bool closed(int fd, ino_t inode)
{
    struct stat st;
    return fstat(fd, &st) != 0 ? errno == EBADF : st.st_ino != inode;
}
} // namespace

// A client connection that reaches no server closes its IPC descriptor.
TEST_P(ConnectionTest, AClientConnectionNoServerTakesIsReleased)
{
    for (bool behindStop : {false, true})
    {
        CDSIConnection connection(GetParam());
        echo::Server server("main", false);
        connection.add(server);
        Orphan o{&connection, &server, behindStop};
        EXPECT_EQ(3, connection.start(queueOrphan, &o));
        ASSERT_TRUE(o.posted) << behindStop;
        EXPECT_TRUE(closed(o.fd, o.inode)) << (behindStop ? "queued behind the stop" : "its server went");
        if (behindStop)
            connection.remove(server);
        if (!closed(o.fd, o.inode))
            ::close(o.fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ConnectionTest, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const& i) { return i.param ? "socket" : "queue"; });

namespace
{
class Recorder : public CDSIGenericFunction
{
public:
    Recorder(std::vector<int>& log, int value) : mLog(log), mValue(value) {}
    void operator()() override { mLog.push_back(mValue); }

private:
    std::vector<int>& mLog;
    int mValue;
};
} // namespace

TEST(SenderTransportSocket, PostsAreDispatchedInOrderAndSendWaitsForItsDispatch)
{
    plat::test::World world;
    world.enter();
    CDSIConnection connection(true);
    echo::Server server("main", false);
    connection.add(server);
    std::vector<int> log;
    server.mOnInternalEvent = [&](int event, void*) { log.push_back(event); };
    ASSERT_TRUE(connection.init());
    int const fd = connection.getInputQueueFd();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(connection.enqueueGenericFunction(new Recorder(log, 1)));
    ASSERT_TRUE(connection.enqueueGenericFunction(new Recorder(log, 2)));
    connection.readInputQueue();
    connection.readInputQueue();
    EXPECT_TRUE(connection.singleDispatch()); // one more queued
    EXPECT_EQ((std::vector<int>{1}), log);
    EXPECT_FALSE(connection.singleDispatch());
    EXPECT_EQ((std::vector<int>{1, 2}), log);
    EXPECT_FALSE(connection.haveDataToDispatch());

    std::atomic<bool> returned(false);
    int result = -2;
    std::thread sender(
        [&]
        {
            result = connection.sendInternalEvent(DSI::PULSE_INTERNAL_EVENT_SERVER, static_cast<int>(server.getId()), 3,
                                                  nullptr);
            returned = true;
        });
    // The event is queued once the queue's descriptor is readable; until it
    // is dispatched here, the sender cannot have returned.
    for (int i = 0; i < 100 && !connection.haveDataToDispatch(); ++i)
    {
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 100);
        connection.readInputQueue();
    }
    ASSERT_TRUE(connection.haveDataToDispatch());
    EXPECT_FALSE(returned.load());
    connection.singleDispatch();
    sender.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), log);
    connection.deinit();
    connection.remove(server);
}

TEST(EchoServerState, NothingPendingGivesNeutralAnswers)
{
    echo::Server s("main", false);
    EXPECT_EQ(-1, s.unblockRequest());
    EXPECT_EQ(-1, s.prepareResponse(12345));
    EXPECT_EQ(0u, s.getSequenceNumberForResponse(echo::RSP_ECHO));
    EXPECT_EQ(0u, s.getSequenceNumberForResponse(DSI::UPDATE_ID_NONE));
    EXPECT_EQ(-1, s.findSessionId(-1, DSI::party(1, 2)));
    EXPECT_FALSE(s.handleClientDetached(777u));
    s.handleDisconnectRequest(DSI::party(1, 2)); // unknown: nothing
    EXPECT_EQ(0, s.getClientConnectionCount());
}

namespace
{
// Whether a thread of this process carries the (kernel-shortened) name.
bool threadNamed(std::string const& name)
{
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr)
        return false;
    bool found = false;
    while (dirent* e = readdir(d))
    {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        if (std::getline(comm, n) && n == name)
            found = true;
    }
    closedir(d);
    return found;
}
} // namespace

// A receive channel that is gone ends the receiver thread instead of
// failing the same receive again and again.
TEST(ConnectionReceiver, EndsWhenItsChannelIsGone)
{
    plat::test::World world;
    world.enter();
    CDSIConnection connection;
    ASSERT_TRUE(connection.init());
    std::string const receiver = std::string("DSI_receiverThread").substr(0, 15);
    // The thread names itself once it runs.
    auto waitNamed = [&receiver](bool present)
    {
        for (int i = 0; i < 500; ++i)
        {
            if (threadNamed(receiver) == present)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(waitNamed(true));
    ASSERT_EQ(0, plat_channel_destroy(connection.getReceiveChannel().mMaster));
    EXPECT_TRUE(waitNamed(false));
    connection.deinit();
}

namespace
{
struct SRemoveRace
{
    CDSIConnection* connection;
    echo::Server* server;
    std::atomic<bool> inUse{false};
    std::atomic<bool> removed{false};
    bool removedWhileInUse = false;
    std::thread remover;
};

void startRemoveRace(void* arg)
{
    SRemoveRace& r = *static_cast<SRemoveRace*>(arg);
    r.connection->postInternalEvent(DSI::PULSE_INTERNAL_EVENT_SERVER, static_cast<int>(r.server->getId()), 1, nullptr);
    r.remover = std::thread(
        [&r]
        {
            while (!r.inUse)
                std::this_thread::yield();
            r.connection->remove(*r.server);
            r.removed = true;
            delete r.server;
            r.connection->stop(0);
        });
}
} // namespace

// A server removed and deleted in another thread while the sender thread
// hands it an event: the remove waits until the server is no longer used.
TEST(ConnectionServers, ARemoveWaitsForTheServerInUse)
{
    plat::test::World world;
    world.enter();
    CDSIConnection connection;
    SRemoveRace r;
    r.connection = &connection;
    r.server = new echo::Server("main", false);
    connection.add(*r.server);
    echo::Server* const server = r.server;
    server->mOnInternalEvent = [&r, server](int, void*)
    {
        r.inUse = true;
        // A remove that does not wait for this use returns meanwhile; one
        // that waits cannot, so this ends on its bound.
        for (int i = 0; i < 30 && !r.removed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        r.removedWhileInUse = r.removed;
        server->mVerbose = false; // freed memory if the server went
    };
    EXPECT_EQ(0, connection.start(startRemoveRace, &r));
    r.remover.join();
    EXPECT_TRUE(r.inUse);
    EXPECT_FALSE(r.removedWhileInUse);
}
