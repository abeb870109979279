// someip_finderd as a process: its command line, and in a three-host NetLab
// its offers, finds, sessions, stop and resume and its answers to bad
// input, and its handling of other nodes' offers, finds and reboots. Host A
// (10.209.0.1) runs the daemon and someip-user; hosts B and C hold the
// test's SD sockets in the group. Local requests are written out byte by
// byte on the test's own connection to the daemon.
#include "FinderdLab.hpp"

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace finderd_daemon_test
{

// A program run to its end, standard output and error together.
struct Finished
{
    // A wait status of -1 is neither a normal exit nor an exit code that the tests expect: its low
    // seven bits are 0x7F, so WIFEXITED is false, and WEXITSTATUS gives 255. A run whose pipe
    // could not be made therefore fails the checks for 0 and 1.
    int status = -1;
    std::string output;
};

// Forks, joins the child's standard output and error to one pipe, and collects it until the
// program has closed both. argv[0] must be a path, since execv does not search PATH. Each env
// entry is "NAME=value" and adds to the inherited environment. There is no time limit, so the
// program must be one that ends by itself.
Finished runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env = {})
{
    // With O_CLOEXEC both original pipe ends vanish from the child at execv, while the copies dup2
    // puts on 1 and 2 do not carry the flag. The program then holds the write end through its
    // output streams alone, and their closing gives the parent its end of file.
    int p[2];
    Finished f;
    if (pipe2(p, O_CLOEXEC) != 0)
        return f;
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(p[1], 1);
        dup2(p[1], 2);
        // Done after the fork, so the test's own environment stays as it was. putenv keeps the
        // pointer and makes no copy; the strings of env stay in place in the child until execv has
        // passed them on.
        for (const auto& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> a;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        // execv finds the end of the arguments by this null pointer.
        a.push_back(nullptr);
        execv(a[0], a.data());
        // Reached when execv fails. _exit leaves without running the exit handlers or flushing the
        // stdio buffers that the child copied from the test process, and 127 differs from the
        // codes 0 and 1 checked below.
        _exit(127);
    }
    // While the parent holds a write end of its own, read below cannot report the end of the
    // output and the loop would wait forever.
    close(p[1]);
    char buf[4096];
    ssize_t n;
    // The output is drained before waitpid: a program that writes more than the pipe holds would
    // block in its write, and waiting for it first would never end.
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        f.output.append(buf, static_cast<size_t>(n));
    close(p[0]);
    waitpid(pid, &f.status, 0);
    return f;
}

// ---- Command line -------------------------------------------------------------

TEST(FinderdCommandLine, HelpOptionsAndConfigurationErrors)
{
    World world;
    const std::string bin = World::binary("someip_finderd");
    const std::string missing = world.dir() + "/none.conf";

    Finished help = runToEnd({bin, "--help"});
    EXPECT_EQ(WEXITSTATUS(help.status), 0);
    // The whole output is compared, with standard error in it, so one more line on either stream
    // fails here.
    EXPECT_EQ(help.output, "someip_finderd someip service discovery daemon\n\nUsage:\n"
                           "someip_finderd [-c <configurationfile>] [-f <logfile>] [-v <verbosity>]\n");
    EXPECT_EQ(runToEnd({bin, "-h"}).output, help.output);

    // One failing start: args follow the program name, env is added to the inherited environment,
    // and says is a text the joined output must contain.
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string says;
    };
    // The children inherit the test's environment, so the cases that set no SOMEIP_CONFIG count on
    // its being absent there. In the third case -c names /dev/null, which exists; a message with
    // the missing path can then come from the variable alone.
    const Case cases[] = {
        {"no configuration", {}, {}, "Could not load configuration file: (none)\n"},
        {"a missing file", {"-c", missing}, {}, "Could not load configuration file: " + missing + "\n"},
        {"the variable's missing file beats -c",
         {"-c", "/dev/null"},
         {"SOMEIP_CONFIG=" + missing},
         "Could not load configuration file: " + missing + "\n"},
        {"a log file in a missing directory",
         {"-f", world.dir() + "/no/such/dir.log", "-c", missing},
         {},
         "Could not open log file: " + world.dir() + "/no/such/dir.log\n"},
        // getopt reports it, and the daemon goes on to its configuration.
        {"an unknown option", {"-x", "-c", missing}, {}, "invalid option -- 'x'\n"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> argv = {bin};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished f = runToEnd(argv, c.env);
        EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 1) << c.what;
        EXPECT_NE(f.output.find(c.says), std::string::npos) << c.what << ": " << f.output;
    }
    // A case holds one expected text, and the one for -x is getopt's. This second run looks for
    // the configuration error, which shows that the unknown option did not end the start.
    EXPECT_NE(runToEnd({bin, "-x", "-c", missing}).output.find("Could not load configuration file"), std::string::npos);

    // Two -f: the first file is opened (0644), the second is ignored.
    const std::string first = world.dir() + "/first.log", second = world.dir() + "/second.log";
    const Finished two = runToEnd({bin, "-f", first, "-f", second, "-c", missing});
    EXPECT_EQ(WEXITSTATUS(two.status), 1);
    // The process mask can be read only by setting it, so it is set to 0 and put back at once. The
    // daemon inherited the same mask: with 022 the log file's 0644 stays 0644, with 077 it becomes
    // 0600.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
    EXPECT_NE(stat(second.c_str(), &st), 0);
}

