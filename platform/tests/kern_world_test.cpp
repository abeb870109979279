// World topology, nodes, recorders, partitions and the world tools.
#include <plat/neutrino.h>
#include <plat/procmgr.h>
#include <plat/sched.h>
#include <plat/slog.h>
#include <plat/test/World.hpp>
#include <plat/trace.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

// Checks how processes see a world of named nodes, and the recorders, partitions, spawning and
// command tools that work inside it. The tests build a World and call the platform in this process
// or start programs and judge their output and exit status; the last one makes its world with the
// command-line tool instead. A node descriptor depends on who asks, as 0 stands for the asker's
// own node. The declarations below reach runtime functions by their C names; those carry no types,
// so the signatures have to be kept equal to the definitions by hand.
extern "C"
{
    int plat__world_link_count(void);
    int plat__world_link(int index, uint32_t* nd_a, uint32_t* nd_b, int* first, int* last);
    const char* plat__node_dir(uint32_t nd);
}

using plat::test::World;

namespace
{

// Each node line gives a name and a descriptor, and a link line two names and an optional range.
// 300 does not fit in one byte, which matters for the address check, and nowhere is not declared.
const char* kTopo = "# two nodes and a third\n"
                    "node head 1\n"
                    "node tail 2\n"
                    "node far 300\n"
                    "link head tail\n"
                    "link tail far 5-9\n"
                    "link head nowhere\n";

TEST(KernWorld, TopologyAndNodeDescriptors)
{
    World w(kTopo);
    w.enter("tail");
    EXPECT_STREQ("tail", plat_node_name());
    EXPECT_EQ(2u, plat_node_self_nd());
    ASSERT_EQ(2, plat__world_link_count()) << "a link to an unknown node is skipped";
    uint32_t a, b;
    int f, l;
    // Links are numbered from 0 in file order, so index 1 is tail to far with its range 5-9. The
    // link without a range gets 0 to 63.
    ASSERT_EQ(0, plat__world_link(1, &a, &b, &f, &l));
    EXPECT_EQ(2u, a);
    EXPECT_EQ(300u, b);
    EXPECT_EQ(5, f);
    EXPECT_EQ(9, l);
    ASSERT_EQ(0, plat__world_link(0, &a, &b, &f, &l));
    EXPECT_EQ(0, f);
    EXPECT_EQ(63, l);

    struct
    {
        const char* name;
        int nd;
    } names[] = {{"head", 1}, {"tail", 0}, {"far", 300}, {"nope", -1}};
    for (auto& n : names)
        EXPECT_EQ(n.nd, plat_netmgr_strtond(n.name, nullptr)) << n.name;
    char* end = nullptr;
    const char* path = "far/dev/x";
    EXPECT_EQ(300, plat_netmgr_strtond(path, &end));
    EXPECT_STREQ("/dev/x", end);
    char buf[16];
    // The result is the length of the name without its null: 3 for far, 4 for tail, and -1 for a
    // descriptor no node has.
    EXPECT_EQ(3, plat_netmgr_ndtostr(0, 300, buf, sizeof buf));
    EXPECT_STREQ("far", buf);
    EXPECT_EQ(4, plat_netmgr_ndtostr(0, 0, buf, sizeof buf));
    EXPECT_STREQ("tail", buf);
    EXPECT_EQ(-1, plat_netmgr_ndtostr(0, 77, buf, sizeof buf));
    // head's view of tail is nd 2; head's view of head itself is 0
    EXPECT_EQ(2, plat_netmgr_remote_nd(1, 0));
    EXPECT_EQ(0, plat_netmgr_remote_nd(1, 1));
    EXPECT_EQ(1, plat_netmgr_remote_nd(0, 1));
    // The address is 0x7f000000 plus the descriptor, in network byte order. 300 is 0x12c and gives
    // 0x7f00012c; 0 is turned into tail's own 2 first and gives 0x7f000002.
    EXPECT_EQ(htonl(0x7f00012c), plat_node_address(300));
    EXPECT_EQ(htonl(0x7f000002), plat_node_address(0));
    EXPECT_EQ(w.nodeDir("far"), plat__node_dir(300));
}

TEST(KernWorld, SlogNeedsALoggerAndRecordsWholeLines)
{
    World w;
    errno = 0;
    EXPECT_EQ(-1, plat_slogf(PLAT_SLOG_SETCODE(7, 10000), PLAT_SLOG_ERROR, "no logger"));
    EXPECT_EQ(ENOENT, errno);
    w.enableSlog("local");
    // The line break in the message becomes a space, so one record stays one line in the log.
    EXPECT_GT(plat_slogf(PLAT_SLOG_SETCODE(7, 10000), PLAT_SLOG_WARNING, "pid %d: two\nlines", 42), 0);
    auto recs = w.slog("local");
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ("local", recs[0].node);
    EXPECT_EQ(getpid(), recs[0].pid);
    EXPECT_EQ(1, recs[0].tid);
    EXPECT_EQ(PLAT_SLOG_SETCODE(7, 10000), recs[0].code);
    EXPECT_EQ(PLAT_SLOG_WARNING, recs[0].severity);
    EXPECT_EQ("pid 42: two lines", recs[0].text);

    // the log tool shows it under a header, and filters by severity
    std::string out = w.dir() + "/sloginfo.out";
    std::string tool = World::binary("plat-sloginfo");
    // Runs a command and returns its output lines, errors included. A non-zero exit status puts
    // "failed" in front, which upsets the counts and texts checked below.
    auto lines = [&out](const std::string& command)
    {
        std::vector<std::string> got;
        if (system((command + " > " + out + " 2>&1").c_str()) != 0)
            got.push_back("failed");
        std::ifstream in(out);
        for (std::string l; std::getline(in, l);)
            got.push_back(l);
        return got;
    };
    std::vector<std::string> all = lines(tool);
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(0u, all[0].find("time ")) << all[0];
    EXPECT_NE(std::string::npos, all[0].find(" severity text")) << all[0];
    EXPECT_NE(std::string::npos, all[1].find(" warning  pid 42: two lines")) << all[1];
    // One line is the header alone, two are the header and the record, so the counts tell whether
    // the filter let the record through.
    EXPECT_EQ(1u, lines(tool + " -s 2").size()) << "a warning is less urgent than severity 2";
    EXPECT_EQ(2u, lines(tool + " -s warning").size());
    EXPECT_EQ(2u, lines(tool + " -p " + std::to_string(getpid())).size());
    EXPECT_EQ(1u, lines(tool + " -p 1").size());
    for (const char* bad : {" -s 8", " -s loud", " -p x", " -n nosuchnode"})
        EXPECT_NE(0, system((tool + bad + " 2>/dev/null").c_str())) << bad;
}

TEST(KernWorld, SlogToolFollowsNewRecords)
{
    World w;
    w.enableSlog("local");
    auto tool = w.spawn("local", {World::binary("plat-sloginfo"), "-f", "-s", "error"});
    std::string line;
    ASSERT_TRUE(tool->expect("time ", &line));
    // The quiet record is logged first, so if the filter let it through, it would be the next line
    // and the check would fail.
    EXPECT_GT(plat_slogf(PLAT_SLOG_SETCODE(7, 1), PLAT_SLOG_INFO, "quiet"), 0);
    EXPECT_GT(plat_slogf(PLAT_SLOG_SETCODE(7, 2), PLAT_SLOG_ERROR, "after the start"), 0);
    ASSERT_TRUE(tool->readLine(line));
    EXPECT_NE(std::string::npos, line.find(" error    after the start")) << line;
}

TEST(KernWorld, KtraceOnlyWhenEnabled)
{
    World w;
    errno = 0;
    EXPECT_EQ(-1, plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, 5, 1, 2));
    EXPECT_EQ(ENOTSUP, errno);
    w.enableKtrace("local");
    const unsigned char bytes[] = {0x01, 0xab, 0xff};
    EXPECT_EQ(0, plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, 5, 1, 2));
    EXPECT_EQ(0, plat_trace_event(PLAT_NTO_TRACE_INSERTCUSEREVENT, 6, bytes, 3u));
    EXPECT_EQ(0, plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 7, "hello trace"));
    // An unknown event code is refused and leaves no record, so only the three above are read
    // back.
    EXPECT_EQ(-1, plat_trace_event(0x1234));
    auto r = w.ktrace("local");
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ('S', r[0].kind);
    EXPECT_EQ(5, r[0].event);
    EXPECT_EQ("1 2", r[0].payload);
    EXPECT_EQ('C', r[1].kind);
    EXPECT_EQ("01abff", r[1].payload);
    EXPECT_EQ('T', r[2].kind);
    EXPECT_EQ("hello trace", r[2].payload);
}

