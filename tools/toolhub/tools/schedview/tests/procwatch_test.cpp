// The procwatch page as the handlers write it, against fixed byte layouts,
// and the node's shared-memory object that holds it.
#include "sv_procwatch.hpp"
#include "sv_tables.hpp"

#include <plat/shm.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace schedview;

namespace
{
// Feeds scheduling and interrupt events through Tables into a ProcwatchPage, over a plain buffer
// or the shared object, and compares the bytes that result. The first 2048 bytes are split evenly
// into one ring per CPU, with 8-byte pid/tid records and, in the ring's last 8 bytes, the offset
// of the latest record. From 2048 on, interrupt entries and exits have a block each, shared by the
// CPUs. The 0xEE fill shows which bytes the writer left alone.
struct PageFeed
{
    // Members are built in the order declared: page takes bytes.data() and t takes the address of
    // page, so bytes has to stay ahead of page.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kPageBytes, 0xEE);
    ProcwatchPage page;
    Tables t;
    explicit PageFeed(int cpus) : page(bytes.data(), cpus), t(config(cpus, &page)) {}
    static Config config(int cpus, ProcwatchPage* p)
    {
        Config c;
        c.cpus = cpus;
        c.page = p;
        return c;
    }
    void run(int cpu, int event, int pid, int tid) { t.onThread(header(cpu, event), pid, tid, 5, 5); }
    void enter(int cpu, uint32_t v) { t.onIrqEntry(header(cpu, 0), v, 5, 5); }
    void leave(int cpu, uint32_t v) { t.onIrqExit(header(cpu, 0), v, 5, 5); }
};

struct Word
{
    unsigned offset;
    uint32_t value;
};

// an untouched page with the given little-endian words
std::vector<unsigned char> pageWith(std::initializer_list<Word> words)
{
    std::vector<unsigned char> p(kPageBytes, 0xEE);
    for (const Word& w : words)
        for (int i = 0; i < 4; ++i)
            p[w.offset + unsigned(i)] = uint8_t(w.value >> (8 * i));
    return p;
}
} // namespace

TEST(SchedviewProcwatch, RingsFromTheHandlers)
{
    PageFeed f(2); // rings of 1024 bytes; no interval runs
    f.run(0, 1, 10, 100);
    f.run(1, 1, 20, 200);
    f.run(0, 2, 10, 101); // ready: no record
    f.run(0, 3, 10, 100); // blocked: no record
    f.run(0, 1, 11, 110);
    f.run(0, 1, 12, 0); // no thread: ignored
    f.enter(0, 5);
    f.enter(1, 6);
    f.leave(1, 6);
    f.leave(0, 5);
    f.run(2, 1, 13, 130); // no such CPU
    // CPU 0's second record lies at 8, so its offset word at 1016 is 8; CPU 1 has one record, at 0
    // of its ring. The word at 2048 is 8 because the latest entry, vector 6, lies at 2048 + 8.
    // Comparing the whole page also catches a write anywhere else.
    EXPECT_EQ(pageWith({{0, 10},
                        {4, 100},
                        {8, 11},
                        {12, 110},
                        {1016, 8},
                        {1020, 0},
                        {1024, 20},
                        {1028, 200},
                        {2040, 0},
                        {2044, 0},
                        {2048, 8},
                        {2052, 5},
                        {2056, 6},
                        {2112, 8},
                        {2116, 6},
                        {2120, 5}}),
              f.bytes);
}

TEST(SchedviewProcwatch, RingsWrap)
{
    PageFeed f(3); // rings of 682 bytes: records at 0 to 664, the offset at 674
    // 2048 / 3 gives 682, and 84 records of 8 bytes fit below the offset at 682 - 8 = 674, so the
    // 85th run goes back to slot 0. Bytes 672 and 673 belong to neither and keep the fill.
    for (int i = 1; i <= 85; ++i)
        f.run(1, 1, 1000 + i, i);
    for (uint32_t v = 1; v <= 5; ++v)
        f.enter(2, v);
    const unsigned ring = 682;
    auto word = [&](unsigned at)
    {
        uint32_t v;
        // Copied bytewise, because a ring that starts at 682 puts words at addresses not aligned
        // for uint32_t.
        memcpy(&v, &f.bytes[at], sizeof v);
        return v;
    };
    EXPECT_EQ(1085u, word(ring + 0));
    EXPECT_EQ(85u, word(ring + 4));
    EXPECT_EQ(1084u, word(ring + 664));
    EXPECT_EQ(84u, word(ring + 668));
    EXPECT_EQ(0xEEu, f.bytes[ring + 672]);
    EXPECT_EQ(0xEEu, f.bytes[ring + 673]);
    EXPECT_EQ(0u, word(ring + 674)); // the latest record is at 0
    EXPECT_EQ(0u, word(ring + 678));
    EXPECT_EQ(0xEEu, f.bytes[ring - 1]);
    EXPECT_EQ(0xEEu, f.bytes[2 * ring]);
    // Four entry slots follow the offset word, so the fifth vector replaces the first at 2052 and
    // the offset is 4 again.
    EXPECT_EQ(4u, word(2048));
    EXPECT_EQ((std::vector<uint32_t>{5, 2, 3, 4}),
              (std::vector<uint32_t>{word(2052), word(2056), word(2060), word(2064)}));
    EXPECT_EQ(0xEEEEEEEEu, word(2068));

    // the listing reads the rings as the writer fills them
    const std::string text = decodePage(f.bytes.data(), 3);
    std::string cpu1 = "\nCPU1\ncpu:1 pid:    1085 tid:      85\n";
    // The listing goes by slot, not by age: run 85, now in slot 0, comes first, then runs 2 to 84.
    for (int i = 2; i <= 84; ++i)
    {
        char line[64];
        snprintf(line, sizeof line, "cpu:1 pid:%8d tid:%8d\n", 1000 + i, i);
        cpu1 += line;
    }
    // CPU 0's ring was never written, and its fill 0xEEEEEEEE reads as 4008636142 in unsigned
    // decimal.
    EXPECT_EQ(0u, text.find("decode\nCPU0\ncpu:0 pid:4008636142 tid:4008636142\n")) << text;
    EXPECT_NE(std::string::npos, text.find(cpu1 + "\nCPU2\n")) << text;
}

TEST(SchedviewProcwatch, PageIsTheNodesObject)
{
    plat::test::World w;
    w.enter("local");
    {
        SharedPage shared;
        std::string error;
        ASSERT_TRUE(shared.open(&error)) << error;
        ProcwatchPage page(shared.data(), 2);
        Config c;
        c.cpus = 2;
        c.page = &page;
        Tables t(c);
        t.onThread(header(1, 1), 30, 300, 5, 5);
    }
    // the record outlives the writer's mapping
    const int fd = plat_shm_open(kPageName, O_RDONLY, 0);
    ASSERT_GE(fd, 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(off_t(kPageBytes), st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    void* p = mmap(nullptr, kPageBytes, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(MAP_FAILED, p);
    uint32_t rec[2];
    // With two CPUs, CPU 1's ring starts at 2048 / 2 = 1024.
    memcpy(rec, static_cast<unsigned char*>(p) + 1024, sizeof rec);
    munmap(p, kPageBytes);
    EXPECT_EQ(30u, rec[0]);
    EXPECT_EQ(300u, rec[1]);

    // a new writer keeps what the last one left
    SharedPage again;
    std::string error;
    ASSERT_TRUE(again.open(&error)) << error;
    memcpy(rec, again.data() + 1024, sizeof rec);
    EXPECT_EQ(300u, rec[1]);
}
