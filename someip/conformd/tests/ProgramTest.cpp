// someip_conformd as a process: its command line, its end on SIGTERM, and
// without discovery the answers someip-etsprobe gets over loopback.
#include <plat/test/World.hpp>
#include <someip/test/NetLab.hpp>
#include <someip/test/PortReservation.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using plat::test::Process;
using plat::test::World;

const std::string kConformd = "someip_conformd";

// The status of a process ended by SIGTERM after it printed its lines.
int stopped(Process& p)
{
    EXPECT_TRUE(p.kill(SIGTERM));
    const int status = p.wait(plat::test::scaledTimeout(10000));
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines a program prints before "Config loaded", and that one.
std::vector<std::string> startLines(Process& p)
{
    std::vector<std::string> lines;
    std::string line;
    while (p.readLine(line, plat::test::scaledTimeout(10000)))
    {
        lines.push_back(line);
        if (line.rfind("Config loaded", 0) == 0)
            break;
    }
    return lines;
}

TEST(ConformdProgram, CommandLine)
{
    World world;
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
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
    while (help->readLine(line, plat::test::scaledTimeout(10000)))
        usage.push_back(line);
    EXPECT_EQ(usage, (std::vector<std::string>{"", "someip_conformd enhanced testability server ", "", "Usage:",
                                               "someip_conformd [ -i <instanceID> ] [-c <configurationfile>] ", ""}));
    int status = help->wait(plat::test::scaledTimeout(10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A log file in a missing directory, and a configuration that cannot be read.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-f", world.dir() + "/missing/log"},
                                                 std::vector<std::string>{"-c", world.dir() + "/missing.conf"}})
    {
        std::vector<std::string> argv = {World::binary(kConformd)};
        argv.insert(argv.end(), args.begin(), args.end());
        auto p = world.spawn("local", argv);
        status = p->wait(plat::test::scaledTimeout(10000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args[0] << " " << status;
    }

    // An existing log file is appended to; a new one is made 0644.
    const std::string old = world.dir() + "/old.log";
    std::ofstream(old) << "earlier\n";
    const std::string fresh = world.dir() + "/fresh.log";
    const mode_t mask = umask(0);
    auto p = world.spawn("local", {World::binary(kConformd), "-s", "-f", old, "-f", fresh});
    auto q = world.spawn("local", {World::binary(kConformd), "-s", "-f", fresh});
    umask(mask);
    EXPECT_EQ(startLines(*p), std::vector<std::string>{"Config loaded 0"});
    EXPECT_EQ(startLines(*q), std::vector<std::string>{"Config loaded 0"});
    EXPECT_EQ(stopped(*p), 0);
    EXPECT_EQ(stopped(*q), 0);
    std::ifstream in(old);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "earlier");
    struct stat st
    {
    };
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Without discovery, on loopback: every request/response method once, with
// the answer the probe prints.
TEST(ConformdProgram, ProbeAnswersWithoutDiscovery)
{
    World world;
    SomeIP::test::PortReservation tcp1, udp1, tcp2, udp2;
    std::ostringstream conf;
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
    for (int i = 0; i < 50 && !answered; ++i)
    {
        probe->writeLine("call echoUINT8 1");
        answered = probe->expect("answer echoUINT8", &line, plat::test::scaledTimeout(200));
    }
    ASSERT_TRUE(answered);

    struct Case
    {
        const char* call;
        const char* answer; // the line up to its round-trip time
    };
    const Case cases[] = {
        {"echoBOOL 1", "answer echoBOOL 1"},
        {"echoUINT8 200", "answer echoUINT8 200"},
        {"echoUINT8RELIABLE 9", "answer echoUINT8RELIABLE 9"},
        {"echoUINT8E2E 1 2 3 4", "answer echoUINT8E2E 1 2 3 4"},
        {"echoUINT16 65535", "answer echoUINT16 65535"},
        {"echoUINT32 4000000000", "answer echoUINT32 4000000000"},
        {"echoUINT64 18446744073709551615", "answer echoUINT64 18446744073709551615"},
        {"echoINT8 -128", "answer echoINT8 -128"},
        {"echoINT16 -300", "answer echoINT16 -300"},
        {"echoINT32 -70000", "answer echoINT32 -70000"},
        {"echoINT64 -5", "answer echoINT64 -5"},
        {"echoFLOAT32 1.5", "answer echoFLOAT32 1.5"},
        {"echoFLOAT64 -2.25", "answer echoFLOAT64 -2.25"},
        {"echoUTF8FIXED abc", "answer echoUTF8FIXED abc"},
        {"echoUTF16FIXED abc", "answer echoUTF16FIXED abc"},
        {"echoUTF8DYNAMIC hello", "answer echoUTF8DYNAMIC hello"},
        {"echoUTF16DYNAMIC hello", "answer echoUTF16DYNAMIC hello"},
        {"echoENUM 253", "answer echoENUM 253"},
        {"echoSTRUCT hi 10,11", "answer echoSTRUCT hi 10,11"},
        {"echoUNION 7", "answer echoUNION alternative=2"},
        {"echoTYPEDEF 17", "answer echoTYPEDEF 17"},
        {"echoUINT8Array 1,2,3", "answer echoUINT8Array 1,2,3"},
        {"echoStaticUINT8Array -", "answer echoStaticUINT8Array"},
        {"echoUINT8Array2Dim 1,2 3", "answer echoUINT8Array2Dim 1,2/3"},
        {"echoUINT8ArrayMinSize 1,2,3", "answer echoUINT8ArrayMinSize 1,2,3"},
        {"echoUINT8ArrayMinSize 1,2", "error EchoUINT8ArrayMinSize"},
        {"checkByteOrder 0x12 0x3400", "answer checkByteOrder 13330"},
        {"checkByteOrder 255 65535", "answer checkByteOrder 65790"},
        {"aRPGetEntry 0", "answer aRPGetEntry entries=0"},
        {"echoCommonDatatypes 1 2 3 4 5 6 7 1.5 2.5", "answer echoCommonDatatypes 2.5 1.5 7 6 5 4 3 2 1"},
        {"echoExtendedDatatypes a b", "answer echoExtendedDatatypes elements=1"},
        {"echoExtendedDatatypes8BitLengthAndTypeField a",
         "answer echoExtendedDatatypes8BitLengthAndTypeField elements=1"},
        {"echoExtendedDatatypes16BitLengthAndTypeField a",
         "answer echoExtendedDatatypes16BitLengthAndTypeField elements=1"},
        {"clientServiceCallEchoUINT8Array 4,5", "answer clientServiceCallEchoUINT8Array"},
        {"clientServiceGetLastValueOfEventTCP", "answer clientServiceGetLastValueOfEventTCP"},
        {"clientServiceGetLastValueOfEventUDPUnicast", "answer clientServiceGetLastValueOfEventUDPUnicast"},
        {"clientServiceGetLastValueOfEventUDPMulticast", "answer clientServiceGetLastValueOfEventUDPMulticast"},
        {"getInterfaceVersion", "answer getInterfaceVersion session=0 1.0.0"},
        {"setTestFieldUINT8 7", "answer setTestFieldUINT8 session=0 7"},
        {"getTestFieldUINT8", "answer getTestFieldUINT8 session=0 7"},
        {"setTestFieldUINT8Array 1,2", "answer setTestFieldUINT8Array session=0 1,2"},
        {"getTestFieldUINT8Array", "answer getTestFieldUINT8Array session=0 1,2"},
        {"setTestFieldUINT8Reliable 8", "answer setTestFieldUINT8Reliable session=0 8"},
        {"getTestFieldUINT8Reliable", "answer getTestFieldUINT8Reliable session=0 8"},
        {"setTestFieldUINT8E2E 9", "answer setTestFieldUINT8E2E session=0 9"},
        {"getTestFieldUINT8E2E", "answer getTestFieldUINT8E2E session=0 9"},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(probe->writeLine(std::string("call ") + c.call));
        std::string got;
        // Lines that are no answer (events, a slower earlier answer) are skipped.
        bool seen = false;
        while (!seen && probe->readLine(got, plat::test::scaledTimeout(5000)))
            seen = got.rfind("answer ", 0) == 0 || got.rfind("error ", 0) == 0 || got.rfind("not sent", 0) == 0;
        ASSERT_TRUE(seen) << c.call;
        // Drop the session number of a request/response method: only the
        // fields' answers print 0 there.
        std::string shown = got;
        const size_t s = shown.find(" session=");
        if (s != std::string::npos && shown.compare(s, 11, " session=0 ") != 0)
        {
            const size_t end = shown.find(' ', s + 1);
            shown.erase(s, end == std::string::npos ? std::string::npos : end - s);
        }
        EXPECT_EQ(shown.rfind(c.answer, 0), 0u) << c.call << " gave: " << got;
    }
    probe->writeLine("quit");
    EXPECT_EQ(probe->wait(plat::test::scaledTimeout(10000)), 0);
    EXPECT_EQ(stopped(*one), 0);
    EXPECT_EQ(stopped(*peer), 0);
}

// With discovery on one host of a NetLab: the daemon, instances 1 and
// 0xABCD and the probe. The probe finds instance 1 through the daemon; the
// forwarded call is answered at once before activation, and through 0xABCD
// with the probe's own session after it.
TEST(ConformdProgram, ForwardedCallThroughDiscovery)
{
    SomeIP::test::NetLab lab(1);
    if (!lab.error().empty())
        GTEST_SKIP() << lab.error();
    World world;
    const std::string path = world.dir() + "/sd.conf";
    std::ofstream(path) << "65535 65535 127.0.0.1 56790 10.209.0.1 30490 239.255.77.1 30490\n"
                        << "257 1 10.209.0.1 30601 10.209.0.1 30602 0.0.0.0 0\n"
                        << "257 43981 10.209.0.1 30611 10.209.0.1 30612 0.0.0.0 0\n"
                        << "C 257 43981 1 10.209.0.1 0 10.209.0.1 0\n"
                        << "C 257 1 2 10.209.0.1 0 10.209.0.1 0\n";
    auto daemon = world.spawn("local", lab.wrap(1, {World::binary("someip_finderd"), "-c", path}));
    {
        // The daemon takes local connections.
        SomeIP::test::NetLab::Inside in(lab, 1);
        ASSERT_TRUE(in.ok());
        bool up = false;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
        while (!up && std::chrono::steady_clock::now() < until)
        {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(56790);
            up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(up) << "the daemon takes no connection";
    }
    auto one = world.spawn("local", lab.wrap(1, {World::binary(kConformd), "-c", path, "-i", "1"}));
    auto peer = world.spawn("local", lab.wrap(1, {World::binary(kConformd), "-c", path, "-i", "43981"}));
    EXPECT_EQ(startLines(*one), (std::vector<std::string>{"instanceId = 1", "Config loaded 1"}));
    EXPECT_EQ(startLines(*peer), (std::vector<std::string>{"instanceId = 43981", "Config loaded 1"}));
    auto probe = world.spawn("local", lab.wrap(1, {World::binary("someip-etsprobe"), "-c", path, "-i", "1"}));
    ASSERT_TRUE(probe->expect("ready"));
    ASSERT_TRUE(probe->writeLine("connect"));
    ASSERT_TRUE(probe->expect("connected", nullptr, plat::test::scaledTimeout(10000)));
    std::string line;
    // Before activation: answered at once by instance 1.
    ASSERT_TRUE(probe->writeLine("call clientServiceCallEchoUINT8Array 7,8"));
    ASSERT_TRUE(probe->expect("answer clientServiceCallEchoUINT8Array", &line));
    EXPECT_NE(line.find(" 7,8 "), std::string::npos) << line;

    ASSERT_TRUE(probe->writeLine("ff clientServiceActivate 0"));
    ASSERT_TRUE(one->expect("CSomeIPEnhancedTestabilityServiceClientImplTest::connected()", nullptr,
                            plat::test::scaledTimeout(10000)));
    ASSERT_TRUE(probe->writeLine("call clientServiceCallEchoUINT8Array 1,2,3"));
    ASSERT_TRUE(probe->expect("answer clientServiceCallEchoUINT8Array", &line));
    // The probe's third request (the activation took the second): its
    // own session id came back.
    EXPECT_EQ(line.rfind("answer clientServiceCallEchoUINT8Array session=3 1,2,3 ", 0), 0u) << "[" << line << "]";
    ASSERT_TRUE(probe->writeLine("call echoUINT8 5"));
    ASSERT_TRUE(probe->expect("answer echoUINT8", &line));

    // Deactivated: a forwarded call is answered at once again.
    ASSERT_TRUE(probe->writeLine("ff clientServiceDeactivate 0"));
    ASSERT_TRUE(probe->writeLine("call echoUINT8 6"));
    ASSERT_TRUE(probe->expect("answer echoUINT8", &line));
    ASSERT_TRUE(probe->writeLine("call clientServiceCallEchoUINT8Array 9"));
    ASSERT_TRUE(probe->expect("answer clientServiceCallEchoUINT8Array", &line));
    EXPECT_NE(line.find(" 9 "), std::string::npos) << line;

    probe->writeLine("quit");
    EXPECT_EQ(probe->wait(plat::test::scaledTimeout(10000)), 0);
    EXPECT_EQ(stopped(*one), 0);
    EXPECT_EQ(stopped(*peer), 0);
}

} // namespace