TEST(KernWorld, PartitionsFromApsConf)
{
    World w;
    w.writeFile("local", "aps.conf", "# name budget\nSystem 40\nMedia 30\nNavi 20\n");
    struct
    {
        const char* name;
        int id;
    } cases[] = {{"System", 0}, {"Media", 1}, {"Navi", 2}, {"Phone", -1}};
    for (auto& c : cases)
    {
        // The id starts at -5, a value no partition has, so a match shows that the lookup wrote
        // it. Ids follow the order in the file, and the comment line is not counted.
        plat_aps_lookup_parms p{c.name, -5};
        int rc = plat_sched_ctl(PLAT_SCHED_APS_LOOKUP, &p, sizeof p);
        EXPECT_EQ(c.id < 0 ? -1 : 0, rc) << c.name;
        if (c.id >= 0)
        {
            EXPECT_EQ(c.id, p.id) << c.name;
        }
    }
    plat_aps_join_parms j{2, 0, 0};
    EXPECT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &j, sizeof j));
    j.id = 3;
    EXPECT_EQ(-1, plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &j, sizeof j));
    EXPECT_EQ(-1, plat_sched_ctl(99, &j, sizeof j));
}

TEST(KernWorld, OnStartsACommandOnAnotherNode)
{
    World w("node a 1\nnode b 2\n");
    // The probe is asked for both nodes from b, so b itself is 0 and a is 1, although the command
    // was started on a.
    auto p = w.spawn("a", {World::binary("on"), "-f", "b", World::binary("plat_probe"), "nd:b", "nd:a"});
    std::string l;
    ASSERT_TRUE(p->readLine(l));
    EXPECT_EQ("nd 0", l) << "the probe runs on b";
    ASSERT_TRUE(p->readLine(l));
    EXPECT_EQ("nd 1", l);
    int st = p->wait();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));

    // its fixed system paths go to b's files, on a to a's
    for (const char* node : {"b", "a"})
    {
        auto env = w.spawn("a", {World::binary("on"), "-f", node, "/usr/bin/printenv", "PLAT_FS_ROOT"});
        ASSERT_TRUE(env->readLine(l));
        EXPECT_EQ(w.fsRoot(node), l) << node;
        EXPECT_EQ(0, env->wait());
    }

    auto bad = w.spawn("a", {World::binary("on"), "-f", "zz", "true"});
    st = bad->wait();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_NE(0, WEXITSTATUS(st));
    char* argv[] = {const_cast<char*>("true"), nullptr};
    EXPECT_EQ(-1, plat_spawn("zz", "/bin/true", argv, nullptr));
    EXPECT_EQ(ENOENT, errno);
}

