// heapstat: the kit's symbol-table loader on synthetic memory images, and
// the tool inside a real toolhub reading targets that link a library with
// known allocator variables.
#include "SymtabImage.hpp"
#include "hub_config.hpp"

#include <toolhub/ElfSymbols.hpp>

#include <regex>
#include <sys/stat.h>

using namespace hubtest;

namespace
{
// One row of the loader test: the image to build, the result it must give and the reason expected
// with it. In a row that expects overLimit, a null why leaves the reason unchecked.
struct LoadCase
{
    const char* what;
    symtabimage::Shape shape;
    toolkit::ElfLoad result;
    const char* why; // nullptr: loaded
};

// Starts from the default image and lets f change it, so a row names just what differs from an
// image that loads. The lambdas passed in capture nothing, which is what lets them convert to this
// plain function pointer.
symtabimage::Shape shape(void (*f)(symtabimage::Shape&))
{
    symtabimage::Shape s;
    f(s);
    return s;
}

// Asks the hub for the stored result of the named tool. The zeroed struct and the copy limited to
// one byte less than the field keep the name terminated.
int errorStatus(int fd, const std::string& name)
{
    toolhub_error_status_t r;
    memset(&r, 0, sizeof r);
    strncpy(r.name, name.c_str(), sizeof r.name - 1);
    EXPECT_EQ(0, plat_devctl(fd, TOOL_ERROR_STATUS, &r, sizeof r, nullptr));
    return r.result;
}

// Returns the lines of text that begin with prefix, in order and with the prefix cut off; other
// lines are dropped. A last line without a newline counts too.
std::vector<std::string> lines(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l.substr(prefix.size()));
    return out;
}

// The report expected from the _malloc_stats array in heapstat_vars.c. The TOTAL row is the sum of
// the two rows below it: used 1000 + 2000 = 3000, free 101 + 202 = 303, overhead 11 + 22 = 33. A
// change to that array must be repeated here.
const char* const kStats[] = {
    "Allocation Statistics:",
    "TOTAL   -> used=    3000 free=     303 overhead=      33",
    "SMALL   -> used=    1000 free=     101 overhead=      11",
    "BIG     -> used=    2000 free=     202 overhead=      22",
    "CORECNT -> allocs=       7 free =       3",
    "USERCNT -> malloc=      50 free =      40 realloc=       5",
    "BLOCKS  -> header=      14 small=      12 big    =      13",
    "HEAP    -> size  =   65536",
};

// Runs the tool in a hub against copies of the target program, each copy under its own file name,
// so that a look-up by process name finds the process of this test and not one of another.
class Heapstat : public Config
{
protected:
    // Holds pointers, so the references handed out by startTarget stay valid when a later target
    // makes the vector grow.
    std::vector<std::unique_ptr<Process>> targets;

    // The target under a name of this test's own.
    std::string copyTarget(const std::string& tag)
    {
        // The tag separates the targets of the tests, the pid separates test runs going on at the
        // same time: tag "a" in process 1234 gives "hsta1234".
        const std::string name = "hst" + tag + std::to_string(getpid());
        const std::string path = w.dir() + "/" + name;
        std::ifstream in(World::binary("heapstat_target"), std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
        // Closed before the copy is started: this writes out the buffered rest, and Linux refuses
        // to execute a file that is still open for writing.
        out.close();
        // A file created through a stream has no execute permission.
        chmod(path.c_str(), 0755);
        return name;
    }

    // Starts a copy made by copyTarget; args reach the target's main, where the first one sets the
    // counts it claims.
    Process& startTarget(const std::string& name, const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv = {w.dir() + "/" + name};
        argv.insert(argv.end(), args.begin(), args.end());
        targets.push_back(w.spawn("local", argv, hubEnv()));
        // The target prints "ready" after it has filled its variables, so from here on the tool
        // can read the known values.
        EXPECT_TRUE(targets.back()->expect("ready "));
        return *targets.back();
    }

    // The target leaves its input loop at a line that starts with "end"; the wait then collects
    // its exit.
    static void end(Process& p)
    {
        p.writeLine("end");
        p.wait();
    }

    void TearDown() override
    {
        // A test may have ended a target itself, so just those still running are asked to end.
        for (auto& t : targets)
            if (t->running())
                end(*t);
        Config::TearDown();
    }

    // Runs the tool until it has stopped by itself and returns what it wrote to the client. Not
    // usable with options that keep the tool waiting, such as -P for a name that never starts.
    std::string runToEnd(int cmd, const std::string& options)
    {
        EXPECT_EQ(0, startTool(cmd, "heapstat", options, TOOLHUB_SINK_CLIENT));
        EXPECT_TRUE(waitStatus(cmd, "heapstat", "stopped")) << options;
        std::string got;
        char buf[999];
        // The tool has stopped, so the loop takes what is still queued and finishes at the first
        // read that brings no data.
        for (ssize_t n; (n = plat_read(cmd, buf, sizeof buf)) > 0;)
            got.append(buf, size_t(n));
        return got;
    }
};
} // namespace

