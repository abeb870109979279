// someip-orvex-host in a fresh world with the name registry: the SOME/IP
// options of one process per case, the SOME/IP thread, events from it to the
// root thread and the shutdown. The SomeIPBase traces are routed to the
// system log through the trace client's "--tp=" settings.
#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>
#include <someip/test/PortReservation.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

// One bound for the waits of all cases, well above the dispatcher's 3 s step.
int const kHostBound = 20000;

// Each test gets its own world, with its own files, system log and name registry, so counts of log
// lines start from zero.
class SomeIPOrvexHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld, kHostBound);
        ASSERT_TRUE(mRegistry != nullptr);
        // The prefix covers both trace scopes of the library, the one of SomeIPBase and the one of
        // CZySomeIPRecThread; the confname lines the tests look for come from the former.
        mWorld.writeFile("local", "orvex.tp", "ZyTracePersistence 1.1.0\nsys_someip_orvex_ ff 04\n");
        // 4660 is 0x1234, the service id that also opens the raw request in the echo test.
        mWorld.writeFile("local", "good.conf",
                         "# SOME/IP configuration of the test\n4660 1 127.0.0.1 30501 127.0.0.1 30501 0.0.0.0 0\n");
        mWorld.writeFile("local", "other.conf", "# another one\n4661 1 127.0.0.1 30502 127.0.0.1 30502 0.0.0.0 0\n");
        // Loads, but gives 0 records, which leaves the base inactive just as a missing file does.
        mWorld.writeFile("local", "empty.conf", "# no record\n");
    }

    std::string file(std::string const& name) const { return mWorld.nodeDir("local") + "/" + name; }

    std::unique_ptr<Process> start(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        // Both inserts go to the front, so the binary ends up first, then "--tp=", then the
        // arguments of the case. The option scan skips the first entry, and "--tp=" is no short
        // option because its second character is a dash.
        args.insert(args.begin(), "--tp=" + file("orvex.tp"));
        args.insert(args.begin(), World::binary("someip-orvex-host"));
        return mWorld.spawn("local", args, env);
    }

    // Filtered by process id, as other processes of the world may log as well.
    int count(Process const& p, std::string const& needle) const { return fwtest::countSlog(mWorld, p.pid(), needle); }

    std::string all(Process const& p) const
    {
        std::string text;
        for (std::string const& t : fwtest::slogTexts(mWorld, p.pid()))
            text += "\n  " + t;
        return text;
    }

    // SIGTERM, then the exit code (or -1000 - status).
    static int terminate(Process& p)
    {
        p.kill(SIGTERM);
        int const status = p.wait(kHostBound);
        // The offset keeps a death by signal apart from an exit code of 0 to 255: a plain status
        // of 9 becomes -1009.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status;
    }

    World mWorld;
    // Declared after mWorld and so destroyed before it, while the world the process runs in still
    // exists.
    std::unique_ptr<Process> mRegistry;
};

// Each case is a new process, since the options are kept in a static state that is filled once per
// process. The table covers the defaults, the clamping of -v, the environment overriding the
// arguments, and files that do not activate.
TEST_F(SomeIPOrvexHost, ReadsItsOptionsAndEnvironmentOnce)
{
    struct SCase
    {
        char const* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int verbosity;
        int msglog;
        bool activated;
        char const* config; // the file name in the trace line
    };
    // The table below keeps pointers into these strings, so they have to outlive it.
    std::string const good = file("good.conf");
    std::string const other = file("other.conf");
    // Not written by SetUp, so opening it fails.
    std::string const missing = file("missing.conf");
    std::string const empty = file("empty.conf");
    // Verbosity runs from 0 to 4. "-v 9" is clamped to 4, while 7 from the environment is out of
    // range and leaves the 3 of "-v 3" in place. "x" reads as 0, which is in range, so it sets
    // level 0 and turns the message log off.
    SCase const cases[] = {
        {"nothing", {}, {}, 2, 1, false, ""},
        {"-v 9", {"-v", "9", "-c", good}, {}, 4, 1, true, good.c_str()},
        {"-vN and -cFILE", {"-v3", "-c" + good}, {}, 3, 1, true, good.c_str()},
        {"env 0 beats -v", {"-v", "3", "-c", good}, {"SOMEIP_LOGGER_VERBOSITY=0"}, 0, 0, true, good.c_str()},
        {"env 7 ignored", {"-v", "3", "-c", good}, {"SOMEIP_LOGGER_VERBOSITY=7"}, 3, 1, true, good.c_str()},
        {"env x counts as 0", {"-v", "3", "-c", good}, {"SOMEIP_LOGGER_VERBOSITY=x"}, 0, 0, true, good.c_str()},
        {"env config beats -c", {"-c", good}, {"SOMEIP_CONFIG=" + other}, 2, 1, true, other.c_str()},
        {"long option is no -c", {"-c", good, "--dsitrace=x"}, {}, 2, 1, true, good.c_str()},
        {"only a long option", {"--dsitrace=e=x"}, {}, 2, 1, false, ""},
        {"a file that does not load", {"-c", missing}, {}, 2, 1, false, missing.c_str()},
        {"a file without a record", {"-c", empty}, {}, 2, 1, false, empty.c_str()},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Process> host = start(c.args, c.env);
        std::string line;
        // The host prints "activated" before "msglog", and the two are awaited in that order.
        ASSERT_TRUE(host->expect("activated ", &line, kHostBound));
        EXPECT_EQ("activated " + std::to_string(c.activated ? 1 : 0), line);
        ASSERT_TRUE(host->expect("msglog ", &line, kHostBound));
        EXPECT_EQ("msglog " + std::to_string(c.msglog), line);
        // Exactly one line shows that the options were parsed once.
        EXPECT_EQ(1, count(*host, "SomeIP LogLevel " + std::to_string(c.verbosity))) << all(*host);
        EXPECT_EQ(1, count(*host, std::string(" SomeIP started ") + (c.activated ? "1" : "0"))) << all(*host);
        // The blank before "activated" matters: " verbose : 2 activated " does not occur in "
        // verbose : 2 not activated ", so the wrong outcome cannot match. For a file that does not
        // load the name is still traced.
        std::string const trace = std::string("SomeIPBase confname: ") + c.config +
                                  " verbose : " + std::to_string(c.verbosity) +
                                  (c.activated ? " activated " : " not activated ");
        // The trace line takes the way through the trace client and may come after the printed
        // lines, so it is polled for.
        EXPECT_TRUE(fwtest::waitUntil([&] { return count(*host, trace) == 1; }, kHostBound)) << trace << all(*host);
        EXPECT_EQ(c.activated ? 1 : 0, count(*host, " start SomeIPReceive")) << all(*host);
        EXPECT_EQ(0, terminate(*host));
    }
}