TEST(KernWorld, SpawnedProgramStartsWithNoSignalBlocked)
{
    World w;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGUSR1);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &block, &old));
    // grep itself, not a shell: the shell clears its mask at start.
    char* argv[] = {const_cast<char*>("grep"), const_cast<char*>("-Eq"), const_cast<char*>("^SigBlk:[[:space:]]*0+$"),
                    const_cast<char*>("/proc/self/status"), nullptr};
    // grep looks at its own status file and ends with 0 only if the SigBlk mask is all zeros.
    pid_t pid = plat_spawn(nullptr, "grep", argv, nullptr);
    // The old mask comes back before the first check that can leave the test, so a failure does
    // not keep the signals blocked for later tests.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_GT(pid, 0);
    const int st = plat::test::reapChild(pid);
    ASSERT_NE(-1, st) << "the child did not end";
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st)) << "the child kept the caller's blocked signals";
}

TEST(KernWorld, SpawnedChildGetsOnlyTheStandardDescriptors)
{
    World w;
    // A descriptor the child could inherit: not close-on-exec, at a high
    // number that is free (a fixed one could be the runtime's own from an
    // earlier test, closed behind its back).
    int const fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    int const high = fcntl(fd, F_DUPFD, 50);
    close(fd);
    ASSERT_GE(high, 50);
    std::string const check = "test -e /proc/self/fd/2 && test ! -e /proc/self/fd/" + std::to_string(high);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(check.c_str()), nullptr};
    pid_t const pid = plat_spawn(nullptr, "sh", argv, nullptr);
    // Closed only after the spawn, since the descriptor has to be open here while the child is
    // made.
    close(high);
    ASSERT_GT(pid, 0);
    const int st = plat::test::reapChild(pid);
    ASSERT_NE(-1, st) << "the child did not end";
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st)) << "the child holds descriptor " << high << " of its parent";
}

