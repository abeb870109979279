// mapstat: the counting on fixed smaps texts, and the tool inside a real
// toolhub against a helper with a known mapping.
#include "hub_fixture.hpp"
#include "pagecount.h"

#include <cstdio>
#include <map>

using namespace hubtest;

namespace
{
// Each step up divides by 1024 and T is the last unit expected, so 1ull << 50 comes out as 1024 T.
// 1023 stays below the first step and keeps the empty unit.
TEST(MapstatDisplay, UnitsOfSizes)
{
    struct Case
    {
        uint64_t bytes;
        long long value;
        const char* unit;
    };
    const Case cases[] = {
        {4096, 4, "K"}, {2097152, 2, "M"}, {1, 1, ""}, {1ull << 40, 1, "T"}, {1ull << 50, 1024, "T"}, {1023, 1023, ""},
    };
    for (const Case& c : cases)
    {
        long long v = -1;
        const char* u = nullptr;
        mapstat_display(c.bytes, &v, &u);
        EXPECT_EQ(c.value, v) << c.bytes;
        EXPECT_STREQ(c.unit, u) << c.bytes;
    }
}

// Copies three counts whatever number of sizes was passed, so the entries past that number must
// exist and be 0, as the {512, 0, 0} case with one size expects. Mappings are keyed by start
// address; a second one with the same start would replace the first.
void collect(const mapstat_mapping* m, void* context)
{
    auto* out = static_cast<std::map<uint64_t, std::vector<int>>*>(context);
    (*out)[m->start] = std::vector<int>(m->count, m->count + 3);
}

TEST(MapstatCount, PagesBySizeAndOnlyTheSystemsSizes)
{
    // Four mappings, one a case: base pages only; base and transparent huge pages mixed; hugetlb
    // pages, where Rss is 0; and hugetlb pages of 64 kB, a size not in the list. KernelPageSize
    // comes before Rss in one and after it in another, so the count must not depend on their
    // order.
    const char* smaps = "00400000-00600000 r-xp 00000000 08:01 123 /usr/bin/prog\n"
                        "Size:               2048 kB\n"
                        "KernelPageSize:        4 kB\n"
                        "Rss:                  40 kB\n"
                        "AnonHugePages:         0 kB\n"
                        "VmFlags: rd ex mr mw me\n"
                        "7f0000000000-7f0000600000 rw-p 00000000 00:00 0\n"
                        "Rss:                6144 kB\n"
                        "KernelPageSize:        4 kB\n"
                        "AnonHugePages:      4096 kB\n"
                        "7f1000000000-7f1000400000 rw-s 00000000 00:0f 77 /anon_hugepage (deleted)\n"
                        "Rss:                   0 kB\n"
                        "KernelPageSize:     2048 kB\n"
                        "Shared_Hugetlb:     4096 kB\n"
                        "Private_Hugetlb:       0 kB\n"
                        "7f2000000000-7f2000040000 rw-p 00000000 00:0f 78 /odd\n"
                        "Rss:                   0 kB\n"
                        "KernelPageSize:       64 kB\n"
                        "Private_Hugetlb:     256 kB\n";
    // The counts come back in this order: 4 KiB, 2 MiB, 1 GiB.
    const uint64_t sizes[] = {4096, 2u << 20, 1u << 30};
    std::map<uint64_t, std::vector<int>> got;
    mapstat_count_smaps(smaps, sizes, 3, collect, &got);
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ((std::vector<int>{10, 0, 0}), got[0x400000]);
    // The huge part is taken out of Rss first: (6144 - 4096) / 4 = 512 base pages, and 4096 / 2048
    // = 2 huge ones.
    EXPECT_EQ((std::vector<int>{512, 2, 0}), got[0x7f0000000000]);
    EXPECT_EQ((std::vector<int>{0, 2, 0}), got[0x7f1000000000]);
    // 64 KiB is not a page size of this system
    EXPECT_EQ((std::vector<int>{0, 0, 0}), got[0x7f2000000000]);
    // without 2 MiB among the sizes the huge part is not counted at all
    got.clear();
    mapstat_count_smaps(smaps, sizes, 1, collect, &got);
    // Still 512 and not 6144 / 4 = 1536: the huge part is subtracted even when its size is not
    // listed.
    EXPECT_EQ((std::vector<int>{512, 0, 0}), got[0x7f0000000000]);
}

class Mapstat : public Hub
{
protected:
    std::string runTool(int cmd, const std::string& options)
    {
        startTool(cmd, "mapstat", options, TOOLHUB_SINK_CLIENT);
        std::string got;
        bool stopped = false;
        eventually(
            [&]
            {
                // The status is read before the drain, so the pass that sees "stopped" still
                // collects what the tool wrote last.
                stopped = status(cmd, "mapstat") == "stopped";
                char buf[4096];
                ssize_t n;
                while ((n = plat_read(cmd, buf, sizeof buf)) > 0)
                    got.append(buf, size_t(n));
                return stopped;
            },
            60000);
        EXPECT_TRUE(stopped) << got;
        return got;
    }

