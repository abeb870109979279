// The enhanced-testability service with discovery, in a two-host NetLab:
// host A runs someip_finderd and the instances 1 and 0xABCD, host B its own
// daemon and someip-etsprobe, which finds instance 1 through both daemons.
#include "ConformdPrograms.hpp"

#include <plat/test/World.hpp>
#include <someip/test/NetLab.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using conformd_test::countSlog;
using conformd_test::startLines;
using conformd_test::stopped;
using conformd_test::waitSlog;
using plat::test::Process;
using plat::test::World;
using SomeIP::test::NetLab;

const std::string kImpl = "CSomeIPEnhancedTestabilityServiceServerImpl::";

// Waits until every thread of pid is stopped: a stop signal is taken by one
// thread, which may wait for a CPU while the others still run.
bool allStopped(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
    while (std::chrono::steady_clock::now() < until)
    {
        bool all = true;
        if (DIR* d = opendir(tasks.c_str()))
        {
            while (dirent* e = readdir(d))
            {
                if (e->d_name[0] == '.')
                    continue;
                std::ifstream stat(tasks + "/" + e->d_name + "/stat");
                std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                // "pid (comm) S ...": the state follows the last parenthesis.
                const size_t close = text.rfind(')');
                all = all && close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
            }
            closedir(d);
        }
        else
            all = false;
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class ConformdTwoHosts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lab = std::make_unique<NetLab>(2);
        if (!lab->error().empty())
            GTEST_SKIP() << lab->error();
        world.enableSlog("local");
        confA = world.dir() + "/hostA.conf";
        std::ofstream(confA) << "65535 65535 127.0.0.1 56790 10.209.0.1 30490 239.255.77.1 30490\n"
                             << "257 1 10.209.0.1 30601 10.209.0.1 30602 239.255.77.2 30603\n"
                             << "257 43981 10.209.0.1 30611 10.209.0.1 30612 239.255.77.2 30613\n"
                             << "C 257 43981 1 10.209.0.1 0 10.209.0.1 0\n";
        confB = world.dir() + "/hostB.conf";
        std::ofstream(confB) << "65535 65535 127.0.0.1 56790 10.209.0.2 30490 239.255.77.1 30490\n"
                             << "C 257 1 2 10.209.0.2 0 10.209.0.2 0\n"
                             << "C 257 43981 3 10.209.0.2 0 10.209.0.2 0\n";
        daemonA = world.spawn("local", lab->wrap(1, {World::binary("someip_finderd"), "-c", confA}));
        daemonB = world.spawn("local", lab->wrap(2, {World::binary("someip_finderd"), "-c", confB}));
        ASSERT_TRUE(conformd_test::daemonListens(*lab, 1));
        ASSERT_TRUE(conformd_test::daemonListens(*lab, 2));
        const std::string conformd = World::binary(conformd_test::kConformdProgram);
        one = world.spawn("local", lab->wrap(1, {conformd, "-c", confA, "-i", "1", "-v", "3"}));
        peer = world.spawn("local", lab->wrap(1, {conformd, "-c", confA, "-i", "43981", "-v", "3"}));
        ASSERT_EQ(startLines(*one), (std::vector<std::string>{"instanceId = 1", "Config loaded 1"}));
        ASSERT_EQ(startLines(*peer), (std::vector<std::string>{"instanceId = 43981", "Config loaded 1"}));
        probe = world.spawn("local", lab->wrap(2, {World::binary("someip-etsprobe"), "-c", confB, "-i", "1"}));
        ASSERT_TRUE(probe->expect("ready"));
        // Found through both daemons: B's learnt A's offer.
        ASSERT_TRUE(probe->writeLine("connect"));
        ASSERT_TRUE(probe->expect("connected", nullptr, plat::test::scaledTimeout(10000)));
    }
    void TearDown() override
    {
        if (!probe)
            return;
        probe->writeLine("quit");
        EXPECT_EQ(probe->wait(plat::test::scaledTimeout(10000)), 0);
        for (Process* p : {one.get(), peer.get()})
        {
            if (p->running())
            {
                EXPECT_EQ(stopped(*p), 0);
            }
        }
    }

    // A command of the probe that uses a session id; its id.
    uint16_t send(const std::string& command)
    {
        EXPECT_TRUE(probe->writeLine(command));
        return ++mSessions;
    }
    // The probe's next answer of method: its session and values, up to the
    // transport ("7 over=udp").
    bool answer(const std::string& method, uint16_t& session, std::string& values)
    {
        std::string line;
        if (!probe->expect("answer " + method + " ", &line))
            return false;
        const std::string rest = line.substr(8 + method.size());
        if (rest.rfind("session=", 0) != 0)
            return false;
        const size_t blank = rest.find(' ');
        session = static_cast<uint16_t>(std::stoul(rest.substr(8, blank - 8)));
        values = rest.substr(blank + 1, rest.find(" rtt_us=") - blank - 1);
        return true;
    }
    // Sends command and expects its own answer with values.
    void expectAnswer(const std::string& command, const std::string& method, const std::string& values)
    {
        const uint16_t sent = send(command);
        uint16_t session = 0;
        std::string got;
        ASSERT_TRUE(answer(method, session, got)) << command;
        EXPECT_EQ(session, sent) << command;
        EXPECT_EQ(got, values) << command;
    }
    size_t logged(const Process& p, const std::string& text) const { return countSlog(world, p.pid(), text); }

    std::unique_ptr<NetLab> lab;
    World world;
    std::string confA, confB;
    std::unique_ptr<Process> daemonA, daemonB, one, peer, probe;

private:
    uint16_t mSessions = 0;
};

