// liballoccount: its size classes, limits text and text lines in-process,
// and real hosts started with the library preloaded, their events read from
// the node's kernel-trace recording and their lists from toolhub's file sink
// or their standard output.
#include "hub_fixture.hpp"

#include "ac_text.h"
#include "szC_stats.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>

using namespace hubtest;

// Tests both sides of the first boundaries and of the last one: 8388607 is still in 19, 8388608
// starts 20, and anything larger stays there. 200000 lies between 131072 and 262144, hence 14.
TEST(AllocSizeClass, ClassBoundaries)
{
    const struct
    {
        size_t size;
        int cls;
    } cases[] = {{0, 0},   {15, 0},   {16, 1},      {31, 1},       {32, 2},       {63, 2},       {64, 3},
                 {100, 3}, {4096, 9}, {200000, 14}, {8388607, 19}, {8388608, 20}, {1u << 30, 20}};
    for (const auto& c : cases)
        EXPECT_EQ(c.cls, szC_size_class(c.size)) << c.size;
}

// Compares the whole table after each text, so a limit set in the wrong place fails as well as a
// missing one.
TEST(AllocLimits, EntriesOfTheLimitsText)
{
    // 1020 spaces and 6 characters make 1026; the cut at 1023 leaves "7/3", which has no second
    // slash, so no entry is read.
    const std::string longText = std::string(1020, ' ') + "7/3/5;";
    const struct
    {
        std::string text;
        std::map<std::pair<int, int>, int> set; // (slot, class) -> limit
    } cases[] = {
        {"5/3/100;", {{{5, 3}, 100}}},
        {"5/3/100", {}},                                   // the last entry needs its ";"
        {"0/3/5;7/3/5;", {}},                              // a thread 0 ends the list
        {"7/3/5;0/1/1;8/3/5;", {{{7, 3}, 5}}},             // ... wherever it comes
        {"7/3/5;8/2/x", {{{7, 3}, 5}}},                    // no ";": the end
        {"300/3/5;-1/2/2;7/21/4;7/20/9;", {{{7, 20}, 9}}}, // out of range: ignored
        {"7/-1/4;256/0/1;255/0/2;", {{{255, 0}, 2}}},
        {"9/1", {}},
        {longText, {}}, // cut at 1023 characters, before its ";"
    };
    for (const auto& c : cases)
    {
        // The parser adds to what is there, so the limits of the previous case have to be cleared
        // first.
        init_szC_accounting(0, nullptr, nullptr);
        szC_parse_limits(c.text.c_str());
        for (int s = 0; s < SZC_SLOTS; ++s)
            for (int k = 0; k < SZC_CLASSES; ++k)
            {
                auto it = c.set.find({s, k});
                EXPECT_EQ(it == c.set.end() ? -1 : it->second, szC_limit(s, k)) << c.text << " " << s << "/" << k;
            }
    }
    // The tables are shared by the tests of this process; this takes the last case's limits out
    // again.
    init_szC_accounting(0, nullptr, nullptr);
}

// Drives slot 4 and class 2 (40 bytes lie in 32..63) past a limit of 3. The watched slot is set to
// another number, 3, to show that the two texts are read independently.
TEST(AllocLimits, TheAllocationPastTheLimitIsReported)
{
    init_szC_accounting(0, "3", "4/2/3;");
    EXPECT_EQ(3, szC_watch_tid());
    int after = 0, amount = 0, live = 0;
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_EQ(0, szC_count_malloc(4, 2, 40, &after, &amount, &live)) << i;
        EXPECT_EQ(i, after);
    }
    // The fourth allocation finds three before it and reports the limit, yet is counted: 4 times
    // 40 gives 160.
    EXPECT_EQ(1, szC_count_malloc(4, 2, 40, &after, &amount, &live));
    EXPECT_EQ(4, after);
    EXPECT_EQ(160, amount);
    // frees count too: the limit is on allocations, not live objects
    szC_count_free(4, 2, 40);
    EXPECT_EQ(1, szC_count_malloc(4, 2, 40, &after, &amount, &live));
    const szC_counts k = szC_get(4, 2);
    EXPECT_EQ(5, k.nMalloc);
    EXPECT_EQ(1, k.nFree);
    EXPECT_EQ(160, k.amount);
    // Live objects went 4, 3 and back to 4, so the maximum stays 4 although five allocations were
    // made.
    EXPECT_EQ(4, k.liveMax);
    EXPECT_EQ(160, szC_bytes(4));
    init_szC_accounting(0, nullptr, nullptr);
}

