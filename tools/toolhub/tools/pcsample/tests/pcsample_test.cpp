// The instruction-pointer sampler: its buffer sizing in-process, the tool
// inside a real toolhub on the burner where the kernel lets it sample.
#include "tool_run.hpp"

// Checks the sampler at two levels. The timing rules and the gathering of samples are called
// in-process, the latter on rings built in memory. The other tests run the tool inside a hub, take
// its client output through collect and, where a dump is expected, let parseDump turn it into a
// Dump to compare with what the burner printed about itself. Tests that need real sampling are
// skipped when perfRefusal gives a reason.
extern "C"
{
#include "pcsample_samples.h"
#include "pcsample_timing.h"
}

#include <algorithm>
#include <linux/perf_event.h>

using namespace hubtest;

namespace
{
// What one run printed as its dump. The numbers stay -1 and whole stays false when their lines
// never came, so a cut-off output can be told from an empty dump.
struct Dump
{
    bool whole = false;
    std::vector<uint64_t> ips;
    int pid = -1, count = -1, recorded = -1;
    std::vector<std::string> mappings;
};

// "start dump", the address lines, the count line, the mappings, "end dump".
Dump parseDump(const std::string& out)
{
    Dump d;
    std::istringstream in(out);
    std::string l;
    // 0 before the start line, 1 among the addresses, 2 among the mappings, 3 after the end line,
    // where further lines are ignored.
    int stage = 0;
    while (std::getline(in, l))
    {
        // Lines without this prefix are skipped, among them the "log: " lines that runTool
        // appends.
        const std::string prefix = "[pcsample] ";
        if (l.compare(0, prefix.size(), prefix) != 0)
            continue;
        l = l.substr(prefix.size());
        // The count line has to be tried before the addresses: stoull would throw on its first
        // word, "timer".
        if (stage == 0 && l == "start dump")
            stage = 1;
        else if (stage == 1 && sscanf(l.c_str(), "timer interrupted pid %d %d times, %d IP(s) recorded", &d.pid,
                                      &d.count, &d.recorded) == 3)
            stage = 2;
        else if (stage == 1)
        {
            std::istringstream words(l);
            for (std::string w; words >> w;)
                d.ips.push_back(std::stoull(w, nullptr, 16));
        }
        else if (stage == 2 && l == "end dump")
        {
            d.whole = true;
            stage = 3;
        }
        else if (stage == 2)
            d.mappings.push_back(l);
    }
    return d;
}

class Pcsample : public Config
{
protected:
    // The "log: " in front keeps parseDump from taking a log text for tool output, while a failed
    // check can still print it.
    std::string logText()
    {
        std::string s;
        for (const auto& r : w.slog("local"))
            s += "log: " + r.text + "\n";
        return s;
    }

    // A running burner with the address range it burns in and its pid. The process handle is owned
    // here, so a test keeps its Target for as long as it samples.
    struct Target
    {
        std::unique_ptr<Process> p;
        Range burn;
        int pid = 0;
    };

    // Starts the burner, or the given program, and reads its lines in the order it prints them:
    // range, pid, ready. The burner prints "ready" after creating its threads, so sampling can
    // begin on return.
    Target target(const std::vector<std::string>& args, const std::string& program = "")
    {
        Target t;
        std::vector<std::string> argv = {program.empty() ? World::binary("pcsample_burner") : program};
        argv.insert(argv.end(), args.begin(), args.end());
        t.p = w.spawn("local", argv);
        std::string line;
        EXPECT_TRUE(t.p->readLine(line) && parseRange(line, "burn", &t.burn)) << line;
        EXPECT_TRUE(t.p->expect("pid ", &line));
        // Skips the four characters of "pid ": "pid 123" gives 123.
        t.pid = atoi(line.c_str() + 4);
        EXPECT_TRUE(t.p->expect("ready"));
        return t;
    }

