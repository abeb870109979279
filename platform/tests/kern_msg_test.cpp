// Messages and pulses between threads of one process.
#include <plat/neutrino.h>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs client and server as threads of one process, or as a forked child and its parent, and
// checks what each side of a send, receive, reply or pulse sees. A test makes a channel, starts a
// thread that receives or sends, compares results and joins the thread before the channel goes
// away. A receive gives a positive rcvid for a message, 0 for a pulse and -1 for a failure, and
// the rcvid is what later reads, writes and the reply are addressed to. Waits that might hang are
// bounded, so a failed peer shows as a test failure.
extern "C" int plat__is_connection(int coid);

using plat::test::boundNextWait;

namespace
{

// Owns one channel and one connection to it from the same process. The ids are not checked here,
// so a failed create or attach shows at the first call that uses them. Threads capture the object
// by reference and must be joined before it is destroyed.
struct Chan
{
    int chid;
    int coid;
    explicit Chan(unsigned flags = 0)
    {
        chid = plat_channel_create(flags);
        coid = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    }
    ~Chan()
    {
        // The connection goes first, while the channel it points to still exists.
        plat_connect_detach(coid);
        plat_channel_destroy(chid);
    }
};

// Byte i is i * 131 + seed, cut to 8 bits: seed 1 gives 1, 132, 7 and so on. As 131 is odd, the
// bytes run through 256 different values before they repeat, so a shifted or misplaced copy is
// noticed. Two seeds less than 256 apart differ at every index.
std::vector<char> pattern(size_t n, int seed)
{
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = char((i * 131 + size_t(seed)) & 0xff);
    return v;
}

// Sets a time-out for a following kernel call that blocks in one of the given states; 50 ms
// becomes 50000000 ns. It is called in the thread that will wait, right before the wait, and is
// used where the expiry itself is part of the test.
void arm(unsigned states, uint64_t ms)
{
    uint64_t ns = ms * 1000000ULL;
    ASSERT_EQ(0, plat_timer_timeout(CLOCK_MONOTONIC, states, nullptr, &ns, nullptr));
}

class KernMsg : public ::testing::Test
{
protected:
    plat::test::World world;
};

TEST_F(KernMsg, SizesAndPartsRoundTrip)
{
    // Size 0 has its own guards below: an empty vector may have a null data pointer, so memcmp is
    // skipped for it.
    const size_t sizes[] = {0, 1, 4056, 4057, 1024 * 1024};
    for (bool vectored : {false, true})
        for (size_t n : sizes)
        {
            SCOPED_TRACE(std::to_string(n) + (vectored ? " sendv" : " send"));
            Chan c;
            auto msg = pattern(n, 1);
            // The 16 spare bytes make the room larger than the message, so a reported length that
            // is really the buffer size cannot pass for the message length.
            std::vector<char> got(n + 16), reply(n + 16);
            std::thread server(
                [&]
                {
                    std::vector<char> rb(n + 16);
                    struct plat_msg_info info;
                    boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE); // a send that failed never comes
                    int r = plat_msg_receive(c.chid, rb.data(), rb.size(), &info);
                    ASSERT_GT(r, 0);
                    EXPECT_EQ(int(n), info.msglen);
                    EXPECT_EQ(int(n), info.srcmsglen);
                    EXPECT_EQ(int(n + 16), info.dstmsglen);
                    EXPECT_EQ(getpid(), info.pid);
                    EXPECT_EQ(0u, info.nd);
                    EXPECT_TRUE(n == 0 || memcmp(rb.data(), msg.data(), n) == 0);
                    // reply with the bytes reversed so a lost or stale copy shows
                    std::vector<char> rev(rb.begin(), rb.begin() + long(n));
                    std::reverse(rev.begin(), rev.end());
                    // The status 7 becomes the return value of the blocked send, which is checked
                    // after the join.
                    EXPECT_EQ(0, plat_msg_reply(r, 7, rev.data(), rev.size()));
                });
            long st;
            if (vectored)
            {
                // three send parts and two reply parts split at odd places
                size_t a = n / 3, b = n / 2;
                // For n = 4057 the send parts are 1352, 676 and 2029 bytes and the reply parts 811
                // and 3262. For n = 1 the first two send parts and the first reply part are empty,
                // so zero-length parts are covered too.
                plat_iov_t s[3], rv[2];
                PLAT_SETIOV(&s[0], msg.data(), a);
                PLAT_SETIOV(&s[1], msg.data() + a, b - a);
                PLAT_SETIOV(&s[2], msg.data() + b, n - b);
                PLAT_SETIOV(&rv[0], reply.data(), n / 5);
                PLAT_SETIOV(&rv[1], reply.data() + n / 5, reply.size() - n / 5);
                st = plat_msg_sendv(c.coid, s, 3, rv, 2);
            }
            else
                st = plat_msg_send(c.coid, msg.data(), n, reply.data(), reply.size());
            server.join();
            EXPECT_EQ(7, st);
            // Reversing in place has to wait for the join, because the server thread compares its
            // buffer with msg.
            std::reverse(msg.begin(), msg.end());
            EXPECT_TRUE(n == 0 || memcmp(reply.data(), msg.data(), n) == 0);
        }
}

