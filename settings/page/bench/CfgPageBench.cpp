// Page reader costs against bare reads of the same bytes: item reads against
// a 4-byte load from the shared mapping at a known offset, an update with an
// unchanged change id against the same load, and an update that copies the
// page against a plain 8 KiB memcpy.
#include <cfgpage/SysetPageGet.h>
#include <cfgpage/SysetShAccObj.h>

#include <plat/shm.h>

#include "BenchWorld.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{

const uint32_t kKeys = 100;
const uint32_t kFunction = 0x42820980u; // group 5, byte 65, mask 0x30

// Mapped and filled by main before any benchmark runs.
uint8_t* g_page = nullptr;
SysetShAccObj* g_obj = nullptr;
// Offsets in the page of the first key's, the 99th key's and the function's byte.
uint32_t g_firstAt = 0, g_99thAt = 0, g_functionAt = 0;

// Builds the page: one byte, a two-byte table length, the table with six bytes per entry, then the
// values. With 101 entries the table takes 606 bytes and the values start at 609. The 99th key is
// at 609 + 98 * 4 = 1001, the group at 1009 and the function's byte at 1009 + 2 + 65 = 1076. The
// offsets for the bare reads are set on the way.
std::vector<uint8_t> pageImage()
{
    std::vector<uint8_t> img(SYSETPAGE_SIZE, 0);
    const uint32_t entries = kKeys + 1;
    img[0] = 1;
    img[1] = uint8_t(entries * 6);
    img[2] = uint8_t((entries * 6) >> 8);
    uint32_t value = 3 + entries * 6;
    // Writes the id and length of one entry, low byte first, and returns the place of its value.
    // The running offset advances with each call, so entries must be added in table order.
    auto entry = [&](uint32_t i, uint32_t id, uint32_t len)
    {
        uint8_t* e = &img[3 + i * 6];
        for (int b = 0; b < 4; ++b)
            e[b] = uint8_t(id >> (8 * b));
        e[4] = uint8_t(len);
        e[5] = uint8_t(len >> 8);
        const uint32_t at = value;
        value += len;
        return at;
    };
    for (uint32_t i = 0; i < kKeys; ++i)
    {
        const uint32_t at = entry(i, 0xC0000000u + i, 4);
        std::memcpy(&img[at], &i, 4);
        if (i == 0)
            g_firstAt = at;
        if (i == 98)
            g_99thAt = at;
    }
    // Two leading bytes plus 70 data bytes, enough to contain byte 65.
    const uint32_t group = entry(kKeys, 5, 2 + 70);
    img[group] = 0x03;
    img[group + 1] = 0x06;
    g_functionAt = group + 2 + 65;
    // Under the mask 0x30 this leaves 0x20, so the masked bits are not all zero.
    img[g_functionAt] = 0xA7;
    return img;
}

uint32_t bareRead(uint32_t at)
{
    uint32_t v;
    // Copied bytewise because the offsets are odd, such as 609, and a direct 32-bit load there
    // would be misaligned.
    std::memcpy(&v, g_page + at, sizeof v);
    return v;
}

void bare(benchmark::State& state, const uint32_t& at)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bareRead(at));
}

void BM_BareReadFirstEntry(benchmark::State& state)
{
    bare(state, g_firstAt);
}
BENCHMARK(BM_BareReadFirstEntry);
void BM_BareRead99thEntry(benchmark::State& state)
{
    bare(state, g_99thAt);
}
BENCHMARK(BM_BareRead99thEntry);
void BM_BareReadFunction(benchmark::State& state)
{
    bare(state, g_functionAt);
}
BENCHMARK(BM_BareReadFunction);

void getValue(benchmark::State& state, uint32_t id, uint16_t version)
{
    uint32_t v = 0;
    for (auto _ : state)
    {
        if (SysetPageGetSh_getValue(id, version, &v) != SYSETPAGEGET_OK)
        {
            // Marking the run as failed does not leave the loop, so the break is needed.
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(v);
    }
}

void BM_GetValueFirstEntry(benchmark::State& state)
{
    getValue(state, 0xC0000000u, 0);
}
BENCHMARK(BM_GetValueFirstEntry);
void BM_GetValue99thEntry(benchmark::State& state)
{
    // The ids count from 0, so the 99th key has number 98.
    getValue(state, 0xC0000000u + 98, 0);
}
BENCHMARK(BM_GetValue99thEntry);
void BM_GetValueMaskedFunction(benchmark::State& state)
{
    getValue(state, kFunction, 0x0600);
}
BENCHMARK(BM_GetValueMaskedFunction);

void BM_UpdateUnchanged(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SysetPageGetSh_update());
}
BENCHMARK(BM_UpdateUnchanged);

void BM_PlainMemcpy8K(benchmark::State& state)
{
    std::vector<uint8_t> copy(SYSETPAGE_SIZE);
    for (auto _ : state)
    {
        std::memcpy(copy.data(), g_page, SYSETPAGE_SIZE);
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so that the memcpy is not removed.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainMemcpy8K);

// The bench is the only process: the change id moves without the lock.
void BM_UpdateMoved(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Each pass needs a fresh id; with an unchanged one the update would have nothing to copy.
        // The increment is part of the measured time.
        ++g_obj->changeId;
        if (SysetPageGetSh_update() != SYSETPAGEGET_OK)
        {
            state.SkipWithError("update failed");
            break;
        }
    }
}
BENCHMARK(BM_UpdateMoved);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the shared memory is opened, as it redirects the platform's runtime
    // directory.
    CBenchWorld world("cfgpage-bench");
    if (!world.ok())
        return 1;
    // Stays 1 until the whole set-up has succeeded, so a failure at any step ends in the message
    // below.
    int rc = 1;
    const int fd = plat_shm_open(SYSETPAGE_DEFAULT_NAME, O_RDWR | O_CREAT, 0640);
    void* p = MAP_FAILED;
    // A new shared memory object is empty; without a size, touching the mapping would raise a bus
    // error.
    if (fd != -1 && ::ftruncate(fd, SYSETPAGE_SIZE) == 0)
        p = ::mmap(nullptr, SYSETPAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fd != -1)
        ::close(fd);
    if (p != MAP_FAILED && SysetShAccObj_attach(SYSETPAGE_LOCK_DEFAULT_NAME, &g_obj) == 0)
    {
        g_page = static_cast<uint8_t*>(p);
        // Also sets the three offsets, so it has to run before they are printed or used. Page and
        // change id are complete before the reader attaches.
        const std::vector<uint8_t> img = pageImage();
        std::memcpy(g_page, img.data(), img.size());
        g_obj->changeId = 1;
        if (SysetPageGetSh_attach(SYSETPAGE_DEFAULT_NAME, SYSETPAGE_LOCK_DEFAULT_NAME) == SYSETPAGEGET_OK)
        {
            // the bare reads take the same bytes the reader returns
            std::printf("offsets: first entry %u, 99th entry %u, function %u\n", g_firstAt, g_99thAt, g_functionAt);
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            rc = 0;
        }
    }
    if (rc != 0)
        std::fprintf(stderr, "cfgpage_bench: cannot set up the page in %s\n", world.dir().c_str());
    return rc;
}
