// The library needs only the run-time libraries: the class library's, the
// base library's and the containers' symbols come from the loading process.
#include <sqlstore_client/DmsDispatcher.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

TEST(DmsClientLibrary, NeedsOnlyRunTimeLibraries)
{
    Dl_info info;
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&NDmsFacadeDSI::CDmsDispatcher::getInstance), &info));
    ASSERT_NE(std::string::npos, std::string(info.dli_fname).find("libsqlstore_client.so")) << info.dli_fname;
    void* const handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, handle);
    link_map* map = nullptr;
    ASSERT_EQ(0, dlinfo(handle, RTLD_DI_LINKMAP, &map));
    // The loaded dynamic section: its string table address is relocated.
    char const* strings = nullptr;
    for (ElfW(Dyn) const* d = map->l_ld; d->d_tag != DT_NULL; ++d)
    {
        if (d->d_tag == DT_STRTAB)
        {
            strings = reinterpret_cast<char const*>(d->d_un.d_ptr);
        }
    }
    ASSERT_NE(nullptr, strings);
    std::vector<std::string> needed;
    for (ElfW(Dyn) const* d = map->l_ld; d->d_tag != DT_NULL; ++d)
    {
        if (d->d_tag == DT_NEEDED)
        {
            needed.push_back(strings + d->d_un.d_val);
        }
    }
    dlclose(handle);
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