// The verbosity table read from what reaches the system log: one
// line per level, provoked by requests, then a find answered; SIGTERM then
// ends the daemon with status 0.
TEST_F(FinderdLab, VerbosityAndConfigurationPathFromTheCommandLineAndEnvironment)
{
    const std::string conf = writeConf("");
    // verbosity is the level that should be in force once the command line and the environment are
    // combined. Level n lets through the first n of the four lines checked below, and 0 none of
    // them.
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int verbosity;
    };
    // The two sources treat a value out of range differently: 9 from -v is lowered to 4, while 7
    // from the variable is dropped and leaves the 1 of -v in force. In the last case -c names a
    // file that does not exist, so the daemon can start only if the variable wins.
    const Case cases[] = {
        {"default", {"-c", conf}, {}, 2},
        {"-v 9 is capped", {"-c", conf, "-v", "9"}, {}, 4},
        {"the variable beats -v", {"-c", conf, "-v", "1"}, {"SOMEIP_LOGGER_VERBOSITY=3"}, 3},
        {"the variable at 7 is ignored", {"-c", conf, "-v", "1"}, {"SOMEIP_LOGGER_VERBOSITY=7"}, 1},
        {"the variable at 0 silences", {"-c", conf}, {"SOMEIP_LOGGER_VERBOSITY=0"}, 0},
        {"SOMEIP_CONFIG beats -c", {"-c", world.dir() + "/none.conf", "-v", "2"}, {"SOMEIP_CONFIG=" + conf}, 2},
    };
    const Bytes local = configRecord(0x1234, 1, 1, 0, "127.0.0.1", 30601, 0);
    // The number serves both as an unknown method and as a service id. It is raised before use, so
    // the first case has 0x4001, which the log shows in decimal as 16385; hence the search text
    // made by to_string.
    uint16_t service = 0x4000;
    for (const auto& c : cases)
    {
        // Each case its own service, so the lines of earlier daemons differ.
        const std::string s = std::to_string(++service);
        auto daemon = startDaemon(c.args, c.env);
        const int fd = connectLocal();
        ASSERT_GE(fd, 0) << c.what;
        // These requests provoke the four lines out of the order of their levels: the unknown
        // method gives level 1, the offer (19) level 4, the stop offer (2) level 2 and the stop
        // find (21) level 3. The stop find has no find before it and is logged all the same.
        ASSERT_TRUE(writeAll(fd, request(service, 1)));
        ASSERT_TRUE(writeAll(fd, request(19, 0, configRecord(service, 1, 1, 0, "127.0.0.1", 30601, 0))));
        ASSERT_TRUE(writeAll(fd, request(2, 0, cat({le16(service), le16(1)}))));
        ASSERT_TRUE(writeAll(fd, request(21, 3, findPayload(service, 1, 1, 0))));
        ASSERT_TRUE(writeAll(fd, request(19, 0, local)));
        // Some of the lines counted next must be absent, which means something only when the
        // daemon is done with the requests. This find comes last on the same connection, so its
        // answer shows that.
        expectAnswered(fd, 2, local);
        // Each check works both ways: the line must be there when the level is reached and must be
        // missing when it is not. At verbosity 2 the first two are found and the last two are not.
        EXPECT_EQ(countLog("CSDServer::handleRequest: eMsgRetUnkownMethod: " + s) > 0, c.verbosity >= 1) << c.what;
        EXPECT_EQ(countLog("CSDServer:handleLocalStopOfferService serviceid: " + s) > 0, c.verbosity >= 2) << c.what;
        EXPECT_EQ(countLog("CSDServer::handleLocalStopFindService: sid: " + s) > 0, c.verbosity >= 3) << c.what;
        EXPECT_EQ(countLog("new service:  serviceid: " + s) > 0, c.verbosity >= 4) << c.what;
        ASSERT_TRUE(daemon->kill(SIGTERM));
        const int status = daemon->wait(scaledTimeout(10000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": " << status;
        // These descriptors belong to the daemon that has just ended. The list is emptied after
        // the closing, since the system may give the same numbers to the next case's connections
        // and a second close would hit those.
        for (int f : fds)
            close(f);
        fds.clear();
    }
}

// Its server cannot be added while an address of its entry is on no
// interface: it tries again every 123 ms and serves once the address is up.
TEST_F(FinderdLab, AddingTheServerIsRetriedUntilItsAddressIsUp)
{
    const std::string conf = world.dir() + "/later.conf";
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // complete before the daemon is started.
    std::ofstream(conf) << "65535 65535 127.0.0.1 56790 10.209.0.77 30490 239.255.77.1 30490\n";
    std::vector<std::string> argv = {World::binary("someip_finderd"), "-c", conf, "-v", "3"};
    auto daemon = world.spawn("local", lab->wrap(1, argv));
    // Three such lines show that the retry repeats. With 123 ms between tries the third comes
    // about 246 ms after the first, and the address is still missing then, so no added line may
    // exist yet.
    ASSERT_TRUE(waitLog("CSDServer::revealService: server add failed, will retry in 123ms", 3));
    EXPECT_EQ(countLog("CSDServer::revealService: server added"), 0u);
    // Run inside the same host as the daemon, as the address must appear on one of that host's
    // interfaces. The command is waited for and its status checked, so a failed setup is not
    // mistaken for a daemon that does not retry.
    auto ip = world.spawn("local", lab->wrap(1, {"/usr/bin/ip", "addr", "add", "10.209.0.77/24", "dev", "eth0"}));
    const int status = ip->wait(scaledTimeout(10000));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(waitLog("CSDServer::revealService: server added"));
    const int fd = connectLocal();
    ASSERT_GE(fd, 0);
    const Bytes cfg = configRecord(0x1234, 1, 1, 0, "127.0.0.1", 30501, 0);
    ASSERT_TRUE(writeAll(fd, request(19, 0, cfg)));
    expectAnswered(fd, 2, cfg);
}

// ---- Offers -------------------------------------------------------------------

TEST_F(FinderdLab, OffersAnnouncedThroughTheirPhasesAndStoppedWhenTheUserGoes)
{
    // 4660 is 0x1234 and 4661 is 0x1235. The checks below use four of the TO values: at least 50
    // ms before the first offer, a first repetition gap of 20 ms, 3 repetitions with the gap
    // doubled each time (20, 40, 80), and then a cycle of 200 ms.
    const std::string conf = writeConf("TO 4660 1 3000 50 100 20 3 200 10 10\n"
                                       "4661 1 127.0.0.1 30511 127.0.0.1 30512 0.0.0.0 0\n");
    // Opened before the daemon starts: the sessions are checked from 1, so the very first offer
    // must not be missed.
    const int b = sdSocket();
    auto daemon = startDaemon({"-c", conf});
    const int finder = connectLocal();
    ASSERT_GE(finder, 0);

    auto user = startUser(conf);
    // Taken before the offer is written, so the time to the first datagram contains the daemon's
    // whole initial wait. It is wall-clock time because it is compared with the arrival stamps of
    // the datagrams.
    const int64_t offeredAt = realtimeNs();
    ASSERT_TRUE(user->writeLine("offer 4661 1"));
    ASSERT_TRUE(user->writeLine("offer 4660 1"));

    std::vector<Datagram> offers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(20000));
    // Six offers cover all phases: the first one, three repetitions and two of the main phase. The
    // deadline ends the loop when fewer come, and a receive that brings nothing only leads back to
    // this test.
    while (offers.size() < 6 && std::chrono::steady_clock::now() < deadline)
    {
        Datagram d;
        if (!receive(b, d))
            continue;
        // The local-only offer of 4661 never goes out.
        ASSERT_FALSE(d.bytes.size() >= 40 && d.bytes[24] == 0x01 && d.bytes[28] == 0x12 && d.bytes[29] == 0x35)
            << "4661 was announced";
        // The first entry starts at byte 24, after 16 bytes of SOME/IP header, 4 of flags and
        // reserved bytes and 4 of entries length. It takes 16 bytes, so a datagram below 40 cannot
        // hold one.
        if (d.bytes.size() >= 40 && std::equal(kOfferEntry.begin(), kOfferEntry.end(), d.bytes.begin() + 24))
            offers.push_back(d);
    }
    ASSERT_EQ(offers.size(), 6u);
    for (size_t i = 0; i < offers.size(); ++i)
    {
        const uint16_t s = sessionOf(offers[i].bytes);
        EXPECT_EQ(offers[i].bytes, sdDatagram(s, 0xC0, kOfferEntry, kOfferOptions)) << i;
        // The six offers carry 1 to 6 without a gap. Any other multicast SD message of the daemon
        // in between would have used up a number and would show here.
        EXPECT_EQ(s, i + 1);
    }
    auto msBetween = [&](size_t a, size_t z) { return (offers[z].arrivalNs - offers[a].arrivalNs) / 1000000.0; };
    // The bounds are lower ones, as a loaded machine may send late but the daemon must not send
    // early. The 1 ms taken off allows for rounding in timers and stamps.
    EXPECT_GE((offers[0].arrivalNs - offeredAt) / 1000000.0, 50.0 - 1);
    EXPECT_GE(msBetween(0, 1), 20.0 - 1);
    EXPECT_GE(msBetween(1, 2), 40.0 - 1);
    EXPECT_GE(msBetween(2, 3), 80.0 - 1);
    // The main phase keeps its cycle from its start.
    EXPECT_GE(msBetween(3, 4), 200.0 - 1);
    // Measured from offer 3 because offer 4 may be late: if it leaves at 230 ms, offer 5 is still
    // due at 400 ms and follows by a mere 170 ms. A check of that gap alone could fail without
    // reason.
    EXPECT_GE(msBetween(3, 5), 400.0 - 1);

    // Both answer local finds at once.
    const Bytes networkConfig = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    ASSERT_TRUE(writeAll(finder, request(20, 5, findPayload(0x1234, 1, 1, 0))));
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(22, 5, configList({networkConfig})));
    const Bytes loopConfig = configRecord(0x1235, 1, 1, 0, "127.0.0.1", 30511, 30512);
    ASSERT_TRUE(writeAll(finder, request(20, 6, findPayload(0x1235, 1, 1, 0))));
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(22, 6, configList({loopConfig})));

    // The user gone: its offers are stopped on the network and for finders.
    user.reset();
    Datagram stop;
    // The wait is for this entry, as offers sent before the user went may still be queued in the
    // socket.
    ASSERT_TRUE(receiveEntry(b, kStopOfferEntry, stop));
    EXPECT_EQ(stop.bytes, sdDatagram(sessionOf(stop.bytes), 0xC0, kStopOfferEntry, kOfferOptions));
    // Offers stop in their order: 4661 (session 6's find), then 4660.
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(2, 6));
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(2, 5));
}

