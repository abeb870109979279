// The transport's TCP socket against a real TCP peer of the test: writes
// queued behind a partial send, slow connects finished in the reactor, the
// connect answer, and the blocking write's guards.
#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyOrvexTCPSocket.hpp>

#include <svclink/DSITCPQueue.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using ZyPrivate::CZyIPv4Address;
using ZyPrivate::CZyOrvexTCPSocket;

namespace
{
// The TCP receiver's part for these tests: a reactor serving the queue.
class ReactorThread
{
public:
    // Runs the framework's TCP socket against real loopback connections. One thread runs the
    // reactor, which takes socket events from a queue, and an observer counts the outcomes under a
    // mutex so that the test thread can wait for them. Sockets served by the reactor live on the
    // heap and are deleted in its thread: a test calls doDelete() and then waits for an empty
    // function queued behind it. The queue, the reactor and the observer have to outlive the
    // socket they were given to.
    ReactorThread()
    {
        mThread = std::thread(
            [this]
            {
                CZyOrvexTCPSocket::setReactorThread(true);
                mQueue.notifyOnEvent(&mReactor, &ReactorThread::apply, this);
                mReactor.run();
                mQueue.detach();
                // Events still queued when run() has returned are no longer applied. They are heap
                // objects, so they are finalized and deleted here.
                while (SocketEvent* e = mQueue.pop())
                {
                    IONotifiableEventQueue::finalizeEvent(*e);
                    delete e;
                }
            });
    }
    ~ReactorThread()
    {
        // STOP travels through the queue like other work. The join covers the draining too, so the
        // reactor and the queue are destroyed only after their thread is done with them.
        mQueue.push(new SocketEvent(SocketEvent::STOP));
        mThread.join();
    }
    IONotifiableEventQueue& queue() { return mQueue; }
    ZyIO::Dispatcher& reactor() { return mReactor; }

    // Runs f in the reactor thread after everything posted before.
    template <class F> void runAndWait(F f)
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        // The pointers lead to locals of the waiting caller, which stay valid because runAndWait()
        // does not return before done is set. The reactor's own thread must not call it: it would
        // wait for itself.
        struct Call
        {
            F* f;
            std::mutex* m;
            std::condition_variable* cv;
            bool* done;
        } call{&f, &m, &cv, &done};
        SocketEvent* e = new SocketEvent(SocketEvent::FUNCTION);
        e->function = [](void* first, void*)
        {
            Call* c = static_cast<Call*>(first);
            (*c->f)();
            std::lock_guard<std::mutex> g(*c->m);
            *c->done = true;
            // Notified with the mutex still held: otherwise the caller could see done, return and
            // destroy the condition variable before this call reaches it.
            c->cv->notify_all();
        };
        e->first = &call;
        mQueue.push(e);
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    }

private:
    static void apply(void* self, SocketEvent& e)
    {
        DSITCP::applySocketEvent(e, static_cast<ReactorThread*>(self)->mReactor);
    }

    ZyIO::Dispatcher mReactor{32};
    IONotifiableEventQueue mQueue;
    std::thread mThread;
};

// What the sockets report, as the communication data would get it.
class Outcomes : public ZyPrivate::IZyTCPSocketObserver
{
public:
    void handleConnectSucceeded(CZyOrvexTCPSocket&) override { note(mConnected); }
    void handleConnectFailed(CZyOrvexTCPSocket&, int error) override
    {
        // Stored before note() takes and releases the mutex, so a thread that waited for the
        // outcome also sees its error.
        mError = error;
        note(mConnectFailed);
    }
    void handleReadRequestResponseSucceeded(CZyOrvexTCPSocket&) override { note(mAnswered); }
    void handleReadRequestResponseFailed(CZyOrvexTCPSocket&, int error) override
    {
        mError = error;
        note(mAnswerFailed);
    }

    // Waits until at least one outcome of the pair came; the count of both.
    int waitConnect() { return waitAny(mConnected, mConnectFailed); }
    int waitAnswer() { return waitAny(mAnswered, mAnswerFailed); }

    int mConnected = 0;
    int mConnectFailed = 0;
    int mAnswered = 0;
    int mAnswerFailed = 0;
    int mError = 0;

private:
    void note(int& counter)
    {
        std::lock_guard<std::mutex> g(mLock);
        ++counter;
        mCv.notify_all();
    }
    int waitAny(int& a, int& b)
    {
        std::unique_lock<std::mutex> lock(mLock);
        // Bounded, so an outcome that never comes gives 0 and fails the test instead of hanging
        // it. A second report shows up in the sum as 2.
        mCv.wait_for(lock, std::chrono::seconds(30), [&] { return a + b > 0; });
        return a + b;
    }
    std::mutex mLock;
    std::condition_variable mCv;
};

