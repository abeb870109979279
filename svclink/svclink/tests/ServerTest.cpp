// The server's listener and session rules, fed with requests directly and
// answering into channels of this process.
#include "helpers/EchoInterface.hpp"

#include <corekit/ZyChannelAccess.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// What the tests compare of a recorded message: three fields of its event information. The header
// and any value behind them are not kept.
struct Sent
{
    std::uint32_t result;
    std::uint32_t updateId;
    std::uint32_t requestId;
};

// A client's channels: every message to them is recorded and answered.
class Sink
{
public:
    // The thread starts in the constructor's body, when the members declared after mThread, the
    // mutex and the list, already exist. It has to run on its own because the server's sends wait
    // for an answer while the test's thread is inside the server.
    Sink()
    {
        EXPECT_TRUE(mRx.create());
        mThread = std::thread(
            [this]
            {
                while (!mStop)
                {
                    unsigned char buf[256];
                    _msg_info info;
                    // The 50 ms limit lets the loop look at mStop again when nothing arrives. A
                    // result of zero or less carries no message to answer, so it is skipped.
                    int const rcvid = ZyChannelAccess::receive(mRx.mMaster, buf, sizeof buf, 50, &info);
                    if (rcvid <= 0)
                        continue;
                    DSI::EventInfo e;
                    // The event information lies right behind the 40-byte message header.
                    std::memcpy(&e, buf + 40, sizeof e);
                    {
                        std::lock_guard<std::mutex> g(mMutex);
                        // Recorded before the reply below: the reply releases the sender, so once
                        // a send has returned its entry is already in the list. Replying first
                        // would let a test read the list too early.
                        mSent.push_back(Sent{e.requestType, e.updateId, e.requestId});
                    }
                    ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
                }
            });
    }
    ~Sink()
    {
        // The thread must have ended before the channel it receives on is destroyed. It notices
        // the flag after one receive at the latest, so this takes about 50 ms when idle.
        mStop = true;
        mThread.join();
        mRx.destroy();
    }
    std::vector<Sent> take()
    {
        // Swapping empties the list under the lock, so the next call returns only what arrived
        // since this one.
        std::lock_guard<std::mutex> g(mMutex);
        std::vector<Sent> out;
        out.swap(mSent);
        return out;
    }
    CDSIChannel mRx;

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
    std::mutex mMutex;
    std::vector<Sent> mSent;
};

SPartyID const kServer = DSI::party(1, 10);
SPartyID const kClient = DSI::party(1, 20);

// A server with one client connected to it, both in this process. Requests go in by a direct call
// and the answers come out through the sink.
struct Fixture
{
    explicit Fixture(bool rejectWhileBusy = false) : server("main", rejectWhileBusy)
    {
        // No ipcFd is set for this connection, so it keeps the default of -1 that a later test
        // expects for kClient.
        CDSIServer::ClientConnection cc;
        cc.cookie = 42u;
        cc.clientParty = kClient;
        cc.serverParty = kServer;
        EXPECT_TRUE(cc.channel.attach(0, getpid(), sink.mRx.mMaster, sink.mRx.mSub));
        server.addClientConnection(cc);
    }
    // Builds the header and body a client's request would have and hands them to the server on the
    // caller's thread. When it returns, the server has handled the request, including the answers
    // it sends at once.
    void request(DSI::RequestType type, std::uint32_t updateId, std::uint32_t requestId,
                 SPartyID const& client = kClient)
    {
        DSI::MessageHeader h;
        h.majorVersion = 4;
        h.cmd = DSI::DataRequest;
        h.serverID = kServer;
        h.clientID = client;
        DSI::EventInfo e;
        e.requestType = type;
        e.updateId = updateId;
        e.requestId = requestId;
        void* body = std::malloc(sizeof e);
        std::memcpy(body, &e, sizeof e);
        CDSIIStream in(h, body, sizeof e);
        server.handleDataRequest(in);
    }
    std::vector<Sent> sent()
    {
        // Sends are synchronous: all have been recorded.
        return sink.take();
    }
    // Declared before the server and so destroyed after it: the sink's thread still answers while
    // the server goes away.
    Sink sink;
    echo::Server server;
};
} // namespace

