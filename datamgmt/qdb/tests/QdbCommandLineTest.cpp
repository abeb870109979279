// The command line of sqlstored_qdb: sqlstored's options and "--connect".
#include <sqlstored/DmsStartupSettings.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// For a case with ok false, the three expected strings are not looked at and stay empty.
struct SQdbCommandLineCase
{
    std::vector<std::string> args;
    bool withConnect;
    bool ok;
    std::string connect, role, config;
};

bool parseQdbArgs(std::vector<std::string> const& args, bool withConnect, SDmsStartupSettings& s)
{
    // The first entry stands for the program name, as in a real argv. The pointers lead into args,
    // which outlives the call.
    std::vector<char const*> argv{"sqlstored_qdb"};
    for (std::string const& a : args)
    {
        argv.push_back(a.c_str());
    }
    return DmsStartup::parseCommandLine(static_cast<int>(argv.size()), argv.data(), s, withConnect);
}
} // namespace

TEST(QdbCommandLine, ConnectAndTheSharedOptions)
{
    // The role is taken from the three mappings together: all three to Navi give the role Navi,
    // none gives Dms, and only one or two of them make the parse fail.
    std::string const sql = "--mapDms.DSYSDmsSql=Navi.DSYSDmsSql";
    std::string const admin = "--mapDms.DSYSDmsAdministration=Navi.DSYSDmsAdministration";
    std::string const onoff = "--mapDms.DSYSOnOff=Navi.DSYSOnOff";
    // The value of "--connect" is expected without its surrounding blanks, so " music " gives
    // music.
    SQdbCommandLineCase const cases[] = {
        {{}, true, true, "", "Dms", "sqlstoreconfig"},
        {{"--connect=music"}, true, true, "music", "Dms", "sqlstoreconfig"},
        {{"--connect= music "}, true, true, "music", "Dms", "sqlstoreconfig"},
        // Further letters after the name are the value.
        {{"--connectfoo"}, true, true, "foo", "Dms", "sqlstoreconfig"},
        {{"/connect=x"}, true, true, "x", "Dms", "sqlstoreconfig"},
        // "--config" is not taken for "--connect", nor the other way round.
        {{"--config=mine", "--connect=x"}, true, true, "x", "Dms", "mine"},
        // sqlstored's own command line does not know the option.
        {{"--connect=music"}, false, true, "", "Dms", "sqlstoreconfig"},
        {{sql, admin, onoff, "--connect=navi"}, true, true, "navi", "Navi", "sqlstoreconfig"},
        {{sql}, true, false, "", "", ""},
        {{sql, admin}, true, false, "", "", ""},
    };
    for (SQdbCommandLineCase const& c : cases)
    {
        // An empty argument list has no first element to read, hence the substitute label.
        std::string const label = c.args.empty() ? std::string("<none>") : c.args[0];
        // Fresh settings for each case, so that no value is carried over from the one before.
        SDmsStartupSettings s;
        ASSERT_EQ(c.ok, parseQdbArgs(c.args, c.withConnect, s)) << label;
        if (!c.ok)
        {
            continue;
        }
        EXPECT_EQ(c.connect, s.sConnectDatabase.getBuffer()) << label;
        EXPECT_EQ(c.role, s.sRoleName.getBuffer()) << label;
        EXPECT_EQ(c.config, s.sConfigName.getBuffer()) << label;
        // Both prefixes are derived from the role and end in a blank: the role Navi gives
        // "SQLTrace[Navi] ".
        EXPECT_EQ("SQLTrace[" + c.role + "] ", s.sTracePrefix.getBuffer()) << label;
        EXPECT_EQ("SQLProfile[" + c.role + "] ", s.sProfilePrefix.getBuffer()) << label;
    }
}