TEST(HeapstatSymtab, CountsFromTheImageAreCapped)
{
    using toolkit::ElfLoad;
    // Two kinds of refusal are covered. Some counts are just too high in themselves (65, 65537,
    // 1000001, 16 MiB + 1); others are modest (200 dynamic entries, 1000 symbols, 0x1000 string
    // bytes) but reach past the end of the mapped object, and most of these give a different
    // reason.
    const LoadCase cases[] = {
        {"relocated entries", symtabimage::Shape(), ElfLoad::ok, nullptr},
        {"link addresses", shape([](symtabimage::Shape& s) { s.absolute = false; }), ElfLoad::ok, nullptr},
        {"GNU hash", shape([](symtabimage::Shape& s) { s.gnuHash = true; }), ElfLoad::ok, nullptr},
        {"65 program headers", shape([](symtabimage::Shape& s) { s.phnum = 65; }), ElfLoad::overLimit,
         "program header count"},
        {"program header size", shape([](symtabimage::Shape& s) { s.phentsize = 32; }), ElfLoad::overLimit,
         "program header size"},
        {"65537 dynamic entries", shape([](symtabimage::Shape& s) { s.dynEntries = 65537; }), ElfLoad::overLimit,
         "dynamic entry count"},
        {"dynamic entries past the object", shape([](symtabimage::Shape& s) { s.dynEntries = 200; }),
         ElfLoad::overLimit, "dynamic section"},
        {"1000001 symbols", shape([](symtabimage::Shape& s) { s.nchain = 1000001; }), ElfLoad::overLimit,
         "symbol count"},
        {"symbols past the object", shape([](symtabimage::Shape& s) { s.nchain = 1000; }), ElfLoad::overLimit,
         "symbol table"},
        {"strings above 16 MiB", shape([](symtabimage::Shape& s) { s.strsz = (16u << 20) + 1; }), ElfLoad::overLimit,
         "string table size"},
        {"strings past the object", shape([](symtabimage::Shape& s) { s.strsz = 0x1000; }), ElfLoad::overLimit,
         "symbol tables"},
        {"a GNU chain without its end",
         shape(
             [](symtabimage::Shape& s)
             {
                 // A GNU hash table stores no symbol count; a reader gets it by following a chain
                 // to the entry whose lowest bit is set. Without that end mark the walk has to
                 // stop at a limit.
                 s.gnuHash = true;
                 s.chainEnds = false;
             }),
         ElfLoad::overLimit, nullptr},
    };
    for (const LoadCase& c : cases)
    {
        const std::vector<uint8_t> img = symtabimage::build(c.shape);
        // The reader callback gets this as its context. It points into img, which therefore has to
        // live until the load is done.
        symtabimage::Mapped m{img.data(), img.size(), c.shape.base};
        toolkit::ElfMapped out;
        // Set to an empty string so that the failure message below can print it even if the loader
        // gives no reason.
        const char* why = "";
        EXPECT_EQ(int(c.result),
                  int(toolkit::elfMappedSymbols(symtabimage::readImage, &m, m.base, img.size(), out, &why)))
            << c.what << ": " << why;
        if (c.result == ElfLoad::ok)
        {
            // An ASSERT, since the lines below index the two symbols and must not run on a shorter
            // list.
            ASSERT_EQ(2u, out.symbols.size()) << c.what;
            EXPECT_EQ("_malloc_stats", out.symbols[0].name);
            EXPECT_EQ(symtabimage::kStatsValue, out.symbols[0].value);
            EXPECT_EQ("core_cache_size", out.symbols[1].name);
            EXPECT_EQ(symtabimage::kCacheValue, out.symbols[1].value);
        }
        else if (c.why)
        {
            EXPECT_STREQ(c.why, why) << c.what;
        }
    }
}

