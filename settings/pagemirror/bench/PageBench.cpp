// Reading the settings page under its read lock against a bare copy of the
// same 8192 bytes from the shared mapping (the baseline), and a whole write.
#include <pagemirror/SysetPageUpd.h>

#include <cfgpage/SysetShAccObj.h>

#include <plat/shm.h>

#include "../../page/bench/BenchWorld.hpp"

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

const uint8_t* g_page = nullptr;
SysetShAccObj* g_obj = nullptr;
std::vector<uint8_t> g_image;

void BM_PageMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> copy(SYSETPAGE_SIZE);
    for (auto _ : state)
    {
        std::memcpy(copy.data(), g_page, SYSETPAGE_SIZE);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PageMemcpy);

void BM_PageReadLocked(benchmark::State& state)
{
    std::vector<uint8_t> copy(SYSETPAGE_SIZE);
    for (auto _ : state)
    {
        if (SysetShAccObj_timedLockROnly(g_obj, -1) != 0)
        {
            state.SkipWithError("read lock failed");
            break;
        }
        std::memcpy(copy.data(), g_page, SYSETPAGE_SIZE);
        SysetShAccObj_unlock(g_obj);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PageReadLocked);

// Lock, change id, copy, unlock (and the writer's two log lines, which go
// nowhere here: the bench world keeps no log).
void BM_PageWrite(benchmark::State& state)
{
    for (auto _ : state)
    {
        if (SysetPageUpd_write(g_image.data()) != 0)
        {
            state.SkipWithError("write failed");
            break;
        }
    }
}
BENCHMARK(BM_PageWrite);

} // namespace

int main(int argc, char** argv)
{
    // A private world, so that the bench never meets a real page.
    CBenchWorld world("settings-page-bench");
    if (!world.ok())
        return 1;
    g_image.assign(SYSETPAGE_SIZE, 0x5A);
    const uint8_t head[] = {0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0xC0, 0xF7, 0x1F};
    std::memcpy(g_image.data(), head, sizeof head);
    int rc = 1;
    if (SysetPageUpd_createPage(SYSETPAGE_DEFAULT_NAME) >= 0 &&
        SysetPageUpd_attachShMemInternal(SYSETPAGE_DEFAULT_NAME, SYSETPAGE_LOCK_DEFAULT_NAME) == 0 &&
        SysetPageUpd_write(g_image.data()) == 0 && SysetShAccObj_attach(SYSETPAGE_LOCK_DEFAULT_NAME, &g_obj) == 0)
    {
        const int fd = plat_shm_open(SYSETPAGE_DEFAULT_NAME, O_RDONLY, 0);
        void* p = fd == -1 ? MAP_FAILED : ::mmap(nullptr, SYSETPAGE_SIZE, PROT_READ, MAP_SHARED, fd, 0);
        if (fd != -1)
            ::close(fd);
        if (p != MAP_FAILED)
        {
            g_page = static_cast<const uint8_t*>(p);
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            rc = 0;
        }
    }
    if (rc != 0)
        std::fprintf(stderr, "settings_page_bench: cannot set up the page in %s\n", world.dir().c_str());
    return rc;
}
