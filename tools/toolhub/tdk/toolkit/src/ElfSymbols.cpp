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
    if (count > kElfMaxSymbols || !inside(symoff, count * sizeof(Elf64_Sym), size) || !inside(stroff, strsz, size))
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

namespace
{

// Reads of an address space, every one inside the object's span.
struct Span
{
    ElfRead read;
    void* context;
    uint64_t start, span, linkBase;

    bool within(uint64_t address, uint64_t len) const
    {
        return address >= start && address - start <= span && len <= span - (address - start);
    }
    bool get(uint64_t address, void* to, size_t len) const
    {
        return within(address, len) && read(context, address, to, len);
    }
    // A dynamic entry's address: absolute inside the span, else a link
    // address; false when it lies outside the object.
    bool translate(uint64_t a, uint64_t& out) const
    {
        if (a >= start && a - start < span)
            out = a;
        else if (a >= linkBase && a - linkBase < span)
            out = start + (a - linkBase);
        else
            return false;
        return true;
    }
};

ElfLoad refuse(const char** why, const char* what, ElfLoad result = ElfLoad::overLimit)
{
    if (why)
        *why = what;
    return result;
}

bool readLocal(void* context, uint64_t address, void* to, size_t len)
{
    memcpy(to, reinterpret_cast<const void*>(uintptr_t(address)), len);
    (void)context;
    return true;
}

} // namespace