// The server takes 16 of 10000 bytes, then works on the client's buffers by rcvid while the client
// stays blocked. Reads and writes take an offset and are cut at the end of the client's buffer;
// the reply ends the exchange.
TEST_F(KernMsg, ReadBeyondReceiveBufferWriteThenReply)
{
    Chan c;
    auto msg = pattern(10000, 3);
    char reply[64];
    // The dots mark bytes nobody wrote, which tells a short reply from one that clears the rest of
    // the buffer.
    memset(reply, '.', sizeof reply);
    std::thread server(
        [&]
        {
            char small[16];
            struct plat_msg_info info;
            boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
            int r = plat_msg_receive(c.chid, small, sizeof small, &info);
            ASSERT_GT(r, 0);
            EXPECT_EQ(16, info.msglen);
            EXPECT_EQ(10000, info.srcmsglen);
            struct plat_msg_info again;
            // Asking again by rcvid must give the same lengths as the receive did, plus the
            // client's reply room and the channel.
            ASSERT_EQ(0, plat_msg_info(r, &again));
            EXPECT_EQ(16, again.msglen);
            EXPECT_EQ(10000, again.srcmsglen);
            EXPECT_EQ(64, again.dstmsglen);
            EXPECT_EQ(c.chid, again.chid);
            std::vector<char> rest(10000);
            // The buffer has room for 10000 bytes, but from offset 9000 there are 1000 left, and
            // that is the count returned.
            EXPECT_EQ(10000 - 9000, plat_msg_read(r, rest.data(), rest.size(), 9000));
            EXPECT_EQ(0, memcmp(rest.data(), msg.data() + 9000, 1000));
            // An offset past the end of the message is no error; it yields 0 bytes.
            EXPECT_EQ(0, plat_msg_read(r, rest.data(), rest.size(), 20000));
            // a write lands at its offset; the reply later covers the start only
            EXPECT_EQ(4, plat_msg_write(r, "WXYZ", 4, 10));
            // Offset 62 of 64 leaves room for two bytes, so "TA" is stored and 2 is returned.
            EXPECT_EQ(2, plat_msg_write(r, "TAIL", 4, 62)); // clipped at the sender's reply room
            EXPECT_EQ(0, plat_msg_reply(r, 1, "ab", 2));
        });
    long st = plat_msg_send(c.coid, msg.data(), msg.size(), reply, sizeof reply);
    server.join();
    EXPECT_EQ(1, st);
    EXPECT_EQ(0, memcmp(reply, "ab", 2));
    EXPECT_EQ(0, memcmp(reply + 10, "WXYZ", 4));
    // The reply copied two bytes, so index 2 keeps its dot, and the earlier writes at 10 and 62
    // survive it.
    EXPECT_EQ('.', reply[2]);
    EXPECT_EQ(0, memcmp(reply + 62, "TA", 2));
}