    // Runs the tool to its end and returns its client output followed by the log. The error status
    // is read after collect, which waits for the tool to stop, and before the command handle is
    // closed.
    std::string runTool(const std::string& options, int* error)
    {
        int cmd = openCmd();
        startTool(cmd, "pcsample", options, TOOLHUB_SINK_CLIENT);
        const std::string out = collect(*this, cmd, "pcsample");
        *error = toolError(cmd, "pcsample");
        plat_close(cmd);
        return out + logText();
    }
};
} // namespace

TEST(PcsampleTiming, TheCapacityIsCheckedAtEachOption)
{
    // The expected capacities start from 5 s and 1000 us, which give 5000. The last two rows sit
    // on either side of the minimum: 1 s at 10000 us gives exactly 100 and passes, at 10001 us it
    // gives 99.99, cut to 99, and is refused.
    const struct
    {
        std::vector<std::pair<char, int>> options;
        int capacity;
        bool refused; // at the last option
    } cases[] = {
        {{}, 5000, false},
        {{{'w', 10}}, 10000, false},
        {{{'w', 1}, {'i', 20000}}, 50, true},
        {{{'i', 100000}}, 50, true}, // "-i 100000 -w 100": at -i already
        {{{'w', 100}, {'i', 100000}}, 1000, false},
        {{{'w', 1}, {'i', 10000}}, 100, false},
        {{{'w', 1}, {'i', 10001}}, 99, true},
    };
    for (const auto& c : cases)
    {
        pcsample_timing t;
        pcsample_timing_init(&t, 1000);
        // Holds the result of the last option only, and stays 0 when there is none.
        int rc = 0;
        for (const auto& o : c.options)
            rc = pcsample_timing_apply(&t, o.first, o.second);
        EXPECT_EQ(c.capacity, t.capacity) << c.options.size();
        EXPECT_EQ(c.refused ? -1 : 0, rc) << c.capacity;
    }
}

namespace
{
// A perf ring as the kernel leaves it: the control page, then size bytes of
// records from tail on (wrapping at the end), up to head.
struct FakeRing
{
    std::vector<unsigned char> mem;
    uint64_t size;

