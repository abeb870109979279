// most-ringsim with NAL IPC decoders in their own processes, across
// plat-ipcd: the ring's events, its deliveries and the INIC side's answers,
// seen as NAL events and messages by the decoders and in the transaction log.
#include <devsim/test/Host.hpp>
#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <vector>

using namespace plat::test;

namespace
{

// Runs most-ringsim and a decoder probe for each given link, drives the ring through its control
// file and reads what the decoders see as lines of text. Lines are taken in order and none is
// skipped, so a test has to read every expected line before it can check a later one.
class RingSim : public ::testing::Test
{
protected:
    // simNode has to be the first node of --ring, as the control file is served there. A failed
    // ASSERT in here returns from up() only; the caller's next statement still runs. Call it once
    // per test, since it extends ctlPath in place.
    void up(const std::string& topology, const std::vector<std::string>& ringArgs,
            const std::vector<std::pair<std::string, std::string>>& decoders,
            const std::vector<std::string>& probeArgs = {}, const std::string& simNode = "local")
    {
        world.reset(new World(topology));
        world->enter("local");
        std::vector<std::string> linked = {"local", "slave"};
        // The probes and the ring talk across this daemon, so it has to be ready before either is
        // started.
        daemon.reset(new IpcDaemon(*world, linked));
        ASSERT_TRUE(daemon->ready());
        for (const auto& d : decoders)
        {
            std::vector<std::string> argv = {"most_nal_decoderprobe", d.second};
            argv.insert(argv.end(), probeArgs.begin(), probeArgs.end());
            probes.push_back(world->spawn(d.first, argv));
        }
        std::vector<std::string> argv = {World::binary("most-ringsim")};
        argv.insert(argv.end(), ringArgs.begin(), ringArgs.end());
        sim = world->spawn(simNode, argv);
        // The test itself stays on local, so a ring on another node is reached through the network
        // path, for example /net/slave/dev/most/ringctl.
        if (simNode != "local")
            ctlPath = "/net/" + simNode + ctlPath;
        ASSERT_TRUE(sim->expect("ready"));
        // The probes were started before the ring, but their result is read only now that the ring
        // is ready. This also takes the init line off each probe's output, so a test's first
        // next() gives an event or message.
        for (auto& p : probes)
        {
            std::string l;
            ASSERT_TRUE(p->expect("init ", &l));
            ASSERT_EQ("init 0", l);
        }
        logPath = devsim::test::logPath(*world, simNode, "most-ringsim");
    }
    // Gives 0 or the errno of the open or write. The ring refuses a command through the write
    // itself, so a bad one shows here as EINVAL. The result is stored before the close, which may
    // change errno.
    int ctl(const std::string& cmd)
    {
        int fd = plat_open(ctlPath.c_str(), O_WRONLY);
        if (fd < 0)
            return errno;
        int r = plat_write(fd, cmd.data(), cmd.size()) == ssize_t(cmd.size()) ? 0 : errno;
        plat_close(fd);
        return r;
    }
    // A single read into 1024 bytes, so a longer status would be cut. An empty string stands for a
    // failed open or read, and a find() on it then fails the test.
    std::string status()
    {
        int fd = plat_open(ctlPath.c_str(), O_RDONLY);
        char buf[1024];
        ssize_t n = fd < 0 ? -1 : plat_read(fd, buf, sizeof buf);
        if (fd >= 0)
            plat_close(fd);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
    // The placeholder matches no expected line, so a missing event shows up as a readable
    // mismatch.
    std::string next(size_t probe = 0)
    {
        std::string l;
        return probes[probe]->readLine(l) ? l : "(nothing)";
    }
    void expectLines(size_t probe, const std::vector<std::string>& lines)
    {
        for (const std::string& l : lines)
            EXPECT_EQ(l, next(probe));
    }
    // A probe's command answered from the ring: the answer may come before
    // the probe's own "done 0".
    void expectDoneAnd(size_t probe, const std::string& command, const std::string& answer)
    {
        ASSERT_TRUE(probes[probe]->writeLine(command));
        // Takes exactly two lines. Both lists are sorted before they are compared, so either order
        // of arrival passes.
        std::vector<std::string> lines = {next(probe), next(probe)};
        std::sort(lines.begin(), lines.end());
        std::vector<std::string> want = {"done 0", answer};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, lines) << command;
    }
    // The events of a lock; old: the MPR the node saw before.
    static std::vector<std::string> locked(const std::string& mpr, const std::string& pos, const std::string& addr,
                                           const std::string& old = "00")
    {
        // Event 4 holds the MPR, the position and the boundary, 3C being 60; event 16 holds the
        // new MPR and the old one. For MPR 02, position 00 and the default old value this gives
        // "event 4 02003C" and "event 16 0200".
        return {"event 14 ", "event 4 " + mpr + pos + "3C", "event 46 " + addr, "event 16 " + mpr + old,
                "event 21 " + pos};
    }

