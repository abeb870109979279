// Asynchronous socket operations through the reactor, all in one thread.
#include <corekit_net/ZyIOSocket.hpp>

#include "NetTestUtil.hpp"

#include <corekit/ZyBinder.hpp>
#include <corekit/ZySharedPtr.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using ZyIO::error_code;
// The socket and the acceptor share one endpoint type, so a peer address reported by an accept can
// be compared directly with a client's own getEndpoint().
typedef ZyIO::IPv4::Endpoint Endpoint;
typedef ZyIO::StreamSocket<Endpoint> StreamSocket;
typedef ZyIO::Acceptor<Endpoint> Acceptor;

namespace
{
// The address is in host byte order: 0x7F000001 is 127.0.0.1. Port 0 lets the system choose a free
// port, which a test then reads back from the acceptor.
Endpoint loopback(int port)
{
    return Endpoint(0x7F000001, port);
}

// The reactor side of one test: completions land here as bound members.
struct Peer
{
    // Both sockets are tied to the dispatcher but not opened here. A test calls client.open()
    // before async_connect, while accepted gets its descriptor from an accept.
    explicit Peer(ZyIO::Dispatcher& d) : dispatcher(d), accepted(&d), client(&d) {}

    bool onAccept(Endpoint const& peer, error_code ec)
    {
        // The error and the peer are recorded on failure too, so accepts[i] and peers[i] belong to
        // the same completion.
        accepts.push_back(ec);
        peers.push_back(peer);
        if (ec == 0)
        {
            // Move the descriptor out before accepting the next client.
            sockets.push_back(new StreamSocket(&dispatcher, accepted.release()));
        }
        // True accepts again into the same accepted socket, which is why its descriptor has to be
        // released above first. An error ends accepting whatever keepAccepting says.
        return ec == 0 && keepAccepting;
    }
    void onConnect(error_code ec) { connects.push_back(ec); }
    bool onRead(unsigned int count, error_code ec)
    {
        reads.push_back({count, ec});
        // The test of ec comes first, so a failed read neither repeats nor uses up a repeat. With
        // readAgain = 2 the successful calls return true, true, false, which makes three reads.
        return ec == 0 && readAgain-- > 0;
    }
    // The id tells apart several writes pending on one socket. Returning false means a write is
    // not repeated.
    bool onWrite(unsigned int id, unsigned int count, error_code ec)
    {
        writes.push_back({id, count, ec});
        return false;
    }

    // The tests declare the dispatcher before the Peer, so these sockets are deleted while the
    // dispatcher they point to still exists.
    ~Peer()
    {
        for (StreamSocket* s : sockets)
        {
            delete s;
        }
    }

    ZyIO::Dispatcher& dispatcher;
    // Target of async_accept. It is empty again after each successful onAccept, because the
    // descriptor moves to an entry in sockets.
    StreamSocket accepted;
    StreamSocket client;
    std::vector<StreamSocket*> sockets;
    bool keepAccepting = false;
    // Number of further reads onRead asks for after the first successful one.
    int readAgain = 0;
    std::vector<error_code> accepts, connects;
    std::vector<Endpoint> peers;
    struct Read
    {
        unsigned int count;
        error_code ec;
    };
    struct Write
    {
        unsigned int id, count;
        error_code ec;
    };
    std::vector<Read> reads;
    std::vector<Write> writes;
};

// Runs the loop until pred holds; a native timer bounds the wait.
template <class Pred> bool runUntil(ZyIO::Dispatcher& d, Pred pred, int maxMs = 3000)
{
    // The limit is checked between turns, so the loop can overrun it by about one turn.
    std::int64_t const end = NetTest::nowMs() + maxMs;
    while (!pred() && NetTest::nowMs() < end)
    {
        // Each turn gets a new 50 ms timer. Without it a poll with no socket activity would not
        // come back to have pred and the deadline checked.
        ZyIO::NativeTimer guard(d);
        guard.start(50, [](error_code) { return false; });
        // A failing poll gives false at once, without asking pred again.
        if (d.poll(0) != 0)
        {
            return false;
        }
    }
    // Asking pred once more counts a condition met in the last turn. A pred that is always false
    // turns the function into a plain "run the loop for maxMs", which some tests use to show that
    // nothing more happens.
    return pred();
}
} // namespace