namespace
{
// Formats with the library's own formatter; viaPrintf does the same with the C library's, as the
// reference. Both use equal buffers, so the results can be compared directly.
std::string viaFormat(const char* fmt, ...)
{
    char b[128];
    va_list ap;
    va_start(ap, fmt);
    ac_vformat(b, sizeof b, fmt, ap);
    va_end(ap);
    return b;
}

std::string viaPrintf(const char* fmt, ...)
{
    char b[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    return b;
}
} // namespace

TEST(AllocText, FormatsAsPrintfDoes)
{
// Expands its arguments twice, once for each formatter, so they must have no side effects.
#define SAME(...) EXPECT_EQ(viaPrintf(__VA_ARGS__), viaFormat(__VA_ARGS__))
    // The smallest int is written as a subtraction because 2147483648 does not fit an int before
    // the minus is applied.
    SAME("% 5d|% 4d|% 10d|%d", 3, -12, 123456, -2147483647 - 1);
    SAME("A+ %08x % 8d % 5d % 5d", 0xab12u, 100, 5, 3);
    SAME("%X %x %u %08X", 0xDEADBEEFu, 0u, 4000000000u, 0x1fu);
    SAME("[%s] %-6s| %5s %c%%", "name", "ab", "x", 'q');
    SAME("%p %p", (void*)0x1234, (void*)nullptr);
#undef SAME
    char small[8];
    // The return value is the length actually written, 7 characters and a null in 8 bytes, where
    // snprintf would return the full 10.
    EXPECT_EQ(7u, ac_format(small, sizeof small, "%s", "0123456789"));
    EXPECT_STREQ("0123456", small);
}

namespace
{
// The 32-bit words of a C-structure event.
std::vector<uint32_t> words(const std::string& hex)
{
    std::vector<uint32_t> w;
    // Eight hex digits make a word; an incomplete one at the end is dropped.
    for (size_t i = 0; i + 8 <= hex.size(); i += 8)
    {
        uint32_t v = 0;
        // The payload lists the bytes lowest first, so "78563412" becomes 0x12345678.
        for (int b = 0; b < 4; ++b)
            v |= uint32_t(std::stoul(hex.substr(i + size_t(b) * 2, 2), nullptr, 16)) << (8 * b);
        w.push_back(v);
    }
    return w;
}

// A row of the size-class list: "<id> <pid> <name>;\t<slot>;<class>;...".
struct SzcRow
{
    std::string name;
    int slot = -1, cls = -1, nMalloc = 0, nFree = 0, amount = 0, amountMax = 0, liveMax = 0;
};

// A row of the total list: "<id> [<pid>] <name>;\t<slot>;...".
struct TotalRow
{
    std::string name;
    int slot = -1, nMalloc = 0, nFree = 0, nRealloc = 0, amount = 0, amountMax = 0;
};

// Splits at each semicolon. A semicolon at the very end adds no empty field, so the field counts
// tested by the row parsers do not include one.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> f;
    std::istringstream in(line);
    std::string part;
    while (std::getline(in, part, ';'))
        f.push_back(part);
    return f;
}

// Picks the rows of one process out of mixed output and skips all other lines.
std::vector<SzcRow> szcRows(const std::vector<std::string>& lines, pid_t pid)
{
    std::vector<SzcRow> rows;
    const std::string tag = " " + std::to_string(pid) + " ";
    for (const std::string& l : lines)
    {
        const auto f = fields(l);
        const size_t at = l.find(tag);
        // The heading has eight fields too, but no pid in the first; without the tag test, stoi
        // would throw on its words. Summary rows have only six fields. As f[0] is the start of the
        // line, its length also bounds where the tag may stand.
        if (f.size() != 8 || at == std::string::npos || at > f[0].size())
            continue;
        SzcRow r;
        r.name = f[0].substr(at + tag.size());
        r.slot = std::stoi(f[1]);
        r.cls = std::stoi(f[2]);
        r.nMalloc = std::stoi(f[3]);
        r.nFree = std::stoi(f[4]);
        r.amount = std::stoi(f[5]);
        r.amountMax = std::stoi(f[6]);
        r.liveMax = std::stoi(f[7]);
        rows.push_back(r);
    }
    return rows;
}

// Same approach as szcRows for the total list, whose pid stands in brackets and whose rows have
// seven fields.
std::vector<TotalRow> totalRows(const std::vector<std::string>& lines, pid_t pid)
{
    std::vector<TotalRow> rows;
    const std::string tag = "[" + std::to_string(pid) + "] ";
    for (const std::string& l : lines)
    {
        const auto f = fields(l);
        const size_t at = l.find(tag);
        if (f.size() != 7 || at == std::string::npos || at > f[0].size())
            continue;
        TotalRow r;
        r.name = f[0].substr(at + tag.size());
        r.slot = std::stoi(f[1]);
        r.nMalloc = std::stoi(f[2]);
        r.nFree = std::stoi(f[3]);
        r.nRealloc = std::stoi(f[4]);
        r.amount = std::stoi(f[5]);
        r.amountMax = std::stoi(f[6]);
        rows.push_back(r);
    }
    return rows;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

// Fixture for hosts that run with the library preloaded. A test starts one with host, reads its
// report with untilReady, looks at events and lists, and ends it with finish, which returns what
// the host still writes on exit.
class Alloccount : public Hub
{
protected:
    static std::vector<std::string> hostEnv(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> env = {"LD_PRELOAD=" + libDir() + "/liballoccount.so"};
        // The extra settings choose the mode, limits and watched slot; the library reads them from
        // the host's environment.
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // The host under a name of this test's own, which the dump finds it by
    // (or under the one given).
    std::unique_ptr<Process> host(const std::vector<std::string>& patterns, const std::vector<std::string>& env,
                                  const std::string& as = "")
    {
        // The pid of the test process keeps the name apart from hosts of tests running in other
        // processes.
        name = as.empty() ? "ac" + std::to_string(getpid()) : as;
        const std::string dir = w.dir() + "/bin";
        // The result is not checked because the directory already exists when a test starts its
        // second host.
        mkdir(dir.c_str(), 0755);
        const std::string link = dir + "/" + name;
        // A link left by an earlier host of the same test would make symlink fail.
        unlink(link.c_str());
        EXPECT_EQ(0, symlink(World::binary("alloccount_host").c_str(), link.c_str()));
        std::vector<std::string> argv = {link};
        argv.insert(argv.end(), patterns.begin(), patterns.end());
        return w.spawn("local", argv, env);
    }

    std::string name;

    // Lines up to "ready <pid>", which gives the pid.
    static std::vector<std::string> untilReady(Process& p, pid_t* pid)
    {
        std::vector<std::string> out;
        std::string line;
        while (p.readLine(line))
        {
            if (line.rfind("ready ", 0) == 0)
            {
                *pid = pid_t(atoi(line.c_str() + 6));
                return out;
            }
            out.push_back(line);
        }
        // The output ended early; pid keeps the value the caller gave it.
        ADD_FAILURE() << "no ready line";
        return out;
    }

    // Ends the host: the lines it wrote on its way out (the last list).
    static std::vector<std::string> finish(Process& p)
    {
        // The host waits for this line. Its output is then read to the end before the wait, so the
        // last list is complete, and a status other than 0 fails the test.
        p.writeLine("exit");
        std::vector<std::string> out;
        std::string line;
        while (p.readLine(line))
            out.push_back(line);
        EXPECT_EQ(0, p.wait());
        return out;
    }

    // Filters the node's recording by pid, as other processes are traced into it too; the order of
    // the recording is kept.
    std::vector<plat::test::KtraceRecord> eventsOf(pid_t pid) const
    {
        std::vector<plat::test::KtraceRecord> out;
        for (const auto& r : w.ktrace("local"))
            if (r.pid == pid)
                out.push_back(r);
        return out;
    }

    // Fields are split at white space and counted from 0, the leading word being field 0.
    static uint32_t hex32(const std::string& line, size_t field)
    {
        std::istringstream in(line);
        std::string f;
        for (size_t i = 0; i <= field; ++i)
            in >> f;
        // Keeps the low 32 bits of a 64-bit address, the form in which addresses appear in the
        // event words.
        return uint32_t(std::stoull(f, nullptr, 16));
    }

    static unsigned long number(const std::string& line, size_t field)
    {
        std::istringstream in(line);
        std::string f;
        for (size_t i = 0; i <= field; ++i)
            in >> f;
        return std::stoul(f);
    }

    // Returns the first line with the prefix, or null. The pointer refers into v and is good only
    // while v lives unchanged.
    static const std::string* find(const std::vector<std::string>& v, const std::string& prefix)
    {
        for (const auto& l : v)
            if (l.rfind(prefix, 0) == 0)
                return &l;
        return nullptr;
    }
};
} // namespace

// Runs one malloc, calloc, realloc, the frees and a mapping, and compares the events with the
// addresses and sizes the host printed itself.
TEST_F(Alloccount, TheDefaultModeGivesOneEventPerCall)
{
    SKIP_IN_SANITIZED_TREES();
    auto p = host({"calls"}, hostEnv());
    pid_t pid = 0;
    const auto out = untilReady(*p, &pid);
    const std::string *range = find(out, "range "), *m = find(out, "malloc "), *c = find(out, "calloc "),
                      *r = find(out, "realloc "), *map = find(out, "mmap ");
    // Stops here if a line is missing, since all five pointers are dereferenced below.
    ASSERT_TRUE(range && m && c && r && map);
    const uint32_t lo = hex32(*range, 1), hi = hex32(*range, 2);
    const uint32_t mb = hex32(*m, 1), cb = hex32(*c, 1), rb = hex32(*r, 1), mapped = hex32(*map, 1);
    const uint32_t mu = uint32_t(number(*m, 2)), cu = uint32_t(number(*c, 2)), ru = uint32_t(number(*r, 2));
    std::vector<std::pair<int, std::vector<uint32_t>>> inPattern;
    std::vector<std::pair<int, std::vector<uint32_t>>> maps;
    for (const auto& e : eventsOf(pid))
    {
        if (e.kind != 'C')
            continue;
        auto wv = words(e.payload);
        // The unsigned subtraction tests both ends at once: a caller below lo wraps to a huge
        // number and fails. This leaves out allocations made elsewhere in the process, such as by
        // the C library.
        if (e.event >= 33 && e.event <= 36 && !wv.empty() && wv[0] - lo < hi - lo)
        {
            wv[0] = 0; // the caller: inside the function
            inPattern.push_back({e.event, wv});
        }
        // The process makes other mappings too; only those at the address the host printed count.
        if ((e.event == 37 || e.event == 38) && wv.size() > 1 && wv[1] == mapped)
            maps.push_back({e.event, wv});
    }
    // In call order. The realloc event carries the new size and address followed by the old ones,
    // so the malloc block gets no free event of its own; the two frees are for the calloc and the
    // realloc blocks.
    const std::vector<std::pair<int, std::vector<uint32_t>>> want = {
        {33, {0, mu, mb}}, {35, {0, cu, cb}}, {34, {0, ru, rb, mu, mb}}, {36, {0, cu, cb}}, {36, {0, ru, rb}},
    };
    EXPECT_EQ(want, inPattern);
    const std::vector<std::pair<int, std::vector<uint32_t>>> wantMaps = {
        {37,
         {uint32_t(pid), mapped, 8192, uint32_t(MAP_PRIVATE | MAP_ANONYMOUS), uint32_t(PROT_READ | PROT_WRITE),
          0xFFFFFFFFu, 0, 0}},
        {38, {uint32_t(pid), mapped, 8192}},
    };
    EXPECT_EQ(wantMaps, maps);
    finish(*p);
}

// The host runs under the name toolhub, with a mode and a watch on every slot that would otherwise
// give watch lines and a list.
TEST_F(Alloccount, InToolhubsOwnProgramsNothingIsCountedButTheMappings)
{
    SKIP_IN_SANITIZED_TREES();
    auto p = host({"calls", "worker"}, hostEnv({"MALLOC_G_ACMODE=szC", "MALLOC_WATCH_TID=0"}), "toolhub");
    pid_t pid = 0;
    const auto out = untilReady(*p, &pid);
    const std::string *range = find(out, "range "), *map = find(out, "mmap ");
    ASSERT_TRUE(range && map);
    const uint32_t lo = hex32(*range, 1), hi = hex32(*range, 2), mapped = hex32(*map, 1);
    std::vector<int> codes;
    for (const auto& e : eventsOf(pid))
    {
        const auto wv = words(e.payload);
        // Keeps events whose caller lies in the pattern function or whose second word is the
        // mapping's address, so an allocation event from the pattern would show up beside 37 and
        // 38.
        if (e.kind == 'C' && wv.size() > 1 && (wv[0] - lo < hi - lo || wv[1] == mapped))
            codes.push_back(e.event);
    }
    EXPECT_EQ((std::vector<int>{37, 38}), codes); // the mappings only
    EXPECT_FALSE(find(out, "A+ "));
    // The list normally written on exit must be absent as well; its heading serves as the marker.
    for (const auto& l : finish(*p))
        EXPECT_EQ(std::string::npos, l.find("ThreadName")) << l;
}

// Reads the mode back from the start message in the system log. The word is accepted in either
// case, and an unknown one falls back to tracing only, with a message.
TEST_F(Alloccount, TheModeWordSelectsTheMode)
{
    SKIP_IN_SANITIZED_TREES();
    const struct
    {
        std::vector<std::string> env;
        std::string mode;
        std::string also;
    } cases[] = {
        {{}, "trace only", ""},
        {{"MALLOC_G_ACMODE=SZC"}, "sizeclass", ""},
        {{"MALLOC_G_ACMODE=accu"}, "total", ""},
        {{"MALLOC_G_ACMODE=abc"}, "trace only", "[alloccount] - 'abc' is not supported, using default"},
        {{"MALLOC_G_OPMODE=old"}, "trace only", "[alloccount] INFO - OPMODE old is currently no more supported"},
    };
    for (const auto& c : cases)
    {
        auto env = hostEnv({"MALLOC_G_VERBOSITY=0x1"});
        env.insert(env.end(), c.env.begin(), c.env.end());
        auto p = host({}, env);
        pid_t pid = 0;
        untilReady(*p, &pid);
        const std::string line = "-start: on  -mode : " + c.mode + "  -crtl : continuous  -verbose level 1";
        std::string found;
        // Only records of this host that begin with the start message qualify. If there is none,
        // found stays empty and the check below fails.
        for (const auto& rec : w.slog("local"))
            if (rec.pid == pid && rec.text.find("[alloccount] alloccount ") == 0)
                found = rec.text;
        EXPECT_NE(std::string::npos, found.find(line)) << found;
        if (!c.also.empty())
        {
            EXPECT_TRUE(logged(c.also)) << c.also;
        }
        finish(*p);
    }
}

// The host does not survive this test, so the output is read to its end instead of up to a ready
// line, and the exit status is examined directly.
TEST_F(Alloccount, TheAllocationPastTheLimitStopsTheHost)
{
    SKIP_IN_SANITIZED_TREES();
    // Slots follow the order threads are made in, however late each first
    // allocates: the platform's, the command device's and the late
    // registration's threads, made in the library's constructor, are 2 to 4,
    // so the host's third thread t3 is 7 in every run.
    auto p = host({"limit"}, hostEnv({"MALLOC_G_ACMODE=szC", "MALLOC_LIMITS=7/3/100;"}));
    std::vector<std::string> out;
    std::string line;
    while (p->readLine(line))
        out.push_back(line);
    const int st = p->wait();
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(SIGSEGV, WTERMSIG(st));
    const pid_t pid = pid_t(number(*find(out, "host "), 1));
    EXPECT_TRUE(find(out, "Setting limit for tid 7, sizeclass 3 to 100, rest: "));
    size_t stop = 0, fault = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        // With a limit of 100, the 101st allocation is the first to find 100 before it, hence 101
        // in the text.
        if (out[i] == "STOP: tid 7 has more than 101 objects of sizeclass 3 allocated but not freed!")
            stop = i;
        if (out[i] == ">>>>> forcing segment violation")
            fault = i;
    }
    ASSERT_GT(stop, 0u);
    EXPECT_GT(fault, stop);
    // the list between them holds t3 at 101 with the stop, t1 and t2 at 101
    // without one
    std::vector<std::string> list(out.begin() + long(stop), out.begin() + long(fault));
    std::map<int, std::string> at101; // slot -> name
    for (const SzcRow& r : szcRows(list, pid))
        if (r.cls == 3 && r.nMalloc == 101)
            at101[r.slot] = r.name;
    EXPECT_EQ((std::map<int, std::string>{{5, "t1"}, {6, "t2"}, {7, "t3"}}), at101);
    std::vector<std::string> done;
    for (const auto& l : out)
        if (l.rfind("done t", 0) == 0)
            done.push_back(l);
    // t1 and t2 made as many allocations and finished, as the limit names slot 7 only; t3 is
    // stopped before its line.
    EXPECT_EQ((std::vector<std::string>{"done t1", "done t2"}), done);
    // The stop also leaves event 39 in the trace, with the slot as its first value.
    bool event39 = false;
    for (const auto& e : eventsOf(pid))
        event39 = event39 || (e.kind == 'S' && e.event == 39 && e.payload == "7 0");
    EXPECT_TRUE(event39);
}

// Uses a thread beyond the last slot and compares the two query functions, by slot and for the
// calling thread, with the list.
TEST_F(Alloccount, TheThreadPastSlot255CountsInSlotZero)
{
    SKIP_IN_SANITIZED_TREES();
    for (const std::string mode : {"accu", "szC"})
    {
        auto p = host({"slots"}, hostEnv({"MALLOC_G_ACMODE=" + mode}));
        pid_t pid = 0;
        const auto out = untilReady(*p, &pid);
        const std::string* nb = find(out, "nbytes ");
        ASSERT_TRUE(nb);
        // Skips the seven characters of "nbytes " to reach the three numbers.
        std::istringstream in(nb->substr(7));
        long forTid = 0, own = 0, usable = 0;
        in >> forTid >> own >> usable;
        // the blocks of the 300th thread are the only ones left in slot 0
        const long want = mode == "szC" ? 7 * 200000 : 7 * (usable + 8);
        EXPECT_EQ(want, forTid) << mode;
        EXPECT_EQ(want, own) << mode;
        const auto list = finish(*p);
        // Stays -1 when the list has no row for slot 0, which then fails the comparison at the
        // end.
        long slot0 = -1;
        if (mode == "szC")
        {
            for (const SzcRow& r : szcRows(list, pid))
                if (r.slot == 0 && r.cls == 14)
                {
                    EXPECT_EQ(7, r.nMalloc);
                    slot0 = r.amount;
                }
        }
        else
        {
            for (const TotalRow& r : totalRows(list, pid))
                if (r.slot == 0)
                    slot0 = r.amount;
        }
        // the last list comes from a thread of the library, in slot 0 too
        EXPECT_GE(slot0, want) << mode;
    }
}

// A block of the main thread is reallocated by another thread, first within its class and then
// beyond it: 40000 bytes lie in class 12 (from 32768), 70000 in class 13 (from 65536).
TEST_F(Alloccount, ReallocMovesTheCountsOrCopies)
{
    SKIP_IN_SANITIZED_TREES();
    auto p = host({"move"}, hostEnv({"MALLOC_G_ACMODE=szC"}));
    pid_t pid = 0;
    const auto out = untilReady(*p, &pid);
    EXPECT_TRUE(find(out, "move ok"));
    // mover is matched by its name and filed under 2, so the expected values do not depend on its
    // slot number.
    std::map<std::pair<int, int>, std::vector<int>> got; // (slot 1 or mover, class)
    for (const SzcRow& r : szcRows(finish(*p), pid))
        if ((r.slot == 1 || r.name == "mover") && (r.cls == 12 || r.cls == 13))
            got[{r.slot == 1 ? 1 : 2, r.cls}] = {r.nMalloc, r.nFree, r.amount, r.amountMax, r.liveMax};
    const std::map<std::pair<int, int>, std::vector<int>> want = {
        {{1, 12}, {1, 1, 0, 40000, 1}}, // the main thread's block moved to mover
        {{2, 12}, {1, 1, 0, 40000, 1}}, // mover's, freed by the new size's copy
        {{2, 13}, {1, 0, 70000, 70000, 1}},
    };
    EXPECT_EQ(want, got);
}

// The watch setting decides which slots print a line for each allocation: none when unset, every
// one with 0, and only the main thread with 1.
TEST_F(Alloccount, WatchLinesFollowTheWatchedSlot)
{
    SKIP_IN_SANITIZED_TREES();
    const struct
    {
        std::vector<std::string> env;
        bool main, others;
    } cases[] = {
        {{}, false, false},
        {{"MALLOC_WATCH_TID=0"}, true, true},
        {{"MALLOC_WATCH_TID=1"}, true, false},
    };
    for (const auto& c : cases)
    {
        auto env = hostEnv({"MALLOC_G_ACMODE=szC"});
        env.insert(env.end(), c.env.begin(), c.env.end());
        auto p = host({"calls", "worker"}, env);
        pid_t pid = 0;
        const auto out = untilReady(*p, &pid);
        bool main = false, others = false, frees = false;
        for (const auto& l : out)
        {
            if (l.rfind("A- ", 0) == 0)
                frees = true;
            if (l.rfind("A+ ", 0) != 0)
                continue;
            // Field 3 of an "A+" line is the slot, after the address and the size.
            const unsigned long slot = number(l, 3);
            main = main || slot == 1;
            others = others || slot != 1;
        }
        EXPECT_EQ(c.main, main) << (c.env.empty() ? "unset" : c.env[0]);
        EXPECT_EQ(c.others, others) << (c.env.empty() ? "unset" : c.env[0]);
        // Free lines are expected in just the cases in which the main thread is watched.
        EXPECT_EQ(c.main, frees);
        finish(*p);
    }
}

// The thread named aligner frees everything it takes, so its bytes have to return to 0 in both
// modes. A size booked differently on allocation and free would leave a remainder.
TEST_F(Alloccount, AlignedBlocksKeepTheCountsExact)
{
    SKIP_IN_SANITIZED_TREES();
    for (const std::string mode : {"accu", "szC"})
    {
        auto p = host({"aligned"}, hostEnv({"MALLOC_G_ACMODE=" + mode}));
        pid_t pid = 0;
        const auto out = untilReady(*p, &pid);
        EXPECT_TRUE(find(out, "aligned ok")) << mode;
        const auto list = finish(*p);
        if (mode == "szC")
        {
            std::map<int, std::pair<int, int>> got;
            for (const SzcRow& r : szcRows(list, pid))
                if (r.name == "aligner")
                {
                    got[r.cls] = {r.nMalloc, r.nFree};
                    EXPECT_EQ(0, r.amount) << r.cls;
                }
            // One, one and two allocations in three classes add up to the four that the total mode
            // shows below.
            const std::map<int, std::pair<int, int>> want = {{3, {1, 1}}, {5, {1, 1}}, {6, {2, 2}}};
            EXPECT_EQ(want, got);
        }
        else
        {
            int rows = 0;
            for (const TotalRow& r : totalRows(list, pid))
                if (r.name == "aligner")
                {
                    ++rows;
                    EXPECT_EQ(4, r.nMalloc);
                    EXPECT_EQ(4, r.nFree);
                    EXPECT_EQ(1, r.nRealloc);
                    EXPECT_EQ(0, r.amount);
                }
            // Without this, a list lacking the thread would pass, as the checks in the loop would
            // never run.
            EXPECT_EQ(1, rows);
        }
    }
}

// The host makes the oversized requests and judges the results itself; the test looks for its
// verdict in each mode.
TEST_F(Alloccount, ASizeThatOverflowsWithTheBlockStateFailsWithEnomem)
{
    SKIP_IN_SANITIZED_TREES();
    for (const std::string mode : {"kev", "accu", "szC"})
    {
        auto p = host({"huge"}, hostEnv({"MALLOC_G_ACMODE=" + mode}));
        pid_t pid = 0;
        const auto out = untilReady(*p, &pid);
        EXPECT_TRUE(find(out, "huge ok")) << mode;
        finish(*p);
    }
}

// Follows a dump command from the command program through toolhub to the library in the host, and
// the list back into toolhub's file sink.
TEST_F(Alloccount, TheDumpThroughToolhubWritesTheModesList)
{
    SKIP_IN_SANITIZED_TREES();
    auto hub = start();
    int cmd = openCmd();
    const std::string sink = "toolhub/filelog/sinkfile_alloccount.txt";
    // modeWord is the number expected in event 40 for each mode; the payload holds it in decimal,
    // so 0x303 appears as 771.
    const struct
    {
        std::string mode;
        int modeWord;
    } cases[] = {{"", 0x303}, {"accu", 0x101}, {"szC", 0x202}};
    for (const auto& c : cases)
    {
        auto env = hostEnv({"MALLOC_G_VERBOSITY=1"});
        if (!c.mode.empty())
            env.push_back("MALLOC_G_ACMODE=" + c.mode);
        auto p = host({"worker"}, env);
        pid_t pid = 0;
        const auto out = untilReady(*p, &pid);
        // The host has to be known to toolhub before the sink can be attached, and the sink has to
        // be in place before the dump, or the list would not reach the file.
        ASSERT_TRUE(waitStatus(cmd, "alloccount", "running"));
        EXPECT_EQ(0, sinkCommand(cmd, TOOL_ATTACH, "alloccount", TOOLHUB_SINK_FILE));
        // The host's own link name selects it as the target of the command.
        auto d = w.spawn("local", {World::binary("alloccount"), "--t", "proc=" + name + ",cmd=dump"}, hubEnv());
        std::string l;
        while (d->readLine(l))
        {
        }
        EXPECT_EQ(0, d->wait());
        const std::string dumped = "[alloccount] dump trace - process: " + std::to_string(pid);
        if (c.mode.empty())
        {
            // The mode without counters answers with a log message, and the sink gets no list.
            EXPECT_TRUE(eventually([&] { return logged("[alloccount] no accounting available - trace only mode"); }));
            EXPECT_TRUE(logged(dumped));
            EXPECT_EQ(std::string::npos, shmFile(sink).find("ThreadName")) << shmFile(sink);
        }
        else
        {
            // Polls the file, because the end of the command program does not mean that the list
            // has been written.
            EXPECT_TRUE(eventually([&] { return shmFile(sink).find("worker1;") != std::string::npos; }))
                << shmFile(sink);
            EXPECT_TRUE(logged(dumped));
            const auto sinkLines = lines(shmFile(sink));
            for (const auto& s : sinkLines)
                if (s.find("worker1;") != std::string::npos)
                {
                    // Each row in the sink starts with the tool's name, in the place of the
                    // numeric id that the library writes.
                    EXPECT_EQ(0u, s.find("[alloccount] ")) << s;
                }
            const unsigned long usable = number(*find(out, "worker usable "), 2);
            if (c.mode == "accu")
            {
                std::vector<TotalRow> rows;
                for (const TotalRow& r : totalRows(sinkLines, pid))
                    if (r.name == "worker1")
                        rows.push_back(r);
                // Must hold before rows[0] is used; it also shows that the thread was listed just
                // once.
                ASSERT_EQ(1u, rows.size());
                EXPECT_EQ(10, rows[0].nMalloc);
                EXPECT_EQ(4, rows[0].nFree);
                EXPECT_EQ(0, rows[0].nRealloc);
                // each block's trailer is part of the C library's usable bytes
                EXPECT_EQ(6 * long(usable + 8), rows[0].amount);
                EXPECT_EQ(10 * long(usable + 8), rows[0].amountMax);
            }
            else
            {
                std::vector<SzcRow> rows;
                for (const SzcRow& r : szcRows(sinkLines, pid))
                    if (r.name == "worker1")
                        rows.push_back(r);
                ASSERT_EQ(1u, rows.size());
                // The worker takes ten blocks of 48 bytes and frees four: 6 times 48 is 288 bytes
                // now and 480 at the peak, with ten objects live at most.
                EXPECT_EQ(2, rows[0].cls);
                EXPECT_EQ(10, rows[0].nMalloc);
                EXPECT_EQ(4, rows[0].nFree);
                EXPECT_EQ(6 * 48, rows[0].amount);
                EXPECT_EQ(10 * 48, rows[0].amountMax);
                EXPECT_EQ(10, rows[0].liveMax);
                EXPECT_NE(std::string::npos, shmFile(sink).find("[alloccount] process sizeclass summary\n"));
            }
        }
        bool event40 = false;
        for (const auto& e : eventsOf(pid))
            event40 = event40 || (e.kind == 'S' && e.event == 40 &&
                                  e.payload == std::to_string(pid) + " " + std::to_string(c.modeWord));
        EXPECT_TRUE(event40) << c.mode;
        // a fresh sink file for the next host
        EXPECT_EQ(0, sinkCommand(cmd, TOOL_DETACH, "alloccount", TOOLHUB_SINK_FILE));
        // Removed only after the detach, so that the next attach starts a new file and rows of
        // this host cannot satisfy the next case.
        unlink((w.nodeDir("local") + "/shm/" + sink).c_str());
        finish(*p);
        // Without this wait, the next round could take the old host's running state for that of
        // its own.
        ASSERT_TRUE(waitStatus(cmd, "alloccount", "stopped"));
    }
    plat_close(cmd);
}
