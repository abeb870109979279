// The node's physical address space (plat/physmem.h). A range is the object
// "physmem.<kind>.<address>.<length>" (16 hex digits each) in the node's
// shared-memory directory; the directory itself is the list of ranges, so a
// range of any kind (device registers now, RAM later) keeps the others from
// overlapping it and is found by the same lookup.
#include <plat/physmem.h>

#include <plat/neutrino.h>
#include <plat/shm.h>

#include "plat_internal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat_phys
{
namespace
{

// Finds, creates and maps ranges by their file names: listRanges parses the directory, and
// creators scan it and add to it under PhysLock, so that two processes cannot both claim the same
// gap. Mapping turns a physical address into an object and an offset, then notes the result in a
// table private to the process. Unmapping, freeing and plat_mem_offset64 work back from a virtual
// address through that table. PhysLock is not recursive: a second open of the lock file would wait
// for the first for ever, even in one thread.
const char kPhysPrefix[] = "physmem.";
const char kDeviceKind[] = "dev";
const char kRamKind[] = "ram";

// A half-open range [paddr, paddr + len). parseRangeName lets through only a nonzero len whose end
// does not wrap, so the overlap tests can add the two without a check.
struct PhysRange
{
    std::string name; // object name with its leading '/'
    uint64_t paddr = 0;
    uint64_t len = 0;
};

// Empty when the node has no directory; listRanges then finds nothing and PhysLock stays without a
// descriptor.
std::string physNodeDir()
{
    const char* dir = plat__node_dir(0);
    return dir ? std::string(dir) : std::string();
}

bool parseRangeName(const char* file, PhysRange& r)
{
    if (std::strncmp(file, kPhysPrefix, sizeof kPhysPrefix - 1) != 0)
        return false;
    const char* kind = file + sizeof kPhysPrefix - 1;
    const char* dot = std::strchr(kind, '.');
    if (!dot || dot == kind)
        return false;
    uint64_t a = 0, l = 0;
    int used = 0;
    // %n is not counted in the result, so 2 means both numbers were read; used then has to point
    // at the terminator, which turns away names with anything after the length. The last test also
    // refuses a range that ends exactly at 2^64, as its end wraps to 0.
    if (std::sscanf(dot + 1, "%16" SCNx64 ".%16" SCNx64 "%n", &a, &l, &used) != 2 || dot[1 + used] != '\0' || l == 0 ||
        a + l < a)
        return false;
    r.name = std::string("/") + file;
    r.paddr = a;
    r.len = l;
    return true;
}

// The order is that of readdir, not of addresses, and callers must not rely on it. A directory
// that cannot be opened counts as having no ranges.
std::vector<PhysRange> listRanges()
{
    std::vector<PhysRange> out;
    const std::string dir = physNodeDir();
    if (dir.empty())
        return out;
    DIR* d = ::opendir((dir + "/shm").c_str());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d))
    {
        PhysRange r;
        if (parseRangeName(e->d_name, r))
            out.push_back(r);
    }
    ::closedir(d);
    return out;
}

// The fixed width gives a range one spelling, so plat_devmem_create can compare names instead of
// fields: "dev", 0x1000 and 0x200 give "/physmem.dev.0000000000001000.0000000000000200".
std::string rangeName(const char* kind, uint64_t paddr, uint64_t len)
{
    char b[96];
    std::snprintf(b, sizeof b, "/%s%s.%016" PRIx64 ".%016" PRIx64, kPhysPrefix, kind, paddr, len);
    return b;
}