// A listening socket of the test on 127.0.0.1 and a port of the stack.
struct Listener
{
    explicit Listener(int backlog = 8)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, backlog);
        // The address was bound with port 0, which lets the stack choose a free port; it is read
        // back here.
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int accept() const { return ::accept(fd, nullptr, nullptr); }
    int fd;
    int port;
};

CZyIPv4Address const kLoopback("127.0.0.1");

std::vector<unsigned char> pattern(std::size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 31u + seed) & 0xFFu);
    return v;
}

std::vector<unsigned char> readAll(int fd, std::size_t n)
{
    std::vector<unsigned char> v(n);
    std::size_t got = 0;
    while (got < n)
    {
        long const r = ::recv(fd, v.data() + got, n - got, 0);
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    v.resize(got);
    return v;
}

class SocketTest : public ::testing::Test
{
protected:
    // A socket connected to the listener, served by the reactor.
    CZyOrvexTCPSocket* connected(Listener& listener, int& peer)
    {
        CZyOrvexTCPSocket* s = new CZyOrvexTCPSocket(&reactor.queue(), &outcomes);
        s->setDispatcher(&reactor.reactor());
        EXPECT_TRUE(s->connectNoDelay(kLoopback, listener.port));
        peer = listener.accept();
        return s;
    }
    // Deleted in the reactor thread; returns once that happened.
    void remove(CZyOrvexTCPSocket* s)
    {
        s->doDelete();
        // Events are run in order, so once the empty function has run, the deletion queued before
        // it is done.
        reactor.runAndWait([] {});
    }

    // Members are destroyed in reverse, outcomes before the reactor, so a socket that reports to
    // outcomes has to be removed before the test ends.
    ReactorThread reactor;
    Outcomes outcomes;
};
} // namespace