// ---- Finds --------------------------------------------------------------------

TEST_F(FinderdLab, FindsAnsweredAnnouncedSharedAndToldOfStops)
{
    const std::string conf = writeConf("");
    const int b = sdSocket();
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    const int offerer = connectLocal(), one = connectLocal(), two = connectLocal();
    ASSERT_GE(two, 0);
    const Bytes cfg = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    ASSERT_TRUE(writeAll(offerer, request(19, 0, cfg)));

    // A wildcard find: answered at once and announced.
    ASSERT_TRUE(writeAll(one, request(20, 2, findPayload(0x1234, 0xFFFF, 0xFF, 0xFFFFFFFF))));
    EXPECT_EQ(nextSomeIPMessage(one, scaledTimeout(5000)), notice(22, 2, configList({cfg})));
    // Type 0 without options, service 0x1234, any instance (0xFFFF), any major version (0xFF), TTL
    // 3 s in the 24 bits that follow it, and any minor version (0xFFFFFFFF). SD entries are
    // big-endian, unlike the local payloads, where the same service is written 0x34, 0x12.
    const Bytes findEntry = {0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0xFF, 0xFF,
                             0xFF, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF};
    Datagram d;
    ASSERT_TRUE(receiveEntry(b, findEntry, d));
    EXPECT_EQ(d.bytes, sdDatagram(sessionOf(d.bytes), 0xC0, findEntry, {}));

    // The 8-bit form is answered with method 4 and 32-byte records.
    ASSERT_TRUE(writeAll(two, request(3, 3, {0x34, 0x12, 0x01, 0x00, 0x01, 0x00})));
    // 8 bytes of ids and versions and three endpoints of 8 bytes make the 32. The last endpoint is
    // the multicast one, all zero as the offer has none.
    const Bytes narrow = cat({{0x34, 0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00},
                              endpoint("10.209.0.1", 30501),
                              endpoint("10.209.0.1", 30502),
                              Bytes(8, 0)});
    EXPECT_EQ(nextSomeIPMessage(two, scaledTimeout(5000)), notice(4, 3, configList({narrow})));

    // Two users share the record of 0x1236/1/1: the machine stops with the
    // second stop-find only. Each connection's requests are handled in
    // order, so an answered find behind a request shows it was handled.
    ASSERT_TRUE(writeAll(one, request(20, 4, findPayload(0x1236, 1, 1, 0))));
    expectAnswered(one, 6, cfg);
    ASSERT_TRUE(writeAll(two, request(20, 5, findPayload(0x1236, 1, 1, 0))));
    expectAnswered(two, 7, cfg);
    // Nobody offers 0x1236, so its two finds stay unanswered and leave just their requesters on
    // the record. The answers for sessions 6 and 7 show that both are registered before this count
    // is taken.
    const size_t stopsBefore = countLog("CAnnounceSTM::stop()");
    ASSERT_TRUE(writeAll(one, request(21, 4, findPayload(0x1236, 1, 1, 0))));
    expectAnswered(one, 8, cfg);
    // The missing line proves something because session 8 has been answered, so the first
    // stop-find is already handled. The second user still holds the record at this point.
    EXPECT_EQ(countLog("CAnnounceSTM::stop()"), stopsBefore);
    ASSERT_TRUE(writeAll(two, request(21, 5, findPayload(0x1236, 1, 1, 0))));
    expectAnswered(two, 9, cfg);
    EXPECT_EQ(countLog("CAnnounceSTM::stop()"), stopsBefore + 1);
}