TEST_F(SomeIPOrvexHost, ASecondBaseTakesTheFirstsResultAndStopTwiceIsHarmless)
{
    struct SCase
    {
        std::vector<std::string> args;
        int activated;
    };
    // Once with a configuration and once without; in the second case both stops find no thread to
    // join.
    SCase const cases[] = {{{"-c", file("good.conf")}, 1}, {{}, 0}};
    for (SCase const& c : cases)
    {
        std::vector<std::string> args = c.args;
        // The order of these two does not matter: the host stops the first base twice before it
        // makes the second, whatever the command line says.
        args.push_back("--orvex-second");
        args.push_back("--orvex-stop-twice");
        std::unique_ptr<Process> host = start(args, {"SOMEIP_LOGGER_VERBOSITY=1"});
        std::string line;
        ASSERT_TRUE(host->expect("stopped twice", nullptr, kHostBound));
        ASSERT_TRUE(host->expect("second ", &line, kHostBound));
        EXPECT_EQ("second " + std::to_string(c.activated), line);
        // The needle has no level, so a second parse would be counted whatever verbosity it
        // reported.
        EXPECT_EQ(1, count(*host, "SomeIP LogLevel ")) << all(*host);
        // The host asks each of its two bases once.
        EXPECT_EQ(2, count(*host, " SomeIP started " + std::to_string(c.activated))) << all(*host);
        // Two threads are started one after the other when active (2 * 1), none when not (2 * 0).
        EXPECT_EQ(2 * c.activated, count(*host, " start SomeIPReceive")) << all(*host);
        EXPECT_EQ(0, terminate(*host));
    }
}

