// A page reader process for the writer tests: maps the page read-only,
// attaches the access object, prints "ready", waits for a line on stdin,
// then copies the page under the read lock until it has made <copies> copies
// and seen the change id move <changes> times (or <seconds> passed), and
// prints "done copies=<n> torn=<n> changes=<n>". A copy is torn when it is
// neither of the two test images.
#include "../PageImages.hpp"

#include <cfgpage/SysetShAccObj.h>

#include <plat/shm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 6 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))
    {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: %s <page> <lock> <copies> <changes> <seconds>\n", argv[0]);
        return argc == 2 ? 0 : 1;
    }
    const int fd = plat_shm_open(argv[1], O_RDONLY, 0);
    if (fd == -1)
        return 2;
    void* page = ::mmap(nullptr, SYSETPAGE_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    SysetShAccObj* obj = nullptr;
    if (page == MAP_FAILED || SysetShAccObj_attach(argv[2], &obj) != 0)
        return 3;
    const long wantCopies = std::atol(argv[3]);
    const long wantChanges = std::atol(argv[4]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atol(argv[5]));
    const std::vector<uint8_t> a = fullPageImage(0);
    const std::vector<uint8_t> b = fullPageImage(1);
    std::vector<uint8_t> copy(SYSETPAGE_SIZE);
    std::puts("ready");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 4;
    long copies = 0, torn = 0, changes = 0;
    uint32_t lastId = 0;
    while ((copies < wantCopies || changes < wantChanges) && std::chrono::steady_clock::now() < until)
    {
        if (SysetShAccObj_timedLockROnly(obj, -1) != 0)
            return 5;
        const uint32_t id = obj->changeId;
        std::memcpy(copy.data(), page, SYSETPAGE_SIZE);
        if (SysetShAccObj_unlock(obj) != 0)
            return 6;
        ++copies;
        if (copy != a && copy != b)
            ++torn;
        if (id != lastId)
            ++changes;
        lastId = id;
    }
    std::printf("done copies=%ld torn=%ld changes=%ld\n", copies, torn, changes);
    return 0;
}