// An error reply ends the exchange just as a normal one does: the send returns -1 with the given
// errno, and the rcvid is used up. Any later reply or read with it gives ESRCH.
TEST_F(KernMsg, ErrorAndSecondReply)
{
    Chan c;
    std::thread server(
        [&]
        {
            char b[8];
            boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
            int r = plat_msg_receive(c.chid, b, sizeof b, nullptr);
            ASSERT_GT(r, 0);
            EXPECT_EQ(0, plat_msg_error(r, EPERM));
            // Cleared so that the ESRCH below can be told from a value left by an earlier call.
            errno = 0;
            EXPECT_EQ(-1, plat_msg_reply(r, 0, nullptr, 0));
            EXPECT_EQ(ESRCH, errno);
            EXPECT_EQ(-1, plat_msg_read(r, b, sizeof b, 0));
            EXPECT_EQ(ESRCH, errno);
        });
    errno = 0;
    EXPECT_EQ(-1, plat_msg_send(c.coid, "x", 1, nullptr, 0));
    EXPECT_EQ(EPERM, errno);
    server.join();
}

TEST_F(KernMsg, ReplyFromAnotherThread)
{
    Chan c;
    std::thread server(
        [&]
        {
            char b[8];
            boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
            int r = plat_msg_receive(c.chid, b, sizeof b, nullptr);
            ASSERT_GT(r, 0);
            // The rcvid belongs to the exchange and not to the thread that received it. The inner
            // thread is joined at once, so the reply is out before the server thread ends.
            std::thread([r] { plat_msg_reply(r, 42, "ok", 2); }).join();
        });
    // The reply is two bytes without a terminator; the zeroed buffer supplies it for the string
    // comparison.
    char rb[4] = {0};
    EXPECT_EQ(42, plat_msg_send(c.coid, "q", 1, rb, sizeof rb));
    EXPECT_STREQ("ok", rb);
    server.join();
}

// A reply is final: a write racing it from a third thread lands before it
// (and is covered by it) or fails, never into the sender's buffer after it.
TEST_F(KernMsg, WriteRacingAReplyFromAnotherThreadNeverLandsAfterIt)
{
    Chan c;
    constexpr size_t kSize = 4096;
    // Seeds 5 and 9 make the two patterns differ by 4 in every byte, so even one late byte from
    // the writer shows.
    const auto written = pattern(kSize, 5), answer = pattern(kSize, 9);
    for (int round = 0; round < 200; ++round)
    {
        std::vector<char> reply(kSize);
        // Plain ints are enough: the writer thread changes them, the server joins the writer, and
        // the test reads them after joining the server.
        int writes = 0, lastErrno = 0;
        std::thread server(
            [&]
            {
                char b[8];
                boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
                int r = plat_msg_receive(c.chid, b, sizeof b, nullptr);
                ASSERT_GT(r, 0);
                std::atomic<bool> go{false};
                std::thread writer(
                    [&]
                    {
                        go = true;
                        // Writes repeat until one is not accepted in full. After the reply the
                        // rcvid is spent, and that failure is what ends the loop; errno is taken
                        // right after it, in the same thread.
                        while (plat_msg_write(r, written.data(), kSize, 0) == long(kSize))
                            ++writes;
                        lastErrno = errno;
                    });
                // The reply waits until the writer is running, otherwise it could be over before
                // the first write and there would be no race.
                while (!go)
                    std::this_thread::yield();
                std::thread([&] { EXPECT_EQ(0, plat_msg_reply(r, 3, answer.data(), kSize)); }).join();
                // The writer uses r and the go flag of this scope, so it has to finish before the
                // server thread returns.
                writer.join();
            });
        ASSERT_EQ(3, plat_msg_send(c.coid, "q", 1, reply.data(), kSize));
        server.join();
        ASSERT_EQ(ESRCH, lastErrno) << "round " << round;
        // The whole buffer is compared after both threads ended, so a write that came late has had
        // its chance to spoil the answer.
        ASSERT_TRUE(reply == answer) << "round " << round << ": a write landed after the reply (" << writes
                                     << " writes)";
    }
}