TEST(ServerListeners, NotifyRequestsAndTheirStops)
{
    // One table row is one request; listeners is the server's total after it, not the change. The
    // rows build on each other: the totals run 1, 1, 2, 3, 2, 1, 2, 0, so a row can't be moved or
    // dropped alone.
    struct Step
    {
        char const* what;
        DSI::RequestType type;
        std::uint32_t requestId;
        int listeners;
        std::size_t valuesSent; // at once
    };
    Step const steps[] = {
        {"notify: current value at once", DSI::REQUEST_NOTIFY, 0u, 1, 1u},
        {"notify again: value again, no second listener", DSI::REQUEST_NOTIFY, 0u, 1, 1u},
        {"session 5: own listener", DSI::REQUEST_REGISTER_NOTIFY, 5u, 2, 1u},
        {"session 6: own listener", DSI::REQUEST_REGISTER_NOTIFY, 6u, 3, 1u},
        {"stop session 5's notification", DSI::REQUEST_STOP_REGISTER_NOTIFY, 5u, 2, 0u},
        {"stop all of session 6", DSI::REQUEST_STOP_ALL_REGISTER_NOTIFY, 6u, 1, 0u},
        {"session 7", DSI::REQUEST_REGISTER_NOTIFY, 7u, 2, 1u},
        {"stop all: session listeners too", DSI::REQUEST_STOP_ALL_NOTIFY, 0u, 0, 0u},
    };
    Fixture f;
    for (Step const& s : steps)
    {
        // Stopping everything names no attribute; the other steps, including the stop for a whole
        // session, name the counter.
        f.request(s.type, s.type == DSI::REQUEST_STOP_ALL_NOTIFY ? DSI::UPDATE_ID_NONE : echo::ATTR_COUNTER,
                  s.requestId);
        EXPECT_EQ(s.listeners, f.server.getListenerCount()) << s.what;
        std::vector<Sent> const got = f.sent();
        ASSERT_EQ(s.valuesSent, got.size()) << s.what;
        for (Sent const& m : got)
        {
            EXPECT_EQ(static_cast<std::uint32_t>(DSI::RESULT_DATA_OK), m.result) << s.what;
            // Values sent to a session's listener carry request id 0 too: the answer to session 5
            // does not have 5 in it.
            EXPECT_EQ(0u, m.requestId) << s.what;
        }
    }
}

TEST(ServerListeners, OneRequestListenersGoAfterTheResponseNotifyListenersStay)
{
    Fixture f;
    f.request(DSI::REQUEST_NOTIFY, echo::RSP_ECHO, 0u); // listens to every echo result
    f.request(DSI::REQUEST, echo::REQ_HOLD, 31u);       // left pending: answered busy
    std::vector<Sent> got = f.sent();
    // One message in all: listening to the echo result sent nothing at once, unlike the attribute
    // in the test above, so this is the answer to the held request.
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(static_cast<std::uint32_t>(DSI::RESULT_REQUEST_BUSY), got[0].result);
    EXPECT_EQ(echo::RSP_HOLD, got[0].updateId);
    EXPECT_EQ(31u, got[0].requestId);

    TZyVector<CDSIServer::OutputStreamInfo> to;
    ASSERT_TRUE(f.server.getOutputStreamInfo(echo::RSP_ECHO, to));
    EXPECT_EQ(1u, to.size());
    // Two listeners could have been left. The one of request 31 went with its busy answer, and the
    // notify listener stays even after it was collected for a response.
    EXPECT_EQ(1, f.server.getListenerCount());
}

