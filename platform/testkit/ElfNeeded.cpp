/*
 * Reads a whole ELF file into memory and returns the library names that its dynamic section asks
 * for. It finds that section through the section headers and takes the names from the string table
 * linked to it. A file that cannot be read, is too short or is not 64-bit ELF gives an empty list.
 */
#include <plat/test/ElfNeeded.hpp>

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace plat
{
namespace test
{
std::vector<std::string> neededLibraries(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> needed;
    Elf64_Ehdr eh;
    if (f.size() < sizeof eh)
        return needed;
    std::memcpy(&eh, f.data(), sizeof eh);
    // The size is compared with what is left after e_shoff, not added to it, as a sum could wrap
    // around.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shoff > f.size() ||
        std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > f.size() - eh.e_shoff)
        return needed;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    for (unsigned i = 0; i < eh.e_shnum; ++i)
        std::memcpy(&sections[i], f.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& s : sections)
    {
        // sh_link is the index of the string table that holds this section's names.
        if (s.sh_type != SHT_DYNAMIC || s.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strtab = sections[s.sh_link];
        if (s.sh_offset > f.size() || s.sh_size > f.size() - s.sh_offset || strtab.sh_offset > f.size() ||
            strtab.sh_size > f.size() - strtab.sh_offset)
            return {};
        for (std::uint64_t off = 0; off + sizeof(Elf64_Dyn) <= s.sh_size; off += sizeof(Elf64_Dyn))
        {
            Elf64_Dyn d;
            std::memcpy(&d, f.data() + s.sh_offset + off, sizeof d);
            if (d.d_tag == DT_NULL)
                break;
            if (d.d_tag == DT_NEEDED && d.d_un.d_val < strtab.sh_size)
            {
                const char* const name = f.data() + strtab.sh_offset + d.d_un.d_val;
                // Bounded by the rest of the table, in case the last name has no terminator.
                needed.emplace_back(name, strnlen(name, strtab.sh_size - d.d_un.d_val));
            }
        }
    }
    return needed;
}
} // namespace test
} // namespace plat