TEST_F(KernMsg, PulsesByPriorityThenFifoAndPulseReceiveLeavesMessages)
{
    Chan c;
    struct P
    {
        int prio, code;
    } sent[] = {{10, 1}, {20, 2}, {10, 3}, {5, 4}, {20, 5}};
    // The value is derived from the code, so 300 must arrive with code 3; a mix-up of two pulses
    // shows in either check.
    for (auto& p : sent)
        ASSERT_EQ(0, plat_msg_send_pulse(c.coid, p.prio, p.code, p.code * 100));
    // Priority 20 comes first with codes 2 and 5 in sending order, then 10 with 1 and 3, then 5
    // with code 4.
    int want[] = {2, 5, 1, 3, 4};
    for (int w : want)
    {
        plat_pulse p;
        ASSERT_EQ(0, plat_msg_receive(c.chid, &p, sizeof p, nullptr));
        EXPECT_EQ(w, p.code);
        EXPECT_EQ(w * 100, intptr_t(p.value.sival_ptr));
    }

    // Tells whether the client's send has returned, which must not happen until the server
    // replies.
    std::atomic<bool> replied{false};
    std::thread client(
        [&]
        {
            EXPECT_EQ(3, plat_msg_send(c.coid, "m", 1, nullptr, 0));
            replied = true;
        });
    // once the message is queued, a pulse behind it
    EXPECT_TRUE(plat::test::waitUntil([&] { return plat::test::queuedMessages(c.chid) == 1; }));
    ASSERT_EQ(0, plat_msg_send_pulse(c.coid, 1, 9, 0));
    plat_pulse p;
    // The message was queued first, yet this call passes over it and takes the pulse.
    ASSERT_EQ(0, plat_msg_receive_pulse(c.chid, &p, sizeof p, nullptr));
    EXPECT_EQ(9, p.code);
    char b[4];
    boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
    // The message is still there for a normal receive, and its sender is still blocked.
    int r = plat_msg_receive(c.chid, b, sizeof b, nullptr);
    ASSERT_GT(r, 0);
    EXPECT_FALSE(replied.load());
    plat_msg_reply(r, 3, nullptr, 0);
    client.join();
}

TEST_F(KernMsg, MessagesByPriorityOfTheSenderThenFifo)
{
    Chan c;
    struct S
    {
        int prio;
        const char* text;
    } senders[] = {{10, "a10"}, {30, "b30"}, {10, "c10"}, {20, "d20"}};
    std::vector<std::thread> ts;
    for (auto& s : senders)
    {
        // Each client thread sets its own priority before it sends, since the queue orders
        // messages by the priority of the sender.
        ts.emplace_back(
            [&]
            {
                plat_thread_set_priority(0, s.prio);
                EXPECT_EQ(0, plat_msg_send(c.coid, s.text, 4, nullptr, 0));
            });
        // queued in this order
        const int n = static_cast<int>(ts.size());
        // Waiting until the count reaches n before starting the next thread fixes the arrival
        // order. Without it a10 and c10, both of priority 10, could arrive either way round and
        // the FIFO check would mean nothing.
        ASSERT_TRUE(plat::test::waitUntil([&] { return plat::test::queuedMessages(c.chid) == n; }));
    }
    const char* want[] = {"b30", "d20", "a10", "c10"};
    for (const char* w : want)
    {
        char b[8] = {0};
        struct plat_msg_info info;
        int r = plat_msg_receive(c.chid, b, sizeof b, &info);
        ASSERT_GT(r, 0);
        EXPECT_STREQ(w, b);
        // The number after the letter is the priority: "b30" must come from a sender at 30.
        EXPECT_EQ(atoi(w + 1), info.priority);
        plat_msg_reply(r, 0, nullptr, 0);
    }
    for (auto& t : ts)
        t.join();
}

// True once a thread of this process carries name, i.e. it passed its
// start-up and runs its own code (30 s at most).
bool threadRuns(const char* name)
{
    // 30000 rounds with a sleep of 1 ms each make up the 30 s.
    for (int i = 0; i < 30000; ++i)
    {
        if (DIR* d = opendir("/proc/self/task"))
        {
            bool found = false;
            while (dirent* e = readdir(d))
            {
                char comm[32] = {0};
                // A thread may end between the directory read and this open, so a failed open is
                // normal and the entry is skipped.
                FILE* f = fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r");
                // Compares just the length of name, because fgets keeps the newline at the end of
                // the line. It follows that a longer thread name with the same beginning matches
                // too.
                if (f && fgets(comm, sizeof comm, f) && strncmp(comm, name, strlen(name)) == 0)
                    found = true;
                if (f)
                    fclose(f);
            }
            closedir(d);
            if (found)
                return true;
        }
        usleep(1000);
    }
    return false;
}