TEST(ServerListeners, ThePendingRequestsListenerIsCollectedOnce)
{
    // With rejectWhileBusy set, request 40 stays pending without an answer and 41 is turned away.
    // The refusal carries the request's own id, REQ_HOLD, where the test above got RSP_HOLD.
    Fixture f(true);
    f.request(DSI::REQUEST, echo::REQ_HOLD, 40u);
    f.request(DSI::REQUEST, echo::REQ_HOLD, 41u); // busy: not listed
    std::vector<Sent> const got = f.sent();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(static_cast<std::uint32_t>(DSI::RESULT_REQUEST_BUSY), got[0].result);
    EXPECT_EQ(echo::REQ_HOLD, got[0].updateId);
    EXPECT_EQ(41u, got[0].requestId);

    TZyVector<CDSIServer::OutputStreamInfo> to;
    ASSERT_TRUE(f.server.getOutputStreamInfo(echo::RSP_HOLD, to));
    ASSERT_EQ(1u, to.size());
    EXPECT_EQ(40u, to[0].requestId);
    to.clear();
    // Collecting took request 40's listener off the list, so a second response finds nobody to go
    // to.
    EXPECT_FALSE(f.server.getOutputStreamInfo(echo::RSP_HOLD, to));
    EXPECT_EQ(0, f.server.getListenerCount());
}

// Connections found by client party while the list changes: a party with two
// connections gets an answer on each, in the order they were added.
TEST(ServerListeners, ResponsesReachEveryConnectionOfTheirClientAsTheListChanges)
{
    SPartyID const a = DSI::party(1, 21);
    SPartyID const b = DSI::party(1, 22);
    SPartyID const c = DSI::party(1, 23);
    // Descriptors of our own tell the connections apart; the server closes
    // the one of a connection it drops.
    int fd[4];
    for (int& d : fd)
        ASSERT_GE(d = open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
    Fixture f;
    // These connections have no channel attached, so nothing may be sent to them; the test only
    // looks them up and collects them.
    auto add = [&](SPartyID const& party, int ipcFd)
    {
        CDSIServer::ClientConnection cc;
        cc.clientParty = party;
        cc.serverParty = kServer;
        cc.ipcFd = ipcFd;
        f.server.addClientConnection(cc);
    };
    add(a, fd[0]);
    add(b, fd[1]);
    add(a, fd[2]);
    // Party a asks once though it has two connections; the one listener must later give both fd[0]
    // and fd[2].
    for (SPartyID const& p : {a, b})
        f.request(DSI::REQUEST_NOTIFY, echo::RSP_ECHO, 0u, p);
    // Removes the entry between a's two connections, so a's second one moves within the list.
    // Adding c afterwards checks that lookups follow both changes.
    f.server.handleDisconnectRequest(b);
    add(c, fd[3]);
    f.request(DSI::REQUEST_NOTIFY, echo::RSP_ECHO, 0u, c);

    // For a party with two connections the lookup gives the one added first, so a yields fd[0] and
    // not fd[2].
    struct
    {
        SPartyID party;
        bool found;
        int ipcFd;
    } const first[] = {{kClient, true, -1}, {a, true, fd[0]}, {b, false, -1}, {c, true, fd[3]}};
    for (auto const& e : first)
    {
        CDSIServer::ClientConnection cc;
        EXPECT_EQ(e.found, f.server.findClientConnection(e.party, cc)) << e.party.low;
        if (e.found)
        {
            EXPECT_EQ(e.ipcFd, cc.ipcFd) << e.party.low;
        }
    }

    // Listeners are collected from the newest: c's, then a's (b's went with
    // its connection).
    TZyVector<CDSIServer::OutputStreamInfo> to;
    ASSERT_TRUE(f.server.getOutputStreamInfo(echo::RSP_ECHO, to));
    std::vector<int> got;
    for (std::size_t i = 0; i < to.size(); ++i)
        got.push_back(to[i].ipcFd);
    EXPECT_EQ((std::vector<int>{fd[3], fd[0], fd[2]}), got);
    // fd[1] is left out because the server closed it with b's connection. Closing it again could
    // hit a descriptor that has since been given the same number.
    for (int i : {0, 2, 3})
        close(fd[i]);
}
