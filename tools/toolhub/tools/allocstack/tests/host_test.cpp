// liballocstack in real host programs started with LD_PRELOAD, dumped
// through toolhub and the allocstack command program.
#include "hub_fixture.hpp"

#include <cstdlib>
#include <map>
#include <sstream>

using namespace hubtest;

namespace
{
// The low end belongs to the range and the high end does not, as with a section's start and stop
// symbols. The default, 0 to 0, holds no address.
struct Range
{
    uintptr_t low = 0, high = 0;
    bool has(uintptr_t a) const { return a >= low && a < high; }
};

struct Leaf
{
    uintptr_t address = 0;
    // The counts are declared in the order in which a dump line gives them after its level and
    // address, which is also the order parseDumps reads them in.
    unsigned calls = 0, largest = 0, smallest = 0, total = 0, frees = 0, freed = 0;
    std::vector<uintptr_t> path; // outermost first, the leaf's own address last
};

struct Dump
{
    std::string name;
    std::vector<std::string> map;
    // Set by the START line. Lines of a dump before it are its memory map, lines after it are tree
    // nodes.
    bool timed = false;
    std::vector<Leaf> leaves;
    // The node at level 0 with address 0, kept out of leaves so that sums over paths do not
    // include it. It stays zero when the dump has no such line.
    Leaf overflow;
};

// The dump file: its two header lines, then each dump.
std::vector<Dump> parseDumps(const std::string& text, std::vector<std::string>* header)
{
    std::vector<Dump> out;
    std::istringstream in(text);
    std::string line;
    // The addresses from the outermost frame down to the line being read; a node line gives only
    // its own level and address, so the path has to be carried along.
    std::vector<uintptr_t> levels;
    for (int i = 0; i < 2 && std::getline(in, line); ++i)
        header->push_back(line);
    while (std::getline(in, line))
    {
        if (line.rfind("dump ", 0) == 0)
        {
            out.push_back(Dump{line.substr(5), {}, false, {}, {}});
            levels.clear();
            continue;
        }
        if (out.empty())
            continue;
        Dump& d = out.back();
        if (line.rfind("START ", 0) == 0)
        {
            d.timed = true;
            continue;
        }
        std::istringstream f(line);
        std::string first;
        f >> first;
        if (!d.timed)
        {
            d.map.push_back(line);
            continue;
        }
        unsigned level = unsigned(std::stoul(first));
        std::string addr;
        f >> addr;
        Leaf l;
        l.address = uintptr_t(std::stoull(addr, nullptr, 16));
        // Cuts the path back to this node's parents. After "0 10", "1 20", "2 30" the line "2 31"
        // keeps 10 and 20 and then adds 31.
        levels.resize(level);
        levels.push_back(l.address);
        // A node without a leaf has no counts on its line, so the extraction fails and the node
        // only takes part in the paths of the nodes below it.
        if (f >> l.calls >> l.largest >> l.smallest >> l.total >> l.frees >> l.freed)
        {
            l.path = levels;
            if (level == 0 && l.address == 0)
                d.overflow = l;
            else
                d.leaves.push_back(l);
        }
    }
    return out;
}

bool under(const Leaf& l, const Range& r)
{
    // Any frame may match, because the innermost ones can lie outside the function that a test
    // asks about.
    for (uintptr_t a : l.path)
        if (r.has(a))
            return true;
    return false;
}

class Allocstack : public Hub
{
protected:
    std::vector<std::string> hostEnv(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> env = {"LD_PRELOAD=" + libDir() + "/liballocstack.so"};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // The host runs under a name of this test's own, which the dump finds it
    // by: tests beside it run the same programs.
    std::unique_ptr<Process> host(const std::string& binary, const std::vector<std::string>& env)
    {
        // Kept in the member so that the tests can address the host; host() must therefore run
        // before name is used.
        name = "as" + std::to_string(getpid());
        const std::string link = w.dir() + "/" + name;
        // A link left by an earlier process with the same id would make symlink fail.
        unlink(link.c_str());
        EXPECT_EQ(0, symlink(World::binary(binary).c_str(), link.c_str()));
        return w.spawn("local", {link}, env);
    }

    std::string name;

    // Reads a line such as "A 401000 401040": the tag and one blank are skipped, then two
    // hexadecimal numbers follow. The tests ask for the tags in the order in which the host prints
    // them.
    static Range range(Process& p, const std::string& tag)
    {
        std::string line;
        EXPECT_TRUE(p.expect(tag + " ", &line));
        std::istringstream in(line.substr(tag.size() + 1));
        std::string lo, hi;
        in >> lo >> hi;
        return Range{uintptr_t(std::stoull(lo, nullptr, 16)), uintptr_t(std::stoull(hi, nullptr, 16))};
    }

    static pid_t readyPid(Process& p)
    {
        std::string line;
        EXPECT_TRUE(p.expect("ready ", &line));
        return pid_t(atoi(line.c_str() + 6));
    }

    // A dump through toolhub: the command program's exit status.
    int dumpThroughToolhub(const std::string& program, const std::string& name)
    {
        auto p =
            w.spawn("local", {World::binary("allocstack"), "--t", "proc=" + program + ",cmd=dump " + name}, hubEnv());
        std::string line;
        // The output is read away before the wait, so that the command does not block on a full
        // pipe.
        while (p->readLine(line))
        {
        }
        const int st = p->wait();
        // A command ended by a signal gives -1, which no expected exit status equals.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    std::string dumpFile(const std::string& program, pid_t pid)
    {
        return shmFile(program + "_" + std::to_string(pid) + "_backtr.txt");
    }

    // Waits until the file holds a dump of that name (and its tree).
    std::vector<Dump> waitForDump(const std::string& program, pid_t pid, const std::string& name,
                                  std::vector<std::string>* header)
    {
        std::vector<Dump> dumps;
        eventually(
            [&]
            {
                // parseDumps appends to the header, so each new attempt has to start with an empty
                // one.
                header->clear();
                dumps = parseDumps(dumpFile(program, pid), header);
                for (const Dump& d : dumps)
                    if (d.name == name && d.timed)
                        return true;
                return false;
            });
        // After a timeout this is what the last attempt parsed; the callers find a missing dump
        // through named() or their own checks.
        return dumps;
    }

    // The result points into the vector, so it is void once the vector is assigned again, as the
    // first test does between its dumps.
    static const Dump* named(const std::vector<Dump>& dumps, const std::string& name)
    {
        for (const Dump& d : dumps)
            if (d.name == name)
                return &d;
        return nullptr;
    }
};
} // namespace

TEST_F(Allocstack, ARealHostIsDumpedThroughToolhub)
{
    SKIP_IN_SANITIZED_TREES();
    auto hub = start();
    auto p = host("allocstack_host", hostEnv());
    const Range a = range(*p, "A"), b = range(*p, "B");
    const pid_t pid = readyPid(*p);
    EXPECT_EQ(0, dumpThroughToolhub(name, "first"));
    std::vector<std::string> header;
    auto dumps = waitForDump(name, pid, "first", &header);
    ASSERT_EQ(2u, header.size());
    EXPECT_EQ("MallocTree Version 1.4", header[0]);
    EXPECT_EQ(0u, header[1].find("malloc ")) << header[1];
    EXPECT_NE(std::string::npos, header[1].find(" free ")) << header[1];
    const Dump* first = named(dumps, "first");
    ASSERT_NE(nullptr, first);
    bool programInMap = false, libraryInMap = false;
    for (const auto& m : first->map)
    {
        programInMap = programInMap || m.find("/" + name + " ") != std::string::npos;
        libraryInMap = libraryInMap || m.find("liballocstack.so ") != std::string::npos;
    }
    EXPECT_TRUE(programInMap);
    EXPECT_TRUE(libraryInMap);
    std::map<std::string, const Leaf*> found;
    for (const Leaf& l : first->leaves)
    {
        // 100 calls under A can only be patternA's mallocs: releaseA lies in the same section but
        // makes 50 calls, and it has not run yet.
        if (l.calls == 100 && under(l, a))
            found["A"] = &l;
        if (l.calls == 50 && under(l, b))
            found["B"] = &l;
    }
    ASSERT_TRUE(found.count("A"));
    ASSERT_TRUE(found.count("B"));
    // The host frees every second block before it says "ready": 50 of 100 from patternA and 25 of
    // 50 from patternB.
    EXPECT_EQ(50u, found["A"]->frees);
    EXPECT_EQ(25u, found["B"]->frees);
    // The blocks of one path have one size here, so the sums must be exact multiples of the
    // largest.
    EXPECT_EQ(found["A"]->total, 100u * found["A"]->largest);
    EXPECT_EQ(found["A"]->freed, 50u * found["A"]->largest);
    // The recorded size has to include at least 8 bytes on top of the 24 that patternA asks for.
    EXPECT_GE(found["A"]->smallest, 24u + 8u);
    // frees of blocks from before the dump count on the new tree's overflow;
    // the free calls themselves are paths of that tree
    p->writeLine("free");
    ASSERT_TRUE(p->expect("freed"));
    EXPECT_EQ(0, dumpThroughToolhub(name, "second"));
    dumps = waitForDump(name, pid, "second", &header);
    const Dump* second = named(dumps, "second");
    ASSERT_NE(nullptr, second);
    EXPECT_GE(second->overflow.frees, 50u);
    bool freeCalls = false;
    // releaseA frees the blocks 1, 3 and so on up to 99, which is 50 calls from inside section A.
    // In this tree they appear as calls of their own path.
    for (const Leaf& l : second->leaves)
        freeCalls = freeCalls || (l.calls == 50 && under(l, a));
    EXPECT_TRUE(freeCalls);
    p->writeLine("exit");
    EXPECT_EQ(0, p->wait());
    header.clear();
    // Read only after the host has ended, because the dump named "terminating" is written at its
    // exit and must be the last in the file.
    dumps = parseDumps(dumpFile(name, pid), &header);
    const Dump* last = named(dumps, "terminating");
    ASSERT_NE(nullptr, last);
    EXPECT_EQ("terminating", dumps.back().name);
}

TEST_F(Allocstack, ABlockFromBeforeRecordingCountsOnTheOverflowFrees)
{
    SKIP_IN_SANITIZED_TREES();
    auto hub = start();
    // The variable is written out here instead of using hostEnv(), since both libraries must stand
    // in one LD_PRELOAD value, the early one second.
    auto p = host("allocstack_host",
                  {"LD_PRELOAD=" + libDir() + "/liballocstack.so:" + libDir() + "/liballocstack_early.so"});
    const pid_t pid = readyPid(*p);
    // a dump cycle frees small blocks of the tree before it; the early block
    // is 1 MiB
    std::vector<std::string> header;
    // The second dump is the comparison: its overflow shows what is freed between two dumps
    // without the early block, and that must stay below 1 MiB.
    for (const char* dumpName : {"first", "control"})
    {
        EXPECT_EQ(0, dumpThroughToolhub(name, dumpName));
        waitForDump(name, pid, dumpName, &header);
    }
    p->writeLine("early");
    ASSERT_TRUE(p->expect("early freed"));
    EXPECT_EQ(0, dumpThroughToolhub(name, "after"));
    const auto dumps = waitForDump(name, pid, "after", &header);
    const Dump *control = named(dumps, "control"), *after = named(dumps, "after");
    ASSERT_NE(nullptr, control);
    ASSERT_NE(nullptr, after);
    EXPECT_LT(control->overflow.freed, 1u << 20);
    // 1 << 20 is 1048576, the size of the early block alone, so this bound is reached only if its
    // free was counted here.
    EXPECT_GE(after->overflow.freed, 1u << 20);
    p->writeLine("exit");
    EXPECT_EQ(0, p->wait());
}

TEST_F(Allocstack, DumpsWhileThreadsAllocateAddUpToTheKnownTotal)
{
    SKIP_IN_SANITIZED_TREES();
    auto hub = start();
    // Eight workers and the main thread make nine threads; 16 leaves room above that.
    auto p = host("allocstack_threads", hostEnv({"ALLOCSTACK_MAX_THREADS=16"}));
    std::string line;
    ASSERT_TRUE(p->expect("T ", &line));
    std::istringstream in(line.substr(2));
    std::string lo, hi;
    unsigned pairs = 0;
    in >> lo >> hi >> pairs;
    const Range t{uintptr_t(std::stoull(lo, nullptr, 16)), uintptr_t(std::stoull(hi, nullptr, 16))};
    const pid_t pid = readyPid(*p);
    p->writeLine("go");
    int dumps = 0;
    std::string done;
    // dumps run until the threads are done, at least one of them meanwhile
    do
    {
        EXPECT_EQ(0, dumpThroughToolhub(name, "d" + std::to_string(dumps)));
        // The bound of 1000 dumps ends the loop if "done" never comes; the check after it then
        // fails.
        ++dumps;
    } while (!p->readLine(done, 1) && dumps < 1000);
    EXPECT_EQ("done", done);
    p->writeLine("exit");
    EXPECT_EQ(0, p->wait());
    std::vector<std::string> header;
    const auto all = parseDumps(dumpFile(name, pid), &header);
    // A dump starts a new tree, so the counts of the dumps add up instead of repeating. With 8
    // threads and 20000 pairs each the sum must be 320000. Calls that went to an overflow leaf
    // have no path in the range and would make it fall short.
    unsigned calls = 0;
    for (const Dump& d : all)
        for (const Leaf& l : d.leaves)
            if (under(l, t))
                calls += l.calls;
    // each pair records its malloc and its free
    EXPECT_EQ(2u * pairs, calls);
    EXPECT_EQ("terminating", all.back().name);
}

TEST_F(Allocstack, UsableSizeLeavesTheTrailerAlone)
{
    SKIP_IN_SANITIZED_TREES();
    const std::vector<std::string> sizes = {"1", "24", "40", "100", "4000", "200000"};
    // With "plain" the helper asks for 8 bytes more itself, so both runs get blocks of the same
    // real size. The helper fills the whole usable area before it frees, which would overwrite a
    // trailer that the reported size included.
    auto run = [&](bool preload)
    {
        std::vector<std::string> argv = {World::binary("allocstack_usable")};
        if (!preload)
            argv.push_back("plain");
        argv.insert(argv.end(), sizes.begin(), sizes.end());
        auto p = w.spawn("local", argv, preload ? hostEnv() : std::vector<std::string>{});
        std::vector<unsigned long> out;
        std::string line;
        while (p->readLine(line))
            out.push_back(std::stoul(line));
        EXPECT_EQ(0, p->wait());
        return out;
    };
    const auto plain = run(false), preloaded = run(true);
    ASSERT_EQ(sizes.size(), plain.size());
    ASSERT_EQ(sizes.size(), preloaded.size());
    // If a plain block of 32 bytes has 40 usable ones, the recorder must report 32 for a request
    // of 24.
    for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(plain[i] - 8, preloaded[i]) << sizes[i];
}

TEST_F(Allocstack, SettingsAreRaisedToTheirLowerBounds)
{
    SKIP_IN_SANITIZED_TREES();
    // The page count 0 and the depth 1 must both come out as 2. The thread limit is not set, so
    // the log shows its default of 10.
    auto p = host("allocstack_host", hostEnv({"ALLOCSTACK_MEMORY_PAGES=0", "ALLOCSTACK_STACK_DEPTH=1"}));
    const pid_t pid = readyPid(*p);
    EXPECT_TRUE(eventually(
        [&]
        {
            return logged("[allocstack] INFO version 1.4.0 - attached to PID(" + std::to_string(pid) +
                          ") stackdepth is 2, memory pages are 2, max. threads 10");
        }));
    p->writeLine("exit");
    EXPECT_EQ(0, p->wait());
}