TEST(ZyIOSocket, AcceptConnectReadAllAndWriteAllInOneThread)
{
    ZyIO::Dispatcher d;
    Peer p(d);
    Acceptor acceptor(&d);
    ASSERT_EQ(0, acceptor.bind(loopback(0)));
    ASSERT_EQ(0, acceptor.listen(10));
    int const port = acceptor.getEndpoint().getPort();
    ASSERT_GT(port, 0);

    // An id other than 0 means the operation was queued. The callback runs later, from a poll in
    // runUntil.
    EXPECT_NE(0u, acceptor.async_accept(p.accepted, binder1st(&Peer::onAccept, p)));
    ASSERT_EQ(0, p.client.open());
    EXPECT_NE(0u, p.client.async_connect(loopback(port), binder1st(&Peer::onConnect, p)));
    // Waits for both sides, as the test relies on no order between the accept and the connect
    // completion.
    ASSERT_TRUE(runUntil(d, [&] { return p.accepts.size() == 1 && p.connects.size() == 1; }));
    EXPECT_EQ(0, p.accepts[0]);
    EXPECT_EQ(0, p.connects[0]);
    EXPECT_EQ(0x7F000001u, p.peers[0].getAddress());
    // The peer reported to the acceptor has to be the client's local address, including the port
    // the system gave it.
    EXPECT_EQ(p.client.getEndpoint(), p.peers[0]);
    // onAccept released the descriptor, so accepted holds none although the connection lives on in
    // sockets[0].
    EXPECT_EQ(-1, p.accepted.getDescriptor());

    // 8 bytes in two writes from the client: one completion with 8 and 0.
    StreamSocket& server = *p.sockets[0];
    unsigned char in[8] = {};
    // Queued before any data exists; it completes only when all 8 bytes, 3 + 5, are there.
    server.async_read_all(in, sizeof(in), binder1st(&Peer::onRead, p));
    static char const first[] = "abc";
    static char const second[] = "defgh";
    // The lengths 3 and 5 leave out the terminating zeros. The arrays have to stay valid until the
    // writes complete, as the data is passed by plain pointer.
    unsigned int const id1 = p.client.async_write_all(first, 3u, binder1st(&Peer::onWrite, p));
    unsigned int const id2 = p.client.async_write_all(second, 5u, binder1st(&Peer::onWrite, p));
    EXPECT_NE(id1, id2);
    ASSERT_TRUE(runUntil(d, [&] { return p.reads.size() == 1 && p.writes.size() == 2; }));
    EXPECT_EQ(8u, p.reads[0].count);
    EXPECT_EQ(0, p.reads[0].ec);
    EXPECT_EQ(0, std::memcmp(in, "abcdefgh", 8));
    // Writes complete in order and report their own ids and counts.
    EXPECT_EQ(id1, p.writes[0].id);
    EXPECT_EQ(3u, p.writes[0].count);
    EXPECT_EQ(id2, p.writes[1].id);
    EXPECT_EQ(5u, p.writes[1].count);
    EXPECT_EQ(0, p.writes[1].ec);

    // Blocking transfers on the same sockets.
    error_code ec = -5;
    // write_all and read_all return the error code itself. ec starts at -5, so the check for 0
    // further down shows that it really gets written.
    EXPECT_EQ(0, server.write_all("12345678", 8, ec));
    char back[8];
    EXPECT_EQ(0, p.client.read_all(back, 8, ec));
    EXPECT_EQ(0, std::memcmp(back, "12345678", 8));
    // Unlike write_all, write_some returns the number of bytes and leaves the error to ec.
    EXPECT_EQ(4u, p.client.write_some("wxyz", 4, ec));
    EXPECT_EQ(0, ec);
    EXPECT_EQ(0, p.client.setSocketOption(ZyIO::IPv4::SocketTcpNoDelayOption(true)));
}

TEST(ZyIOSocket, ReadAllReportsEndOfStreamWithTheBytesDoneAndRepeatsOnTrue)
{
    ZyIO::Dispatcher d;
    Peer p(d);
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    StreamSocket reader(&d, fds[0]);
    unsigned char in[4];
    // Two repeats split the 11 bytes into "0123", "4567" and "89X".
    p.readAgain = 2;
    reader.async_read_all(in, sizeof(in), binder1st(&Peer::onRead, p));
    // All the data is written and the other end closed before the loop runs. Bytes already sent
    // stay readable, so end of stream shows up only after the eleventh byte.
    ASSERT_EQ(11, ::write(fds[1], "0123456789X", 11));
    ::close(fds[1]);
    ASSERT_TRUE(runUntil(d, [&] { return p.reads.size() == 3; }));
    // Blocks of 4 read again into the same buffer while the callback says
    // true; the last block ends after 3 bytes with end of stream.
    EXPECT_EQ(4u, p.reads[0].count);
    EXPECT_EQ(0, p.reads[0].ec);
    EXPECT_EQ(4u, p.reads[1].count);
    // The last block went into the same buffer from its start.
    EXPECT_EQ(0, std::memcmp(in, "89X7", 4));
    EXPECT_EQ(0, p.reads[1].ec);
    EXPECT_EQ(3u, p.reads[2].count);
    // -1 is the code for end of stream. It comes together with the count of the bytes that did
    // arrive.
    EXPECT_EQ(-1, p.reads[2].ec);
}