    // The AnonHugePages of the mapping at address, from the helper's smaps.
    static long anonHuge(pid_t pid, const std::string& address)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
        std::string line;
        bool in_it = false;
        while (std::getline(in, line))
        {
            // Tells a mapping's first line from a field line: a hex digit first, a dash before the
            // first space and a colon after it, as in "7f00-7f10 rw-p 0 08:01". "AnonHugePages: 0
            // kB" has no dash, so it leaves in_it alone.
            if (line.find('-') != std::string::npos && line.find(' ') > line.find('-') &&
                isxdigit(static_cast<unsigned char>(line[0])) && line.find(':') > line.find(' '))
                in_it = line.compare(0, address.size() + 1, address + "-") == 0;
            // 14 is the length of "AnonHugePages:"; atol skips the blanks after it and gives the
            // number of kB. A mapping that is not found gives -1 instead.
            if (in_it && line.compare(0, 14, "AnonHugePages:") == 0)
                return atol(line.c_str() + 14);
        }
        return -1;
    }
};
} // namespace

TEST_F(Mapstat, WithoutOptionsOnlyTheSystemSummary)
{
    auto hub = start();
    int cmd = openCmd();
    const std::string out = runTool(cmd, "");
    EXPECT_NE(std::string::npos, out.find("[mapstat] " + std::string(58, '-') +
                                          "\n[mapstat] Pagesizes used (note, will multiply count shared pages)\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find(" x 4K pages = 0x")) << out;
    EXPECT_EQ(std::string::npos, out.find("[mapstat] pid ")) << out;
    EXPECT_EQ(std::string::npos, out.find("Process Summary")) << out;
    plat_close(cmd);
}

TEST_F(Mapstat, HugePagesInTheHelpersMappingAndBasePagesElsewhere)
{
    auto helper = w.spawn("local", {World::binary("toolhub_tools_hugemapper")});
    std::string ready;
    ASSERT_TRUE(helper->expect("ready ", &ready));
    std::string address = ready.substr(6);
    // Drops the leading characters that are 0 or x, so "0x7f12" becomes "7f12", the form in which
    // smaps writes the address.
    address.erase(0, address.find_first_not_of("0x"));
    {
        std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string mode;
        std::getline(thp, mode);
        // The helper's region is 4096 kB; with less of it in huge pages the count of 2 expected
        // below could not hold.
        if (mode.find("[never]") != std::string::npos || anonHuge(helper->pid(), address) < 4096)
            GTEST_SKIP() << "transparent huge pages are not in use here (" << mode << ")";
    }
    auto hub = start();
    int cmd = openCmd();
    const std::string pid = std::to_string(helper->pid());
    const std::string out = runTool(cmd, "-p " + pid + " -v");
    const std::string mapping = "[mapstat] \t0x" + address + "-";
    const size_t at = out.find(mapping);
    ASSERT_NE(std::string::npos, at) << out;
    const size_t next = out.find('\n', at) + 1;
    const std::string huge = "[mapstat] \t\t2 x 2M pages 0x400000 (4M)\n";
    // Compared right at the start of the next line, so the huge page line must directly follow its
    // mapping's line.
    EXPECT_EQ(0, out.compare(next, huge.size(), huge)) << out.substr(at, 200);
    EXPECT_NE(std::string::npos, out.find("[mapstat] pid " + pid + " ")) << out;
    EXPECT_NE(std::string::npos, out.find("[mapstat] Process Summary\n")) << out;
    EXPECT_NE(std::string::npos, out.find("[mapstat]  = \t2 x 2M pages 0x400000 (4M)\n")) << out;
    EXPECT_NE(std::string::npos, out.find(" x 4K pages 0x")) << out;
    EXPECT_NE(std::string::npos, out.find(" x 4K code pages = 0x")) << out;
    EXPECT_EQ(std::string::npos, out.find("Pagesizes used")) << out;
    plat_close(cmd);
}

TEST_F(Mapstat, ByNameWithMappingLinesSummaryAndPages)
{
    auto helper = w.spawn("local", {World::binary("toolhub_tools_hugemapper")});
    ASSERT_TRUE(helper->expect("ready "));
    auto hub = start();
    int cmd = openCmd();
    const std::string out = runTool(cmd, "-p " + World::binary("toolhub_tools_hugemapper") + " -vv");
    const std::string pid = std::to_string(helper->pid());
    // The -vv output also lists pages, so a failure message shows only its first 4000 characters.
    EXPECT_NE(std::string::npos, out.find("[mapstat] pid " + pid + " ")) << out.substr(0, 4000);
    EXPECT_NE(std::string::npos, out.find(" flags 0x000500 prot R-X        ")) << out.substr(0, 4000);
    EXPECT_NE(std::string::npos, out.find("toolhub_tools_hugemapper\n")) << out.substr(0, 4000);
    EXPECT_NE(std::string::npos, out.find("[mapstat] Process Summary\n")) << out.substr(0, 4000);
    char header[200];
    snprintf(header, sizeof header, "[mapstat] \t\t%-21s %-19s %8s prot flags\n[mapstat] \t\t0x", "vaddr", "paddr",
             "mapstat");
    // The expected text runs on into the next line: the heading must be followed at once by a line
    // beginning with 0x.
    EXPECT_NE(std::string::npos, out.find(header)) << out.substr(0, 4000);
    plat_close(cmd);
}