    // Members are destroyed in reverse order: the ring and the probes go before the daemon they
    // talk across, and the world goes last. Keep this order when adding one.
    std::unique_ptr<World> world;
    std::unique_ptr<IpcDaemon> daemon;
    std::vector<std::unique_ptr<Process>> probes;
    std::unique_ptr<Process> sim;
    std::string logPath;
    std::string ctlPath = "/dev/most/ringctl";
};

const char kTwoNodes[] = "node local 1\nnode slave 2\nlink local slave 0-63\n";

TEST_F(RingSim, StartAndStopGiveNetworkAndLockEvents)
{
    up(kTwoNodes, {"--ring", "local,slave", "--inic", "local=ipc:slave:/dev/ipc/ipc2"}, {{"local", "/dev/ipc/ipc2"}});
    // The control file is open to its owner alone, for reading and writing.
    struct stat mode;
    ASSERT_EQ(0, plat_stat("/dev/most/ringctl", &mode));
    EXPECT_EQ(0600u, mode.st_mode & 0777u);
    EXPECT_EQ(0, ctl("start local"));
    // One started node of two is not enough for a lock. The decoder must not have seen an event by
    // now either, as the next lines read are those of the lock.
    EXPECT_NE(std::string::npos, status().find("ring unlocked")) << status();
    EXPECT_EQ(0, ctl("start slave"));
    expectLines(0, locked("02", "00", "0100"));
    const std::string s = status();
    EXPECT_NE(std::string::npos, s.find("node local pos 0 addr 0x0100 started\n")) << s;
    EXPECT_NE(std::string::npos, s.find("node slave pos 1 addr 0x0101 started\n")) << s;
    EXPECT_NE(std::string::npos, s.find("ring locked mpr 2 boundary 60\n")) << s;
    EXPECT_EQ(0, ctl("stop slave"));
    expectLines(0, {"event 13 ", "event 5 "});
    // addr: the device address, at once while locked and at every lock.
    EXPECT_EQ(0, ctl("addr local 0x123"));
    EXPECT_EQ(0, ctl("start slave"));
    // The address set while the ring was unlocked comes with this lock. Event 16 says 0202 because
    // the node had already seen an MPR of 2 before the stop.
    expectLines(0, {"event 14 ", "event 4 02003C", "event 46 0123", "event 16 0202", "event 21 00"});
    EXPECT_EQ(0, ctl("addr local 0x124 0x310"));
    EXPECT_EQ("event 46 0124", next());
    EXPECT_TRUE(devsim::test::waitForLog(logPath, "ring /dev/most/ringctl state=locked mpr=2"));
    // SIGTERM ends it cleanly.
    ASSERT_TRUE(sim->kill(SIGTERM));
    int st = sim->wait();
    // WIFEXITED tells an exit of its own from a death by the signal, for which the exit status
    // would mean nothing.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST_F(RingSim, EachNodeServerServesOnItsNode)
{
    // The ring runs on slave; the INIC side of local is local's node server.
    up(kTwoNodes, {"--ring", "slave,local", "--inic", "local=ipc:slave:/dev/ipc/ipc2"}, {{"local", "/dev/ipc/ipc2"}},
       {}, "slave");
    struct stat st;
    EXPECT_EQ(0, plat_stat("/dev/most/node", &st)) << "local's server";
    // The ring process serves its own node's simulated INIC: no node server there.
    EXPECT_NE(0, plat_stat("/net/slave/dev/most/node", &st));
    EXPECT_EQ(0, plat_stat("/net/slave/dev/most/inic0", &st));
    EXPECT_NE(0, plat_stat("/dev/most/ringctl", &st)) << "the ring is served on its first node only";
    // Only the ring process, on the first node, drives a node server.
    int fd = plat_open("/dev/most/node", O_WRONLY);
    // The open is allowed; the refusal comes with the write below.
    ASSERT_GE(fd, 0);
    const char netOff[] = {'F', 0x01, 0x01};
    EXPECT_EQ(-1, plat_write(fd, netOff, sizeof netOff));
    EXPECT_EQ(EPERM, errno);
    plat_close(fd);
    EXPECT_EQ(0, ctl("start slave"));
    EXPECT_EQ(0, ctl("start local"));
    // local is second in this ring, so it has position 1 and address 0x0101, where the other tests
    // see it at position 0 with 0x0100.
    expectLines(0, locked("02", "01", "0101"));
    // local's server logs into the ring's transaction log on slave.
    EXPECT_TRUE(devsim::test::waitForLog(logPath, "event /dev/most/ringctl node=local code=0008 data=0101"));
    ASSERT_TRUE(sim->kill(SIGTERM));
    // This variable hides the fixture's status() for the rest of the test. The wait must come
    // before the checks below, or the paths could still be served while the ring shuts down.
    int status = sim->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(0, plat_stat("/dev/most/node", &st)) << "the node servers end with the ring";
    EXPECT_NE(0, plat_stat("/net/slave/dev/most/inic0", &st));
}

TEST_F(RingSim, JoinOfAThirdNodeChangesTheNodeCount)
{
    up("node local 1\nnode slave 2\nnode third 3\nlink local slave 0-63\n",
       {"--ring", "local,slave,third", "--inic", "local=ipc:slave:/dev/ipc/ipc2"}, {{"local", "/dev/ipc/ipc2"}});
    // A stopped node in the ring would keep it from locking, so third leaves first and the other
    // two lock with an MPR of 2.
    EXPECT_EQ(0, ctl("leave third"));
    for (const char* n : {"local", "slave"})
        EXPECT_EQ(0, ctl(std::string("start ") + n));
    expectLines(0, locked("02", "00", "0100"));
    // Starting third while it is off the ring gives local no event: the next line read is already
    // the unlock that the join causes.
    EXPECT_EQ(0, ctl("start third"));
    EXPECT_EQ(0, ctl("join third"));
    // The join unlocks the ring and locks it again with three nodes. Event 16 0302 is the step
    // from 2 to 3, while local keeps position 0 and its address.
    expectLines(
        0, {"event 13 ", "event 5 ", "event 14 ", "event 4 03003C", "event 46 0100", "event 16 0302", "event 21 00"});
    EXPECT_NE(std::string::npos, status().find("node third pos 2 addr 0x0102 started")) << status();
}

// Both nodes have a decoder here: probe 0 is local's, probe 1 is slave's. SetUp reads the events
// of the first lock from both, so each test begins on a locked ring of two with those lines used
// up, and later locks report 02 as the old MPR.
class RingSimTwoSides : public RingSim
{
protected:
    void SetUp() override
    {
        up(kTwoNodes,
           {"--ring", "local,slave", "--inic", "local=ipc:slave:/dev/ipc/ipc2", "--inic",
            "slave=ipc:local:/dev/ipc/ipc3"},
           {{"local", "/dev/ipc/ipc2"}, {"slave", "/dev/ipc/ipc3"}});
        EXPECT_EQ(0, ctl("start local"));
        EXPECT_EQ(0, ctl("start slave"));
        expectLines(0, locked("02", "00", "0100"));
        expectLines(1, locked("02", "01", "0101"));
    }
    // Sends from local; rest is FBlock, instance, function, operation and payload as hex text. It
    // also reads the probe's "done 0", so the next line of probe 0 is one that the ring caused.
    void send(const std::string& target, const std::string& rest = "22 1 200 0 AB")
    {
        ASSERT_TRUE(probes[0]->writeLine("send " + target + " " + rest));
        ASSERT_EQ("done 0", next(0));
    }
};

TEST_F(RingSimTwoSides, DeliveryAndStatusesByAddress)
{
    const std::string atSlave = "message src=0100 fb=22 inst=01 func=0200 op=0 info=0 payload=AB";
    struct
    {
        // Four ways to reach slave: its device address, its position address (0x0400 plus position
        // 1), the group address and the broadcast address. The decoder sees the same message for
        // each, so the address used is checked in the ring's log.
        const char* target;
        const char* logged;
    } reach[] = {{"0101", "to=0101"}, {"0401", "to=0401"}, {"0300", "to=0300"}, {"03C8", "to=03C8"}};
    for (const auto& c : reach)
    {
        send(c.target);
        EXPECT_EQ(atSlave, next(1)) << c.target;
        devsim::LogRecord r;
        EXPECT_TRUE(
            devsim::test::waitForLog(logPath, std::string("deliver /dev/most/ringctl from=local ") + c.logged, &r));
        // A record without the field gives a null pointer; the empty string then fails the
        // comparison instead of being dereferenced.
        const std::string* st = r.field("status");
        EXPECT_EQ("4", st ? *st : std::string()) << c.target;
    }
    // Nobody has 0x0777: wrong target, as the INIC says it; the status may
    // come before the sender's own "done".
    expectDoneAnd(0, "send 0777 22 1 200 0 AB", "message src=0100 fb=22 inst=01 func=0200 op=0 info=7 payload=000200");
    // drop: the next message to slave is lost without a status.
    EXPECT_EQ(0, ctl("drop slave 1"));
    // Only the first of these is lost. The line slave reads next is function 0202, which shows
    // that 0201 did not arrive.
    send("0101", "22 1 201 0 01");
    send("0101", "22 1 202 0 02");
    EXPECT_EQ("message src=0100 fb=22 inst=01 func=0202 op=0 info=0 payload=02", next(1));
    EXPECT_TRUE(devsim::test::waitForLog(logPath, "drop /dev/most/ringctl from=local to=0101"));
    // break and heal: no delivery while unlocked (busy), and back.
    EXPECT_EQ(0, ctl("break 1"));
    expectLines(0, {"event 13 ", "event 5 "});
    expectLines(1, {"event 13 ", "event 5 "});
    send("0101");
    // The payload is the transmission code 20 followed by the function 0200, and info is the
    // INIC's code for it, 6. The wrong target above has code 00 and info 7 in the same form.
    EXPECT_EQ("message src=0100 fb=22 inst=01 func=0200 op=0 info=6 payload=200200", next(0));
    EXPECT_EQ(0, ctl("heal"));
    expectLines(0, locked("02", "00", "0100", "02"));
    expectLines(1, locked("02", "01", "0101", "02"));
    send("0101");
    EXPECT_EQ(atSlave, next(1));
    for (const char* bad : {"frobnicate", "start nobody", "addr local 0x1000", "break", "drop slave x", ""})
        EXPECT_EQ(EINVAL, ctl(bad)) << bad;
}

TEST_F(RingSimTwoSides, SilentLosesEveryMessageAndNprTellsAnotherPosition)
{
    // silent: lost without a status while on, and the ring stays locked.
    EXPECT_EQ(0, ctl("silent slave on"));
    // Unlike drop, silent has no count: both messages are lost, one sent to the device address and
    // one to the position address.
    send("0101", "22 1 201 0 01");
    send("0401", "22 1 202 0 02");
    // This wait has to come before "silent slave off". send() waits only for the probe's own "done
    // 0", so the second message might otherwise reach the ring after slave is heard again and be
    // delivered.
    EXPECT_TRUE(devsim::test::waitForLog(logPath, "drop /dev/most/ringctl from=local to=0401"));
    EXPECT_NE(std::string::npos, status().find("ring locked mpr 2")) << status();
    EXPECT_EQ(0, ctl("silent slave off"));
    send("0101", "22 1 203 0 03");
    // Being the first line slave's probe gives since the lock, it also proves that 0201 and 0202
    // never arrived.
    EXPECT_EQ("message src=0100 fb=22 inst=01 func=0203 op=0 info=0 payload=03", next(1));
    // npr: the next network-on and node count give slave position 5; its
    // address and the ring's own positions stay.
    EXPECT_EQ(0, ctl("npr slave 5"));
    // The changed position is told only with a new lock, so the ring is broken and healed to cause
    // one.
    EXPECT_EQ(0, ctl("break 1"));
    expectLines(0, {"event 13 ", "event 5 "});
    expectLines(1, {"event 13 ", "event 5 "});
    EXPECT_EQ(0, ctl("heal"));
    expectLines(0, locked("02", "00", "0100", "02"));
    // Slave is told position 05 in events 4 and 21 but keeps address 0101, which a true position 5
    // would not give. The status below still has it at position 1.
    expectLines(1, locked("02", "05", "0101", "02"));
    EXPECT_NE(std::string::npos, status().find("node slave pos 1 addr 0x0101")) << status();
    for (const char* bad : {"silent slave", "silent slave maybe", "npr slave 256", "npr nobody 1"})
        EXPECT_EQ(EINVAL, ctl(bad)) << bad;
}

TEST_F(RingSimTwoSides, TheInicSideAnswersForItsNode)
{
    // FBlockIDs.Get from local is answered from what slave's decoder announced.
    ASSERT_TRUE(probes[1]->writeLine("addfb 22 1"));
    ASSERT_EQ("done 0", next(1));
    // The "done 0" above is the probe's own. The request must have reached the ring before local
    // asks, or the answer could lack 2201.
    ASSERT_TRUE(devsim::test::waitForLog(logPath, "request /dev/most/ringctl node=slave data=00002201"));
    EXPECT_EQ(0, ctl("fblock slave add 3102"));
    EXPECT_EQ("event 43 3102", next(1));
    // Each FBlock takes two bytes, its ID and its instance: 2201 from the decoder's announcement
    // and 3102 from the control command, in the order they were added.
    expectDoneAnd(0, "send 0101 01 0 0 1", "message src=0101 fb=01 inst=00 func=0000 op=C info=0 payload=22013102");
    // Transmission statuses in the INIC's codes.
    for (auto c : {std::make_pair("00", "func=0200 op=C info=7"), std::make_pair("20", "func=0200 op=C info=6"),
                   std::make_pair("33", "func=FFFF op=C info=0")})
    {
        // The command gives the raw code and the function. The message repeats both in its payload
        // and carries the INIC's code in info: 00 becomes 7, 20 becomes 6, and 33 becomes 0 with
        // the function shown as FFFF.
        EXPECT_EQ(0, ctl(std::string("txstatus local ") + c.first + " 0200"));
        EXPECT_EQ(std::string("message src=0100 fb=00 inst=00 ") + c.second + " payload=" + c.first + "0200", next(0));
    }
    // Resource requests come back with their handle names and status 0, an
    // init's with an empty second name.
    expectDoneAnd(0, "res SRC1", "event2 33 53524331000000");
    // 53524331 is SRC1 in ASCII. After it the init above has three zero bytes: the end of the
    // name, the empty second name and the status. Here there is no second name, so two remain.
    expectDoneAnd(0, "unres SRC1", "event2 34 535243310000");
    // Forced fragments still give one event.
    EXPECT_EQ(0, ctl("fragment on"));
    EXPECT_EQ(0, ctl("addr local 0x105"));
    EXPECT_EQ("event 46 0105", next(0));
}

TEST_F(RingSim, Version2FramesWithTheLongHeader)
{
    // Version and header form are set on both ends of each link: as a suffix of --inic for the
    // ring's side and as arguments for the probes.
    up(kTwoNodes,
       {"--ring", "local,slave", "--inic", "local=ipc:slave:/dev/ipc/ipc2:v2:long", "--inic",
        "slave=ipc:local:/dev/ipc/ipc3:v2:long"},
       {{"local", "/dev/ipc/ipc2"}, {"slave", "/dev/ipc/ipc3"}}, {"v2", "long"});
    EXPECT_EQ(0, ctl("start local"));
    EXPECT_EQ(0, ctl("start slave"));
    expectLines(0, locked("02", "00", "0100"));
    expectLines(1, locked("02", "01", "0101"));
    // 300 payload bytes: fragments both ways.
    std::string payload;
    for (int i = 0; i < 300; ++i)
        payload += "5A";
    ASSERT_TRUE(probes[0]->writeLine("send 0101 22 1 200 0 " + payload));
    ASSERT_EQ("done 0", next(0));
    // The decoder has to give one message with all 300 bytes, 600 hex digits, and not one line per
    // fragment.
    EXPECT_EQ("message src=0100 fb=22 inst=01 func=0200 op=0 info=0 payload=" + payload, next(1));
}

TEST_F(RingSim, EventsForAnAbsentHeadUnitAreLostAtOnce)
{
    // No probe is started, so next() and expectLines() must not be used in this test; the log and
    // the status tell what happened.
    up(kTwoNodes, {"--ring", "local,slave", "--inic", "local=ipc:slave:/dev/ipc/ipc2"}, {});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ctl("start local"));
    EXPECT_EQ(0, ctl("start slave"));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 3000) << "no retries for a decoder that is not there";
    EXPECT_TRUE(devsim::test::waitForLog(logPath, "lost /dev/most/ringctl node=local what=event"));
    // The lost events concern only the absent decoder: the ring itself still locks with both
    // nodes.
    EXPECT_NE(std::string::npos, status().find("ring locked mpr 2")) << status();
}

TEST(RingSimProgram, HelpAndBadOptions)
{
    World w;
    auto help = w.spawn("local", {World::binary("most-ringsim"), "--help"});
    EXPECT_TRUE(help->expect("usage:"));
    EXPECT_EQ(0, help->wait());
    // Each list is a copy, because the program's path is put in front of it below. An --inic
    // without a ring and an --nraw list with a repeated node or one outside the ring are refused
    // as well.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--bogus"},
                                         {"--ring", "local", "--inic", "x=tcp:a:b"},
                                         {"--inic", "local=ipc:slave:/dev/ipc/ipc2"},
                                         {"--ring", "local,slave", "--nraw", "local"},
                                         {"--ring", "local,slave", "--nraw", "local,local"},
                                         {"--ring", "local,slave", "--nraw", "local,third"}})
    {
        bad.insert(bad.begin(), World::binary("most-ringsim"));
        auto p = w.spawn("local", bad);
        int st = p->wait();
        // Exactly 2 is asked for, so a crash or another failure does not pass as a refused option.
        // bad[1] is the first option, now that the path is at index 0.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << bad[1];
    }
}

} // namespace