TEST_F(FinderdLab, StopNotificationsFollowTheRequestedMinorVersion)
{
    const std::string conf = writeConf("");
    auto daemon = startDaemon({"-c", conf});
    const int offerer = connectLocal();
    struct Finder
    {
        uint32_t minor;
        bool told;
        int fd;
    };
    // The service is offered with minor version 3. All four finders are sent the offer, but the
    // stop goes to those who asked for 3, for less, or for any (0xFFFFFFFF); 5 is above 3 and is
    // left out.
    std::vector<Finder> finders = {{5, false, -1}, {3, true, -1}, {2, true, -1}, {0xFFFFFFFF, true, -1}};
    uint16_t session = 20;
    for (auto& f : finders)
    {
        // Each finder has a connection of its own, so the next message read there belongs to it
        // whatever the others receive.
        f.fd = connectLocal();
        ASSERT_GE(f.fd, 0);
        ASSERT_TRUE(writeAll(f.fd, request(20, session++, findPayload(0x1237, 1, 1, f.minor))));
    }
    const Bytes cfg = configRecord(0x1237, 1, 1, 3, "10.209.0.1", 30521, 0);
    ASSERT_TRUE(writeAll(offerer, request(19, 0, cfg)));
    session = 20;
    for (auto& f : finders)
        EXPECT_EQ(nextSomeIPMessage(f.fd, scaledTimeout(5000)), notice(22, session++, configList({cfg}))) << f.minor;
    ASSERT_TRUE(writeAll(offerer, request(2, 0, cat({le16(0x1237), le16(1)}))));
    session = 20;
    for (auto& f : finders)
    {
        // The number is taken for the finder that is not told as well, which keeps the rest in
        // step: 20 is passed over, and the stops are expected for 21, 22 and 23.
        const uint16_t s = session++;
        if (f.told)
        {
            EXPECT_EQ(nextSomeIPMessage(f.fd, scaledTimeout(5000)), notice(2, s)) << f.minor;
        }
    }
    // Minor 5 was not told: its next message is the answer to a new find.
    ASSERT_TRUE(writeAll(offerer, request(19, 0, configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502))));
    // A stop sent to this finder by mistake would carry method 2 and session 20 and would lie
    // ahead of the answer with session 30.
    expectAnswered(finders[0].fd, 30, configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502));
}

// ---- Sessions -----------------------------------------------------------------

TEST_F(FinderdLab, ClearSessionRemovesOnlyThatSessionsRequesters)
{
    const std::string conf = writeConf("");
    auto daemon = startDaemon({"-c", conf});
    const int user = connectLocal(), other = connectLocal();
    ASSERT_GE(other, 0);
    const Bytes own = configRecord(0x1238, 1, 1, 0, "10.209.0.1", 30531, 0);
    ASSERT_TRUE(writeAll(user, request(19, 0, own)));
    ASSERT_TRUE(writeAll(user, request(20, 2, findPayload(0x1234, 1, 1, 0))));
    ASSERT_TRUE(writeAll(user, request(20, 3, findPayload(0x1234, 1, 1, 0))));
    // The session of the 0x1001 request names the one to clear. Sessions 2 and 3 look for the same
    // service on the same connection, so nothing but this number tells them apart.
    ASSERT_TRUE(writeAll(user, request(0x1001, 2)));
    // Handled in order on the user's connection: the clear came before.
    ASSERT_TRUE(writeAll(user, request(20, 9, findPayload(0x1238, 1, 1, 0))));
    EXPECT_EQ(nextSomeIPMessage(user, scaledTimeout(5000)), notice(22, 9, configList({own})));
    // An offer now reaches session 3 only; the user's own offer stays.
    const Bytes cfg = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    ASSERT_TRUE(writeAll(other, request(19, 0, cfg)));
    EXPECT_EQ(nextSomeIPMessage(user, scaledTimeout(5000)), notice(22, 3, configList({cfg})));
    ASSERT_TRUE(writeAll(other, request(20, 4, findPayload(0x1238, 1, 1, 0))));
    EXPECT_EQ(nextSomeIPMessage(other, scaledTimeout(5000)), notice(22, 4, configList({own})));
    // Also a check for leftovers: had session 2 stayed registered, the offer would have sent it an
    // answer too, and that message would still be unread on this connection.
    expectAnswered(user, 5, cfg);
}

// ---- Stop and resume ----------------------------------------------------------