TEST_F(ConformdTwoHosts, CallsReachInstanceOneOverUdpAndTcp)
{
    expectAnswer("call echoUINT8 5", "echoUINT8", "5 over=udp");
    expectAnswer("call checkByteOrder 0x12 0x3400", "checkByteOrder", "13330 over=udp");
    expectAnswer("tcp echoUINT8RELIABLE 9", "echoUINT8RELIABLE", "9 over=tcp");
    expectAnswer("call setTestFieldUINT8 7", "setTestFieldUINT8", "7 over=udp");
    expectAnswer("call getTestFieldUINT8", "getTestFieldUINT8", "7 over=udp");
    expectAnswer("tcp getTestFieldUINT8Reliable", "getTestFieldUINT8Reliable", "0 over=tcp");
}

// clientServiceCallEchoUINT8Array: answered at once while instance 1's
// client is not connected, through 0xABCD with the probe's own session
// while it is; of two forwards outstanding only the later is answered.
TEST_F(ConformdTwoHosts, ForwardedCallsThroughTheOtherInstance)
{
    const std::string forwarded = kImpl + "clientServiceCallEchoUINT8Array";
    const std::string echoed = kImpl + "echoUINT8Array";
    const std::string answered = kImpl + "doClientResponse";

    expectAnswer("call clientServiceCallEchoUINT8Array 7,8", "clientServiceCallEchoUINT8Array", "7,8 over=udp");
    EXPECT_EQ(logged(*peer, echoed), 0u);

    send("ff clientServiceActivate 0");
    ASSERT_TRUE(one->expect("CSomeIPEnhancedTestabilityServiceClientImplTest::connected()", nullptr,
                            plat::test::scaledTimeout(10000)));
    expectAnswer("call clientServiceCallEchoUINT8Array 1,2,3", "clientServiceCallEchoUINT8Array", "1,2,3 over=udp");
    // Logged after the answer went out.
    EXPECT_TRUE(waitSlog(world, one->pid(), answered));
    EXPECT_EQ(logged(*peer, echoed), 1u);

    // 0xABCD held until both forwards have reached instance 1: the first
    // answer goes to the later request, the second finds none and is
    // dropped.
    ASSERT_TRUE(peer->kill(SIGSTOP));
    ASSERT_TRUE(allStopped(peer->pid()));
    const uint16_t first = send("call clientServiceCallEchoUINT8Array 10");
    const uint16_t later = send("call clientServiceCallEchoUINT8Array 20");
    ASSERT_TRUE(waitSlog(world, one->pid(), forwarded, 4));
    ASSERT_TRUE(peer->kill(SIGCONT));
    uint16_t session = 0;
    std::string values;
    ASSERT_TRUE(answer("clientServiceCallEchoUINT8Array", session, values));
    EXPECT_EQ(session, later);
    EXPECT_EQ(values, "10 over=udp");
    ASSERT_TRUE(waitSlog(world, one->pid(), "doClientResponse: no forwarded request waits for this answer; dropped"));
    // Nothing came for the first: the next answer is that of a later call.
    std::string line;
    send("call echoUINT8 1");
    ASSERT_TRUE(probe->expect("answer ", &line));
    EXPECT_EQ(line.rfind("answer echoUINT8 ", 0), 0u) << line << " (first forward: session " << first << ")";

    // Deactivated: answered at once again, without 0xABCD.
    send("ff clientServiceDeactivate 0");
    ASSERT_TRUE(waitSlog(world, one->pid(), "disconnect(): state is CLIENTSTATE_CONNECTED"));
    const size_t echoes = logged(*peer, echoed), answers = logged(*one, answered);
    expectAnswer("call clientServiceCallEchoUINT8Array 9", "clientServiceCallEchoUINT8Array", "9 over=udp");
    EXPECT_EQ(logged(*peer, echoed), echoes);
    EXPECT_EQ(logged(*one, answered), answers);
}

