// Synthetic memory images of a mapped ELF64 object, for the symbol-table
// loader's tests and fuzz seeds: header, two program headers, a dynamic
// section, a hash table, strings and three symbols; every count settable.
#pragma once

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <vector>

namespace symtabimage
{

struct Shape
{
    uint64_t base = 0x10000000; // where the image is mapped
    bool absolute = true;       // dynamic entries relocated (as the loader leaves them)
    bool gnuHash = false;       // DT_GNU_HASH instead of DT_HASH
    bool chainEnds = true;      // the GNU chain has its end bit
    uint16_t phnum = 2;
    uint16_t phentsize = sizeof(Elf64_Phdr);
    uint64_t dynEntries = 6; // claimed by PT_DYNAMIC
    uint32_t nchain = 3;     // symbol count of DT_HASH
    uint64_t strsz = 0;      // 0: the strings' own size
};

constexpr uint64_t kDyn = 0x100, kHash = 0x200, kStr = 0x300, kSym = 0x400, kSize = 0x600;
constexpr uint64_t kStatsValue = 0x500, kCacheValue = 0x540;

template <class T> void put(std::vector<uint8_t>& img, uint64_t at, const T& v)
{
    if (at + sizeof v <= img.size())
        memcpy(img.data() + at, &v, sizeof v);
}

inline std::vector<uint8_t> build(const Shape& s)
{
    std::vector<uint8_t> img(kSize, 0);
    Elf64_Ehdr eh = {};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_phoff = sizeof eh;
    eh.e_phentsize = s.phentsize;
    eh.e_phnum = s.phnum;
    put(img, 0, eh);
    Elf64_Phdr load = {};
    load.p_type = PT_LOAD;
    load.p_filesz = load.p_memsz = kSize;
    Elf64_Phdr dyn = {};
    dyn.p_type = PT_DYNAMIC;
    dyn.p_vaddr = dyn.p_offset = kDyn;
    dyn.p_memsz = s.dynEntries * sizeof(Elf64_Dyn);
    put(img, sizeof eh, load);
    put(img, sizeof eh + sizeof load, dyn);
    const char strings[] = "\0_malloc_stats\0core_cache_size";
    memcpy(img.data() + kStr, strings, sizeof strings);
    const uint64_t rel = s.absolute ? s.base : 0;
    const Elf64_Dyn entries[] = {{s.gnuHash ? DT_GNU_HASH : DT_HASH, {kHash + rel}},
                                 {DT_STRTAB, {kStr + rel}},
                                 {DT_SYMTAB, {kSym + rel}},
                                 {DT_STRSZ, {s.strsz ? s.strsz : sizeof strings}},
                                 {DT_NULL, {0}}};
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
        put(img, kDyn + i * sizeof(Elf64_Dyn), entries[i]);
    if (s.gnuHash)
    {
        // one bucket starting at symbol 1, one bloom word; chain of two
        const uint32_t head[4] = {1, 1, 1, 0};
        put(img, kHash, head);
        put(img, kHash + 16, uint64_t(~0ull));
        put(img, kHash + 24, uint32_t(1));
        put(img, kHash + 28, uint32_t(0x10));
        put(img, kHash + 32, uint32_t(s.chainEnds ? 0x21 : 0x20));
        if (!s.chainEnds)
            for (uint64_t at = kHash + 36; at < kStr; at += 4)
                put(img, at, uint32_t(0x30)); // never an end bit until the strings
    }
    else
    {
        const uint32_t head[2] = {1, s.nchain};
        put(img, kHash, head);
    }
    Elf64_Sym stats = {};
    stats.st_name = 1;
    stats.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_OBJECT);
    stats.st_shndx = 1;
    stats.st_value = kStatsValue;
    Elf64_Sym cache = stats;
    cache.st_name = 15;
    cache.st_value = kCacheValue;
    put(img, kSym + sizeof(Elf64_Sym), stats);
    put(img, kSym + 2 * sizeof(Elf64_Sym), cache);
    return img;
}

// Reads of an image mapped at base, for the loader.
struct Mapped
{
    const uint8_t* bytes;
    size_t size;
    uint64_t base;
};

inline bool readImage(void* context, uint64_t address, void* to, size_t len)
{
    const Mapped* m = static_cast<const Mapped*>(context);
    if (address < m->base || address - m->base > m->size || len > m->size - (address - m->base))
        return false;
    memcpy(to, m->bytes + (address - m->base), len);
    return true;
}

} // namespace symtabimage