TEST_F(FinderdLab, StopRunSilencesTheDaemonAndResumeContinuesTheSessions)
{
    // At least 10 ms to the first offer, a single repetition 20 ms later, then one offer every 200
    // ms.
    const std::string conf = writeConf("TO 4660 1 3000 10 10 20 1 200 10 10\n");
    const int b = sdSocket();
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    const int control = connectLocal();
    ASSERT_GE(control, 0);
    const Bytes cfg = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    ASSERT_TRUE(writeAll(control, request(19, 0, cfg)));
    Datagram offer;
    ASSERT_TRUE(receiveEntry(b, kOfferEntry, offer));
    // The second offer is the one repetition, so the daemon is stopped while the offer is in its
    // cyclic main phase, where another send falls due within about 200 ms.
    ASSERT_TRUE(receiveEntry(b, kOfferEntry, offer));

    ASSERT_TRUE(writeAll(control, request(0x1002, 0)));
    Datagram stop;
    ASSERT_TRUE(receiveEntry(b, kStopOfferEntry, stop));
    EXPECT_EQ(stop.bytes, sdDatagram(sessionOf(stop.bytes), 0xC0, kStopOfferEntry, kOfferOptions));
    // An offer fell due while stopped (its send refused), and none went out.
    const size_t refusedBefore = countLog("COfferServiceAnnounceSTM::broadcast: error broadcasting");
    // Waits for one refused send more than before. Without it, the silence could merely mean that
    // no offer had been due yet.
    ASSERT_TRUE(waitLog("COfferServiceAnnounceSTM::broadcast: error broadcasting", refusedBefore + 1));
    // SD messages from the network are dropped unread while stopped: one
    // that would be refused is handled without its error line.
    const Bytes refused =
        sdMessage(0x8100, 0, 1, 0x02, {0xC0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::string refusal = "entries length 8 is no multiple of 16";
    // Counted by the end of the line because longer lines begin with the same text, such as the
    // one for an unknown method. They must not pass for the trace line that shows the datagram was
    // taken in.
    const size_t requests = countLogEnding("CSDServer::handleRequest");
    sendTo(b, "239.255.77.1", refused);
    ASSERT_TRUE(waitLog("CSDServer::handleRequest", requests + 1, true));
    EXPECT_EQ(countLog(refusal), 0u);

    ASSERT_TRUE(writeAll(control, request(0x1003, 0)));
    Datagram next;
    ASSERT_TRUE(receiveEntry(b, kOfferEntry, next));
    // The numbering goes on one after the stop offer: the sends refused in between used up no
    // session, and the resume did not begin again at 1.
    EXPECT_EQ(sessionOf(next.bytes), sessionOf(stop.bytes) + 1);
    EXPECT_EQ(next.bytes, sdDatagram(sessionOf(next.bytes), 0xC0, kOfferEntry, kOfferOptions));
    // The counter-check for the silence above: the same bytes now give the error line, so the
    // message does reach the daemon and is one that it refuses when it runs.
    sendTo(b, "239.255.77.1", refused);
    EXPECT_TRUE(waitLog(refusal));
}

// ---- Bad input ----------------------------------------------------------------

TEST_F(FinderdLab, BadInputIsDroppedCountedAndTheDaemonServesOn)
{
    const std::string conf = writeConf("");
    const int fromSDPort = sdSocket(), fromOtherPort = sdSocket(30491);
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    const int fd = connectLocal();
    ASSERT_GE(fd, 0);
    const Bytes cfg = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    ASSERT_TRUE(writeAll(fd, request(19, 0, cfg)));
    expectAnswered(fd, 2, cfg);

    // Builds an otherwise valid SD message and overwrites single header bytes: 12 is the protocol
    // version, 13 the interface version and 15 the return code. Byte 14, the message type, is
    // passed to sdMessage. The defaults make a header that the daemon accepts.
    auto sd = [](const Bytes& payload, uint8_t proto = 1, uint8_t iface = 1, uint8_t type = 0x02, uint8_t code = 0)
    {
        Bytes m = sdMessage(0x8100, 0, 1, type, payload);
        m[12] = proto;
        m[13] = iface;
        m[15] = code;
        return m;
    };
    // The smallest complete SD payload: 4 bytes of flags and reserved, an entries length of 0 and
    // an options length of 0. With the 16-byte header the message has 28 bytes.
    const Bytes emptyPayload = {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // One find entry whose option run (index 1, one option) lies beyond
    // the one option of the message.
    const Bytes badRun = {0xC0, 0,    0,    0,    0,    0,    0,    0x10, 0x00, 0x01, 0x00, 0x10, 0x12, 0x34,
                          0x00, 0x01, 0x01, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0x0C,
                          0x00, 0x09, 0x04, 0x00, 0x0A, 0xD1, 0x00, 0x02, 0x00, 0x11, 0x77, 0x30};
    Bytes overlong = sd(emptyPayload);
    overlong[7] = 0x40; // the length field claims 56 more bytes than sent

    // One bad message: from picks the sender (the local connection, the SD port or port 30491),
    // line is a text the daemon must log and reason the name of the drop counter that must grow.
    struct Case
    {
        const char* what;
        int from; // -1: the local connection
        const char* to;
        Bytes bytes;
        std::string line;
        std::string reason;
    };
    // The texts repeat the daemon's own wording, odd spellings included, and must change with it.
    // Numbers in them are decimal: method 0x7777 is logged as 30583. Two pairs of messages share a
    // reason although they come by different ways or differ in the wrong byte.
    const Case cases[] = {
        {"offer, 10 bytes", -1, nullptr, request(19, 0, Bytes(10, 1)),
         "CSDServer::handleLocalOfferService: error deserializing input params", "local request unreadable"},
        {"8-bit offer, 10 bytes", -1, nullptr, request(1, 0, Bytes(10, 1)),
         "CSDServer::handleLocalOfferService_8bit_vmin: error deserializing input params", "local request unreadable"},
        {"stop offer, 2 bytes", -1, nullptr, request(2, 0, Bytes(2, 1)),
         "CSDServer:handleLocalStopOfferService error in deserialization", "local request unreadable"},
        {"find, 4 bytes", -1, nullptr, request(20, 9, Bytes(4, 1)),
         "CSDServer::handleLocalFindService: error deserializing input", "local request unreadable"},
        {"8-bit find, 5 bytes", -1, nullptr, request(3, 9, Bytes(5, 1)),
         "CSDServer::handleLocalFindService: error deserializing input", "local request unreadable"},
        {"stop find, the service id only", -1, nullptr, request(21, 9, le16(0x1234)),
         "CSDServer::handleLocalStopFindService: error deserializing input", "local request unreadable"},
        {"8-bit stop find, 4 bytes", -1, nullptr, request(5, 9, Bytes(4, 1)),
         "CSDServer::handleLocalFindService: error deserializing input", "local request unreadable"},
        {"an unknown method", -1, nullptr, request(0x7777, 9), "CSDServer::handleRequest: eMsgRetUnkownMethod: 30583",
         "local request unknown method"},
        {"an SD message over the local connection", -1, nullptr, sd(emptyPayload), "not taken from a local connection",
         "local request from the network"},
        {"a local request from the network", 0, "10.209.0.1", request(0x1001, 2), "not taken from the network",
         "local request from the network"},
        {"a datagram from port 30491", 1, "10.209.0.1", sd(emptyPayload),
         "CSDServer::handleRequest: message is from a different port: 30491", "SD foreign source port"},
        {"an SD payload of 10 bytes", 0, "239.255.77.1", sd(Bytes(10, 0)), "shorter than 12", "SD payload refused"},
        {"entries length 8", 0, "239.255.77.1", sd({0xC0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         "entries length 8 is no multiple of 16", "SD payload refused"},
        {"an option run out of range", 0, "239.255.77.1", sd(badRun),
         "CSDMessageSerializer: invalid first option index(1) or option count(1)", "SD bad entry"},
        {"a length field beyond the datagram", 0, "239.255.77.1", overlong, "beyond the 28 bytes received",
         "length overrun"},
        {"protocol version 2", 0, "239.255.77.1", sd(emptyPayload, 2), "CSDServer::handleSDMessage : message not valid",
         "SD invalid header"},
        {"interface version 0", 0, "239.255.77.1", sd(emptyPayload, 1, 0),
         "CSDServer::handleSDMessage : message not valid", "SD invalid header"},
    };
    uint16_t session = 100;
    for (const auto& c : cases)
    {
        // Both values are compared with their state before the message, since cases share them:
        // seven different requests count as "local request unreadable", so a fixed total would
        // depend on the order of the table.
        const uint64_t before = dropped(c.reason);
        const size_t lines = countLog(c.line);
        if (c.from < 0)
            ASSERT_TRUE(writeAll(fd, c.bytes));
        else
            sendTo(c.from == 0 ? fromSDPort : fromOtherPort, c.to, c.bytes);
        // The log line is awaited first. A datagram from the network and a request on the local
        // connection have no order between them, so an answered find alone would not show that the
        // bad datagram was handled.
        ASSERT_TRUE(waitLog(c.line, lines + 1)) << c.what;
        expectAnswered(fd, session++, cfg);
        EXPECT_GT(dropped(c.reason), before) << c.what;
    }
}

// ---- Other nodes --------------------------------------------------------------

// A SUBSCRIBE the daemon refuses with the message is still answered, by one
// negative acknowledgement per SUBSCRIBE sent back to the subscriber.
TEST_F(FinderdLab, RefusedSubscribesAreAnsweredWithNegativeAcks)
{
    const std::string conf = writeConf("");
    const int b = sdSocket();
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    // SUBSCRIBE 0x1234/1 version 1, TTL 3 s, counter 2, event group 5.
    const Bytes subscribe = {0x06, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01,
                             0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x05};
    // Its option run (index 1, one option) lies beyond the one option sent.
    const Bytes badRun = {0x06, 0x01, 0x00, 0x10, 0x12, 0x34, 0x00, 0x01,
                          0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x05};
    const Bytes find = {0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01, 0x01, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF};
    // The answer: SUBSCRIBE_ACK with TTL 0 and no options, counter kept.
    const Bytes nack = {0x07, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x05};
    // Takes the message by value, so each case gets a changed copy and twoSubscribes itself stays
    // valid.
    auto header = [](Bytes m, uint8_t proto, uint8_t iface, uint8_t type, uint8_t code)
    {
        m[12] = proto;
        m[13] = iface;
        m[14] = type;
        m[15] = code;
        return m;
    };
    // The find between the two subscribes must add nothing to the answer: the cases built from
    // this message expect exactly two acknowledgements.
    const Bytes twoSubscribes = sdDatagram(7, 0xC0, cat({subscribe, find, subscribe}), {});
    struct Case
    {
        const char* what;
        Bytes bytes;
        std::string line;
        size_t nacks;
        // The first three cases count 1, 2, 3 on the common channel. The last one has a valid
        // header and is refused for its entry, so B is a peer by then and its own channel starts
        // at 1 again.
        uint16_t session; // of the answer
    };
    // A refused header makes B no known peer: its answers are numbered on
    // the daemon's common unicast channel, from 1. The first valid message
    // makes B a peer with a channel of its own.
    const Case cases[] = {
        {"protocol version 2", header(twoSubscribes, 2, 1, 0x02, 0), "message not valid", 2, 1},
        {"interface version 0", header(twoSubscribes, 1, 0, 0x02, 0), "message not valid", 2, 2},
        {"type 0x00 with return code 0x01", header(twoSubscribes, 1, 1, 0x00, 1), "message not valid", 2, 3},
        {"an option run out of range", sdDatagram(8, 0xC0, badRun, endpointOption("10.209.0.2", 40001, 0x06)),
         "invalid first option index(1) or option count(1)", 1, 1},
    };
    for (const auto& c : cases)
    {
        const size_t lines = countLog(c.line);
        sendTo(b, "10.209.0.1", c.bytes);
        Datagram d;
        ASSERT_TRUE(receiveEntry(b, nack, d)) << c.what;
        Bytes entries;
        // All acknowledgements for one message are expected side by side in a single datagram,
        // without options.
        for (size_t i = 0; i < c.nacks; ++i)
            entries.insert(entries.end(), nack.begin(), nack.end());
        EXPECT_EQ(d.bytes, sdDatagram(c.session, 0xC0, entries, {})) << c.what;
        EXPECT_TRUE(waitLog(c.line, lines + 1)) << c.what;
    }
    // Waited for, because the answer to the last case may arrive before its drop is counted. The
    // invalid headers belong to earlier cases, so a plain look at their counter is enough.
    EXPECT_TRUE(waitDropped("SD bad entry"));
    EXPECT_GT(dropped("SD invalid header"), 0u);
}

TEST_F(FinderdLab, RemoteOffersAreLearntRenewedExpiredAndStopped)
{
    const std::string conf = writeConf("");
    const int b = sdSocket(), c = sdSocket(30490, 3);
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    const int finder = connectLocal();
    ASSERT_GE(finder, 0);
    ASSERT_TRUE(writeAll(finder, request(20, 5, findPayload(0x5000, 1, 1, 0))));
    const Bytes first = configRecord(0x5000, 1, 1, 0, "10.209.0.2", 40001, 40002);
    // Raised with every message B sends. A number that is repeated or goes back while the reboot
    // flag is set is taken as a reboot of B, which would stop its offer and upset the messages
    // expected here.
    uint16_t session = 1;
    auto offer = [&](uint16_t tcp, uint16_t udp)
    {
        sendTo(b, "239.255.77.1",
               sdDatagram(session++, 0xC0, offerEntry(0x5000, 1, 3), endpoints("10.209.0.2", tcp, udp)));
    };

    offer(40001, 40002);
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(22, 5, configList({first})));
    // Renewed every 200 ms for longer than its TTL, it stays: the next
    // message to the finder is the answer to a new find, not a stop.
    for (int i = 0; i < 18; ++i)
    {
        // 18 rounds of 200 ms make 3.6 s, past the TTL of 3 s, so an offer that was not renewed
        // would have expired within the loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        offer(40001, 40002);
    }
    // Read just after the last send, so the measured time can come out a little short of the TTL;
    // the lower bound below leaves 50 ms for that.
    const auto lastOffer = std::chrono::steady_clock::now();
    ASSERT_TRUE(writeAll(finder, request(20, 7, findPayload(0x5000, 1, 1, 0))));
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(22, 7, configList({first})));
    // Silent, it expires 3 s after the last offer.
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(8000)), notice(2, 5));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastOffer).count();
    EXPECT_GE(ms, 3000 - 50);
    EXPECT_LE(ms, 3000 + scaledTimeout(1500));
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(2, 7));

    // Offered again from new ports, the finders are sent the new endpoints.
    offer(40011, 40012);
    const Bytes moved = configRecord(0x5000, 1, 1, 0, "10.209.0.2", 40011, 40012);
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(22, 5, configList({moved})));
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(22, 7, configList({moved})));

    // A stop from another node still stops it.
    sendTo(c, "239.255.77.1", sdDatagram(1, 0xC0, offerEntry(0x5000, 1, 0), endpoints("10.209.0.3", 1, 2)));
    // The stop is an offer entry with TTL 0, sent by C with an address and ports that differ from
    // those of the offer. It takes effect all the same, so it is matched by the service and not by
    // sender or endpoints.
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(2, 5));
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(2, 7));

    // An infinite TTL sets no timer; an offer without endpoints is skipped.
    sendTo(b, "239.255.77.1",
           sdDatagram(session++, 0xC0, offerEntry(0x5001, 1, 0xFFFFFF), endpoints("10.209.0.2", 40021, 40022)));
    EXPECT_TRUE(waitLog("ttl timerid: -1 state: {RUNNING}"));
    sendTo(b, "239.255.77.1", sdDatagram(session++, 0xC0, offerEntry(0x5002, 1, 3, 0, 0), {}));
    EXPECT_TRUE(waitLog("Invalid offer service goodEntry: "));
    ASSERT_TRUE(writeAll(finder, request(20, 9, findPayload(0x5002, 1, 1, 0))));
    ASSERT_TRUE(writeAll(finder, request(20, 10, findPayload(0x5001, 1, 1, 0))));
    // The find of 0x5002 was sent first, so an answer to it would come first, with session 9. That
    // the next message has session 10 shows the offer without endpoints was not stored.
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)),
              notice(22, 10, configList({configRecord(0x5001, 1, 1, 0, "10.209.0.2", 40021, 40022)})));
}

