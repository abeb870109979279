// The library links only the run-time libraries: the base library's symbols
// come from the process that loads it.
#include <sqlstore_values/DmsConverter.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> neededOf(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> const f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> needed;
    if (f.size() < sizeof(Elf64_Ehdr))
    {
        return needed;
    }
    Elf64_Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    for (unsigned int i = 0; i < eh.e_shnum; ++i)
    {
        std::memcpy(&sections[i], f.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr));
    }
    for (Elf64_Shdr const& s : sections)
    {
        if (s.sh_type != SHT_DYNAMIC)
        {
            continue;
        }
        Elf64_Shdr const& strtab = sections[s.sh_link];
        for (std::size_t off = 0; off + sizeof(Elf64_Dyn) <= s.sh_size; off += sizeof(Elf64_Dyn))
        {
            Elf64_Dyn d;
            std::memcpy(&d, f.data() + s.sh_offset + off, sizeof d);
            if (d.d_tag == DT_NEEDED)
            {
                needed.push_back(std::string(f.data() + strtab.sh_offset + d.d_un.d_val));
            }
        }
    }
    return needed;
}
} // namespace

TEST(SqlstoreValuesLibrary, NeedsOnlyRuntimeLibraries)
{
    // The library file this process loaded.
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&CDmsConverter::convertInt64ToString), &info), 0);
    ASSERT_NE(std::string(info.dli_fname).find("libsqlstore_values.so"), std::string::npos) << info.dli_fname;
    std::vector<std::string> const needed = neededOf(info.dli_fname);
    ASSERT_FALSE(needed.empty());
    char const* const allowed[] = {"libstdc++", "libm.",   "libgcc_s", "libc.",
                                   "ld-linux",  "libasan", "libubsan", "libtsan"};
    for (std::string const& lib : needed)
    {
        bool ok = false;
        for (char const* prefix : allowed)
        {
            ok = ok || lib.rfind(prefix, 0) == 0;
        }
        EXPECT_TRUE(ok) << lib;
    }
}
