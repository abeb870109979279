/*
 * Keeps the latest thread starts and interrupt vectors in a mapped shared page and turns such a
 * page back into text. SharedPage provides the memory, ProcwatchPage writes to it through a
 * pointer it does not own, and decodePage walks the rings with the same ringBytes and recordAt, so
 * writer and reader must change together. The write offsets live in the ProcwatchPage object, so a
 * new writer starts at offset 0 of each ring.
 */
#include "sv_procwatch.hpp"

#include <plat/shm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace schedview
{
namespace
{
// rings of 2048 / n bytes need not be word aligned
void put32(unsigned char* at, uint32_t v)
{
    memcpy(at, &v, sizeof v);
}
} // namespace

ProcwatchPage::ProcwatchPage(unsigned char* page, int cpus)
    : page_(page), ring_(ringBytes(cpus)), next_(size_t(cpus), 0)
{
}

void ProcwatchPage::thread(int cpu, int pid, int tid)
{
    if (cpu < 0 || size_t(cpu) >= next_.size())
        return;
    unsigned char* ring = page_ + unsigned(cpu) * ring_;
    // With 4 CPUs a ring has 512 bytes: records start at 0 to 488, offset 496 wraps to 0, and
    // bytes 504 to 511 hold the latest offset.
    unsigned& off = next_[size_t(cpu)];
    put32(ring + off, uint32_t(pid));
    put32(ring + off + 4, uint32_t(tid));
    const uint64_t latest = off;
    memcpy(ring + ring_ - 8, &latest, sizeof latest);
    off += 8;
    if (!recordAt(off, ring_))
        off = 0;
}

void ProcwatchPage::irq(IrqRing& r, uint32_t vector)
{
    // the interrupt rings are shared by all CPUs; the section is a few stores
    while (lock_.test_and_set(std::memory_order_acquire))
    {
    }
    put32(page_ + r.base + r.next, vector);
    put32(page_ + r.base, r.next);
    r.next = r.next == 16 ? 4 : r.next + 4;
    lock_.clear(std::memory_order_release);
}

SharedPage::~SharedPage()
{
    if (data_)
        munmap(data_, kPageBytes);
}

bool SharedPage::open(std::string* error)
{
    const int fd = plat_shm_open(kPageName, O_RDWR | O_CREAT, 0600);
    if (fd < 0)
    {
        *error = std::string("shm_open ") + kPageName + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_size < off_t(kPageBytes) && ftruncate(fd, kPageBytes) != 0))
    {
        *error = std::string("size of ") + kPageName + ": " + strerror(errno);
        close(fd);
        return false;
    }
    void* p = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // close may change errno, so the mmap error is kept first; the mapping itself outlasts the
    // descriptor.
    const int e = errno;
    close(fd);
    if (p == MAP_FAILED)
    {
        *error = std::string("mmap ") + kPageName + ": " + strerror(e);
        return false;
    }
    data_ = static_cast<unsigned char*>(p);
    return true;
}

// Records come in ring order, not by age, and the latest offset is not shown; slots still zero
// print as pid 0, tid 0.
std::string decodePage(const unsigned char* page, int cpus)
{
    std::string out = "decode";
    const unsigned ring = ProcwatchPage::ringBytes(cpus);
    char line[64];
    for (unsigned c = 0; c < unsigned(cpus); ++c)
    {
        snprintf(line, sizeof line, "\nCPU%u\n", c);
        out += line;
        for (unsigned off = 0; ProcwatchPage::recordAt(off, ring); off += 8)
        {
            uint32_t w[2];
            memcpy(w, page + c * ring + off, sizeof w);
            snprintf(line, sizeof line, "cpu:%u pid:%8u tid:%8u\n", c, w[0], w[1]);
            out += line;
        }
    }
    return out;
}
} // namespace schedview
