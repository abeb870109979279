// Dynamic symbol tables of ELF64 shared objects, every offset and count
// checked against the bytes at hand: the files come from anywhere.
#include <toolhub/ElfSymbols.hpp>

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace toolkit
{
namespace
{

constexpr size_t kMaxFile = 256u * 1024u * 1024u;
constexpr size_t kMaxSymbols = 1u << 20;

bool inside(size_t off, size_t len, size_t size)
{
    return off <= size && len <= size - off;
}

bool header(const uint8_t* p, size_t size, Elf64_Ehdr& eh)
{
    if (!p || size < sizeof eh)
        return false;
    memcpy(&eh, p, sizeof eh);
    return memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
           eh.e_ident[EI_DATA] == ELFDATA2LSB;
}

// The symbols [0, count) of a table at symoff, names in [stroff, stroff + strsz).
bool collect(const uint8_t* p, size_t size, size_t symoff, size_t count, size_t stroff, size_t strsz,
             std::vector<std::string>& names)
{
    if (count > kMaxSymbols || !inside(symoff, count * sizeof(Elf64_Sym), size) || !inside(stroff, strsz, size))
        return false;
    for (size_t i = 1; i < count; ++i)
    {
        Elf64_Sym s;
        memcpy(&s, p + symoff + i * sizeof s, sizeof s);
        if (s.st_shndx == SHN_UNDEF || s.st_name == 0 || s.st_name >= strsz)
            continue;
        const char* name = reinterpret_cast<const char*>(p + stroff + s.st_name);
        const size_t len = strnlen(name, strsz - s.st_name);
        if (len == strsz - s.st_name)
            continue; // no terminator inside the table
        names.emplace_back(name, len);
    }
    return true;
}

} // namespace

bool elfDynamicSymbols(const uint8_t* p, size_t size, std::vector<std::string>& names)
{
    names.clear();
    Elf64_Ehdr eh;
    if (!header(p, size, eh) || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
        !inside(eh.e_shoff, size_t(eh.e_shnum) * sizeof(Elf64_Shdr), size))
        return false;
    for (unsigned i = 0; i < eh.e_shnum; ++i)
    {
        Elf64_Shdr sh;
        memcpy(&sh, p + eh.e_shoff + i * sizeof sh, sizeof sh);
        if (sh.sh_type != SHT_DYNSYM)
            continue;
        if (sh.sh_link >= eh.e_shnum || sh.sh_entsize != sizeof(Elf64_Sym))
            return false;
        Elf64_Shdr str;
        memcpy(&str, p + eh.e_shoff + sh.sh_link * sizeof str, sizeof str);
        return collect(p, size, sh.sh_offset, sh.sh_size / sizeof(Elf64_Sym), str.sh_offset, str.sh_size, names);
    }
    return true; // no dynamic symbols: nothing exported
}

bool elfDynamicSymbolsOfFile(const char* path, std::vector<std::string>& names)
{
    names.clear();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    std::vector<uint8_t> bytes;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxFile;
    if (ok)
    {
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        while (ok && done < bytes.size())
        {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                ok = false;
            else
                done += size_t(n);
        }
    }
    close(fd);
    return ok && elfDynamicSymbols(bytes.data(), bytes.size(), names);
}

bool elfDynamicSymbolsOfImage(const uint8_t* p, size_t size, std::vector<std::string>& names)
{
    names.clear();
    Elf64_Ehdr eh;
    if (!header(p, size, eh) || eh.e_phentsize != sizeof(Elf64_Phdr) ||
        !inside(eh.e_phoff, size_t(eh.e_phnum) * sizeof(Elf64_Phdr), size))
        return false;
    // The first loadable segment's address is the image start.
    uint64_t base = UINT64_MAX;
    Elf64_Phdr dyn = {};
    bool have_dyn = false;
    for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
        Elf64_Phdr ph;
        memcpy(&ph, p + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_LOAD && base == UINT64_MAX)
            base = ph.p_vaddr - ph.p_offset;
        if (ph.p_type == PT_DYNAMIC)
        {
            dyn = ph;
            have_dyn = true;
        }
    }
    if (!have_dyn)
        return true;
    if (base == UINT64_MAX)
        base = 0;
    const size_t dynoff = size_t(dyn.p_vaddr - base);
    if (!inside(dynoff, dyn.p_memsz, size))
        return false;
    uint64_t symtab = 0, strtab = 0, strsz = 0, hash = 0, gnuhash = 0;
    for (size_t off = 0; off + sizeof(Elf64_Dyn) <= dyn.p_memsz; off += sizeof(Elf64_Dyn))
    {
        Elf64_Dyn d;
        memcpy(&d, p + dynoff + off, sizeof d);
        if (d.d_tag == DT_NULL)
            break;
        switch (d.d_tag)
        {
        case DT_SYMTAB:
            symtab = d.d_un.d_ptr;
            break;
        case DT_STRTAB:
            strtab = d.d_un.d_ptr;
            break;
        case DT_STRSZ:
            strsz = d.d_un.d_val;
            break;
        case DT_HASH:
            hash = d.d_un.d_ptr;
            break;
        case DT_GNU_HASH:
            gnuhash = d.d_un.d_ptr;
            break;
        default:
            break;
        }
    }
    // The loader relocates the pointers to absolute addresses; a file
    // image keeps them relative to the base.
    const uint64_t start = uint64_t(reinterpret_cast<uintptr_t>(p));
    auto offset = [&](uint64_t a, size_t& out)
    {
        if (a >= start && a - start < size)
            out = size_t(a - start);
        else if (a >= base && a - base < size)
            out = size_t(a - base);
        else
            return false;
        return true;
    };
    size_t symoff, stroff;
    if (!symtab || !strtab || !offset(symtab, symoff) || !offset(strtab, stroff))
        return false;
    size_t count = 0;
    size_t h;
    if (hash && offset(hash, h) && inside(h, 8, size))
    {
        uint32_t nchain;
        memcpy(&nchain, p + h + 4, 4);
        count = nchain;
    }
    else if (gnuhash && offset(gnuhash, h) && inside(h, 16, size))
    {
        // The highest symbol index in the buckets, then along its chain.
        uint32_t nbuckets, symbias, bloomsz;
        memcpy(&nbuckets, p + h, 4);
        memcpy(&symbias, p + h + 4, 4);
        memcpy(&bloomsz, p + h + 8, 4);
        const size_t buckets = h + 16 + size_t(bloomsz) * 8;
        if (!inside(buckets, size_t(nbuckets) * 4, size))
            return false;
        uint32_t last = 0;
        for (uint32_t b = 0; b < nbuckets; ++b)
        {
            uint32_t v;
            memcpy(&v, p + buckets + b * 4, 4);
            if (v > last)
                last = v;
        }
        if (last >= symbias)
        {
            const size_t chains = buckets + size_t(nbuckets) * 4;
            for (;; ++last)
            {
                const size_t at = chains + size_t(last - symbias) * 4;
                uint32_t v;
                if (!inside(at, 4, size) || last >= kMaxSymbols)
                    return false;
                memcpy(&v, p + at, 4);
                if (v & 1u)
                    break;
            }
            count = size_t(last) + 1;
        }
        else
            count = symbias;
    }
    else
        return false;
    return collect(p, size, symoff, count, stroff, size_t(strsz), names);
}

} // namespace toolkit
