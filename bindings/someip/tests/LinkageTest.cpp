// The library takes the framework and the SOME/IP library from the process
// that loads it: its dynamic section names neither.
#include <gtest/gtest.h>

#include <elf.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// The DT_NEEDED names of a 64-bit ELF file; empty when it cannot be read.
std::vector<std::string> neededOf(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> needed;
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return needed;
    auto const* const eh = reinterpret_cast<Elf64_Ehdr const*>(bytes.data());
    if (eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_shoff == 0 ||
        eh->e_shoff + std::uint64_t(eh->e_shnum) * sizeof(Elf64_Shdr) > bytes.size())
        return needed;
    auto const* const sh = reinterpret_cast<Elf64_Shdr const*>(bytes.data() + eh->e_shoff);
    for (unsigned i = 0; i < eh->e_shnum; ++i)
    {
        if (sh[i].sh_type != SHT_DYNAMIC || sh[i].sh_link >= eh->e_shnum)
            continue;
        Elf64_Shdr const& str = sh[sh[i].sh_link];
        if (sh[i].sh_offset + sh[i].sh_size > bytes.size() || str.sh_offset + str.sh_size > bytes.size())
            return needed;
        auto const* const dyn = reinterpret_cast<Elf64_Dyn const*>(bytes.data() + sh[i].sh_offset);
        for (std::size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Dyn) && dyn[k].d_tag != DT_NULL; ++k)
            if (dyn[k].d_tag == DT_NEEDED && dyn[k].d_un.d_val < str.sh_size)
                needed.emplace_back(bytes.data() + str.sh_offset + dyn[k].d_un.d_val);
    }
    return needed;
}
} // namespace

TEST(SomeIPOrvexLinkage, NeedsNeitherTheFrameworkNorTheSomeIPLibrary)
{
    std::vector<std::string> const needed = neededOf(SOMEIP_ORVEX_LIBRARY);
    // The C++ runtime is always there: an empty list means the file was not read.
    ASSERT_FALSE(needed.empty()) << SOMEIP_ORVEX_LIBRARY;
    for (std::string const& name : needed)
    {
        EXPECT_EQ(std::string::npos, name.find("orvexcore")) << name;
        EXPECT_EQ(std::string::npos, name.find("someip_rt")) << name;
    }
}