TEST(KernWorld, DaemonDetachesAndTheParentSeesTheStatus)
{
    World w;
    std::string flag = w.dir() + "/daemon-ran";
    pid_t pid = fork();
    if (pid == 0)
    {
        // In the daemon the call returns 0 and goes on; the process it was called in ends with
        // status 7, which the test collects below.
        if (plat_procmgr_daemon(7, PLAT_PROCMGR_DAEMON_NOCHDIR | PLAT_PROCMGR_DAEMON_NOCLOSE) != 0)
            _exit(99);
        // the daemon: its own session, stdin on /dev/null
        char c;
        // A process whose session id is its own pid leads a session, and a read of 0 bytes is the
        // end of file that /dev/null gives.
        bool ok = getsid(0) == getpid() && read(0, &c, 1) == 0;
        // The stream is a temporary, closed at the end of this statement, so the word is in the
        // file before _exit, which would not flush it.
        std::ofstream(flag) << (ok ? "ok" : "bad");
        _exit(0);
    }
    const int st = plat::test::reapChild(pid);
    ASSERT_NE(-1, st) << "the child did not end";
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(7, WEXITSTATUS(st));
    std::string got;
    for (int i = 0; i < 500 && got.empty(); ++i)
    {
        usleep(10000);
        std::ifstream(flag) >> got;
    }
    EXPECT_EQ("ok", got);
}

TEST(KernWorld, PlatWorldUpRunDown)
{
    char tmpl[] = "/tmp/plat-wt-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string base = tmpl, dir = base + "/w", topo = base + "/topo";
    std::ofstream(topo) << "node one 1\nnode two 2\n";
    std::string tool = World::binary("plat-world");
    auto sh = [](const std::string& c) { return system(c.c_str()); };
    ASSERT_EQ(0, sh(tool + " up " + dir + " " + topo + " >/dev/null"));
    struct stat st;
    EXPECT_EQ(0, stat((dir + "/nodes/two/ns").c_str(), &st));
    EXPECT_EQ(0, stat((dir + "/nodes/one/slog").c_str(), &st));
    // PLAT_NODE is removed so that run has to choose the node itself, and it takes one, the first
    // in the topology. The single quotes keep the outer shell from expanding the variables too
    // early.
    ASSERT_EQ(0, sh("env -u PLAT_NODE " + tool + " run " + dir + " -- sh -c 'echo $PLAT_NODE:$PLAT_RUNTIME_DIR' > " +
                    base + "/out"));
    std::string out;
    std::getline(std::ifstream(base + "/out"), out);
    EXPECT_EQ("one:" + dir, out);
    EXPECT_NE(0, sh(tool + " down " + base + " 2>/dev/null")) << "only folders made by up are removed";
    EXPECT_EQ(0, sh(tool + " down " + dir));
    EXPECT_NE(0, stat(dir.c_str(), &st));
    EXPECT_NE(0, sh(tool + " bogus 2>/dev/null"));
    sh("rm -rf " + base);
}

} // namespace