TEST_F(KernMsg, ForkedChildStartsAfreshAndReachesTheParent)
{
    Chan c;
    int tid_main = plat_thread_self();
    // A second thread asks for its id in the parent before the fork, while the child still has to
    // find itself to be thread 1.
    std::thread helper([] { plat_thread_self(); });
    helper.join();
    // The sanitizer's allocator is not locked across fork: a pump still in its
    // thread start-up (allocating) would leave it locked for good in the child.
    ASSERT_TRUE(threadRuns("plat-pump"));
    pid_t pid = fork();
    if (pid == 0)
    {
        // new process: thread 1 again, own listener, the parent's channel over sockets
        int ok = plat_thread_self() == 1;
        // The parent is alive and waiting in its receive, so getppid() names the process that owns
        // the channel.
        int coid = plat_connect_attach(0, getppid(), c.chid, PLAT_NTO_SIDE_CHANNEL, 0);
        char r[8] = {0};
        ok = ok && coid >= 0 && plat_msg_send(coid, "kid", 3, r, sizeof r) == 9 && strcmp(r, "hi") == 0;
        // Leaves at once with the result, so the child runs neither the rest of the test nor the
        // destructors of objects copied from the parent.
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    char b[8] = {0};
    struct plat_msg_info info;
    boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE, 60000); // a child that failed never sends
    int r = plat_msg_receive(c.chid, b, sizeof b, &info);
    // The child is reaped before the assertion below can leave the test, so a failure leaves no
    // process behind.
    if (r <= 0)
        plat::test::reapChild(pid, 0);
    ASSERT_GT(r, 0);
    EXPECT_EQ(pid, info.pid);
    EXPECT_STREQ("kid", b);
    // Three bytes, so the terminator travels along for the child's strcmp.
    plat_msg_reply(r, 9, "hi", 3);
    const int st = plat::test::reapChild(pid);
    EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(tid_main, plat_thread_self());
}

// Whether local sends of this process, on a connection made with pid 0 and
// one made with its own pid, reach a receiver as coming from getpid().
bool sendsUnderOwnPid()
{
    const pid_t self = getpid();
    int chid = plat_channel_create(0);
    if (chid < 0)
        return false;
    std::thread server(
        [chid]
        {
            for (int i = 0; i < 2; ++i)
            {
                boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE, 30000);
                char b[8];
                struct plat_msg_info info;
                int r = plat_msg_receive(chid, b, sizeof b, &info);
                if (r <= 0)
                    return;
                // The sender's pid as the server saw it goes back as the reply status, and the
                // client thread compares it with its own getpid().
                plat_msg_reply(r, info.pid, nullptr, 0);
            }
        });
    bool ok = true;
    for (pid_t as : {pid_t(0), self})
    {
        int coid = plat_connect_attach(0, as, chid, PLAT_NTO_SIDE_CHANNEL, 0);
        boundNextWait(PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, 30000);
        // After one failure the second send is skipped. The server then gives up when its bounded
        // receive fails, so the join below still returns.
        ok = ok && coid >= 0 && plat_msg_send(coid, "who", 3, nullptr, 0) == self;
        plat_connect_detach(coid);
    }
    server.join();
    plat_channel_destroy(chid);
    return ok;
}