// SIGTERM ends instance 1 with 0 after it withdrew its offer: a finder on
// each host is told it stopped, and the probe that used it is disconnected.
TEST_F(ConformdTwoHosts, StopSignalWithdrawsTheOffer)
{
    auto userA = world.spawn("local", lab->wrap(1, {World::binary("someip-user"), "-c", confA}));
    auto userB = world.spawn("local", lab->wrap(2, {World::binary("someip-user"), "-c", confB}));
    for (Process* u : {userA.get(), userB.get()})
    {
        ASSERT_TRUE(u->expect("ready"));
        ASSERT_TRUE(u->writeLine("find 257 1 1 0"));
        ASSERT_TRUE(u->expect("resolved 257 1 ", nullptr, plat::test::scaledTimeout(10000)));
    }
    EXPECT_EQ(stopped(*one), 0);
    EXPECT_TRUE(userA->expect("stopped 257 1", nullptr, plat::test::scaledTimeout(10000)));
    EXPECT_TRUE(userB->expect("stopped 257 1", nullptr, plat::test::scaledTimeout(10000)));
    EXPECT_TRUE(probe->expect("disconnected", nullptr, plat::test::scaledTimeout(10000)));
}

// Group 5 brings the current values of its fields and then the trigger's
// events by UDP; group 2 adds the reliable ones by TCP; group 6 brings the
// multicast event. The acknowledgements come through both daemons, the
// events straight from the service: their order between them is open.
TEST_F(ConformdTwoHosts, EventGroupsReachTheProbe)
{
    std::vector<std::string> acks;
    // The probe's next event line; acknowledgements are set aside.
    auto nextEvent = [&](std::string& line)
    {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
        while (std::chrono::steady_clock::now() < until && probe->readLine(line, plat::test::scaledTimeout(10000)))
        {
            if (line.rfind("subscribed ", 0) != 0)
                return line.rfind("event ", 0) == 0;
            acks.push_back(line);
        }
        return false;
    };
    // The next events are these, in this order on each transport.
    auto events = [&](const std::vector<std::string>& expected)
    {
        std::vector<std::string> got;
        std::string line;
        while (got.size() < expected.size() && nextEvent(line))
            got.push_back(line);
        auto byTransport = [](std::vector<std::string> v)
        {
            std::stable_partition(v.begin(), v.end(),
                                  [](const std::string& e) { return e.find(" over=udp") != std::string::npos; });
            return v;
        };
        EXPECT_EQ(byTransport(got), byTransport(expected));
        return byTransport(got) == byTransport(expected);
    };
    ASSERT_TRUE(probe->writeLine("subscribe 5"));
    ASSERT_TRUE(events({"event InterfaceVersion 1.0.0 over=udp", "event TestFieldUINT8 0 over=udp",
                        "event TestFieldUINT8Array - over=udp", "event TestFieldUINT8E2E 0 over=udp"}));

    // At once, then every second for two seconds.
    const auto start = std::chrono::steady_clock::now();
    send("ff triggerEventUINT8 0 2 1");
    ASSERT_TRUE(events(
        {"event TestEventUINT8 1 over=udp", "event TestEventUINT8 2 over=udp", "event TestEventUINT8 3 over=udp"}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1950));

    // Group 2's fields: the reliable one by TCP, the others by UDP again.
    ASSERT_TRUE(probe->writeLine("subscribe 2"));
    ASSERT_TRUE(events({"event InterfaceVersion 1.0.0 over=udp", "event TestFieldUINT8 0 over=udp",
                        "event TestFieldUINT8Array - over=udp", "event TestFieldUINT8Reliable 0 over=tcp",
                        "event TestFieldUINT8E2E 0 over=udp"}));
    send("ff triggerEventUINT8Reliable 0 0 1");
    ASSERT_TRUE(events({"event TestEventUINT8Reliable 1 over=tcp"}));

    // Groups 2 and 5 hold the multicast event too: only 6 is left.
    ASSERT_TRUE(probe->writeLine("unsubscribe 2"));
    ASSERT_TRUE(probe->writeLine("unsubscribe 5"));
    ASSERT_TRUE(probe->writeLine("subscribe 6"));
    std::string line;
    while (std::find(acks.begin(), acks.end(), "subscribed 6") == acks.end())
    {
        ASSERT_TRUE(probe->readLine(line, plat::test::scaledTimeout(10000)));
        if (line.rfind("subscribed ", 0) == 0)
            acks.push_back(line);
    }
    send("ff triggerEventUINT8Multicast 0 0 1");
    ASSERT_TRUE(events({"event TestEventUINT8Multicast 1 over=udp"}));
    std::sort(acks.begin(), acks.end());
    EXPECT_EQ(acks, (std::vector<std::string>{"subscribed 2", "subscribed 5", "subscribed 6"}));
}