TEST_F(Heapstat, StatisticsOfAPidAndANameWithTheirNumbers)
{
    const std::string name = copyTarget("a");
    Process& byPid = startTarget(copyTarget("b"));
    Process& byName = startTarget(name);
    auto hub = start();
    int cmd = openCmd();
    const std::string pid = std::to_string(byPid.pid());
    // Mixes a pid and a name in one list; -d 2 is HEAPSTAT_STATS alone.
    const std::string out = runToEnd(cmd, "-p " + pid + "," + name + " -d 2");
    EXPECT_EQ(0, errorStatus(cmd, "heapstat"));
    std::vector<std::string> want;
    // A process listed by pid has that pid as its name, as in "77(77)", while one listed by name
    // shows "name(77)". The order is that of the -p list.
    for (const std::string& header : {pid + "(" + pid + ")", name + "(" + std::to_string(byName.pid()) + ")"})
    {
        want.push_back("found heap info for process " + header);
        want.insert(want.end(), std::begin(kStats), std::end(kStats));
    }
    std::vector<std::string> got = lines(out, "[heapstat] ");
    // Lines about state switches share the prefix but are not part of the report; 14 is the length
    // of "switch state->".
    got.erase(std::remove_if(got.begin(), got.end(),
                             [](const std::string& l) { return l.compare(0, 14, "switch state->") == 0; }),
              got.end());
    EXPECT_EQ(want, got) << out;
    plat_close(cmd);
}

TEST_F(Heapstat, AllBlocksAndTheHeaderAlone)
{
    const std::string name = copyTarget("c");
    Process& t = startTarget(name);
    auto hub = start();
    int cmd = openCmd();
    // 0x1F sets the five HEAPSTAT bits together: 1 + 2 + 4 + 8 + 16 = 31.
    std::string out = runToEnd(cmd, "-p " + name + " -d 0x1F");
    // The numbers follow from heapstat_vars.c. A bin's current count is allocations less frees: 5
    // - 2 = 3 for size 16, 9 - 9 = 0 for size 256. Band 1 has element size 8 << 1 = 16 and block
    // size 1024 << 1 = 2048. Each text is searched on its own, so their order is not checked.
    for (const char* want :
         {"Loaded symbol table from /", "libheapstat_vars.so (0 0x", "Located symbol _malloc_stats @0x",
          "Located symbol __pnband @0x", "HEAP    -> size  =   65536", "CACHE current used ->     1234",
          "ARENA_SIZE         ->    32768", "ARENA_CACHE_MAXSZ  ->     4096", "ARENA_CACHE_MAXBLK ->        8",
          "Extracting 2 bins",
          "Allocation Distribution:", "[    16 ] current=       3 (nallocs=       5 nfrees=       2)",
          "[   256 ] current=       0 (nallocs=       9 nfrees=       9)", "Read nrBands address @0x", "Found 2 bands",
          "Band 0 address @0x", "Band 1 address @0x",
          "nbpe    32 nalloc     4 esize     8 blk_size  1024 allocs   400 frees   300 blk allocs   100 "
          "blk frees    90",
          "nbpe    33 nalloc     5 esize    16 blk_size  2048 allocs   401 frees   301 blk allocs   101 "
          "blk frees    91"})
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
    // The library defines every variable the tool looks for, so a report of a missing one means
    // the symbol look-up failed.
    EXPECT_EQ(std::string::npos, out.find("Missing symbol")) << out;

    // With no bit set, the line that names the process is still written, and nothing else.
    out = runToEnd(cmd, "-p " + name + " -d 0");
    std::vector<std::string> got = lines(out, "[heapstat] ");
    got.erase(std::remove_if(got.begin(), got.end(),
                             [](const std::string& l) { return l.compare(0, 14, "switch state->") == 0; }),
              got.end());
    EXPECT_EQ(std::vector<std::string>{"found heap info for process " + name + "(" + std::to_string(t.pid()) + ")"},
              got)
        << out;
    plat_close(cmd);
}

TEST_F(Heapstat, CountsAboveTheCapAreNotRead)
{
    const std::string name = copyTarget("d");
    // The target claims 5000 bins and bands while its arrays hold two of each, so reading by the
    // claimed count would run past them.
    startTarget(name, {"5000"});
    auto hub = start();
    int cmd = openCmd();
    // 0x18 is HEAPSTAT_BINS (0x08) with HEAPSTAT_BANDS (0x10).
    const std::string out = runToEnd(cmd, "-p " + name + " -d 0x18");
    // The claimed counts are still reported; what must be absent is the output made from the
    // entries themselves.
    EXPECT_NE(std::string::npos, out.find("Extracting 5000 bins")) << out;
    EXPECT_NE(std::string::npos, out.find("Found 5000 bands")) << out;
    EXPECT_EQ(std::string::npos, out.find("Allocation Distribution:")) << out;
    EXPECT_EQ(std::string::npos, out.find("Band 0 address")) << out;
    EXPECT_TRUE(eventually([&] { return logged("bin count 5000 above 4096: not read"); }));
    EXPECT_TRUE(eventually([&] { return logged("band count 5000 above 4096: not read"); }));
    plat_close(cmd);
}