// Exit status of child, killed after 60 s.
int exitOf(pid_t child)
{
    const int st = plat::test::reapChild(child, 60000);
    // 128 stands for an end by signal and -1 for a child that could not be reaped in time; both
    // differ from the codes 0 to 4 used by the test below.
    return st == -1 ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

TEST_F(KernMsg, ForkedChildrenSendUnderTheirOwnPid)
{
    ASSERT_TRUE(sendsUnderOwnPid()); // the parent's pid is known before the fork
    ASSERT_TRUE(threadRuns("plat-pump"));
    pid_t pid = fork();
    if (pid == 0)
    {
        // 1: the child's own sends are wrong, 2: the grandchild's
        if (!sendsUnderOwnPid())
            _exit(1);
        // The child forks as well, so it needs the same wait for its own pump thread; 3 reports
        // that it was not seen.
        if (!threadRuns("plat-pump"))
            _exit(3);
        pid_t grandchild = fork();
        if (grandchild == 0)
            _exit(sendsUnderOwnPid() ? 0 : 2);
        // The grandchild's result is passed up as the child's own exit status, so the parent
        // learns from one number which generation failed; 4 means the second fork failed.
        _exit(grandchild > 0 ? exitOf(grandchild) : 4);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, exitOf(pid));
    EXPECT_TRUE(sendsUnderOwnPid());
}

TEST_F(KernMsg, FullPulseQueueGivesEagain)
{
    Chan c;
    int sent = 0;
    // Nobody receives, so the queue fills. The values count up from 0, which lets the check below
    // recognise the oldest pulse.
    while (plat_msg_send_pulse(c.coid, 1, 1, sent) == 0)
        ++sent;
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_GE(sent, 64);
    plat_pulse p;
    ASSERT_EQ(0, plat_msg_receive(c.chid, &p, sizeof p, nullptr));
    EXPECT_EQ(0, intptr_t(p.value.sival_ptr));
    // Taking one pulse out makes room for one more, so EAGAIN describes a full queue and not a
    // broken connection.
    EXPECT_EQ(0, plat_msg_send_pulse(c.coid, 1, 1, 0));
}

TEST_F(KernMsg, ReceiveTimeoutAndBadIds)
{
    Chan c;
    // Nothing is queued, so this receive has to run into its 50 ms.
    arm(PLAT_NTO_TIMEOUT_RECEIVE, 50);
    char b[4];
    errno = 0;
    EXPECT_EQ(-1, plat_msg_receive(c.chid, b, sizeof b, nullptr));
    EXPECT_EQ(ETIMEDOUT, errno);
    // the armed time-out was consumed: a pulse queued later is received untimed
    std::thread t(
        [&]
        {
            usleep(100000);
            plat_msg_send_pulse(c.coid, 1, 4, 0);
        });
    plat_pulse p;
    EXPECT_EQ(0, plat_msg_receive(c.chid, &p, sizeof p, nullptr));
    t.join();

    // An unknown connection gives EBADF, an unknown channel ESRCH, both for receiving and for
    // attaching.
    EXPECT_EQ(-1, plat_msg_send(987654, "x", 1, nullptr, 0));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, plat_msg_receive(987654, b, sizeof b, nullptr));
    EXPECT_EQ(ESRCH, errno);
    EXPECT_EQ(-1, plat_connect_attach(0, 0, 987654, 0, 0));
    EXPECT_EQ(ESRCH, errno);
}

// The unblock rules for a local client whose time-out expires.
TEST_F(KernMsg, UnblockTable)
{
    // Each row joins the channel's flags, the states the client arms and how far the server gets.
    // A time-out acts in an armed state alone: with just the send state armed, a message already
    // received is no longer timed.
    struct Case
    {
        const char* name;
        unsigned chflags;
        unsigned states;
        bool server_receives;
        int want_err;      // of the send, 0 = the server's reply arrives
        bool want_pulse32; // the server saw -32
    } cases[] = {
        {"queued, send armed", 0, PLAT_NTO_TIMEOUT_SEND, false, ETIMEDOUT, false},
        {"received, only send armed", 0, PLAT_NTO_TIMEOUT_SEND, true, 0, false},
        {"received, reply armed, unblock channel", PLAT_NTO_CHF_UNBLOCK, PLAT_NTO_TIMEOUT_REPLY, true, 0, true},
        {"received, reply armed, plain channel", 0, PLAT_NTO_TIMEOUT_REPLY, true, ETIMEDOUT, false},
    };
    for (auto& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        Chan c(cs.chflags);
        // Written by the server thread and read here after its join; the main thread then carries
        // on the exchange with it.
        std::atomic<int> rcvid{0};
        std::thread server;
        if (cs.server_receives)
            server = std::thread(
                [&]
                {
                    char b[8];
                    boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
                    rcvid = plat_msg_receive(c.chid, b, sizeof b, nullptr);
                });
        std::thread client(
            [&]
            {
                arm(cs.states, 100);
                errno = 0;
                long r = plat_msg_send(c.coid, "x", 1, nullptr, 0);
                if (cs.want_err)
                {
                    EXPECT_EQ(-1, r);
                    EXPECT_EQ(cs.want_err, errno);
                }
                else
                    EXPECT_EQ(5, r);
            });
        if (server.joinable())
            server.join();
        if (cs.server_receives)
        {
            ASSERT_GT(rcvid.load(), 0);
            // On an unblock channel the expiry does not end the send. The server gets a pulse
            // whose value is the rcvid, and the client waits on until the reply of 5. On the other
            // channels 250 ms outlast the client's 100 ms, so the reply comes after the expiry.
            if (cs.want_pulse32)
            {
                plat_pulse p;
                boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
                ASSERT_EQ(0, plat_msg_receive(c.chid, &p, sizeof p, nullptr));
                EXPECT_EQ(PLAT_PULSE_CODE_UNBLOCK, p.code);
                EXPECT_EQ(rcvid.load(), intptr_t(p.value.sival_ptr));
            }
            else
                usleep(250000);
            int rr = plat_msg_reply(rcvid, 5, nullptr, 0);
            if (cs.want_err)
                EXPECT_EQ(-1, rr) << "a dropped rcvid must not be replied";
            else
                EXPECT_EQ(0, rr);
        }
        client.join();
    }
}