ElfLoad elfMappedSymbols(ElfRead read, void* context, uint64_t start, uint64_t span, ElfMapped& out, const char** why)
{
    out = ElfMapped();
    Span m{read, context, start, span, 0};
    Elf64_Ehdr eh;
    if (!m.get(start, &eh, sizeof eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return refuse(why, "ELF header", ElfLoad::notElf);
    if (eh.e_phnum > kElfMaxProgramHeaders)
        return refuse(why, "program header count");
    if (eh.e_phentsize != sizeof(Elf64_Phdr))
        return refuse(why, "program header size");
    const size_t phbytes = size_t(eh.e_phnum) * sizeof(Elf64_Phdr);
    if (eh.e_phoff > span || !m.within(start + eh.e_phoff, phbytes))
        return refuse(why, "program headers");
    Elf64_Phdr ph[kElfMaxProgramHeaders];
    if (phbytes && !m.get(start + eh.e_phoff, ph, phbytes))
        return refuse(why, "program headers", ElfLoad::unreadable);
    // The first loadable segment's link address is the object's start.
    bool have_load = false, have_dyn = false;
    Elf64_Phdr dyn = {};
    for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
        if (ph[i].p_type == PT_LOAD && !have_load)
        {
            m.linkBase = ph[i].p_vaddr - ph[i].p_offset;
            have_load = true;
        }
        if (ph[i].p_type == PT_DYNAMIC && !have_dyn)
        {
            dyn = ph[i];
            have_dyn = true;
        }
    }
    out.linkBase = m.linkBase;
    if (!have_dyn)
        return ElfLoad::noDynamic;
    const uint64_t entries = dyn.p_memsz / sizeof(Elf64_Dyn);
    if (entries > kElfMaxDynamicEntries)
        return refuse(why, "dynamic entry count");
    uint64_t dynat;
    if (dyn.p_vaddr < m.linkBase || !m.translate(dyn.p_vaddr, dynat) || !m.within(dynat, entries * sizeof(Elf64_Dyn)))
        return refuse(why, "dynamic section");
    std::vector<Elf64_Dyn> d(entries);
    if (entries && !m.get(dynat, d.data(), entries * sizeof(Elf64_Dyn)))
        return refuse(why, "dynamic section", ElfLoad::unreadable);
    uint64_t symtab = 0, strtab = 0, strsz = 0, hash = 0, gnuhash = 0;
    for (const Elf64_Dyn& e : d)
    {
        if (e.d_tag == DT_NULL)
            break;
        switch (e.d_tag)
        {
        case DT_SYMTAB:
            symtab = e.d_un.d_ptr;
            break;
        case DT_STRTAB:
            strtab = e.d_un.d_ptr;
            break;
        case DT_STRSZ:
            strsz = e.d_un.d_val;
            break;
        case DT_HASH:
            hash = e.d_un.d_ptr;
            break;
        case DT_GNU_HASH:
            gnuhash = e.d_un.d_ptr;
            break;
        default:
            break;
        }
    }
    if (!symtab || !strtab)
        return refuse(why, "symbol tables", ElfLoad::unreadable);
    if (strsz > kElfMaxStrings)
        return refuse(why, "string table size");
    uint64_t symat, strat, h;
    if (!m.translate(symtab, symat) || !m.translate(strtab, strat) || !m.within(strat, strsz))
        return refuse(why, "symbol tables");
    uint64_t count = 0;
    if (hash)
    {
        uint32_t words[2];
        if (!m.translate(hash, h) || !m.get(h, words, sizeof words))
            return refuse(why, "hash table");
        count = words[1];
    }
    else if (gnuhash)
    {
        // The highest symbol index in the buckets, then along its chain.
        uint32_t head[4]; // buckets, symbol bias, bloom words, shift
        if (!m.translate(gnuhash, h) || !m.get(h, head, sizeof head))
            return refuse(why, "hash table");
        const uint64_t buckets = h + 16 + uint64_t(head[2]) * 8;
        if (!m.within(buckets, uint64_t(head[0]) * 4))
            return refuse(why, "hash buckets");
        std::vector<uint32_t> b(head[0]);
        if (!b.empty() && !m.get(buckets, b.data(), b.size() * 4))
            return refuse(why, "hash buckets", ElfLoad::unreadable);
        uint32_t last = 0;
        for (uint32_t v : b)
            last = v > last ? v : last;
        count = head[1];
        if (last >= head[1])
        {
            const uint64_t chains = buckets + uint64_t(head[0]) * 4;
            for (bool end = false; !end;)
            {
                if (last >= kElfMaxSymbols)
                    return refuse(why, "symbol count");
                uint32_t chunk[256];
                const uint64_t at = chains + uint64_t(last - head[1]) * 4;
                uint64_t n = 256;
                while (n > 1 && !m.within(at, n * 4))
                    n /= 2;
                if (!m.get(at, chunk, size_t(n) * 4))
                    return refuse(why, "hash chains");
                for (uint64_t i = 0; i < n && !end; ++i, ++last)
                    end = (chunk[i] & 1u) != 0;
            }
            count = last;
        }
    }
    else
        return refuse(why, "hash table", ElfLoad::unreadable);
    if (count > kElfMaxSymbols)
        return refuse(why, "symbol count");
    if (!m.within(symat, count * sizeof(Elf64_Sym)))
        return refuse(why, "symbol table");
    std::vector<Elf64_Sym> syms{};
    syms.resize(size_t(count));
    std::vector<char> strings(size_t(strsz) + 1, '\0'); // a NUL behind the table
    if ((count && !m.get(symat, syms.data(), syms.size() * sizeof(Elf64_Sym))) ||
        (strsz && !m.get(strat, strings.data(), size_t(strsz))))
        return refuse(why, "symbol tables", ElfLoad::unreadable);
    for (size_t i = 1; i < syms.size(); ++i)
    {
        const Elf64_Sym& s = syms[i];
        if (s.st_shndx == SHN_UNDEF || s.st_name == 0 || s.st_name >= strsz)
            continue;
        const char* name = strings.data() + s.st_name;
        const size_t len = strnlen(name, size_t(strsz) - s.st_name);
        if (len == size_t(strsz) - s.st_name)
            continue; // no terminator inside the table
        out.symbols.push_back(ElfSymbol{std::string(name, len), s.st_value});
    }
    return ElfLoad::ok;
}

bool elfDynamicSymbolsOfImage(const uint8_t* p, size_t size, std::vector<std::string>& names)
{
    names.clear();
    if (!p)
        return false;
    ElfMapped m;
    const ElfLoad r = elfMappedSymbols(readLocal, nullptr, uint64_t(uintptr_t(p)), size, m, nullptr);
    for (ElfSymbol& s : m.symbols)
        names.push_back(std::move(s.name));
    return r == ElfLoad::ok || r == ElfLoad::noDynamic;
}

} // namespace toolkit