// Serialises the changes of the node's address space (scan, then create).
class PhysLock
{
public:
    PhysLock()
    {
        const std::string dir = physNodeDir();
        if (!dir.empty())
            fd_ = ::open((dir + "/physmem.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR)
            {
            }
    }
    ~PhysLock()
    {
        // Closing the descriptor also drops the flock, so no separate unlock is needed.
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

size_t pageSize()
{
    static const size_t pg = size_t(::sysconf(_SC_PAGESIZE));
    return pg;
}

// Made at full size under a private name, then linked into place: a mapper
// never finds the range shorter than it is. Called under PhysLock.
int createRangeObject(const std::string& name, uint64_t len, mode_t mode)
{
    // The leading '.' keeps parseRangeName from taking the unfinished object for a range. The pid
    // is enough to make the name unique because PhysLock also keeps out other threads of this
    // process; O_TRUNC empties one left by an earlier process with the same pid.
    const std::string tmp = "/.physmem-new." + std::to_string(getpid());
    const int fd = plat_shm_open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        return -1;
    const std::string shm = physNodeDir() + "/shm";
    int rc = ::ftruncate(fd, off_t(len));
    // link fails with EEXIST if the name is taken, where rename would replace the object. The
    // descriptor stays good after the private name goes, since both names lead to the same file.
    if (rc == 0)
        rc = ::link((shm + tmp).c_str(), (shm + name).c_str());
    const int saved = errno;
    plat_shm_unlink(tmp.c_str());
    if (rc != 0)
    {
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// What this process mapped of the address space, for plat_mem_offset64.
struct Mapping
{
    size_t len;
    uint64_t paddr;
};

std::mutex& mappingsLock()
{
    static std::mutex m;
    return m;
}

// Keyed by the address the caller was given, which need not be page-aligned. Use it only under
// mappingsLock.
std::map<uintptr_t, Mapping>& mappings()
{
    static std::map<uintptr_t, Mapping>* m = new std::map<uintptr_t, Mapping>; // outlives static destructors
    return *m;
}

void noteMapping(void* addr, size_t len, uint64_t paddr)
{
    std::lock_guard<std::mutex> g(mappingsLock());
    // Assignment replaces an older entry with the same start, as when MAP_FIXED maps over it.
    mappings()[reinterpret_cast<uintptr_t>(addr)] = Mapping{len, paddr};
}

// The mapping that holds addr, erased from the table when take is set.
bool findMapping(const void* addr, uintptr_t& start, Mapping& out, bool take)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    std::lock_guard<std::mutex> g(mappingsLock());
    auto& table = mappings();
    // upper_bound gives the first mapping that starts above addr, so the one before it is the only
    // candidate. With mappings at 0x1000 (length 0x2000) and 0x5000, address 0x2800 steps back to
    // 0x1000 and lies 0x1800 in, a hit; 0x3000 lies 0x2000 in, just past the end.
    auto it = table.upper_bound(a);
    if (it == table.begin())
        return false;
    --it;
    if (a - it->first >= it->second.len)
        return false;
    start = it->first;
    out = it->second;
    if (take)
        table.erase(it);
    return true;
}

} // namespace
} // namespace plat_phys

using namespace plat_phys;

extern "C"
{

    void* plat_mmap_device_memory(void* addr, size_t len, int prot, int flags, uint64_t physical)
    {
        if (len == 0 || physical + len < physical)
        {
            errno = EINVAL;
            return MAP_FAILED;
        }
        const PhysRange* hit = nullptr;
        const std::vector<PhysRange> ranges = listRanges();
        // The request must lie inside a single range; two adjacent ranges are separate objects and
        // cannot be spanned by one mapping. hit points into ranges, which therefore has to stay
        // alive until the last use of hit.
        for (const PhysRange& r : ranges)
            if (physical >= r.paddr && physical - r.paddr + len <= r.len)
                hit = &r;
        if (!hit)
        {
            errno = ENXIO;
            return MAP_FAILED;
        }
        const int mprot = prot & (PROT_READ | PROT_WRITE | PROT_EXEC);
        const int fd = plat_shm_open(hit->name.c_str(), (mprot & PROT_WRITE) ? O_RDWR : O_RDONLY, 0);
        if (fd < 0)
        {
            if (errno == ENOENT) // removed since the scan
                errno = ENXIO;
            return MAP_FAILED;
        }
        const uint64_t offset = physical - hit->paddr;
        // mmap takes only page-aligned file offsets, so the mapping starts up to a page early and
        // the caller's pointer is moved forward again. With 4096-byte pages, a range at 0x10000
        // and physical 0x11234, offset is 0x1234 and delta 0x234: the file is mapped from 0x1000
        // and the result is p + 0x234.
        const size_t delta = size_t(offset % pageSize());
        char* hint = addr ? static_cast<char*>(addr) - delta : nullptr;
        void* p = ::mmap(hint, len + delta, mprot, MAP_SHARED | (flags & MAP_FIXED), fd, off_t(offset - delta));
        const int saved = errno;
        ::close(fd);
        if (p == MAP_FAILED)
        {
            errno = saved;
            return MAP_FAILED;
        }
        noteMapping(static_cast<char*>(p) + delta, len, physical);
        return static_cast<char*>(p) + delta;
    }

    int plat_munmap_device_memory(void* addr, size_t len)
    {
        if (!addr || len == 0)
        {
            errno = EINVAL;
            return -1;
        }
        // mmap returned a page-aligned address, so the offset within the page gives back the delta
        // that was added when mapping.
        const size_t delta = size_t(reinterpret_cast<uintptr_t>(addr) % pageSize());
        uintptr_t start = 0;
        Mapping m{};
        // Looks first without taking, because findMapping also matches an address in the middle of
        // a mapping, whose entry has to stay.
        if (findMapping(addr, start, m, false) && start == reinterpret_cast<uintptr_t>(addr))
            findMapping(addr, start, m, true);
        return ::munmap(static_cast<char*>(addr) - delta, len + delta);
    }

    int plat_devmem_create(uint64_t paddr, size_t len, mode_t mode)
    {
        if (len == 0 || paddr + len < paddr)
        {
            errno = EINVAL;
            return -1;
        }
        PhysLock lock;
        if (!lock.ok())
            return -1;
        const std::string name = rangeName(kDeviceKind, paddr, len);
        for (const PhysRange& r : listRanges())
        {
            // Creating the same device range again opens the existing object, and mode is then
            // ignored. Any other overlap fails, including a RAM range at the same address, whose
            // name differs by its kind.
            if (r.name == name)
                return plat_shm_open(name.c_str(), O_RDWR, 0);
            // Ranges that only touch do not overlap: for [0x1000, 0x2000) and [0x2000, 0x3000) one
            // of the two comparisons is 0x2000 < 0x2000.
            if (paddr < r.paddr + r.len && r.paddr < paddr + len)
            {
                errno = EEXIST;
                return -1;
            }
        }
        return createRangeObject(name, len, mode);
    }

    int plat_devmem_unlink(uint64_t paddr)
    {
        PhysLock lock;
        if (!lock.ok())
            return -1;
        const std::string prefix = std::string("/") + kPhysPrefix + kDeviceKind + ".";
        // The start address alone identifies the range, since ranges are never empty and do not
        // overlap. The prefix keeps this call from removing RAM.
        for (const PhysRange& r : listRanges())
            if (r.paddr == paddr && r.name.compare(0, prefix.size(), prefix) == 0)
                return plat_shm_unlink(r.name.c_str());
        errno = ENOENT;
        return -1;
    }

    void* plat_phys_alloc(size_t size, uint64_t* phys)
    {
        // Rounded up to whole pages: 5000 bytes become 8192 with 4096-byte pages.
        const uint64_t len = (uint64_t(size) + pageSize() - 1) / pageSize() * pageSize();
        if (size == 0 || !phys || len > PLAT_PHYS_RAM_END - PLAT_PHYS_RAM_BASE)
        {
            errno = EINVAL;
            return MAP_FAILED;
        }
        int fd = -1;
        uint64_t paddr = PLAT_PHYS_RAM_BASE;
        {
            // The block ends the lock before the mapping, and it has to: the failure path below
            // takes PhysLock again.
            PhysLock lock;
            if (!lock.ok())
                return MAP_FAILED;
            // First fit: the lowest address past every range it would overlap.
            const std::vector<PhysRange> ranges = listRanges();
            // ranges is unsorted, so a move may run into a range already passed, and the scan
            // repeats until a pass moves nothing. For 0x2000 bytes from an aligned base B, with
            // B+0x2000..B+0x3000 listed before B..B+0x1000, the first pass moves to B+0x1000 and
            // the second to B+0x3000. It ends because paddr only grows.
            for (bool moved = true; moved;)
            {
                moved = false;
                for (const PhysRange& r : ranges)
                    if (paddr < r.paddr + r.len && r.paddr < paddr + len)
                    {
                        paddr = (r.paddr + r.len + pageSize() - 1) / pageSize() * pageSize();
                        moved = true;
                    }
            }
            if (paddr + len > PLAT_PHYS_RAM_END)
            {
                errno = ENOMEM;
                return MAP_FAILED;
            }
            fd = createRangeObject(rangeName(kRamKind, paddr, len), len, 0600);
        }
        if (fd < 0)
            return MAP_FAILED;
        void* p = ::mmap(nullptr, size_t(len), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        const int saved = errno;
        ::close(fd);
        if (p == MAP_FAILED)
        {
            PhysLock lock;
            plat_shm_unlink(rangeName(kRamKind, paddr, len).c_str());
            errno = saved;
            return MAP_FAILED;
        }
        noteMapping(p, size_t(len), paddr);
        *phys = paddr;
        return p;
    }

    int plat_phys_free(void* addr, size_t size)
    {
        uintptr_t start = 0;
        Mapping m{};
        // addr must be the start of a noted mapping. size may be smaller than the mapping, but the
        // whole of it is released.
        if (!addr || !findMapping(addr, start, m, false) || start != reinterpret_cast<uintptr_t>(addr) || size > m.len)
        {
            errno = EINVAL;
            return -1;
        }
        // Any mapping of this process from the start of a RAM range will do:
        // the last user of shared RAM need not be the one that allocated it.
        PhysLock lock;
        std::string name;
        const std::string prefix = std::string("/") + kPhysPrefix + kRamKind + ".";
        for (const PhysRange& r : listRanges())
            if (r.paddr == m.paddr && r.name.compare(0, prefix.size(), prefix) == 0)
                name = r.name;
        // The mapping does not begin where a RAM range does, as with device memory, so nothing is
        // unmapped.
        if (name.empty())
        {
            errno = EINVAL;
            return -1;
        }
        // Uses the noted length, not size. m is a copy, so it outlives the table entry that this
        // call erases.
        plat_munmap_device_memory(addr, m.len);
        return plat_shm_unlink(name.c_str());
    }

    int plat_mem_offset64(const void* addr, size_t len, uint64_t* phys, size_t* contig)
    {
        uintptr_t start = 0;
        Mapping m{};
        if (!phys)
        {
            errno = EINVAL;
            return -1;
        }
        if (!findMapping(addr, start, m, false))
        {
            errno = ENXIO;
            return -1;
        }
        // A mapping covers one piece of one object, so physical addresses run on without gaps to
        // its end. At 0x2800 into a mapping of 0x3000, a len of 0x1000 gives a contig of 0x800.
        const size_t off = reinterpret_cast<uintptr_t>(addr) - start;
        *phys = m.paddr + off;
        if (contig)
            *contig = len < m.len - off ? len : m.len - off;
        return 0;
    }

} // extern "C"
