// Resource managers across real processes: opens, reads, writes, devctl,
// deferred replies, unblock, OCB life, namespace ownership, ionotify, nodes.
#include <plat/fd.h>
#include <plat/iofunc.h>
#include <plat/neutrino.h>
#include <plat/procmgr.h>
#include <plat/test/Pids.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using plat::test::Process;
using plat::test::World;
using Clock = std::chrono::steady_clock;

// Names derived from this path by a suffix, ".raw" and ".kept", are opened below without an attach
// of their own in the tests; the one server started on this path answers for them too.
const char kPath[] = "/srv/rmtest";

int msSince(Clock::time_point t)
{
    // The cast truncates, so 199.9 ms comes back as 199. The lower bounds compared with it lie a
    // little under the nominal waits, such as 190 for a time-out of 200 ms.
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Reads the whole file afresh on each call, so a caller sees what the servers have appended since.
// A file that does not exist yet gives an empty string, not an error.
std::string readEvents(const std::string& file)
{
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Polls every 10 ms until the text appears anywhere in the file. The match is a plain substring
// search from the start, so a line written earlier in the test satisfies it as well; a caller
// after a later event has to include the text around it.
bool waitFor(const std::string& file, const std::string& text, int ms = 5000)
{
    auto start = Clock::now();
    while (msSince(start) < ms)
    {
        if (readEvents(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A dispatch handle of the test process itself with default handlers, for
// attaching paths in-process.
struct InProcess
{
    // The handle is already created by its member initialiser when this body runs. A failed create
    // leaves it null, which the tests check before they attach.
    InProcess()
    {
        plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
        plat_iofunc_attr_init(&attr, S_IFCHR | 0666, nullptr, nullptr);
    }
    ~InProcess() { destroy(); }
    // May be called early by a test and again by the destructor: the pointer is cleared, so the
    // second call does nothing.
    void destroy()
    {
        if (dpp)
            plat_dispatch_destroy(dpp);
        dpp = nullptr;
    }
    // Gives the id that plat_resmgr_detach takes, or -1 with errno set. The function tables and
    // the attribute are passed by address from this object, and the destructor destroys the handle
    // while they still exist.
    int attach(const char* path) { return plat_resmgr_attach(dpp, nullptr, path, 0, 0, &cf, &io, &attr); }

    plat_dispatch_t* dpp = plat_dispatch_create();
    plat_resmgr_connect_funcs_t cf;
    plat_resmgr_io_funcs_t io;
    plat_iofunc_attr_t attr;
};

// Gives each test a fresh world with one server on kPath that is ready for opens. The servers
// launched through start() append to one event file, through which a test sees what happened on
// the server's side.
class RmResmgr : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test process is itself a client, so it has to be inside the world before it opens
        // any served path.
        world.enter();
        events = world.dir() + "/events";
        server = start();
        // A fatal failure here keeps the test body from running, so the bodies may use the server
        // pointer without a check.
        ASSERT_TRUE(server);
    }

    // Returns only after the server has said "ready", so the caller can open the path at once
    // without polling. Any other first line, or none, records a failure and gives null.
    std::unique_ptr<Process> start(const std::string& path = kPath, const std::string& node = "local")
    {
        auto p = world.spawn(node, {"plat_rmserver", path, "-e", events});
        std::string line;
        if (!p->readLine(line) || line != "ready")
        {
            // The fatal ASSERT macros need a function returning void; here the failure is recorded
            // and the null result tells the caller to stop.
            ADD_FAILURE() << "server said '" << line << "'";
            return nullptr;
        }
        return p;
    }

    // Members are destroyed in reverse order, so the server process object goes before the world
    // it was spawned in.
    World world;
    std::string events;
    std::unique_ptr<Process> server;
};

TEST_F(RmResmgr, ReadWriteAndEndOfFile)
{
    int fd = plat_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(plat_fd_is_served(fd));
    char buf[64];
    // "hello local\n" is 12 bytes and comes without a terminator, hence the explicit length when
    // the string is built. The next read on the same descriptor starts at offset 12 and gives 0,
    // the end of file.
    ASSERT_EQ(12, plat_read(fd, buf, sizeof buf)) << strerror(errno);
    EXPECT_EQ("hello local\n", std::string(buf, 12));
    EXPECT_EQ(0, plat_read(fd, buf, sizeof buf));
    EXPECT_EQ(5, plat_write(fd, "abcde", 5));
    struct stat st;
    ASSERT_EQ(0, plat_fstat(fd, &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(0666u, st.st_mode & 0777);
    EXPECT_EQ(0, plat_close(fd));
    // Served paths never exist as files; an unknown one is not served.
    EXPECT_EQ(-1, plat_open("/srv/rmtest-other", O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(RmResmgr, OpenMayHandOverANativeFd)
{
    int fd = plat_open((std::string(kPath) + ".raw").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    // The descriptor came from the server's open handling, yet it is an ordinary one of this
    // process: the plain fstat below works on it and shows a pipe.
    EXPECT_FALSE(plat_fd_is_served(fd));
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    char buf[32];
    ASSERT_EQ(9, plat_read(fd, buf, sizeof buf));
    EXPECT_EQ("raw data\n", std::string(buf, 9));
    // A pipe reports end of file only when no write end is open any more, so neither the server
    // nor this process may be holding one by now.
    EXPECT_EQ(0, plat_read(fd, buf, sizeof buf));
    EXPECT_EQ(0, plat_close(fd));
}

TEST_F(RmResmgr, DevctlDirections)
{
    int fd = plat_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    struct Case
    {
        const char* name;
        int dcmd;
        std::string in;
        int ret;
        std::string out;
    };
    // The order of the rows matters: "to" leaves its eight bytes in the server, and "from" expects
    // them back. "to" returns the sum of the bytes, 65 to 72, which is 548. "both" returns the
    // length and the bytes reversed. "none" carries no data, so the buffer stays as it was
    // although its size is passed.
    const Case cases[] = {
        {"to", PLAT_DIOT(5, 1, char[8]), "ABCDEFGH", 'A' + 'B' + 'C' + 'D' + 'E' + 'F' + 'G' + 'H', "ABCDEFGH"},
        {"from", PLAT_DIOF(5, 2, char[8]), "xxxxxxxx", 7, "ABCDEFGH"},
        {"both", PLAT_DIOTF(5, 3, char[8]), "12345678", 8, "87654321"},
        {"none", PLAT_DION(5, 4), "unchangd", 42, "unchangd"},
    };
    for (const Case& c : cases)
    {
        std::string data = c.in;
        // Starts at a value no row expects, so a call that leaves it unset fails the comparison.
        int info = -1;
        EXPECT_EQ(0, plat_devctl(fd, c.dcmd, &data[0], data.size(), &info)) << c.name;
        EXPECT_EQ(c.ret, info) << c.name;
        EXPECT_EQ(c.out, data) << c.name;
    }
    // The default handler claims the generic commands only.
    int flags = 0;
    EXPECT_EQ(0, plat_devctl(fd, PLAT_DCMD_ALL_GETFLAGS, &flags, sizeof flags, nullptr));
    EXPECT_EQ(O_RDWR, flags & O_ACCMODE);
    char none[8];
    // plat_devctl returns the error number itself instead of -1 with errno. The three refusals
    // differ: the server does not know the command, descriptor 0 is not a served one, and 12345 is
    // not open at all.
    EXPECT_EQ(ENOSYS, plat_devctl(fd, PLAT_DIOF(6, 1, char[8]), none, sizeof none, nullptr));
    EXPECT_EQ(ENOTTY, plat_devctl(0, PLAT_DIOF(5, 2, char[8]), none, sizeof none, nullptr));
    EXPECT_EQ(EBADF, plat_devctl(12345, PLAT_DIOF(5, 2, char[8]), none, sizeof none, nullptr));
    plat_close(fd);
}

TEST_F(RmResmgr, DeferredReplyFromAnotherThread)
{
    int fd = plat_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    // Words written to the server switch how it treats later requests. After "hold" the read is
    // answered late, with "late " put before the usual 12 bytes, which makes 17.
    ASSERT_EQ(4, plat_write(fd, "hold", 4));
    char buf[64];
    auto t0 = Clock::now();
    ssize_t n = plat_read(fd, buf, sizeof buf);
    ASSERT_EQ(17, n) << strerror(errno);
    EXPECT_EQ("late hello local\n", std::string(buf, 17));
    // Without this bound an immediate answer with the right text would pass as well.
    EXPECT_GE(msSince(t0), 90);
    plat_close(fd);
}

TEST_F(RmResmgr, UnblockOfHeldReadAnsweredTimedOut)
{
    int fd = plat_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, plat_write(fd, "block", 5));
    uint64_t ns = 200ull * 1000 * 1000;
    // Bounds the read that follows. Nothing may go to the server between this call and that read,
    // or the time-out could apply to the wrong request.
    ASSERT_EQ(
        0, plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns, nullptr));
    char buf[16];
    auto t0 = Clock::now();
    EXPECT_EQ(-1, plat_read(fd, buf, sizeof buf));
    EXPECT_EQ(ETIMEDOUT, errno);
    int ms = msSince(t0);
    EXPECT_GE(ms, 190);
    // The upper bound only tells a read that timed out from one that hung; it is far above 200 ms,
    // so a busy machine does not fail it.
    EXPECT_LT(ms, 3000);
    // The server is still fine for the next request.
    ASSERT_EQ(5, plat_write(fd, "plain", 5));
    // This read has no time-out armed, so it completes only because "plain" ended the blocking
    // mode.
    EXPECT_EQ(12, plat_read(fd, buf, sizeof buf));
    plat_close(fd);
}

TEST_F(RmResmgr, EachOpenHasItsOwnOcbAndDupSharesIt)
{
    int a = plat_open(kPath, O_RDONLY);
    int b = plat_open(kPath, O_RDONLY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    char buf[64];
    // Both reads give the full 12 bytes, so reading through one descriptor did not move the
    // other's offset.
    EXPECT_EQ(12, plat_read(a, buf, sizeof buf));
    EXPECT_EQ(12, plat_read(b, buf, sizeof buf)); // own offset
    int c = plat_dup(a);
    ASSERT_GE(c, 0) << strerror(errno);
    EXPECT_EQ(0, plat_read(c, buf, sizeof buf)); // a's offset
    // Counts the close events of all clients by resuming the search one character past each hit.
    // The file is read anew at every call.
    auto closes = [&]
    {
        std::string e = readEvents(events);
        size_t n = 0;
        for (size_t p = e.find("close "); p != std::string::npos; p = e.find("close ", p + 1))
            ++n;
        return n;
    };
    // A close returns once the server's close work is done.
    plat_close(a);
    // Two descriptors are closed by now but only one OCB is released, the one behind b. The count
    // reaches 2 only when c, the last user of a's OCB, goes.
    plat_close(b);
    EXPECT_EQ(1u, closes()); // a's OCB lives on through c
    plat_close(c);
    EXPECT_EQ(2u, closes());
}

TEST_F(RmResmgr, ACloseReturnsAfterTheServersCloseWork)
{
    std::unique_ptr<Process> slow = world.spawn("local", {"plat_rmserver", "/srv/rmslow", "-e", events, "-c", "300"});
    std::string line;
    ASSERT_TRUE(slow->readLine(line) && line == "ready") << line;
    int const fd = plat_open("/srv/rmslow", O_RDONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    std::string const me = std::to_string(getpid());
    EXPECT_EQ(0, plat_close(fd));
    // The file is read once and not polled: the line has to be there when plat_close returns.
    // Using waitFor here would hide a close that returns too early.
    EXPECT_NE(std::string::npos, readEvents(events).find("close " + me)) << readEvents(events);
}

// A client's connections share one scoid: the pulse for its last connection
// gone, handled only after its next open, leaves that open alone.
TEST(RmResmgrLate, ADisconnectHandledLateKeepsTheNextOpen)
{
    World world;
    world.enter();
    const std::string events = world.dir() + "/late-events";
    auto server = world.spawn("local", {"plat_rmserver", kPath, "-e", events, "-l"});
    std::string line;
    ASSERT_TRUE(server->readLine(line));
    ASSERT_EQ("ready", line);
    const std::string me = std::to_string(getpid());
    int fd = plat_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(0, plat_close(fd));
    // The second open must come after the server has received the pulse and before it handles it.
    // Waiting for the held line fixes the first half of that order, and the wait after the open
    // the second half.
    ASSERT_TRUE(waitFor(events, "close " + me + "\ndisconnect-held 0\n")) << readEvents(events);
    fd = plat_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_TRUE(waitFor(events, "disconnect-handled 0\n")) << readEvents(events);
    // The write succeeds only if the late handling left the OCB of the second open in place.
    EXPECT_EQ(5, plat_write(fd, "abcde", 5)) << strerror(errno);
    // Only the first open was closed so far.
    EXPECT_EQ("open " + me + "\nclose " + me + "\ndisconnect-held 0\nopen " + me + "\ndisconnect-handled 0\n",
              readEvents(events));
    EXPECT_EQ(0, plat_close(fd));
    // The text starts with the line before, because the first open's close line is already in the
    // file and would satisfy a search for "close" alone.
    EXPECT_TRUE(waitFor(events, "disconnect-handled 0\nclose " + me + "\n")) << readEvents(events);
}

TEST_F(RmResmgr, KilledClientClosesItsOcb)
{
    auto client = world.spawn("local", {"plat_rmclient", "open", kPath});
    ASSERT_TRUE(client->expect("opened"));
    std::string pid = std::to_string(client->pid());
    ASSERT_TRUE(waitFor(events, "open " + pid));
    // Checked before the kill, so the close line found later can only stem from the client's
    // death.
    EXPECT_EQ(std::string::npos, readEvents(events).find("close " + pid));
    // SIGKILL cannot be caught, so the client has no chance to close its descriptor; the server
    // has to notice the loss by itself.
    client->kill(SIGKILL);
    client->wait();
    EXPECT_TRUE(waitFor(events, "close " + pid));
}

TEST_F(RmResmgr, ClientKilledWhileItsReadIsHeld)
{
    // The mode belongs to the server and not to one open: it is set by a process that has already
    // ended when the client reads.
    auto blocker = world.spawn("local", {"plat-write", kPath, "block"});
    ASSERT_EQ(0, blocker->wait());
    auto client = world.spawn("local", {"plat_rmclient", "read", kPath});
    ASSERT_TRUE(client->expect("opened"));
    std::string pid = std::to_string(client->pid());
    // The client prints "opened" before it reads. Only the held line shows that the server has its
    // read, so that the kill lands in the middle of the request.
    ASSERT_TRUE(waitFor(events, "held " + pid)); // in its read
    client->kill(SIGKILL);
    client->wait();
    EXPECT_TRUE(waitFor(events, "close " + pid));
    // The server is unharmed.
    int fd = plat_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    // Leaves the blocking mode first; otherwise the read below would be held like the client's.
    ASSERT_EQ(5, plat_write(fd, "plain", 5));
    char buf[32];
    EXPECT_EQ(12, plat_read(fd, buf, sizeof buf));
    plat_close(fd);
}

TEST_F(RmResmgr, LiveOwnerGivesEexistDeadOwnerIsTakenOver)
{
    auto second = world.spawn("local", {"plat_rmserver", kPath});
    std::string line;
    ASSERT_TRUE(second->readLine(line));
    // The text after "attach " is the message for EEXIST. The first server is alive at this point,
    // so its ownership stands.
    EXPECT_EQ("attach File exists", line);
    // In-process attach of the same path fails the same way.
    InProcess local;
    ASSERT_NE(nullptr, local.dpp);
    EXPECT_EQ(-1, local.attach(kPath));
    EXPECT_EQ(EEXIST, errno);

    server->kill(SIGKILL);
    // Reaps the process. Until then a killed child remains as a zombie and still occupies its pid.
    server->wait();
    // start() succeeds only on "ready", so a third server attaching over the dead owner's leftover
    // is checked here already.
    auto third = start();
    ASSERT_TRUE(third);
    int fd = plat_open(kPath, O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[64];
    EXPECT_EQ(12, plat_read(fd, buf, sizeof buf));
    plat_close(fd);
}

TEST_F(RmResmgr, BadAttachPathsAreRefused)
{
    InProcess local;
    ASSERT_NE(nullptr, local.dpp);
    // One path for each rule: it must be absolute, have no "." or ".." component, hold no control
    // character (newline and 0x7f), not be empty, and not use "@", the name of the record file
    // inside a path's directory.
    const char* bad[] = {"relative/x", "/srv/../etc/x", "/srv/a\nb", "/srv/\x7f", "/srv/./x", "", "/srv/@/x"};
    for (const char* p : bad)
    {
        EXPECT_EQ(-1, local.attach(p)) << p;
        EXPECT_EQ(EINVAL, errno) << p;
    }
    // Nothing was created outside the namespace.
    EXPECT_NE(0, access((world.nodeDir("local") + "/etc").c_str(), F_OK));
    // Doubled and trailing slashes are accepted, unlike the forms above.
    int id = local.attach("/srv//in-proc/");
    EXPECT_GE(id, 0) << strerror(errno);
    EXPECT_EQ(0, plat_resmgr_detach(local.dpp, id, 0));
}

TEST_F(RmResmgr, IonotifyArmAndTrigger)
{
    int chid = plat_channel_create(0);
    // A connection from this process to its own channel: the pulse sent through it arrives where
    // the test itself receives.
    int coid = plat_connect_attach(0, getpid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    int fd = plat_open(kPath, O_RDONLY);
    ASSERT_GE(fd, 0);
    struct plat_sigevent ev;
    PLAT_SIGEV_PULSE_INIT(&ev, coid, 10, 17, 0x1234);
    // Output is always possible; input only once something was written.
    EXPECT_EQ(PLAT_NOTIFY_COND_OUTPUT,
              plat_ionotify(fd, PLAT_NOTIFY_ACTION_POLL, PLAT_NOTIFY_COND_INPUT | PLAT_NOTIFY_COND_OUTPUT, nullptr));
    // The result 0 means that no input was there, so the request was armed. Had input been ready,
    // it would have come back at once, as in the second call further down.
    EXPECT_EQ(0, plat_ionotify(fd, PLAT_NOTIFY_ACTION_POLLARM, PLAT_NOTIFY_COND_INPUT, &ev));
    auto writer = world.spawn("local", {"plat-write", kPath, "data"});
    EXPECT_EQ(0, writer->wait());
    uint64_t ns = 3000ull * 1000 * 1000;
    // Limits the receive to 3 s, so a pulse that never comes fails the test instead of hanging it.
    plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
    struct plat_pulse p;
    // The result 0 marks a pulse; its code and value are the 17 and 0x1234 set in the event above.
    ASSERT_EQ(0, plat_msg_receive(chid, &p, sizeof p, nullptr)) << strerror(errno);
    EXPECT_EQ(17, p.code);
    EXPECT_EQ((void*)0x1234, p.value.sival_ptr);
    // Nobody has read the data, so the condition still holds and is returned directly.
    EXPECT_EQ(PLAT_NOTIFY_COND_INPUT, plat_ionotify(fd, PLAT_NOTIFY_ACTION_POLLARM, PLAT_NOTIFY_COND_INPUT, &ev));
    // poll sees the served fd and a native pipe alike.
    int pp[2];
    ASSERT_EQ(0, pipe(pp));
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {pp[0], POLLIN, 0}};
    // The count is 1 because only the served descriptor has input; the new pipe is empty.
    EXPECT_EQ(1, plat_poll(fds, 2, 1000));
    EXPECT_EQ(POLLIN, fds[0].revents);
    EXPECT_EQ(0, fds[1].revents);
    close(pp[0]);
    close(pp[1]);
    plat_close(fd);
}

TEST_F(RmResmgr, PollWaitsForANativeFdBesideServedOnes)
{
    int fd = plat_open(kPath, O_RDONLY);
    ASSERT_GE(fd, 0);
    int pp[2];
    ASSERT_EQ(0, pipe(pp));
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {pp[0], POLLIN, 0}};
    auto t0 = Clock::now();
    // Neither descriptor has input, so the call must use up its full 150 ms and return 0, not come
    // back early because one of the two kinds is not waited for.
    EXPECT_EQ(0, plat_poll(fds, 2, 150));
    EXPECT_GE(msSince(t0), 140);
    std::thread t(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(1, write(pp[1], "x", 1));
        });
    // The byte arrives about 50 ms into this wait, so the native descriptor has to be watched
    // during it and not only at the start.
    EXPECT_EQ(1, plat_poll(fds, 2, 3000));
    EXPECT_EQ(POLLIN, fds[1].revents);
    // The thread uses pp[1], so it is joined before the pipe is closed.
    t.join();
    close(pp[0]);
    close(pp[1]);
    plat_close(fd);
}

// A signal ends a wait on a served descriptor as poll(2) ends one, also when
// it lands in the arming request, which the server then answers EINTR: -1
// with EINTR, never the descriptor reported ready. Alike for the output of
// a handed-over descriptor, which its server arms.
TEST_F(RmResmgr, ASignalDuringTheArmingEndsAPollWithEintr)
{
    int ctl = plat_open(kPath, O_RDWR);
    ASSERT_GE(ctl, 0);
    // Makes the server hold arming requests and log a "notify-held" line for each, which gives the
    // signal a moment to land in.
    ASSERT_EQ(11, plat_write(ctl, "blocknotify", 11));
    struct sigaction sa = {}, old = {};
    // The handler does nothing, but it has to exist: the default action of SIGUSR1 ends the
    // process.
    sa.sa_handler = [](int) {};
    sigaction(SIGUSR1, &sa, &old);
    const struct
    {
        const char* path;
        short events;
    } cases[] = {{"", POLLIN}, {".kept", POLLOUT}};
    size_t held = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        int fd = plat_open((std::string(kPath) + c.path).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // The event file keeps the lines of earlier rounds, so round one waits for one held line
        // and round two for two.
        ++held;
        // Taken outside the helper, where pthread_self would name the helper itself.
        const pthread_t waiter = pthread_self();
        std::atomic<bool> returned{false};
        std::thread helper(
            [&]
            {
                auto heldNow = [&]
                {
                    std::string const text = readEvents(events);
                    size_t n = 0;
                    for (size_t at = text.find("notify-held "); at != std::string::npos;
                         at = text.find("notify-held ", at + 1))
                        ++n;
                    return n >= held;
                };
                auto const start = Clock::now();
                while (!heldNow() && msSince(start) < plat::test::scaledTimeout(5000))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_TRUE(heldNow());
                // again until it returns: one taken while the sender still spins
                // asks for nothing
                while (!returned)
                {
                    // Aimed at the polling thread. A signal sent to the process could be delivered
                    // to the helper and would then interrupt nothing.
                    pthread_kill(waiter, SIGUSR1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        struct pollfd p = {fd, c.events, 0};
        const int n = plat_poll(&p, 1, plat::test::scaledTimeout(10000));
        // Saved at once, as the join and the calls after it may change errno.
        const int e = errno;
        // Set before the join, since the helper keeps sending until it sees this.
        returned = true;
        helper.join();
        EXPECT_EQ(-1, n) << "revents " << p.revents;
        EXPECT_EQ(EINTR, e) << strerror(e);
        plat_close(fd);
    }
    // Restored only after the last helper has ended; a later SIGUSR1 would otherwise meet the old
    // action.
    sigaction(SIGUSR1, &old, nullptr);
    plat_close(ctl);
}

class RmNodes : public ::testing::Test
{
protected:
    // A name and a number for each node. The tests enter or spawn on a node by name, and a server
    // sees a client's node by number.
    World world{"node A 1\nnode B 2\n"};
};

TEST_F(RmNodes, OpenOnOtherNodeSeesClientNode)
{
    world.enter("A");
    auto server = world.spawn("B", {"plat_rmserver", kPath});
    std::string line;
    ASSERT_TRUE(server->readLine(line));
    ASSERT_EQ("ready", line);
    // Attached on B only.
    EXPECT_EQ(-1, plat_open(kPath, O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
    // The "." and "x/.." components after the node name are resolved before the server is looked
    // up, although no "x" exists.
    int fd = plat_open("/net/B/srv/./x/../rmtest", O_RDONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    char buf[32];
    // The greeting carries the server's node name, so "hello B\n" is 8 bytes instead of the 12 on
    // "local".
    ASSERT_EQ(8, plat_read(fd, buf, sizeof buf));
    EXPECT_EQ("hello B\n", std::string(buf, 8));
    int32_t who[4] = {0, 0, 0, 0};
    int info = -1;
    ASSERT_EQ(0, plat_devctl(fd, PLAT_DIOF(5, 6, int32_t[4]), who, sizeof who, &info));
    EXPECT_EQ(1, who[0]); // _msg_info.nd: node A as B sees it
    EXPECT_EQ(1, info);   // the client info agrees
    EXPECT_EQ(getpid(), who[1]);
    EXPECT_EQ((int32_t)getuid(), who[2]);
    plat_close(fd);
    EXPECT_EQ(-1, plat_open("/net/nosuchnode/srv/rmtest", O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
}

} // namespace

namespace
{

TEST_F(RmResmgr, ShellToolsOnAServedPath)
{
    struct Case
    {
        std::vector<std::string> argv;
        int status;
        std::string firstLine; // "" when not checked
    };
    char dev[16];
    // The command goes to the tool as text: "0x" and eight digits make 10 characters, which fit
    // the buffer with the terminator.
    snprintf(dev, sizeof dev, "0x%08x", (unsigned)PLAT_DIOTF(5, 3, char[4]));
    // The exit statuses follow one scheme: 0 for success and for help, 1 for an operation that
    // failed, 2 for a wrong option. The value after "dev_info" is the handler's return: 4 for four
    // bytes reversed, and 42 as for PLAT_DION(5, 4) in DevctlDirections.
    const Case cases[] = {
        {{"plat-cat", kPath}, 0, "hello local"},
        {{"plat-devctl", "-x", "01020304", kPath, dev}, 0, "dev_info 4"},
        {{"plat-devctl", kPath, "0x00000504"}, 0, "dev_info 42"},
        {{"plat-devctl", kPath, "0x00000601"}, 1, ""},
        {{"plat-write", kPath, "two", "words"}, 0, ""},
        {{"plat-cat", "/srv/none"}, 1, ""},
        {{"plat-cat", "--bogus"}, 2, ""},
        {{"plat-write", "-h"}, 0, "usage: plat-write [-n] <path> <text>..."},
    };
    for (const Case& c : cases)
    {
        auto p = world.spawn("local", c.argv);
        std::string line;
        if (!c.firstLine.empty())
        {
            ASSERT_TRUE(p->readLine(line)) << c.argv[0];
            // Only the length of the expected text is compared; what follows it on the line is not
            // checked.
            EXPECT_EQ(c.firstLine, line.substr(0, c.firstLine.size())) << c.argv[0];
        }
        int st = p->wait();
        // The exit status is meaningful only if the tool ended by itself and not by a signal.
        ASSERT_TRUE(WIFEXITED(st)) << c.argv[0];
        EXPECT_EQ(c.status, WEXITSTATUS(st)) << c.argv[0] << " " << c.argv.back();
    }
    // Run once more for its second line, which the loop does not read. The bytes 01 02 03 04 come
    // back reversed as 04030201.
    auto p = world.spawn("local", {"plat-devctl", "-x", "01020304", kPath, dev});
    std::string line;
    ASSERT_TRUE(p->readLine(line));
    ASSERT_TRUE(p->readLine(line));
    EXPECT_EQ("04030201", line);
}

} // namespace

namespace
{

TEST_F(RmResmgr, FdsOfADeadServerAreStale)
{
    int fd = plat_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    server->kill(SIGKILL);
    server->wait();
    char buf[16];
    EXPECT_EQ(-1, plat_read(fd, buf, sizeof buf));
    // A dead server shows as a bad descriptor in read, write and devctl alike; the call fails
    // instead of waiting for an answer.
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, plat_write(fd, "x", 1));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(EBADF, plat_devctl(fd, PLAT_DION(5, 4), nullptr, 0, nullptr));
    // Closing still succeeds although no server is left to do its part, so a client can always
    // give the descriptor back.
    EXPECT_EQ(0, plat_close(fd));
    EXPECT_EQ(-1, plat_open(kPath, O_RDWR)); // the dead owner's record leads nowhere
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(RmResmgr, FdsOfADeadServerStayStaleWhenItsPidIsTakenAgain)
{
    int fd = plat_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    pid_t const pid = server->pid();
    server->kill(SIGKILL);
    server->wait();
    // Tries to get a process running under the dead server's pid; 0 means that this did not work
    // here, and the test is skipped.
    pid_t const other = plat::test::takePid(pid);
    if (other == 0)
        GTEST_SKIP() << "cannot hand the server's pid to another process here";
    char buf[16];
    // The pid is in use again, so a check for a living process alone would take the stranger for
    // the server.
    EXPECT_EQ(-1, plat_read(fd, buf, sizeof buf));
    EXPECT_EQ(EBADF, errno);
    struct stat st;
    EXPECT_EQ(-1, plat_fstat(fd, &st));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(0, plat_close(fd));
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

} // namespace

namespace
{

// The test server with a pool of three dispatch threads, once it is ready.
std::unique_ptr<Process> startPoolServer(World& world)
{
    // No event file is passed, so tests with this server judge it by its answers alone.
    auto server = world.spawn("local", {"plat_rmserver", kPath, "-t", "3"});
    std::string line;
    if (!server->readLine(line) || line != "ready")
    {
        ADD_FAILURE() << "server said '" << line << "'";
        return nullptr;
    }
    return server;
}

TEST(RmResmgrThreads, ConcurrentClientsOnAThreadPoolServer)
{
    World world;
    world.enter();
    auto server = startPoolServer(world);
    ASSERT_TRUE(server);
    auto other = world.spawn("local", {"plat_rmclient", "open", kPath}); // an idle opener alongside
    ASSERT_TRUE(other->expect("opened"));
    // 4 threads with 200 rounds make 800 requests, each thread on a descriptor of its own.
    const int kThreads = 4, kRounds = 200;
    std::atomic<int> bad{0};
    // Needs no lock: only the thread that raises the counter from 0 writes it, and it is read
    // after all threads are joined.
    std::string firstError;
    // Opened one after the other: the point here is the server's pool of
    // dispatch threads under concurrent requests.
    std::vector<int> fds;
    for (int t = 0; t < kThreads; ++t)
    {
        fds.push_back(plat_open(kPath, O_RDWR));
        ASSERT_GE(fds.back(), 0) << strerror(errno);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                int fd = fds[(size_t)t];
                for (int i = 0; i < kRounds; ++i)
                {
                    char data[16];
                    // Makes seven characters that differ for each thread and round, so an answer
                    // that went to the wrong client shows up. Thread 1 in round 42 sends "b000042"
                    // and wants "240000b" back.
                    snprintf(data, sizeof data, "%c%06d", 'a' + t, i % 1000000);
                    std::string want(data, data + 7);
                    std::reverse(want.begin(), want.end());
                    int info = 0;
                    int err = plat_devctl(fd, PLAT_DIOTF(5, 3, char[7]), data, 7, &info);
                    if (err != 0 || info != 7 || std::string(data, 7) != want)
                    {
                        // The old value decides, so exactly one thread sees 0 and records its
                        // error; the others only count.
                        if (bad++ == 0)
                            firstError = "thread " + std::to_string(t) + " round " + std::to_string(i) + ": " +
                                         strerror(err) + " info " + std::to_string(info) + " '" + std::string(data, 7) +
                                         "'";
                    }
                }
                plat_close(fd);
            });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, bad) << firstError;
}

// A client whose time-out passes while its write's handler runs on one
// dispatch thread, or before the handler starts, its unblock handled on
// another: the answer is the handler's, not a refusal of bytes the server
// took; the server serves on.
TEST(RmResmgrThreads, AnUnblockDuringTheHandlerLeavesItsAnswer)
{
    World world;
    world.enter();
    auto server = startPoolServer(world);
    ASSERT_TRUE(server);
    for (const char* mode : {"slow", "gap"})
    {
        SCOPED_TRACE(mode);
        int fd = plat_open(kPath, O_RDWR);
        ASSERT_GE(fd, 0) << strerror(errno);
        const long n = long(strlen(mode));
        // This write sets the mode and is not timed. The delay falls on the "plain" write below,
        // which also returns the server to normal reads.
        ASSERT_EQ(n, plat_write(fd, mode, size_t(n)));
        uint64_t ns = 100ull * 1000 * 1000;
        ASSERT_EQ(0, plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns,
                                        nullptr));
        auto t0 = Clock::now();
        EXPECT_EQ(5, plat_write(fd, "plain", 5)) << strerror(errno);
        // The time-out is 100 ms, yet the write takes about 600. The client thus waited for the
        // handler's answer and was not released when its time ran out.
        EXPECT_GE(msSince(t0), 590);
        char buf[16];
        // A last request on the same descriptor shows that the late unblock left nothing behind to
        // disturb it.
        EXPECT_EQ(12, plat_read(fd, buf, sizeof buf)) << strerror(errno);
        plat_close(fd);
    }
}

// Two client threads open and close one path as fast as they can while the
// server's dispatch threads keep the attribute's open counts: every open is
// served, and the server (under the thread sanitizer: without a race on the
// counts) serves on afterwards.
TEST(RmResmgrThreads, OpensAndClosesOnTwoDispatchThreads)
{
    World world;
    world.enter();
    auto server = world.spawn("local", {"plat_rmserver", kPath, "-t", "2"});
    std::string line;
    ASSERT_TRUE(server->readLine(line));
    ASSERT_EQ("ready", line);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 500; ++i)
                {
                    // Even rounds open for reading and writing, odd ones for reading only, so both
                    // kinds of open overlap in the counts.
                    const int fd = plat_open(kPath, i % 2 ? O_RDONLY : O_RDWR);
                    if (fd < 0)
                        ++failed;
                    else
                        plat_close(fd);
                }
            });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failed.load());
    // After the 1000 opens and closes one more open must still be served, and the process must
    // still be running.
    const int fd = plat_open(kPath, O_RDWR);
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd >= 0)
        plat_close(fd);
    EXPECT_TRUE(server->running());
}

} // namespace

namespace
{

// Dispatch threads of one server mark an attribute's times while another
// updates them: no mark is torn or lost (the thread sanitizer checks the
// first, the times the second).
TEST(RmIofuncTimes, MarksFromSeveralThreadsAreTakenWhole)
{
    // No server is involved: the test calls the attribute functions directly on a local object
    // shared by three threads.
    plat_iofunc_attr_t attr;
    plat_iofunc_attr_init(&attr, S_IFCHR | 0666, nullptr, nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (uint32_t times : {PLAT_IOFUNC_ATTR_MTIME | PLAT_IOFUNC_ATTR_CTIME, PLAT_IOFUNC_ATTR_ATIME})
        threads.emplace_back(
            [&attr, times]
            {
                for (int i = 0; i < 20000; ++i)
                    plat_iofunc_attr_mark_times(&attr, times);
            });
    threads.emplace_back(
        [&]
        {
            while (!stop.load())
                plat_iofunc_time_update(&attr);
        });
    threads[0].join();
    threads[1].join();
    // Set only after both markers are done, so updates run beside the marking for its whole
    // length.
    stop = true;
    threads[2].join();
    // The markers may have marked after the updater's last round.
    plat_iofunc_time_update(&attr);
    // Zeroed times make the check exact: a time that is not zero afterwards was written by the one
    // update below, which may touch only what was marked since the last one.
    attr.mtime = attr.atime = attr.ctime = 0;
    plat_iofunc_attr_mark_times(&attr, PLAT_IOFUNC_ATTR_ATIME);
    plat_iofunc_time_update(&attr);
    EXPECT_NE(0, attr.atime);
    EXPECT_EQ(0, attr.mtime) << "not marked since the last update";
    // The update also clears the mark; otherwise the next one would set the time again without a
    // new access.
    EXPECT_EQ(0u, attr.flags & PLAT_IOFUNC_ATTR_DIRTY_TIME);
}

TEST(RmNamespace, RecordOfALiveProcessWithoutItsChannelIsTakenOver)
{
    World world;
    world.enter();
    InProcess local;
    ASSERT_NE(nullptr, local.dpp);
    ASSERT_GE(local.attach(kPath), 0);
    // This process stays alive, so the owner's pid alone does not show that the path is free; the
    // new server has to find the channel gone.
    ASSERT_EQ(0, plat_channel_destroy(plat_dispatch_chid(local.dpp))); // the record stays, nobody serves it
    auto server = world.spawn("local", {"plat_rmserver", kPath});
    std::string line;
    ASSERT_TRUE(server->readLine(line));
    EXPECT_EQ("ready", line);
    int fd = plat_open(kPath, O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[32];
    EXPECT_EQ(12, plat_read(fd, buf, sizeof buf));
    plat_close(fd);
    // The handle still counts the path as attached, although the record now belongs to the server.
    // The open after it shows that the server is still reachable.
    local.destroy(); // leaves the new owner's record alone
    fd = plat_open(kPath, O_RDONLY);
    EXPECT_GE(fd, 0);
    plat_close(fd);
}

} // namespace

namespace
{

// Raw messages on a connection to the server's channel, as a broken or
// hostile client could send them.
TEST_F(RmResmgr, MalformedMessagesAreRefused)
{
    // The record holds pid, channel, handle and key. With these the test can reach the server
    // directly and build messages that plat_open would not send.
    std::ifstream rec(world.nodeDir("local") + "/ns" + kPath + "/@");
    int pid = 0, chid = -1;
    unsigned handle = 0, key = 0;
    ASSERT_TRUE(rec >> pid >> chid >> handle >> key);
    int coid = plat_connect_attach(0, pid, chid, 0, 0);
    ASSERT_GE(coid, 0) << strerror(errno);

    // Builds an open request by hand. pathLen is what the header claims, path the bytes placed
    // after it, and send how much goes out, so the three can contradict each other. Returns 0 or
    // the error.
    auto open = [&](uint16_t pathLen, const std::string& path, size_t send, uint32_t k)
    {
        // Sized for the header and path even if fewer bytes are sent, as in the row with 20, so
        // filling the fields stays inside the buffer.
        std::vector<char> m(std::max<size_t>(send, PLAT_IO_CONNECT_HDR + path.size()), 0);
        struct plat_io_connect* c = (struct plat_io_connect*)m.data();
        c->type = PLAT_IO_CONNECT;
        c->subtype = PLAT_IO_CONNECT_OPEN;
        c->handle = handle;
        c->key = k;
        c->ioflag = O_RDWR;
        c->path_len = pathLen;
        memcpy(c->path, path.data(), path.size());
        long r = plat_msg_send(coid, m.data(), send, nullptr, 0);
        return r < 0 ? errno : 0;
    };
    struct Case
    {
        const char* name;
        uint16_t pathLen;
        std::string path;
        size_t send;
        uint32_t key;
        int err;
    };
    // The first four rows break the message's form and give EBADMSG, for example a claimed length
    // of 200 with one byte present. The last two are well formed but lead to nothing, so they give
    // ENOENT. Strings with zeros inside need the explicit length, as the plain constructor stops
    // at the first zero.
    const Case cases[] = {
        {"short header", 1, std::string(1, '\0'), 20, key, EBADMSG},
        {"length past the message", 200, std::string(1, '\0'), PLAT_IO_CONNECT_HDR + 1, key, EBADMSG},
        {"no terminator", 3, "abc", PLAT_IO_CONNECT_HDR + 3, key, EBADMSG},
        {"zero inside", 4, std::string("a\0b\0", 4), PLAT_IO_CONNECT_HDR + 4, key, EBADMSG},
        {"wrong key", 1, std::string(1, '\0'), PLAT_IO_CONNECT_HDR + 1, key + 1, ENOENT},
        {"rest below a plain node", 2, std::string("x\0", 2), PLAT_IO_CONNECT_HDR + 2, key, ENOENT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.err, open(c.pathLen, c.path, c.send, c.key)) << c.name;

    // I/O before any open, and a header cut short.
    plat_io_read_t rd;
    memset(&rd, 0, sizeof rd);
    rd.type = PLAT_IO_READ;
    rd.nbytes = 16;
    char buf[16];
    EXPECT_EQ(-1, plat_msg_send(coid, &rd, sizeof rd, buf, sizeof buf));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, plat_msg_send(coid, &rd, 6, buf, sizeof buf));
    EXPECT_EQ(EBADMSG, errno);
    uint16_t unknown = 0x1f0;
    EXPECT_EQ(-1, plat_msg_send(coid, &unknown, sizeof unknown, nullptr, 0));
    EXPECT_EQ(ENOSYS, errno);
    plat_connect_detach(coid);

    // The server is unharmed.
    int fd = plat_open(kPath, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(12, plat_read(fd, buf, sizeof buf));
    plat_close(fd);
}

} // namespace

// Path-space registrations of a library sit beside the program's own: each
// gets its pulse when a path is attached, a deleted one gets none, and the
// program's single registration replaces only its own.
TEST_F(RmResmgr, PathSpaceRegistrationsSideBySide)
{
    const int chid = plat_channel_create(PLAT_NTO_CHF_PRIVATE);
    ASSERT_GE(chid, 0);
    const int coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    struct plat_sigevent single, first, second;
    PLAT_SIGEV_PULSE_INIT(&single, coid, -1, 10, 1);
    PLAT_SIGEV_PULSE_INIT(&first, coid, -1, 11, 2);
    PLAT_SIGEV_PULSE_INIT(&second, coid, -1, 12, 3);
    // The single registration is replaced by each new call, while the added ones have ids of their
    // own by which they are deleted.
    ASSERT_EQ(0, plat_procmgr_event_notify(PLAT_PROCMGR_EVENT_PATHSPACE, &single));
    const int a = plat_procmgr_event_notify_add(PLAT_PROCMGR_EVENT_PATHSPACE, &first);
    const int b = plat_procmgr_event_notify_add(PLAT_PROCMGR_EVENT_PATHSPACE, &second);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    ASSERT_EQ(0, plat_procmgr_event_notify(PLAT_PROCMGR_EVENT_PATHSPACE, &single)) << "replaces its own only";
    EXPECT_EQ(-1, plat_procmgr_event_notify_add(0, &first));
    EXPECT_EQ(EINVAL, errno);

    // The pulses of one attach, by code; nothing more within a short wait.
    // The attaches stay until the end: a detach changes the path space too.
    InProcess local;
    // Attaches one path and collects pulse codes until none has come for 200 ms. The order of
    // arrival is not part of the test, so the codes are sorted.
    auto pulsesOfOneAttach = [&](const char* path)
    {
        EXPECT_GE(local.attach(path), 0);
        std::vector<int> codes;
        for (;;)
        {
            const uint64_t ns = 200u * 1000u * 1000u;
            // Armed again before every receive, so the limit applies to the gap between pulses and
            // not to the whole collection.
            plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
            struct plat_pulse p;
            if (plat_msg_receive(chid, &p, sizeof p, nullptr) != 0)
                break;
            codes.push_back(p.code);
        }
        std::sort(codes.begin(), codes.end());
        return codes;
    };
    EXPECT_EQ((std::vector<int>{10, 11, 12}), pulsesOfOneAttach("/srv/pathspace-a"));
    ASSERT_EQ(0, plat_procmgr_event_notify_delete(a));
    // The id is gone after the first delete, so a second one is an error.
    EXPECT_EQ(-1, plat_procmgr_event_notify_delete(a));
    EXPECT_EQ((std::vector<int>{10, 12}), pulsesOfOneAttach("/srv/pathspace-b"));
    // Flags of 0 with no event remove the single registration; the added one with code 12 stays,
    // as the next attach shows.
    ASSERT_EQ(0, plat_procmgr_event_notify(0, nullptr));
    EXPECT_EQ((std::vector<int>{12}), pulsesOfOneAttach("/srv/pathspace-c"));
    // Removed before the connection its pulses travel on is detached. The paths attached through
    // local are released only after that, when the test returns.
    EXPECT_EQ(0, plat_procmgr_event_notify_delete(b));
    plat_connect_detach(coid);
    plat_channel_destroy(chid);
}
