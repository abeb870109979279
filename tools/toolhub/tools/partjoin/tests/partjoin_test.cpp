// partjoin as a process, in a world with partitions, acting on a helper
// process with three threads.
#include <plat/sched.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using plat::test::Process;
using plat::test::World;

namespace
{
// Each test gets its own world, its own helper process and fresh partitions. The tests run
// partjoin as a child, compare its whole standard output, then ask the scheduler itself where the
// helper's threads ended up.
class Partjoin : public testing::Test
{
protected:
    // Declared before helper, so it is destroyed after it: the helper process object never
    // outlives the world it was spawned in.
    World w;
    std::unique_ptr<Process> helper;
    std::string name; // the helper's own program name
    int pid = 0;
    // Filled from the line the helper prints once both of its waiting threads have stored their
    // tids, so all three threads exist when a test body starts.
    int tids[3] = {0, 0, 0}; // the main thread first
    const std::string prog = World::binary("partjoin");

    void SetUp() override
    {
        // The tests rely on the ids that follow from this order: Media is 1 and Navi is 2, beside
        // System, which is 0.
        w.writeFile("local", "aps.conf", "Media 20\nNavi 30\n");
        w.enter("local");
        // a copy under a name of this test, so that a name look-up finds only it
        name = "pjthreads" + std::to_string(getpid());
        const std::string copy = w.dir() + "/" + name;
        // The output stream is a temporary, so the copy is flushed and closed at the end of the
        // statement, before it is executed. The mode is set afterwards because a newly created
        // file has no execute permission.
        std::ifstream in(World::binary("partjoin_threads"), std::ios::binary);
        std::ofstream(copy, std::ios::binary) << in.rdbuf();
        ASSERT_EQ(0, chmod(copy.c_str(), 0755));
        helper = w.spawn("local", {copy});
        std::string line;
        ASSERT_TRUE(helper->readLine(line));
        std::istringstream(line) >> pid >> tids[0] >> tids[1] >> tids[2];
        ASSERT_GT(tids[2], 0) << line;
    }

    std::unique_ptr<Process> start(const std::vector<std::string>& words)
    {
        // argv[0] is the full path, which is why the expected messages are built with prog and not
        // with the bare tool name.
        std::vector<std::string> argv = {prog};
        argv.insert(argv.end(), words.begin(), words.end());
        return w.spawn("local", argv);
    }

    // standard output of a run that ended with status 0
    static std::string finish(Process& p)
    {
        // Reads to the end of the output before waiting, so a child with much to say cannot block
        // on a full pipe. Status 0 is expected even from runs that print errors, since partjoin
        // returns 0 for those too.
        std::string out, line;
        while (p.readLine(line))
            out += line + "\n";
        const int st = p.wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        return out;
    }

    std::string run(const std::vector<std::string>& words) { return finish(*start(words)); }

    // (partition, critical) of a thread of the helper
    std::pair<int, int> query(int tid)
    {
        // The last two fields start at -1, a value no test expects, so an answer that was not
        // filled in cannot pass for partition 0 without a mark.
        plat_aps_thread_parms q{pid, tid, -1, -1};
        EXPECT_EQ(0, plat_sched_ctl(PLAT_SCHED_APS_QUERY_THREAD, &q, sizeof q)) << tid;
        return {q.id, q.critical};
    }

    // every thread of the helper, in tid order (a sanitizer adds its own)
    std::vector<int> threads() const
    {
        std::vector<int> v;
        if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str()))
        {
            while (dirent* de = readdir(d))
                if (de->d_name[0] != '.')
                    v.push_back(atoi(de->d_name));
            closedir(d);
        }
        std::sort(v.begin(), v.end());
        return v;
    }

    std::string usage() const
    {
        return "Usage:\n   " + prog + " -i (partition id|name) -p (pid|name) -t tid -c (0|1) [-v]\n";
    }
};
} // namespace