TEST(ZyIOSocket, PeerClosingEarlyGivesTheCountAndEndOfStream)
{
    ZyIO::Dispatcher d;
    Peer p(d);
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    StreamSocket reader(&d, fds[0]);
    unsigned char in[8];
    // Asks for 8 bytes of which only 3 will come. The short count and the end of stream have to
    // arrive in one completion, not in two.
    reader.async_read_all(in, sizeof(in), binder1st(&Peer::onRead, p));
    ASSERT_EQ(3, ::write(fds[1], "abc", 3));
    ::close(fds[1]);
    ASSERT_TRUE(runUntil(d, [&] { return p.reads.size() == 1; }));
    EXPECT_EQ(3u, p.reads[0].count);
    EXPECT_EQ(-1, p.reads[0].ec);
}

TEST(ZyIOSocket, LargeWritesGoOutInPiecesAndKeepTheirOrder)
{
    ZyIO::Dispatcher d;
    Peer p(d);
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    StreamSocket writer(&d, fds[0]);
    StreamSocket reader(&d, fds[1]);
    unsigned int const chunk = 1u << 20; // far beyond the socket buffer
    std::vector<unsigned char> blocks[3];
    for (int i = 0; i < 3; ++i)
    {
        // Each block has its own fill and its own last byte: block 0 is 0x41 with a final 0x61,
        // block 1 is 0x42 with 0x62. Swapped, lost or shifted pieces therefore show in the
        // comparison.
        blocks[i].assign(chunk, static_cast<unsigned char>(0x41 + i));
        blocks[i][chunk - 1] = static_cast<unsigned char>(0x61 + i);
        // All three writes are pending at once on one socket. The blocks are declared outside the
        // loop because their memory must last until the writes complete.
        writer.async_write_all(blocks[i].data(), chunk, binder1st(&Peer::onWrite, p));
    }
    std::vector<unsigned char> in(3 * chunk);
    // Reader and writer share this thread, so neither may block: the writes can only finish as the
    // read drains the socket between them.
    reader.async_read_all(in.data(), 3 * chunk, binder1st(&Peer::onRead, p));
    ASSERT_TRUE(runUntil(
        d, [&] { return p.reads.size() == 1 && p.writes.size() == 3; }, 10000));
    EXPECT_EQ(0, p.reads[0].ec);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(chunk, p.writes[i].count);
        EXPECT_EQ(0, p.writes[i].ec);
        EXPECT_EQ(0, std::memcmp(in.data() + i * chunk, blocks[i].data(), chunk)) << i;
    }
}

TEST(ZyIOSocket, ReadSomeDeliversWhatArrivedUntilEndOfStream)
{
    ZyIO::Dispatcher d;
    Peer p(d);
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    StreamSocket reader(&d, fds[0]);
    unsigned char in[16];
    // Five repeats are more than the test uses, so it is the end of stream that stops the reading
    // and not the counter.
    p.readAgain = 5;
    reader.async_read_some(in, sizeof(in), binder1st(&Peer::onRead, p));
    ASSERT_EQ(3, ::write(fds[1], "abc", 3));
    // The first completion is awaited before the other end closes, which keeps the data and the
    // end of stream apart. A read_all of 16 bytes would still be waiting here.
    ASSERT_TRUE(runUntil(d, [&] { return p.reads.size() == 1; }));
    EXPECT_EQ(3u, p.reads[0].count);
    EXPECT_EQ(0, p.reads[0].ec);
    ::close(fds[1]);
    ASSERT_TRUE(runUntil(d, [&] { return p.reads.size() == 2; }));
    EXPECT_EQ(0u, p.reads[1].count);
    EXPECT_EQ(-1, p.reads[1].ec);
    // After the error no operation is left, so the dispatcher no longer watches the descriptor.
    EXPECT_EQ(0, d.getMask(reader.getDescriptor()));
}

TEST(ZyIOSocket, ConnectToAPortWithoutListenerIsRefusedOnce)
{
    NetTest::DeadPort dead;
    ZyIO::Dispatcher d;
    Peer p(d);
    ASSERT_EQ(0, p.client.open());
    p.client.async_connect(loopback(dead.port), binder1st(&Peer::onConnect, p));
    ASSERT_TRUE(runUntil(d, [&] { return p.connects.size() == 1; }));
    // Another 100 ms of turns give a second callback the chance to appear. The result is ignored,
    // since this predicate cannot hold.
    runUntil(
        d, [] { return false; }, 100);
    ASSERT_EQ(1u, p.connects.size());
    EXPECT_EQ(ECONNREFUSED, p.connects[0]);
}

