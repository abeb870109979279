// someip_conformd as a process: its command line, its verbosity, its end on
// SIGTERM, and without discovery the answers someip-etsprobe gets over
// loopback.
#include "ConformdPrograms.hpp"
#include "ConformdTestKit.hpp"

#include <plat/test/World.hpp>
#include <someip/test/PortReservation.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using conformd_test::startLines;
using conformd_test::stopped;
using plat::test::World;

// The name goes through World::binary for spawning. Each server that is expected to stay up is
// read with startLines up to its Config loaded line and then ended with stopped, where 0 means
// that it handled SIGTERM and exited by itself. Death by the signal gives -1 and a failed
// expectation.
const std::string kConformd = conformd_test::kConformdProgram;

// Each case starts a fresh process and compares its complete start output, so an extra, absent or
// reordered line fails as well as a wrong one.
TEST(ConformdProgram, CommandLine)
{
    World world;
    struct Case
    {
        std::vector<std::string> args;
        // The last entry has to be the Config loaded line, because startLines stops there; without
        // it the read goes on until the time-out or the end of the output.
        std::vector<std::string> lines;
    };
    // Without -s the line ends in 1, with it in 0. The instance line appears only when -i has a
    // value: abc reads as 0, and 65537 is printed whole, not cut to 16 bits. No -v value adds a
    // line. The last case shows that unknown options and an -i without its value neither stop the
    // start nor print an instance.
    const Case cases[] = {
        {{}, {"Config loaded 1"}},
        {{"-s"}, {"Config loaded 0"}},
        {{"-s", "-i", "7"}, {"instanceId = 7", "Config loaded 0"}},
        {{"-s", "-i", "abc"}, {"instanceId = 0", "Config loaded 0"}},
        {{"-s", "-i", "65537"}, {"instanceId = 65537", "Config loaded 0"}},
        {{"-s", "-v", "9"}, {"Config loaded 0"}},
        {{"-s", "-v", "4"}, {"Config loaded 0"}},
        {{"-s", "-v", "0"}, {"Config loaded 0"}},
        {{"-;", "-x", "-s", "-i"}, {"Config loaded 0"}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> argv = {World::binary(kConformd)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto p = world.spawn("local", argv);
        std::string what;
        // The joined arguments name the failing case in the messages; the first case has none, so
        // its text is empty.
        for (const auto& a : c.args)
            what += a + " ";
        EXPECT_EQ(startLines(*p), c.lines) << what;
        EXPECT_EQ(stopped(*p), 0) << what;
    }
}

TEST(ConformdProgram, HelpLogFileAndConfiguration)
{
    World world;
    auto help = world.spawn("local", {World::binary(kConformd), "--help"});
    std::vector<std::string> usage;
    std::string line;
    // The help run ends by itself, so this reads to the end of the output instead of stopping at a
    // start line.
    while (help->readLine(line, plat::test::scaledTimeout(10000)))
        usage.push_back(line);
    // The comparison is exact, including the blank first and last lines and the trailing spaces.
    // The inner parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(usage, (std::vector<std::string>{"", "someip_conformd enhanced testability server ", "", "Usage:",
                                               "someip_conformd [ -i <instanceID> ] [-c <configurationfile>] ", ""}));
    // wait gives the raw wait status, so WIFEXITED has to hold before WEXITSTATUS means anything.
    int status = help->wait(plat::test::scaledTimeout(10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A log file in a missing directory, and a configuration that cannot be read.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-f", world.dir() + "/missing/log"},
                                                 std::vector<std::string>{"-c", world.dir() + "/missing.conf"}})
    {
        std::vector<std::string> argv = {World::binary(kConformd)};
        argv.insert(argv.end(), args.begin(), args.end());
        auto p = world.spawn("local", argv);
        // No signal is sent here: the process must give up by itself with status 1. One that kept
        // running would fail this check after the time-out.
        status = p->wait(plat::test::scaledTimeout(10000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args[0] << " " << status;
    }

    // An existing log file is appended to; a new one is made 0644.
    const std::string old = world.dir() + "/old.log";
    // The temporary stream is closed at the end of this statement, so the line is in the file
    // before a process opens it.
    std::ofstream(old) << "earlier\n";
    const std::string fresh = world.dir() + "/fresh.log";
    // Children inherit the umask. With 0 the file gets exactly the mode the program asks for;
    // under a mask of 022 a request for 0666 would also end up as 0644 and the check below could
    // not tell the two apart.
    const mode_t mask = umask(0);
    // This process names two log files and the next one shares the second of them, so repeated -f
    // options and a file used by two processes at once must both leave the start undisturbed.
    auto p = world.spawn("local", {World::binary(kConformd), "-s", "-f", old, "-f", fresh});
    auto q = world.spawn("local", {World::binary(kConformd), "-s", "-f", fresh});
    // The mask belongs to the whole test process, so it is put back as soon as both children have
    // been spawned.
    umask(mask);
    EXPECT_EQ(startLines(*p), std::vector<std::string>{"Config loaded 0"});
    EXPECT_EQ(startLines(*q), std::vector<std::string>{"Config loaded 0"});
    EXPECT_EQ(stopped(*p), 0);
    EXPECT_EQ(stopped(*q), 0);
    std::ifstream in(old);
    std::string first;
    std::getline(in, first);
    // Opening the file with truncation would have lost this line.
    EXPECT_EQ(first, "earlier");
    struct stat st
    {
    };
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // st_mode also carries the file type; the mask leaves just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The verbosity as the system log shows it: an error (a short echoUINT16),
// a debug line (echoUINT8) and a warning (the stop signal) of the service,
// each written only from its level up; 0 and below write nothing at all.
TEST(ConformdProgram, VerbosityInTheSystemLog)
{
    using namespace conformd_test;
    World world;
    world.enableSlog("local");
    SomeIP::test::PortReservation tcp, udp;
    const std::string path = world.dir() + "/conformd.conf";
    std::ofstream(path) << "257 1 127.0.0.1 " << tcp.port() << " 127.0.0.1 " << udp.port() << " 0.0.0.0 0\n";
    struct Case
    {
        std::vector<std::string> args;
        // The lowest level at which a message still appears is compared with this number, so it is
        // the effective level and not always the argument.
        int level;
    };
    // No -v acts as 2, a negative value as 0, and 9 ends up as 3 although 4 is accepted as it
    // stands.
    const Case cases[] = {
        {{}, 2}, {{"-v", "0"}, 0}, {{"-v", "-3"}, 0}, {{"-v", "1"}, 1}, {{"-v", "9"}, 3}, {{"-v", "4"}, 4},
    };
    const Sock tester = Sock::udp();
    // The number grows with each request across all cases, so the answer to one request never
    // compares equal to the one expected for another.
    uint16_t session = 0;
    // The answer to request, sent again until one comes: the service adds
    // its server in its loop's thread after the start lines.
    auto answer = [&](const Bytes& request)
    {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
        while (std::chrono::steady_clock::now() < until)
        {
            // The result is ignored on purpose: a datagram sent before the server has bound its
            // port is lost, and the next round sends it again.
            tester.sendTo(request, udp.netPort());
            pollfd p{tester.fd, POLLIN, 0};
            // The 100 ms are both the wait for an answer and the interval between repeats.
            if (poll(&p, 1, 100) == 1)
                return tester.take();
        }
        // An empty result after the time-out cannot equal an expected message, which has at least
        // its header, so the caller's comparison reports the failure.
        return Bytes();
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> argv = {World::binary(kConformd), "-s", "-c", path};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto p = world.spawn("local", argv);
        const std::string what = c.args.empty() ? "no -v" : c.args[1];
        EXPECT_EQ(startLines(*p), std::vector<std::string>{"Config loaded 0"}) << what;
        ++session;
        // This echo causes the debug line looked for below, and its arrival shows that the server
        // has been added.
        EXPECT_EQ(answer(msg(8, REQUEST, 5, session, {42})), msg(8, RESPONSE, 5, session, {42})) << what;
        ++session;
        // One byte is too short for a 16-bit value: the server answers with return code 9 and no
        // payload, and this causes the error line.
        EXPECT_EQ(answer(msg(12, REQUEST, 5, session, {1})), msg(12, RESPONSE, 5, session, {}, 9)) << what;
        // The process is stopped before the log is read, since the stop itself causes the warning
        // line.
        EXPECT_EQ(stopped(*p), 0) << what;
        std::vector<std::string> lines;
        // The log belongs to the world and also holds the lines of earlier cases, hence the filter
        // by process id.
        for (const auto& r : world.slog("local"))
            if (r.pid == p->pid())
                lines.push_back(r.text);
        auto has = [&](const std::string& text)
        {
            for (const auto& l : lines)
                if (l.find(text) != std::string::npos)
                    return true;
            return false;
        };
        // Comparing the two truth values checks absence as well as presence: at level 1 the error
        // must be there, and the warning and the debug line must not.
        EXPECT_EQ(has("handleEchoUINT16Request: ERROR Deserialization Failed"), c.level >= 1) << what;
        EXPECT_EQ(has("signal 15, stopping"), c.level >= 2) << what;
        EXPECT_EQ(has("CSomeIPEnhancedTestabilityServiceServerImpl::echoUINT8"), c.level >= 3) << what;
        if (c.level == 0)
        {
            // Comparing with an empty list makes a failure print the lines that were written.
            EXPECT_EQ(lines, std::vector<std::string>{}) << what;
        }
    }
}

// Without discovery, on loopback: every request/response method once, with
// the answer the probe prints.
TEST(ConformdProgram, ProbeAnswersWithoutDiscovery)
{
    World world;
    SomeIP::test::PortReservation tcp1, udp1, tcp2, udp2;
    std::ostringstream conf;
    // Both services and the probe read this one file. Each service has its own pair of ports, and
    // -i picks the instance; the first service runs without -i and is the one the probe reaches as
    // instance 1.
    conf << "257 1 127.0.0.1 " << tcp1.port() << " 127.0.0.1 " << udp1.port() << " 0.0.0.0 0\n"
         << "257 43981 127.0.0.1 " << tcp2.port() << " 127.0.0.1 " << udp2.port() << " 0.0.0.0 0\n"
         << "C 257 43981 1 127.0.0.1 0 127.0.0.1 0\n"
         << "C 257 1 2 127.0.0.1 0 127.0.0.1 0\n";
    const std::string path = world.dir() + "/conformd.conf";
    std::ofstream(path) << conf.str();
    auto one = world.spawn("local", {World::binary(kConformd), "-s", "-c", path});
    auto peer = world.spawn("local", {World::binary(kConformd), "-s", "-c", path, "-i", "43981"});
    EXPECT_EQ(startLines(*one), std::vector<std::string>{"Config loaded 0"});
    EXPECT_EQ(startLines(*peer), (std::vector<std::string>{"instanceId = 43981", "Config loaded 0"}));

    auto probe = world.spawn("local", {World::binary("someip-etsprobe"), "-s", "-c", path, "-i", "1"});
    ASSERT_TRUE(probe->expect("ready"));
    // The services add their servers in their loops' threads: the probe
    // connects, then asks until the first answer comes.
    ASSERT_TRUE(probe->writeLine("connect"));
    ASSERT_TRUE(probe->expect("connected"));
    std::string line;
    bool answered = false;
    // With 50 rounds of 200 ms the services get about 10 seconds, before scaling, to add their
    // servers.
    for (int i = 0; i < 50 && !answered; ++i)
    {
        probe->writeLine("call echoUINT8 1");
        answered = probe->expect("answer echoUINT8", &line, plat::test::scaledTimeout(200));
    }
    ASSERT_TRUE(answered);

    // Each command, and the answer line up to what it may add (the array
    // of 255 bytes, the transport, the round-trip time), without its
    // session. Requests of "call" go over UDP, those of "tcp" over TCP.
    struct Case
    {
        const char* command;
        // Compared as a prefix. The closing space ends the last value, so an answer of 2000 would
        // not pass for 200.
        const char* answer;
    };
    // The order matters for the fields: each get expects what the set before it stored, such as 8
    // and later 11 for the reliable one. checkByteOrder returns a sum: 0x12 + 0x3400 is 18 + 13312
    // = 13330, and 255 + 65535 = 65790 no longer fits 16 bits. echoCommonDatatypes gives its
    // values back in reverse order, and two elements are too few for echoUINT8ArrayMinSize.
    const Case cases[] = {
        {"call echoBOOL 1", "answer echoBOOL 1 "},
        {"call echoUINT8 200", "answer echoUINT8 200 "},
        {"call echoUINT8RELIABLE 9", "answer echoUINT8RELIABLE 9 "},
        {"tcp echoUINT8RELIABLE 10", "answer echoUINT8RELIABLE 10 "},
        {"call echoUINT8E2E 1 2 3 4", "answer echoUINT8E2E 1 2 3 4 "},
        {"call echoUINT16 65535", "answer echoUINT16 65535 "},
        {"call echoUINT32 4000000000", "answer echoUINT32 4000000000 "},
        {"call echoUINT64 18446744073709551615", "answer echoUINT64 18446744073709551615 "},
        {"call echoINT8 -128", "answer echoINT8 -128 "},
        {"call echoINT16 -300", "answer echoINT16 -300 "},
        {"call echoINT32 -70000", "answer echoINT32 -70000 "},
        {"call echoINT64 -5", "answer echoINT64 -5 "},
        {"call echoFLOAT32 1.5", "answer echoFLOAT32 1.5 "},
        {"call echoFLOAT64 -2.25", "answer echoFLOAT64 -2.25 "},
        {"call echoUTF8FIXED abc", "answer echoUTF8FIXED abc "},
        {"call echoUTF16FIXED abc", "answer echoUTF16FIXED abc "},
        {"call echoUTF8DYNAMIC hello", "answer echoUTF8DYNAMIC hello "},
        {"call echoUTF16DYNAMIC hello", "answer echoUTF16DYNAMIC hello "},
        {"call echoENUM 253", "answer echoENUM 253 "},
        {"call echoSTRUCT hi 10,11", "answer echoSTRUCT hi 10,11 "},
        {"call echoUNION 7", "answer echoUNION alternative=2 "},
        {"call echoTYPEDEF 17", "answer echoTYPEDEF 17 "},
        {"call echoUINT8Array 1,2,3", "answer echoUINT8Array 1,2,3 "},
        {"call echoStaticUINT8Array 5", "answer echoStaticUINT8Array 5,0,0,"},
        {"call echoUINT8Array2Dim 1,2 3", "answer echoUINT8Array2Dim 1,2/3 "},
        {"call echoUINT8ArrayMinSize 1,2,3", "answer echoUINT8ArrayMinSize 1,2,3 "},
        {"call echoUINT8ArrayMinSize 1,2", "error EchoUINT8ArrayMinSize code=9"},
        {"call checkByteOrder 0x12 0x3400", "answer checkByteOrder 13330 "},
        {"call checkByteOrder 255 65535", "answer checkByteOrder 65790 "},
        {"call aRPGetEntry 0", "answer aRPGetEntry entries=0 "},
        {"call echoCommonDatatypes 1 2 3 4 5 6 7 1.5 2.5", "answer echoCommonDatatypes 2.5 1.5 7 6 5 4 3 2 1 "},
        {"call echoExtendedDatatypes a b", "answer echoExtendedDatatypes elements=1 "},
        {"call echoExtendedDatatypes8BitLengthAndTypeField a",
         "answer echoExtendedDatatypes8BitLengthAndTypeField elements=1 "},
        {"call echoExtendedDatatypes16BitLengthAndTypeField a",
         "answer echoExtendedDatatypes16BitLengthAndTypeField elements=1 "},
        // Instance 1's client is not connected: answered at once.
        {"call clientServiceCallEchoUINT8Array 4,5", "answer clientServiceCallEchoUINT8Array 4,5 "},
        {"call clientServiceGetLastValueOfEventTCP", "answer clientServiceGetLastValueOfEventTCP 0 "},
        {"tcp clientServiceGetLastValueOfEventTCP", "answer clientServiceGetLastValueOfEventTCP 0 "},
        {"call clientServiceGetLastValueOfEventUDPUnicast", "answer clientServiceGetLastValueOfEventUDPUnicast 0 "},
        {"call clientServiceGetLastValueOfEventUDPMulticast", "answer clientServiceGetLastValueOfEventUDPMulticast 0 "},
        {"call getInterfaceVersion", "answer getInterfaceVersion 1.0.0 "},
        {"call setTestFieldUINT8 7", "answer setTestFieldUINT8 7 "},
        {"call getTestFieldUINT8", "answer getTestFieldUINT8 7 "},
        {"call setTestFieldUINT8Array 1,2", "answer setTestFieldUINT8Array 1,2 "},
        {"call getTestFieldUINT8Array", "answer getTestFieldUINT8Array 1,2 "},
        {"call setTestFieldUINT8Reliable 8", "answer setTestFieldUINT8Reliable 8 "},
        {"call getTestFieldUINT8Reliable", "answer getTestFieldUINT8Reliable 8 "},
        {"tcp setTestFieldUINT8Reliable 11", "answer setTestFieldUINT8Reliable 11 "},
        {"tcp getTestFieldUINT8Reliable", "answer getTestFieldUINT8Reliable 11 "},
        {"call setTestFieldUINT8E2E 9", "answer setTestFieldUINT8E2E 9 "},
        {"call getTestFieldUINT8E2E", "answer getTestFieldUINT8E2E 9 "},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(probe->writeLine(c.command));
        std::string got;
        // Lines that are no answer (events, a slower earlier answer) are skipped.
        bool seen = false;
        // The time-out applies to each line, not to the whole wait. A line starting with "not
        // sent" also ends the loop, so that a refused command fails at the comparison with its own
        // text instead of after a time-out.
        while (!seen && probe->readLine(got, plat::test::scaledTimeout(5000)))
            seen = got.rfind("answer ", 0) == 0 || got.rfind("error ", 0) == 0 || got.rfind("not sent", 0) == 0;
        ASSERT_TRUE(seen) << c.command;
        std::string shown = got;
        const size_t s = shown.find(" session=");
        // Cuts from the space before session= up to the next space, which stays: "answer echoUINT8
        // session=3 200 over=udp" becomes "answer echoUINT8 200 over=udp". The search starts at s
        // + 1 because s is itself a space. If no space follows, the rest of the line goes.
        if (s != std::string::npos)
            shown.erase(s, shown.find(' ', s + 1) - s);
        EXPECT_EQ(shown.rfind(c.answer, 0), 0u) << c.command << " gave: " << got;
        // An expected error line has passed the prefix check by now and is not held to the
        // transport and round-trip checks.
        if (got.rfind("answer ", 0) != 0)
            continue;
        // Came back on the request's transport, matched to its own send.
        const bool overTcp = std::string(c.command).rfind("tcp ", 0) == 0;
        EXPECT_NE(got.find(overTcp ? " over=tcp rtt_us=" : " over=udp rtt_us="), std::string::npos)
            << c.command << " gave: " << got;
        EXPECT_EQ(got.find("rtt_us=-1"), std::string::npos) << c.command << " gave: " << got;
    }
    // The probe leaves first, while both services still run; they are then stopped and must exit
    // with 0 after all these calls.
    probe->writeLine("quit");
    EXPECT_EQ(probe->wait(plat::test::scaledTimeout(10000)), 0);
    EXPECT_EQ(stopped(*one), 0);
    EXPECT_EQ(stopped(*peer), 0);
}

} // namespace