TEST_F(Heapstat, WaitsForANameThatStartsLaterAndAgainAfterItEnds)
{
    const std::string name = copyTarget("e");
    auto hub = start();
    int cmd = openCmd();
    // The tool starts before the target exists; -P keeps the name in the list until such a process
    // appears.
    EXPECT_EQ(0, startTool(cmd, "heapstat", "-P " + name + " -c 1 -d 2", TOOLHUB_SINK_CLIENT));
    std::string out = readUntil(cmd, "waiting for process " + name + " ...");
    ASSERT_NE(std::string::npos, out.find("waiting for process " + name + " ...")) << out;
    Process& t = startTarget(name);
    const std::string pid = std::to_string(t.pid());
    out += readUntil(cmd, "HEAP    -> size  =   65536");
    EXPECT_NE(std::string::npos, out.find("found heap info for process " + name + "(" + pid + ")")) << out;
    EXPECT_NE(std::string::npos, out.find("HEAP    -> size  =   65536")) << out;
    // The wait is announced once, not again at each look for the process.
    const size_t waits = lines(out, "[heapstat] waiting for process").size();
    EXPECT_EQ(1u, waits) << out;
    end(t);
    EXPECT_TRUE(eventually([&] { return logged("tracing pid " + pid + " not available"); }));
    // A second announcement shows that the tool went back to waiting after the process ended,
    // instead of stopping.
    out += readUntil(cmd, "waiting for process");
    EXPECT_EQ(2u, lines(out, "[heapstat] waiting for process").size()) << out;
    // With -P the tool does not finish by itself, so it is stopped here; a stop by command leaves
    // no error behind.
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "heapstat"));
    EXPECT_TRUE(waitStatus(cmd, "heapstat", "stopped"));
    EXPECT_EQ(0, errorStatus(cmd, "heapstat"));
    plat_close(cmd);
}

TEST_F(Heapstat, PlainProcessesAndUnknownNames)
{
    // A program that does not link the library of allocator variables.
    targets.push_back(w.spawn("local", {"/bin/sleep", "600"}));
    const std::string pid = std::to_string(targets.back()->pid());
    auto hub = start();
    int cmd = openCmd();
    std::string out = runToEnd(cmd, "-p " + pid + " -d 1");
    EXPECT_NE(std::string::npos, out.find("found heap info for process " + pid + "(" + pid + ")")) << out;
    EXPECT_NE(std::string::npos, out.find("Loaded symbol table from ")) << out;
    // Each variable is reported missing by name, and yet the run counts as a success with status
    // 0. The newline in the search makes sure the whole name was printed.
    for (const char* s : {"_malloc_stats", "_amblksiz", "__core_cache_max_sz", "__core_cache_max_num",
                          "core_cache_size", "__ndlist_stat_bins", "__dlist_stat_bins", "__pBands", "__pnband"})
        EXPECT_NE(std::string::npos, out.find(std::string("Missing symbol ") + s + "\n")) << s << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("Allocation Statistics:")) << out;
    EXPECT_EQ(0, errorStatus(cmd, "heapstat"));

    // Under -p a name that is not running is not waited for: nothing is left to trace and the tool
    // ends with status 1.
    const std::string unknown = "nosuch" + std::to_string(getpid());
    runToEnd(cmd, "-p " + unknown);
    EXPECT_TRUE(eventually([&] { return logged("unknown process " + unknown); }));
    EXPECT_TRUE(eventually([&] { return logged("no specified process found!"); }));
    EXPECT_EQ(1, errorStatus(cmd, "heapstat"));
    runToEnd(cmd, "-x");
    EXPECT_TRUE(eventually([&] { return logged("optional param does not match"); }));
    EXPECT_EQ(1, errorStatus(cmd, "heapstat"));
    plat_close(cmd);
    // sleep does not read its input, so the "end" sent by TearDown would leave the wait hanging
    // until the 600 seconds are over. It is killed here, and TearDown then skips it.
    targets.back()->kill(SIGTERM);
    targets.back()->wait();
}