TEST(ZyIOSocket, BlockingConnectWithTimeout)
{
    NetTest::Listener listening;
    NetTest::DeadPort dead;
    NetTest::FullListener full;
    struct Case
    {
        int port;
        int timeoutMs;
        // A connect that runs out of time gives EAGAIN here, also with a time-out of 0, where it
        // does not wait at all.
        error_code expected;
        std::int64_t minMs, maxMs;
    } const cases[] = {
        {listening.port, 1000, 0, 0, 900},
        {dead.port, 1000, ECONNREFUSED, 0, 900},
        {full.port, 0, EAGAIN, 0, 100},
        {full.port, 150, EAGAIN, 140, 900},
    };
    for (Case const& c : cases)
    {
        // Made without a dispatcher, which the blocking calls do not need.
        StreamSocket s;
        ASSERT_EQ(0, s.open());
        std::int64_t const start = NetTest::nowMs();
        EXPECT_EQ(c.expected, s.connect(loopback(c.port), c.timeoutMs)) << c.port << " " << c.timeoutMs;
        std::int64_t const took = NetTest::nowMs() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
    }
}

TEST(ZyIOSocket, BlockingConnectKeepsItsDeadlineAcrossInterruptions)
{
    NetTest::FullListener full;
    StreamSocket s;
    ASSERT_EQ(0, s.open());
    NetTest::gSignals = 0;
    std::int64_t const start = NetTest::nowMs();
    error_code ec;
    {
        NetTest::Interrupter interrupt(100);
        ec = s.connect(loopback(full.port), 250);
    }
    std::int64_t const took = NetTest::nowMs() - start;
    // Exactly one signal shows that the wait really was interrupted; otherwise the times below
    // would prove nothing.
    EXPECT_EQ(1, NetTest::gSignals.load());
    EXPECT_EQ(EAGAIN, ec);
    EXPECT_GE(took, 249); // an interruption does not end the wait early
    EXPECT_LT(took, 600);
}

TEST(ZyIOSocket, AcceptorThatReturnsTrueAcceptsTheNextClient)
{
    ZyIO::Dispatcher d;
    Peer p(d);
    p.keepAccepting = true;
    Acceptor acceptor(&d);
    ASSERT_EQ(0, acceptor.bind(loopback(0)));
    ASSERT_EQ(0, acceptor.listen(10));
    acceptor.async_accept(p.accepted, binder1st(&Peer::onAccept, p));
    StreamSocket c1, c2;
    ASSERT_EQ(0, c1.open());
    ASSERT_EQ(0, c2.open());
    // Both blocking connects succeed before the loop has run an accept, because the system
    // completes connections into the backlog of 10.
    ASSERT_EQ(0, c1.connect(loopback(acceptor.getEndpoint().getPort()), 1000));
    ASSERT_EQ(0, c2.connect(loopback(acceptor.getEndpoint().getPort()), 1000));
    ASSERT_TRUE(runUntil(d, [&] { return p.accepts.size() == 2; }));
    EXPECT_EQ(2u, p.sockets.size());
    // Two clients are in, yet the descriptor is still watched for input: the second true queued a
    // third accept.
    EXPECT_EQ(POLLIN, d.getMask(acceptor.getDescriptor()));
    // Closing the acceptor ends accepting without a call.
    EXPECT_EQ(0, acceptor.close());
    EXPECT_EQ(0, d.getMask(acceptor.getDescriptor()));
    // The pending third accept was dropped silently; a callback with an error would have made this
    // 3.
    EXPECT_EQ(2u, p.accepts.size());
}

TEST(ZyIOSocket, CancelledReadIsNotCalledAndMayBeQueuedAgain)
{
    ZyIO::Dispatcher d;
    Peer p(d);
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    StreamSocket reader(&d, fds[0]);
    StreamSocket writer(&d, fds[1]);
    unsigned char a[2], b[2];
    unsigned int const id = reader.async_read_all(a, 2, binder1st(&Peer::onRead, p));
    // The result is the number of operations removed. It needs the id that async_read_all
    // returned.
    EXPECT_EQ(1, d.removeEvent(reader.getDescriptor(), id));
    reader.async_read_all(b, 2, binder1st(&Peer::onRead, p));
    error_code ec;
    writer.write_all("ok", 2, ec);
    ASSERT_TRUE(runUntil(d, [&] { return p.reads.size() == 1; }));
    // Had the cancelled read still been first in the queue, "ok" would have landed in a.
    EXPECT_EQ(0, std::memcmp(b, "ok", 2));
}

