// The role of the debug commands, settled from the available ones.
#include <mountables/MountablesDebug.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(DebugRole, FromTheAvailableRoles)
{
    struct
    {
        std::vector<char const*> roles;
        char const* chosen;
    } const cases[] = {
        {{}, "Mountables"},                       // none: the default stays
        {{"Other"}, "Other"},                     // the only one
        {{"A", "Mountables", "B"}, "Mountables"}, // the default among several
        {{"First", "Second"}, "First"},           // several without it: the first
    };
    for (auto const& c : cases)
    {
        TZyVector<CZyString> roles;
        for (char const* r : c.roles)
            roles.push_back(CZyString(r));
        CZyString const chosen = CMountablesDebug::chooseRole(roles);
        EXPECT_STREQ(c.chosen, chosen.getBuffer()) << c.roles.size();
    }
}