TEST_F(SocketTest, PartialSendQueuesTheRestAndLaterWritesQueueBehindInOrder)
{
    Listener listener;
    int peer = -1;
    CZyOrvexTCPSocket* s = connected(listener, peer);
    ASSERT_GE(peer, 0);
    int small = 4096;
    ::setsockopt(s->getfd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    // 2 MiB against a send buffer asked to be 4096 bytes, and a peer that reads nothing yet, so
    // that the send stops partway.
    std::vector<unsigned char> const first = pattern(2u << 20, 1u);
    std::vector<unsigned char> const second = pattern(1000u, 7u);
    int error = -1;
    int const sentFirst = s->writeNoDelay(first.data(), static_cast<int>(first.size()), error);
    ASSERT_GE(sentFirst, 0);
    ASSERT_LT(sentFirst, static_cast<int>(first.size())) << "the peer's buffers took everything";
    // Zero with error 0 means queued, not failed: sent directly, these bytes would overtake the
    // rest of the first block. The two pending writes are that rest and this one.
    EXPECT_EQ(0, s->writeNoDelay(second.data(), static_cast<int>(second.size()), error));
    EXPECT_EQ(0, error);
    EXPECT_EQ(2u, s->getPendingWrites());

    std::vector<unsigned char> expected(first);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(readAll(peer, expected.size()) == expected);
    // The last bytes can reach the peer before the reactor has finished with the write, so the
    // count is read only after a round through its thread.
    reactor.runAndWait([] {});
    EXPECT_EQ(0u, s->getPendingWrites());
    ::close(peer);
    remove(s);
}

TEST_F(SocketTest, SlowConnectEndsInTheReactorWithExactlyOneOutcome)
{
    // A backlog that is full: further connects cannot finish at once.
    Listener listener(0);
    std::vector<int> fillers;
    CZyOrvexTCPSocket* s = new CZyOrvexTCPSocket(&reactor.queue(), &outcomes);
    s->setDispatcher(&reactor.reactor());
    int error = 0;
    bool connectedAtOnce = true;
    for (int i = 0; i < 16 && connectedAtOnce; ++i)
    {
        connectedAtOnce = s->connect(kLoopback, listener.port, error);
        if (connectedAtOnce)
        {
            // This one took a place in the backlog: the next try again, on
            // a descriptor opened where the reactor's tables are.
            fillers.push_back(::dup(s->getfd()));
            // The duplicate taken above keeps the connection open, and its place in the backlog
            // taken, when open() gives the socket a new descriptor.
            reactor.runAndWait([s] { s->open(); });
        }
    }
    ASSERT_FALSE(connectedAtOnce);
    EXPECT_EQ(EAGAIN, error);
    // Room again: the connect the reactor goes on with can finish.
    for (int fd : fillers)
        ::close(fd);
    // accept() blocks, so it has a thread of its own while this one waits for the outcome. It may
    // return a filler's connection; that too makes room in the backlog.
    std::thread drain(
        [&]
        {
            int const a = listener.accept();
            if (a >= 0)
                ::close(a);
        });
    EXPECT_EQ(1, outcomes.waitConnect());
    drain.join();
    remove(s);
    // Counted again after the removal, when the socket can report nothing more: a late second
    // outcome would show here.
    EXPECT_EQ(1, outcomes.mConnected + outcomes.mConnectFailed);
}

TEST_F(SocketTest, ConnectResultsAsTheReactorReportsThem)
{
    struct Case
    {
        // EISCONN, already connected, counts as success just like 0.
        ZyIO::error_code code;
        bool connected;
    } const cases[] = {{0, true}, {EISCONN, true}, {ECONNREFUSED, false}};
    for (Case const& c : cases)
    {
        Outcomes seen;
        CZyOrvexTCPSocket s(nullptr, &seen);
        s.handleConnected(c.code);
        EXPECT_EQ(c.connected, s.isConnected()) << c.code;
        EXPECT_EQ(c.connected ? 1 : 0, seen.mConnected) << c.code;
        EXPECT_EQ(c.connected ? 0 : 1, seen.mConnectFailed) << c.code;
    }
}

TEST_F(SocketTest, ConnectAnswerMustBeEightBytes)
{
    struct Case
    {
        unsigned bytes;
        bool answered;
    } const cases[] = {{8u, true}, {5u, false}, {0u, false}};
    for (Case const& c : cases)
    {
        Outcomes seen;
        Listener listener;
        CZyOrvexTCPSocket* s = new CZyOrvexTCPSocket(&reactor.queue(), &seen);
        s->setDispatcher(&reactor.reactor());
        ASSERT_TRUE(s->connectNoDelay(kLoopback, listener.port));
        int const peer = listener.accept();
        ASSERT_GE(peer, 0);
        int error = -1;
        // Only starts the read, hence error 0 although the peer has sent nothing yet; the outcome
        // comes from the reactor.
        s->readConnectResponse(error);
        EXPECT_EQ(0, error);
        unsigned char const answer[8] = {1, 0, 0, 127, 0x39, 0x30, 0, 0};
        if (c.bytes > 0u)
        {
            ASSERT_EQ(static_cast<long>(c.bytes), ::send(peer, answer, c.bytes, 0));
        }
        ::close(peer);
        // The peer's close ends a short answer: with 5 bytes or none, the read meets the end of
        // the stream before an eighth byte and fails.
        EXPECT_EQ(1, seen.waitAnswer()) << c.bytes;
        EXPECT_EQ(c.answered ? 1 : 0, seen.mAnswered) << c.bytes;
        EXPECT_FALSE(s->isReadPending()) << c.bytes;
        if (c.answered)
        {
            // Both numbers arrive little-endian: 1, 0, 0, 127 is 0x7F000001, and 0x39, 0x30 is
            // 0x3039, or 12345.
            EXPECT_EQ(0x7F000001u, s->getConnectAnswer().address);
            EXPECT_EQ(12345u, s->getConnectAnswer().port);
        }
        s->doDelete();
        // The observer and the listener end with this round, so the socket must be gone before
        // they are.
        reactor.runAndWait([] {});
    }
}

TEST_F(SocketTest, BlockingWriteSendsNothingWhenBarredOrEmpty)
{
    Listener listener;
    int peer = -1;
    CZyOrvexTCPSocket* s = connected(listener, peer);
    ASSERT_GE(peer, 0);
    unsigned char const bytes[48] = {4};
    EXPECT_EQ(0, s->writeNRepeatedTimeout(nullptr, 48));
    EXPECT_EQ(0, s->writeNRepeatedTimeout(bytes, 0));
    // While barred, the write gives 0 although its data and length are valid; the bar is lifted
    // again for the real write below.
    s->setNoWrite(true);
    EXPECT_EQ(0, s->writeNRepeatedTimeout(bytes, 48));
    s->setNoWrite(false);

    // With retries: all 48 bytes in one go, nothing before them.
    ASSERT_GT(CZyDSICommunicationData::getClientSetSendTimeoutRetryCount(), 0);
    EXPECT_EQ(48, s->writeNRepeatedTimeout(bytes, 48));
    std::vector<unsigned char> const got = readAll(peer, 48u);
    ASSERT_EQ(48u, got.size());
    EXPECT_EQ(4u, got[0]);
    ::close(peer);
    remove(s);
}