// clientServiceSubscribeEventgroup subscribes instance 1's client to
// 0xABCD's groups; the events a trigger on 0xABCD sends are then the last
// values instance 1 answers.
TEST_F(ConformdTwoHosts, LastValuesFromTheOtherInstancesEvents)
{
    auto tester =
        world.spawn("local", lab->wrap(2, {World::binary("someip-etsprobe"), "-c", confB, "-i", "43981", "-l", "3"}));
    ASSERT_TRUE(tester->expect("ready"));
    ASSERT_TRUE(tester->writeLine("connect"));
    ASSERT_TRUE(tester->expect("connected", nullptr, plat::test::scaledTimeout(10000)));

    expectAnswer("call clientServiceGetLastValueOfEventUDPUnicast", "clientServiceGetLastValueOfEventUDPUnicast",
                 "0 over=udp");
    send("ff clientServiceActivate 0");
    ASSERT_TRUE(one->expect("CSomeIPEnhancedTestabilityServiceClientImplTest::connected()", nullptr,
                            plat::test::scaledTimeout(10000)));
    send("ff clientServiceSubscribeEventgroup 0 3");
    ASSERT_TRUE(waitSlog(world, one->pid(), "CSomeIPEnhancedTestabilityServiceClientBase::handleSubscriptionAck", 3));

    ASSERT_TRUE(tester->writeLine("ff triggerEventUINT8 0 0 1"));
    ASSERT_TRUE(tester->writeLine("ff triggerEventUINT8Reliable 0 0 1"));
    ASSERT_TRUE(tester->writeLine("ff triggerEventUINT8Multicast 0 0 1"));
    const std::string client = "CSomeIPEnhancedTestabilityServiceClientImplTest::";
    ASSERT_TRUE(waitSlog(world, one->pid(), client + "onEventTestEventUINT8Multicast"));
    ASSERT_TRUE(waitSlog(world, one->pid(), client + "onEventTestEventUINT8Reliable"));
    ASSERT_TRUE(waitSlog(world, one->pid(), client + "onEventTestEventUINT8", 1, true));

    expectAnswer("call clientServiceGetLastValueOfEventUDPUnicast", "clientServiceGetLastValueOfEventUDPUnicast",
                 "1 over=udp");
    expectAnswer("tcp clientServiceGetLastValueOfEventTCP", "clientServiceGetLastValueOfEventTCP", "1 over=tcp");
    expectAnswer("call clientServiceGetLastValueOfEventUDPMulticast", "clientServiceGetLastValueOfEventUDPMulticast",
                 "1 over=udp");
    tester->writeLine("quit");
    EXPECT_EQ(tester->wait(plat::test::scaledTimeout(10000)), 0);
}

} // namespace