TEST_F(FinderdLab, RebootsAreTakenFromTheSessionAndFlagOfEachChannel)
{
    const std::string conf = writeConf("");
    const int b = sdSocket();
    auto daemon = startDaemon({"-c", conf, "-v", "4"});
    const int finder = connectLocal();
    ASSERT_GE(finder, 0);
    ASSERT_TRUE(writeAll(finder, request(20, 5, findPayload(0x5000, 1, 1, 0))));
    const Bytes cfg = configRecord(0x5000, 1, 1, 0, "10.209.0.2", 40001, 40002);
    struct Step
    {
        uint16_t session;
        // 0x80 is the reboot flag and 0x40 the unicast flag: 0xC0 has both set, 0x40 means the
        // reboot flag is cleared.
        uint8_t flags;
        bool unicast;
        // Whether this step must count as a reboot. With the flag set, going from 6 to 2 does, and
        // so does a repeated 1 on the unicast channel. From 10 to 11 the number rises, but the
        // flag returns after being cleared, which counts too. A session of 0 does not, although it
        // is below 11.
        bool reboot;
    };
    // Unicasts (to 10.209.0.1) have their channel: a peer's first unicast
    // starts its own numbering, from 1 with the reboot flag.
    const Step steps[] = {
        {5, 0xC0, false, false}, {6, 0xC0, false, false},  {2, 0xC0, false, true},
        {3, 0x40, false, false}, {10, 0x40, false, false}, {11, 0xC0, false, true},
        {0, 0xC0, false, false}, {1, 0xC0, true, false},   {1, 0xC0, true, true},
    };
    // False until the first offer has been learnt. After that, a mere renewal sends the finder
    // nothing.
    bool running = false;
    for (const auto& s : steps)
    {
        const std::string what = std::to_string(s.session) + (s.unicast ? " unicast" : " multicast");
        const size_t handled = countLog("CSDServer::handleRemoteOfferService: indside do");
        const size_t reboots = countLog("CSDServer::handleReboot");
        sendTo(b, s.unicast ? "10.209.0.1" : "239.255.77.1",
               sdDatagram(s.session, s.flags, offerEntry(0x5000, 1, 3), endpoints("10.209.0.2", 40001, 40002)));
        ASSERT_TRUE(waitLog("CSDServer::handleRemoteOfferService: indside do", handled + 1)) << what;
        // The reboot is dealt with before the entries of the same message, so once the offer's
        // line is in the log the count is final and can be compared exactly.
        EXPECT_EQ(countLog("CSDServer::handleReboot"), reboots + (s.reboot ? 1 : 0)) << what;
        // A reboot stops the peer's offer; the same message's offer starts it again.
        if (s.reboot)
        {
            EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(2, 5)) << what;
        }
        // Steps that expect no message do not read. A surplus one would stay on the connection and
        // be found by the next step that does.
        if (!running || s.reboot)
        {
            EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(22, 5, configList({cfg}))) << what;
        }
        running = true;
    }
}