TEST_F(Partjoin, MovesEveryThread)
{
    const std::string p = std::to_string(pid);
    // The expected ids run 2, 0, 1, 0, 1, so each case has to change the partition and a run that
    // did nothing would be noticed. Between them the cases cover ids and names for both options,
    // and both option orders.
    struct Case
    {
        std::vector<std::string> words;
        int id;
    } cases[] = {
        {{"-i", "Navi", "-p", p}, 2},   {{"-i", "0", "-p", name}, 0},  {{"-i", "1", "-p", p}, 1},
        {{"-i", "System", "-p", p}, 0}, {{"-p", p, "-i", "Media"}, 1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ("", run(c.words)) << c.words[1];
        for (int tid : threads())
            EXPECT_EQ(c.id, query(tid).first) << c.words[1] << " " << tid;
    }

    // partjoin sorts the tids it lists, so the lines can be compared as one string.
    std::string want; // in tid order
    for (int tid : threads())
        want += prog + ": moved pid: " + p + " tid: " + std::to_string(tid) + " to partition: 2\n";
    EXPECT_EQ(want, run({"-v", "-i", "Navi", "-p", p}));
}

// A thread that ends after partjoin listed the threads: one error line, the
// others still move. partjoin is held at the node's partition table (its
// lock, which the test takes) until the thread is gone.
TEST_F(Partjoin, ThreadEndingMidway)
{
    const std::string table = w.nodeDir("local") + "/aps-members";
    // The lock belongs to the open file description. Close-on-exec keeps partjoin from inheriting
    // it, so the close() below is enough to release it.
    const int fd = open(table.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    auto p = start({"-i", "Navi", "-p", std::to_string(pid)});

    // blocked waiters are the "->" lines of /proc/locks
    const std::string waiter = " " + std::to_string(p->pid()) + " ";
    // partjoin reads the whole thread list before its first move, so once it is seen waiting for
    // the lock, the thread to be ended is already on its list. The deadline turns a partjoin that
    // never blocks into a failure, not a hang.
    bool blocked = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
    while (!blocked && std::chrono::steady_clock::now() < until)
    {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (!blocked && std::getline(locks, line))
            blocked = line.find("->") != std::string::npos && line.find(waiter) != std::string::npos;
        if (!blocked)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(blocked);

    // the later of the two waiting threads: never the first one partjoin takes
    const int gone = std::max(tids[1], tids[2]);
    // The helper answers after it has joined the thread. Waiting for that answer before the lock
    // is released makes the thread's end come before partjoin's attempt to move it.
    ASSERT_TRUE(helper->writeLine("end " + std::to_string(gone)));
    ASSERT_TRUE(helper->expect("ended " + std::to_string(gone)));
    close(fd);

    const std::string out = finish(*p);
    // Successful moves are silent without -v, so the single error line is the entire output.
    EXPECT_EQ(prog + ": retval=-1 (No such process) for pid/tid " + std::to_string(pid) + "/" + std::to_string(gone) +
                  "\n",
              out);
    const std::vector<int> left = threads();
    EXPECT_EQ(left.end(), std::find(left.begin(), left.end(), gone));
    // A lower bound, because the main thread and the other waiter must remain but a sanitizer may
    // have threads of its own.
    EXPECT_LE(2u, left.size());
    for (int tid : left)
        EXPECT_EQ(2, query(tid).first) << tid;
}

TEST_F(Partjoin, CriticalMarkBetweenTraceEvents)
{
    w.enableKtrace("local");
    const std::string tid = std::to_string(tids[1]);
    auto p = start({"-p", name, "-t", tid, "-c", "1"});
    // Kept to pick this run's records out of the node's recording.
    const int by = p->pid();
    EXPECT_EQ("", finish(*p));
    // No -i was given, so the thread stays in partition 0. The second waiter shows that the mark
    // did not spread to the rest of the process.
    EXPECT_EQ(std::make_pair(0, 1), query(tids[1]));
    EXPECT_EQ(std::make_pair(0, 0), query(tids[2]));

    std::vector<std::string> events;
    for (const auto& r : w.ktrace("local"))
        if (r.pid == by)
            events.push_back(std::string(1, r.kind) + " " + std::to_string(r.event) + " " + r.payload);
    EXPECT_EQ((std::vector<std::string>{"S 1010 13 11", "S 1010 13 12"}), events);

    // clearing leaves no event
    const size_t before = w.ktrace("local").size();
    EXPECT_EQ("", run({"-p", std::to_string(pid), "-t", tid, "-c", "0"}));
    EXPECT_EQ(std::make_pair(0, 0), query(tids[1]));
    // The total is compared, not just the records of one process, so an event from anyone during
    // the clearing run would count.
    EXPECT_EQ(before, w.ktrace("local").size());

    // moved and marked in one run
    EXPECT_EQ("", run({"-i", "Media", "-p", std::to_string(pid), "-t", tid, "-c", "1"}));
    EXPECT_EQ(std::make_pair(1, 1), query(tids[1]));
    EXPECT_EQ(0, query(tids[2]).first);
}

TEST_F(Partjoin, CommandLineErrors)
{
    const std::string p = std::to_string(pid);
    // The outputs are compared in full, so a case also proves what is not printed. A wrong name or
    // pid is followed by the usage, while a refusal by the scheduler during the move is not.
    // Partition 7 belongs to the second kind, because numbers are not looked up. With -vv the
    // option trace starts at -i, since verbose is still 0 and then 1 while the two v's are
    // handled.
    struct Case
    {
        std::vector<std::string> words;
        std::string want;
    } cases[] = {
        {{"-c", "1", "-p", p}, usage()},
        {{"-i", "1", "-p", p, "-c", "1"}, usage()},
        {{"-i", "1"}, usage()},
        {{"-p", p, "-t", "5"}, usage()},
        {{"-x"}, usage()},
        {{"-i", "Nowhere", "-p", p},
         prog + ": retval=-1 (Invalid argument) for partiton 'Nowhere'\n" + prog + ": partition 'Nowhere' not found\n" +
             usage()},
        {{"-i", "1", "-p", "no_such_process_here"}, prog + ": process 'no_such_process_here' not found\n" + usage()},
        {{"-i", "1", "-p", "2147483000"}, prog + ": pid 2147483000 not found\n" + usage()},
        {{"-i", "1", "-p", p, "-t", "2147483000"},
         prog + ": retval=-1 (No such process) for pid/tid " + p + "/2147483000\n"},
        {{"-i", "7", "-p", p, "-t", std::to_string(tids[0])},
         prog + ": retval=-1 (Invalid argument) for pid/tid " + p + "/" + std::to_string(tids[0]) + "\n"},
        {{"-vv", "-i", "Navi", "-p", name, "-t", std::to_string(tids[0])},
         prog + ": getopt: processing i - Navi\n" + prog + ": resolved partition name: Navi -> id: 2\n" + prog +
             ": getopt: processing p - " + name + "\n" + prog + ": resolved process name: " + name + " -> pid: " + p +
             "\n" + prog + ": getopt: processing t - " + std::to_string(tids[0]) + "\n" + prog + ": moved pid: " + p +
             " tid: " + std::to_string(tids[0]) + " to partition: 2\n"},
    };
    // An unknown option such as -x also makes getopt() write to standard error, which is not part
    // of the text compared here.
    for (const Case& c : cases)
        EXPECT_EQ(c.want, run(c.words)) << c.words[0] << " " << c.words[1];

    // a bad -c value is said, and the move goes on without a mark
    EXPECT_EQ(prog + ": valid values for '-c' are '0' or '1'!\n", run({"-i", "Media", "-p", p, "-c", "2"}));
    // Every thread is checked, since a rejected -c leaves a plain move of the whole process.
    for (int tid : threads())
        EXPECT_EQ(std::make_pair(1, 0), query(tid)) << tid;
}
