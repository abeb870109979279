// The library takes the framework and the SOME/IP library from the process
// that loads it: its dynamic section names neither.
#include <plat/test/ElfNeeded.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SomeIPOrvexLinkage, NeedsNeitherTheFrameworkNorTheSomeIPLibrary)
{
    std::vector<std::string> const needed = plat::test::neededLibraries(SOMEIP_ORVEX_LIBRARY);
    // The C++ run-time is always there: an empty list means the file was not read.
    ASSERT_FALSE(needed.empty()) << SOMEIP_ORVEX_LIBRARY;
    for (std::string const& name : needed)
    {
        EXPECT_EQ(std::string::npos, name.find("orvexcore")) << name;
        EXPECT_EQ(std::string::npos, name.find("someip_rt")) << name;
    }
}