TEST_F(FinderdLab, RemoteFindsAreAnsweredForAnnouncedOffers)
{
    const std::string conf = writeConf("");
    const int b = sdSocket();
    auto daemon = startDaemon({"-c", conf, "-v", "4"});
    const int offerer = connectLocal();
    ASSERT_GE(offerer, 0);
    ASSERT_TRUE(writeAll(offerer, request(19, 0, configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502))));
    ASSERT_TRUE(writeAll(offerer, request(19, 0, configRecord(0x1234, 2, 1, 0, "10.209.0.1", 30503, 30504))));
    ASSERT_TRUE(writeAll(offerer, request(19, 0, configRecord(0x1235, 1, 1, 0, "127.0.0.1", 30511, 30512))));
    // Sent last on the offerer's connection, so its answer shows that all three offers are in
    // place before the first find comes from the network.
    expectAnswered(offerer, 2, configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502));

    // An entry for any instance and any version of the service, without options. Type and TTL are
    // left open to make the variants that must stay unanswered.
    auto find = [](uint16_t service, uint8_t type, uint32_t ttl)
    { return serviceEntry(type, 0, 0, service, 0xFFFF, 0xFF, ttl, 0xFFFFFFFF); };
    // A local-only offer, a find of TTL 0 and a request entry get no answer;
    // the find of both offers of 0x1234 one unicast datagram, which bounds
    // the wait for the others.
    sendTo(b, "10.209.0.1", sdDatagram(1, 0xC0, find(0x1235, 0x00, 3), {}));
    sendTo(b, "10.209.0.1", sdDatagram(2, 0xC0, find(0x1234, 0x00, 0), {}));
    sendTo(b, "10.209.0.1", sdDatagram(3, 0xC0, find(0x1234, 0x02, 3), {}));
    EXPECT_TRUE(waitLog("Unknown entry type: "));
    sendTo(b, "10.209.0.1", sdDatagram(4, 0xC0, find(0x1234, 0x00, 3), {}));
    // The second entry points to option index 2: options 0 and 1 are the TCP and UDP endpoints of
    // instance 1, and 2 and 3 those of instance 2.
    const Bytes both = cat({offerEntry(0x1234, 1, 3), offerEntry(0x1234, 2, 3, 2)});
    const Bytes options = cat({endpoints("10.209.0.1", 30501, 30502), endpoints("10.209.0.1", 30503, 30504)});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(10000));
    Datagram d;
    bool answered = false;
    // The daemon's own multicast offers reach this socket too, so datagrams are read until one
    // starts with both entries.
    while (!answered && std::chrono::steady_clock::now() < deadline)
    {
        if (!receive(b, d) || d.bytes.size() < 40)
            continue;
        // Looks at the first two entries, at bytes 24 and 40, as far as they are in the datagram.
        // Service 0x1235 there in an entry of type 1 would be the local-only offer.
        for (size_t at = 24; at + 16 <= d.bytes.size() && at < 24 + 32; at += 16)
            EXPECT_FALSE(d.bytes[at] == 0x01 && d.bytes[at + 4] == 0x12 && d.bytes[at + 5] == 0x35)
                << "local-only offer sent";
        answered = d.bytes.size() >= 56 && std::equal(both.begin(), both.end(), d.bytes.begin() + 24);
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(d.bytes, sdDatagram(sessionOf(d.bytes), 0xC0, both, options));
    EXPECT_EQ(d.from.sin_addr.s_addr, NetLab::ip(1));
    EXPECT_EQ(countLog("CSDServer::replyRemoteFindService: service count: 2"), 1u);
    // Two in all, one for each instance of 0x1234. The earlier finds added none, so they were
    // turned away without a match and not just left without a reply.
    EXPECT_EQ(countLog("CSDServer::handleRemoteFindService: found "), 2u);
}