TEST(ZyIOSocket, OwnedWriteBufferIsTakenOverAndWrittenOnce)
{
    ZyIO::Dispatcher d;
    Peer p(d);
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    StreamSocket writer(&d, fds[0]);
    TZyAutoArray<char> data(new char[6]);
    std::memcpy(data.get(), "owned!", 6);
    // The call takes the array out of data, so the caller must not use or delete it afterwards.
    // The next check sees data empty at once, before the write has run.
    writer.async_write_all(data, 6, binder1st(&Peer::onWrite, p));
    EXPECT_EQ(nullptr, data.get());
    ASSERT_TRUE(runUntil(d, [&] { return p.writes.size() == 1; }));
    char in[7] = {};
    // There is room for 7 bytes but only 6 come, so the buffer went out once. The zero left in the
    // last byte ends the string for the comparison.
    EXPECT_EQ(6, ::read(fds[1], in, sizeof(in)));
    EXPECT_STREQ("owned!", in);
    ::close(fds[1]);
}

TEST(ZyIOSocket, WriteToAGonePeerReportsItsErrorWithoutASignal)
{
    ZyIO::Dispatcher d;
    Peer p(d);
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ::close(fds[1]);
    StreamSocket writer(&d, fds[0]);
    // A plain write to a closed peer raises SIGPIPE, whose default action would end the whole test
    // process. The error has to come through the callback instead.
    writer.async_write_all("lost", 4u, binder1st(&Peer::onWrite, p));
    ASSERT_TRUE(runUntil(d, [&] { return p.writes.size() == 1; }));
    EXPECT_EQ(EPIPE, p.writes[0].ec);
    EXPECT_EQ(0u, p.writes[0].count);
}

namespace
{
struct Shared
{
    bool onWrite(unsigned int, unsigned int, error_code) { return false; }
};
} // namespace

TEST(ZyIOSocket, PointerBinderKeepsItsObjectWhileTheOperationIsPending)
{
    ZyIO::Dispatcher d;
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    StreamSocket writer(&d, fds[0]);
    TZySharedPtr<Shared> object(new Shared());
    writer.async_write_all("x", 1u, binder1st(&Shared::onWrite, object));
    // One reference is held here and one by the pending operation. The count falls back to 1 when
    // the finished handler is dropped, so the object may be let go by its creator while a write is
    // pending.
    EXPECT_EQ(2u, object.getRefCount());
    Peer p(d);
    ASSERT_TRUE(runUntil(d, [&] { return object.getRefCount() == 1u; }));
    ::close(fds[1]);
}

TEST(ZyIOSocket, MisuseIsReportedAndQueuesNothing)
{
    ZyIO::Dispatcher d;
    Peer p(d);
    StreamSocket orphan; // no dispatcher
    ASSERT_EQ(0, orphan.open());
    unsigned char buffer[4];
    {
        // These calls are expected to raise three assertions, one for each operation on a socket
        // without a dispatcher. Id 0 means nothing was queued.
        NetTest::ExpectAssertions quiet(3);
        EXPECT_EQ(0u, orphan.async_read_all(buffer, 4, binder1st(&Peer::onRead, p)));
        EXPECT_EQ(0u, orphan.async_write_all(buffer, 4u, binder1st(&Peer::onWrite, p)));
        EXPECT_EQ(0u, orphan.async_connect(loopback(1), binder1st(&Peer::onConnect, p)));
        EXPECT_EQ(3u, quiet.occurred());
    }
    {
        // A read of 0 bytes counts as misuse too, even though this socket has a dispatcher.
        NetTest::ExpectAssertions quiet(1);
        EXPECT_EQ(0u, p.client.async_read_all(buffer, 0, binder1st(&Peer::onRead, p)));
        EXPECT_EQ(1u, quiet.occurred());
    }
    // A closed socket: the handler is dropped at once, the callback never runs.
    EXPECT_EQ(0u, p.client.async_read_all(buffer, 4, binder1st(&Peer::onRead, p)));
    // The socket was not opened, which is an ordinary failure: id 0, and no assertion is expected,
    // unlike in the blocks above.
    EXPECT_EQ(0u, p.client.async_write_all(buffer, 4u, binder1st(&Peer::onWrite, p)));
    runUntil(
        d, [] { return false; }, 60);
    EXPECT_TRUE(p.reads.empty());
    EXPECT_TRUE(p.writes.empty());
}