    // One page for the control data, then the records. Head and tail start equal, so the ring is
    // empty, and the first byte put lands at index tail % size.
    explicit FakeRing(uint64_t data_size, uint64_t tail) : mem(4096 + data_size), size(data_size)
    {
        auto* meta = reinterpret_cast<perf_event_mmap_page*>(mem.data());
        meta->data_offset = 4096;
        meta->data_size = data_size;
        meta->data_tail = tail;
        meta->data_head = tail;
    }
    perf_event_mmap_page* meta() { return reinterpret_cast<perf_event_mmap_page*>(mem.data()); }
    void put(const std::vector<unsigned char>& bytes)
    {
        // data_head grows past size and only the index wraps, which is what perf_ring_walk expects
        // of head and tail.
        for (unsigned char b : bytes)
            mem[4096 + (meta()->data_head++ % size)] = b;
    }
    // A sample record: header (type 9, misc 0, size 32), ip, pid, tid, time.
    void sample(uint64_t ip, uint32_t pid, uint64_t time)
    {
        // The fields go in lowest byte first: 8 bytes of header, 8 of ip, 4 of pid, 4 of tid and 8
        // of time make the 32 that the header states. In the body, takeSample thus finds pid at
        // offset 8 and time at 16.
        std::vector<unsigned char> r = {9, 0, 0, 0, 0, 0, 32, 0};
        for (int i = 0; i < 8; ++i)
            r.push_back((unsigned char)(ip >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            r.push_back((unsigned char)(pid >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            r.push_back((unsigned char)(pid >> (8 * i))); // tid
        for (int i = 0; i < 8; ++i)
            r.push_back((unsigned char)(time >> (8 * i)));
        put(r);
    }
};
} // namespace

TEST(PcsampleSamples, TheFirstSamplesInTimeFillTheBufferAndAllAreCounted)
{
    // Ring a brings the times 30 and 10, ring b brings 20, so the order by time is 0xa10, 0xb20,
    // 0xa30. A capacity of 2 drops the last address, but the count returned is still 3.
    const struct
    {
        int capacity;
        std::vector<uintptr_t> buffer;
    } cases[] = {
        {2, {0xa10, 0xb20}},
        {3, {0xa10, 0xb20, 0xa30}},
        {10, {0xa10, 0xb20, 0xa30}},
    };
    for (const auto& c : cases)
    {
        // the second record wraps around the ring's end
        FakeRing a(256, 224), b(256, 0);
        // Takes the bytes 224 to 255 of ring a, so the next record starts at index 0 while its
        // position goes on to 256.
        a.sample(0xa30, 100, 30);
        a.sample(0xa10, 100, 10);
        a.sample(0xc05, 200, 5); // a process the sampled one started
        a.put({2, 0, 0, 0, 0, 0, 24, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}); // lost: not a sample
        b.sample(0xb20, 100, 20);
        void* bases[] = {a.mem.data(), b.mem.data()};
        std::vector<uintptr_t> buffer(size_t(c.capacity), 0);
        EXPECT_EQ(3, pcsample_collect(100, bases, 2, buffer.data(), c.capacity)) << c.capacity;
        // With a capacity of 10 only three places are written; the zeros behind them are cut off
        // so that the vectors can be equal.
        buffer.resize(std::min(buffer.size(), c.buffer.size()));
        EXPECT_EQ(c.buffer, buffer) << c.capacity;
        // the space is given back
        EXPECT_EQ(a.meta()->data_head, a.meta()->data_tail);
        EXPECT_EQ(b.meta()->data_head, b.meta()->data_tail);
    }
    // a record that claims more than was written ends the walk
    FakeRing cut(256, 0);
    cut.sample(0xa10, 100, 10);
    // The header claims 64 bytes but 11 are written: the record starts at 32, the head is at 43,
    // and 32 + 64 lies beyond it. The sample before it must still be counted.
    cut.put({9, 0, 0, 0, 0, 0, 64, 0, 1, 2, 3});
    void* bases[] = {cut.mem.data()};
    uintptr_t one = 0;
    EXPECT_EQ(1, pcsample_collect(100, bases, 1, &one, 1));
    EXPECT_EQ(0xa10u, one);
}

TEST_F(Pcsample, OptionErrors)
{
    auto hub = start();
    // The quoted command becomes x and nineteen times w, twenty words, one more than the limit
    // named in the expected message.
    std::string many = "-c \"x";
    for (int i = 0; i < 19; ++i)
        many += " w";
    many += "\"";
    const struct
    {
        std::string options;
        const char* message;
    } cases[] = {
        {"-p 1", "pid/name '1', is not valid !"},
        {"-p 2 -c x", "-c option and -p option used, only one valid"},
        {"-c x -p 2", "-c option and -p option used, only one valid"},
        {"-t 0 -p 2", "tid '0', is not valid"},
        {"-w 0 -p 2", "wait-time '0', is not valid"},
        {"-i 0 -p 2", "usecond value '0', is not valid"},
        {"-I -1 -p 2", "negative timer IR not allowed"},
        {"-i 100000 -w 100 -p 2", "calculated number of interrupts 50 < Min Value (100)"},
        {"-p 99999999", "PID 99999999 TID 0 combination not found"},
        {"-p " + std::to_string(getpid()) + " -t 99999999", "TID 99999999 combination not found"},
        {"-c /nonexistent/program -w 1", "CMD '/nonexistent/program' failed, errno is 2"},
        {many, "Number of arguments exceeds limit(19)"},
        {"-q", "pcsample - grab active IP from a PID/TIP or a command on timer IR"},
    };
    for (const auto& c : cases)
    {
        int error = -1;
        runTool(c.options, &error);
        EXPECT_EQ(1, error) << c.options;
        // The message is looked for in the log, by polling, and not in the client output.
        EXPECT_TRUE(eventually([&] { return logged(c.message); })) << c.options << ": " << c.message;
    }
    int error = -1;
    // Here the usage text goes to the client and the run ends without error, whereas -q above ends
    // with 1 and has it in the log.
    EXPECT_NE(std::string::npos, runTool("-h", &error).find("[pcsample] pcsample - grab active IP"));
    EXPECT_EQ(0, error);
}

TEST_F(Pcsample, TheBurnersAddressesAndMappings)
{
    // The parent process serves as the probe, because the right to sample a process other than the
    // caller is what the tool needs.
    const std::string refused = perfRefusal(getppid(), -1, "another process");
    if (!refused.empty())
        GTEST_SKIP() << refused;
    auto hub = start();
    Target t = target({});
    int error = -1;
    const std::string out = runTool("-p " + std::to_string(t.pid) + " -w 1", &error);
    EXPECT_EQ(0, error);
    EXPECT_NE(std::string::npos, out.find("[pcsample] wait time: 1s, clockperiod: 1000us, calculated interrupts: 1000"))
        << out;
    const Dump d = parseDump(out);
    ASSERT_TRUE(d.whole) << out;
    EXPECT_EQ(t.pid, d.pid);
    EXPECT_GT(d.recorded, 0) << out;
    // The buffer's size: 1 s at 1000 us gives 1000.
    EXPECT_LE(d.recorded, 1000);
    EXPECT_EQ(size_t(d.recorded), d.ips.size());
    // Samples beyond the buffer are counted but not recorded, so count may exceed recorded, never
    // the reverse.
    EXPECT_GE(d.count, d.recorded);
    int inBurn = 0;
    // Adds 1 for each address inside the burn section. A single hit is enough, as no share of the
    // time is promised.
    for (uint64_t ip : d.ips)
        inBurn += t.burn.holds(ip);
    EXPECT_GT(inBurn, 0) << out;
    // the shared objects with their addresses; the program itself is not one
    bool libc = false;
    for (const std::string& m : d.mappings)
    {
        libc = libc || m.find("libc.so") != std::string::npos;
        EXPECT_EQ(std::string::npos, m.find("pcsample_burner")) << m;
        EXPECT_NE(std::string::npos, m.find(" 0x")) << m;
    }
    // Needed besides the checks in the loop, which would all pass on an empty list of mappings.
    EXPECT_TRUE(libc) << out;
}

TEST_F(Pcsample, ASleepingProcessAndTheOptionsWithoutEffect)
{
    const std::string refused = perfRefusal(getppid(), -1, "another process");
    if (!refused.empty())
        GTEST_SKIP() << refused;
    auto hub = start();
    Target t = target({"-z"});
    int error = -1;
    const std::string out = runTool("-p " + std::to_string(t.pid) + " -w 1 -I 3 -A 1000 -V 1 -U -u", &error);
    EXPECT_EQ(0, error);
    for (char c : {'I', 'A', 'V', 'U'})
        EXPECT_NE(std::string::npos, out.find(std::string("[pcsample] option -") + c + " has no effect here\n")) << c;
    // Unlike the four options above, -u must be taken without a remark.
    EXPECT_EQ(std::string::npos, out.find("option -u")) << out;
    const Dump d = parseDump(out);
    ASSERT_TRUE(d.whole) << out;
    // A sleeping process uses no processor time, so no address is taken, yet the dump must still
    // have its start, count and end lines.
    EXPECT_TRUE(d.ips.empty()) << out;
    EXPECT_NE(std::string::npos,
              out.find("[pcsample] timer interrupted pid " + std::to_string(t.pid) + " 0 times, 0 IP(s) recorded"))
        << out;
}

TEST_F(Pcsample, TheBufferHoldsWhatItsSizeAllows)
{
    const std::string refused = perfRefusal(getppid(), -1, "another process");
    if (!refused.empty())
        GTEST_SKIP() << refused;
    auto hub = start();
    // four threads that burn for two seconds at 10 ms: 200 samples a
    // processor they get, the buffer holds 200
    Target t = target({"-t", "4"});
    int error = -1;
    const std::string out = runTool("-p " + std::to_string(t.pid) + " -w 2 -i 10000", &error);
    EXPECT_EQ(0, error);
    const Dump d = parseDump(out);
    ASSERT_TRUE(d.whole) << out;
    // With several processors the count can pass the buffer's size: 800 interrupts leave 200
    // recorded, while 150 leave 150.
    EXPECT_EQ(std::min(d.count, 200), d.recorded) << out;
    EXPECT_EQ(size_t(d.recorded), d.ips.size());
    // ten a line
    const size_t from = out.find("start dump\n") + 11;
    const std::string lines = out.substr(from, out.find("[pcsample] timer interrupted") - from);
    // Rounds up, as the last line may be shorter: 195 addresses need 20 lines, the same as 200.
    EXPECT_EQ((d.recorded + 9) / 10, std::count(lines.begin(), lines.end(), '\n')) << lines;
}

TEST_F(Pcsample, ACommandIsSampledFromItsStart)
{
    const std::string refused = perfRefusal(getppid(), -1, "another process");
    if (!refused.empty())
        GTEST_SKIP() << refused;
    auto hub = start();
    // The sampled burner is started by the tool, so its range is taken from a run of its own that
    // prints it and ends. The addresses are the same in both runs because the burner is built
    // without position independence.
    auto range = w.spawn("local", {World::binary("pcsample_burner"), "-a"});
    std::string line;
    Range burn;
    ASSERT_TRUE(range->readLine(line) && parseRange(line, "burn", &burn)) << line;
    int error = -1;
    // The burner lives for 1500 ms, longer than the one second of sampling.
    const std::string command = World::binary("pcsample_burner") + " -s 1500";
    const std::string out = runTool("-c \"" + command + "\" -w 1", &error);
    EXPECT_EQ(0, error);
    EXPECT_NE(std::string::npos, out.find("[pcsample] Command: " + command)) << out;
    const Dump d = parseDump(out);
    ASSERT_TRUE(d.whole) << out;
    // The tool starts the command itself, so the test does not know the pid in advance and can
    // only check that one was reported.
    EXPECT_GT(d.pid, 1);
    int inBurn = 0;
    for (uint64_t ip : d.ips)
        inBurn += burn.holds(ip);
    EXPECT_GT(inBurn, 0) << out;
}

TEST_F(Pcsample, ANameIsWaitedFor)
{
    const std::string refused = perfRefusal(getppid(), -1, "another process");
    if (!refused.empty())
        GTEST_SKIP() << refused;
    auto hub = start();
    // The test's own pid in the name keeps the look-up from finding the burner of another run.
    const std::string name = "burner" + std::to_string(getpid());
    const std::string program = copyAs(World::binary("pcsample_burner"), w.nodeDir("local"), name);
    int cmd = openCmd();
    // The steps of runTool are done one by one here, because the target has to start between the
    // tool's start and the collecting of its output.
    startTool(cmd, "pcsample", "-p " + name + " -w 1", TOOLHUB_SINK_CLIENT);
    // the tool looks the name up before the process is there
    ASSERT_TRUE(eventually([&] { return threadsNamed(hub->pid(), "pcsample_main") == 1; }));
    // Started only now; its pid must turn up in the tool's output although the tool was given just
    // the name.
    Target t = target({}, program);
    const std::string out = collect(*this, cmd, "pcsample");
    EXPECT_EQ(0, toolError(cmd, "pcsample"));
    EXPECT_NE(std::string::npos, out.find("[pcsample] pcsample option -p: PidToSniff: " + std::to_string(t.pid)))
        << out;
    EXPECT_EQ(t.pid, parseDump(out).pid) << out;
    plat_close(cmd);
}