TEST_F(FinderdLab, RemoteOffersBeyondTheCapAreRefusedAndTheDaemonServesOn)
{
    const std::string conf = writeConf("");
    const int b = sdSocket();
    auto daemon = startDaemon({"-c", conf});
    const int fd = connectLocal();
    ASSERT_GE(fd, 0);
    const Bytes cfg = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    ASSERT_TRUE(writeAll(fd, request(19, 0, cfg)));
    // 5000 offers of distinct instances, 50 to a datagram sharing one option.
    // Each datagram ends with an offer without endpoints, whose warning shows
    // it was handled before the next is sent: none is lost to a full buffer.
    const Bytes option = endpointOption("10.209.0.2", 40001, 0x11);
    uint16_t session = 1;
    for (int first = 0; first < 5000; first += 50)
    {
        Bytes entries;
        // Instances run from 1 to 5000. The TTL 0xFFFFFF is infinite, so none expires and makes
        // room during the test, and all entries use option 0.
        for (int i = first; i < first + 50; ++i)
            entries = cat({entries, offerEntry(0x6000, static_cast<uint16_t>(i + 1), 0xFFFFFF, 0, 1)});
        // The extra entry is not stored, so it takes no place under the cap and leaves the count
        // of refusals untouched.
        entries = cat({entries, offerEntry(0x6001, 1, 3, 0, 0)});
        sendTo(b, "10.209.0.1", sdDatagram(session, 0xC0, entries, option));
        // The session doubles as the number of warnings to wait for: datagram 1 brings the first,
        // datagram 100 the hundredth.
        ASSERT_TRUE(waitLog("Invalid offer service goodEntry: ", session++));
    }
    EXPECT_TRUE(waitLog("remote offers known, refused: ", 5000 - 4096));
    // waitLog is satisfied with at least this many lines; this one makes it exact. 5000 less 4096
    // is 904, so neither the local offer nor the skipped entries count against the cap.
    EXPECT_EQ(countLog("remote offers known, refused: "), 5000u - 4096u);
    expectAnswered(fd, 2, cfg);
    // Instances were offered in rising order, so 4096 is the last one taken before the cap was
    // reached.
    ASSERT_TRUE(writeAll(fd, request(20, 3, findPayload(0x6000, 4096, 1, 0))));
    // The option sent is a UDP one (0x11), so the record has an empty TCP endpoint in front of the
    // UDP one and an empty multicast endpoint at the end.
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), notice(22, 3,
                                                                 configList({cat({le16(0x6000),
                                                                                  le16(4096),
                                                                                  {1, 0, 0, 0},
                                                                                  le32(0),
                                                                                  endpoint("0.0.0.0", 0),
                                                                                  endpoint("10.209.0.2", 40001),
                                                                                  Bytes(8, 0)})})));
}

TEST_F(FinderdLab, FixedServicesFollowTheirHostsReachability)
{
    // Two services on 10.209.0.9, which no host holds; one without addresses.
    const std::string conf = writeConf("F 4662 1 1 0 10.209.0.9 30521 10.209.0.9 30522 0.0.0.0 0\n"
                                       "F 4663 1 1 0 10.209.0.9 30531 0.0.0.0 0 0.0.0.0 0\n"
                                       "F 4664 1 1 0 0.0.0.0 0 0.0.0.0 0 0.0.0.0 0\n");
    const std::string answers = world.dir() + "/answers", queries = world.dir() + "/queries";
    std::ofstream(answers) << "10.209.0.9=4\n"; // down, without an echo
    const char* libDir = std::getenv("ZY_LIB_DIR");
    // The linkstate directory is put on the library path for this run, and the two variables name
    // the file with the answers for each address and the file in which the queries are logged.
    // Rewriting the answers changes what the running daemon finds.
    auto daemon = startDaemon({"-c", conf, "-v", "3"},
                              {"LD_LIBRARY_PATH=" + std::string(libDir ? libDir : ".") + "/linkstate",
                               "LINKSTATE_TEST_ANSWERS_FILE=" + answers, "LINKSTATE_TEST_LOG=" + queries});
    const int fd = connectLocal();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitLog("Host is DOWN for service  serviceid: 4662 "));
    // Down: known, not answered; no addresses: always up.
    ASSERT_TRUE(writeAll(fd, request(20, 5, findPayload(0x1236, 1, 1, 0))));
    ASSERT_TRUE(writeAll(fd, request(20, 6, findPayload(0x1238, 1, 1, 0))));
    // 0x1238 is 4664, the service without addresses. Its answer is the first to come although
    // 0x1236 was asked for before it, so session 5 has been left waiting.
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)),
              notice(22, 6, configList({configRecord(0x1238, 1, 1, 0, "0.0.0.0", 0, 0)})));

    // Up now: the state changes and nobody is told; a new find is answered.
    std::ofstream(answers) << "10.209.0.9=2\n";
    // The new answer takes effect at the next query. As the distances between queries grow, this
    // can take longer than the first ones would suggest.
    ASSERT_TRUE(waitLog("Host is UP for service  serviceid: 4662 "));
    ASSERT_TRUE(writeAll(fd, request(20, 7, findPayload(0x1236, 1, 1, 0))));
    // Session 5 still waits for the same service. A message to it on the change to up would be
    // read here in place of session 7's answer.
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)),
              notice(22, 7, configList({configRecord(0x1236, 1, 1, 0, "10.209.0.9", 30521, 30522)})));

    // One query of 10.209.0.9 a run (the adapter asks of its own addresses
    // too), none of 0, at growing distances.
    std::vector<long long> at;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(30000));
    // Eight queries span seven gaps, at least 100 + 200 + ... + 6400 = 12700 ms, which the limit
    // must cover. Each round reads the whole file anew, so the list is cleared first and no query
    // is counted twice.
    while (at.size() < 8 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        at.clear();
        std::ifstream in(queries);
        std::string ip;
        long long ms;
        while (in >> ip >> ms)
        {
            EXPECT_NE(ip, "0.0.0.0");
            if (ip == "10.209.0.9")
                at.push_back(ms);
        }
    }
    ASSERT_GE(at.size(), 8u);
    // Milliseconds between one query and the next, doubling each time. Two queries of the address
    // in one run would lie close together and miss these lower bounds, although two services and
    // several endpoints share it.
    const long long gaps[] = {100, 200, 400, 800, 1600, 3200, 6400};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_GE(at[i + 1] - at[i], gaps[i] - 1) << i;
    // The queries were read before the runs are counted, so a run in between can only raise the
    // right side.
    EXPECT_LE(at.size(), countLog("CSDServer::insertFixedConfigs"));
}

} // namespace finderd_daemon_test