TEST_F(SomeIPOrvexHost, PulseFromTheSomeIPThreadReachesTheRootThreadAndTermStopsIt)
{
    // 0x2a is 42, the value expected in the event line below.
    std::unique_ptr<Process> host = start({"-c", file("good.conf"), "--orvex-pulse=0x2a"});
    std::string line;
    ASSERT_TRUE(host->expect("timer in ", &line, kHostBound));
    // The two thread names are the point of the test: the timer runs in the SOME/IP thread, the
    // consumer in the root thread.
    EXPECT_EQ("timer in SomeIPReceive", line);
    ASSERT_TRUE(host->expect("event ", &line, kHostBound));
    EXPECT_EQ("event 42 in RootThread", line);
    // The dispatcher waits up to 3 s a step; the stop must not wait for that.
    host->kill(SIGTERM);
    ASSERT_TRUE(host->expect("stopped", nullptr, kHostBound));
    int const status = host->wait(kHostBound);
    // WEXITSTATUS has a meaning only after a normal exit, so this is an assertion and not an
    // expectation.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}
TEST_F(SomeIPOrvexHost, LoggersWriteEachTypeAtItsSystemLogLevel)
{
    // There is no "-c" here: the loggers are set up even when the base stays inactive. 4 is the
    // highest verbosity the option scan keeps.
    std::unique_ptr<Process> host = start({"-v", "4", "--orvex-log-levels"});
    // Printed after the last of the eight statements, so the log is read when all of them have
    // been made.
    ASSERT_TRUE(host->expect("logged", nullptr, kHostBound));
    // A statement's line, and the named line of a bare end.
    struct SCase
    {
        char const* text;
        int severity;
    };
    SCase const cases[] = {{" : SomeIP: orvex host error", 3},   {" ERROR : SomeIP: ", 3},
                           {" : SomeIP: orvex host warning", 4}, {" WARNING : SomeIP: ", 4},
                           {" : SomeIP: orvex host debug", 7},   {" DEBUG : SomeIP: ", 7},
                           {" : SomeIP: orvex host info", 6},    {" INFO : SomeIP: ", 6}};
    std::vector<plat::test::SlogRecord> const records = mWorld.slog("local");
    for (SCase const& c : cases)
    {
        std::string const text = c.text;
        int found = 0;
        for (plat::test::SlogRecord const& r : records)
        {
            // Compared from the end, as a prefix may stand before the text. The size check comes
            // first because the subtraction would wrap around for a shorter record.
            bool const ends =
                r.text.size() >= text.size() && r.text.compare(r.text.size() - text.size(), text.size(), text) == 0;
            if (r.pid == host->pid() && ends)
            {
                ++found;
                EXPECT_EQ(c.severity, r.severity) << r.text;
            }
        }
        // Once each: a line with a message does not end in "SomeIP: ", so it is not mistaken for
        // the named line of a bare end.
        EXPECT_EQ(1, found) << c.text << all(*host);
    }
    EXPECT_EQ(0, terminate(*host));
}

// The echo service on "SomeIPReceive", called from a raw UDP socket, and a
// second host that finds it and calls it every two seconds.
TEST_F(SomeIPOrvexHost, EchoServiceAnswersOnTheReceiveThreadAndAClientCallsIt)
{
    // A reserved port instead of a fixed one, so that a port in use elsewhere does not disturb the
    // test.
    SomeIP::test::PortReservation port;
    ASSERT_NE(port.port(), 0);
    mWorld.writeFile("local", "echo.conf",
                     "4660 1 127.0.0.1 " + std::to_string(port.port()) + " 127.0.0.1 " + std::to_string(port.port()) +
                         " 0.0.0.0 0\n");
    std::unique_ptr<Process> host = start({"-c", file("echo.conf"), "--orvex-echo"});
    std::string line;
    ASSERT_TRUE(host->expect("echo service ", &line, kHostBound));
    EXPECT_EQ("echo service 4660.1 offered", line);

    int const s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port.port());
    // Service 0x1234, method 1, then the length 0x0C = 12: the 8 header bytes that follow it plus
    // the 4 of "ping". Client 7 and session 3 are arbitrary ids that must come back unchanged.
    std::vector<unsigned char> const request = {0x12, 0x34, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x07,
                                                0x00, 0x03, 0x01, 0x01, 0x00, 0x00, 'p',  'i',  'n',  'g'};
    // Differs from the request in one byte, the message type: 0x80 for RESPONSE in place of 0x00.
    std::vector<unsigned char> const answer = {0x12, 0x34, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x07,
                                               0x00, 0x03, 0x01, 0x01, 0x80, 0x00, 'p',  'i',  'n',  'g'};
    // The service is added on the receive thread: the first requests may
    // come before it listens, so ask until one is answered.
    std::vector<unsigned char> got;
    // The request is sent anew on each round, because a datagram sent before the port listens is
    // lost. Repeated requests are identical, so it does not matter which of them is answered.
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            pollfd p{s, POLLIN, 0};
            // Anything but one ready descriptor, a timeout or an error, counts as no answer yet.
            if (poll(&p, 1, 200) != 1)
                return false;
            got.resize(2048);
            ssize_t const n = recv(s, got.data(), got.size(), 0);
            // Cut to the received length; a failed recv leaves the vector empty, and the
            // comparison below then fails.
            got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return true;
        },
        kHostBound));
    close(s);
    EXPECT_EQ(answer, got);
    ASSERT_TRUE(host->expect("echo ", &line, kHostBound));
    // 20 bytes less the 16 of the header.
    EXPECT_EQ("echo 4 bytes in SomeIPReceive", line);

    // The client reads the same file, which is how it finds the service without a discovery
    // daemon.
    std::unique_ptr<Process> client = start({"-c", file("echo.conf"), "--orvex-client"});
    ASSERT_TRUE(client->expect("found ", &line, kHostBound));
    EXPECT_EQ("found 4660.1", line);
    ASSERT_TRUE(client->expect("answer ", &line, kHostBound));
    // Session ids start at 1 and the first call follows the connection at once, so this answer
    // does not wait for the two-second timer.
    EXPECT_EQ("answer 1: tick 1 in SomeIPReceive", line);
    // The client goes first, while its service is still there.
    EXPECT_EQ(0, terminate(*client));
    EXPECT_EQ(0, terminate(*host));
}
} // namespace
