// The library links only the run-time libraries: the base library's symbols
// come from the process that loads it.
#include <sqlstore_values/DmsConverter.hpp>

#include <plat/test/ElfNeeded.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

TEST(SqlstoreValuesLibrary, NeedsOnlyRuntimeLibraries)
{
    // The library file this process loaded.
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&CDmsConverter::convertInt64ToString), &info), 0);
    ASSERT_NE(std::string(info.dli_fname).find("libsqlstore_values.so"), std::string::npos) << info.dli_fname;
    std::vector<std::string> const needed = plat::test::neededLibraries(info.dli_fname);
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