// Destroying a channel must wake a thread blocked in receive and, in the second half, a client
// whose message is queued but not received. In between, a send on a connection whose channel is
// already gone fails at once.
TEST_F(KernMsg, DestroyFailsWaitingReceiversAndSenders)
{
    int chid = plat_channel_create(0);
    int coid = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    std::thread rcv(
        [&]
        {
            char b[4];
            errno = 0;
            EXPECT_EQ(-1, plat_msg_receive(chid, b, sizeof b, nullptr));
            EXPECT_EQ(ESRCH, errno);
        });
    // The destroy has to meet a thread that is already blocked. A receive that started later would
    // also give ESRCH, and the wake-up would go untested.
    ASSERT_TRUE(plat::test::waitUntil([&] { return plat::test::blockedReceivers(chid) == 1; }));
    ASSERT_EQ(0, plat_channel_destroy(chid));
    rcv.join();
    errno = 0;
    EXPECT_EQ(-1, plat_msg_send(coid, "x", 1, nullptr, 0));
    EXPECT_EQ(ESRCH, errno);
    plat_connect_detach(coid);

    // Reusing the two variables is allowed because the receiver thread, which refers to chid, has
    // been joined.
    chid = plat_channel_create(0);
    coid = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    std::thread snd(
        [&]
        {
            errno = 0;
            EXPECT_EQ(-1, plat_msg_send(coid, "x", 1, nullptr, 0));
            EXPECT_EQ(ESRCH, errno);
        });
    ASSERT_TRUE(plat::test::waitUntil([&] { return plat::test::queuedMessages(chid) == 1; }));
    ASSERT_EQ(0, plat_channel_destroy(chid));
    snd.join();
    plat_connect_detach(coid);
}

TEST_F(KernMsg, DisconnectPulseAndConnectionKinds)
{
    int chid = plat_channel_create(PLAT_NTO_CHF_DISCONNECT);
    int a = plat_connect_attach(0, 0, chid, 0, 0);
    int b = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(a, 0);
    // The side channel bit in the id tells the two kinds of connection apart; without the flag the
    // id is an ordinary file descriptor number.
    EXPECT_EQ(0, a & PLAT_NTO_SIDE_CHANNEL);
    EXPECT_NE(0, b & PLAT_NTO_SIDE_CHANNEL);
    EXPECT_GE(fcntl(a, F_GETFD), 0) << "an fd connection reserves a real fd";
    EXPECT_TRUE(plat__is_connection(a));
    EXPECT_FALSE(plat__is_connection(a + 1000));
    plat_connect_detach(a);
    plat_pulse p;
    // Two connections of this process share the channel. The first detach gives no pulse, the last
    // one does, so silence for 50 ms is the expected result here.
    arm(PLAT_NTO_TIMEOUT_RECEIVE, 50);
    EXPECT_EQ(-1, plat_msg_receive(chid, &p, sizeof p, nullptr)) << "one connection is still attached";
    plat_connect_detach(b);
    boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
    ASSERT_EQ(0, plat_msg_receive(chid, &p, sizeof p, nullptr));
    EXPECT_EQ(PLAT_PULSE_CODE_DISCONNECT, p.code);
    // The pulse carries the server's id of the connection twice, in scoid and as its value.
    EXPECT_EQ(p.scoid, intptr_t(p.value.sival_ptr));
    plat_channel_destroy(chid);
}

} // namespace
