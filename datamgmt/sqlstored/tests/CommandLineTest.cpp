// The command line of sqlstored as the root service reads it at boot.
#include <sqlstored/DmsStartupSettings.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One row holds the arguments after the program name and the settings they must give. Rows are
// filled by position, so the order of the fields here is the order of the values in the table. Two
// string fields swapped here would still compile, and the test would then compare the wrong
// settings.
struct SCommandLineCase
{
    std::vector<std::string> args;
    // False for a command line the parser must refuse. The fields after it are then not compared,
    // so their values in such a row prove nothing.
    bool ok;
    std::string role, config, dir, eng;
    bool trace;
    // Expected even while trace is false: the rows without a valid letter want 1. The letter "s"
    // gives 2 and "p" gives 0, so 0 does not mean off.
    unsigned traceSetting;
    bool profile;
    // 1 for the letter D and for an empty value, 2 for S. A letter that is not accepted, as in
    // "X,5", leaves profile false and this at 1.
    unsigned profileSetting;
    // The number after the comma, read with its C prefix: 0x10 is 16 and 010 is 8, even with a
    // blank before it. It stays 0 when no number is given or the letter is not accepted, so the 5
    // of "X,5" is dropped.
    int threshold;
    // The finished prefixes, with the role in brackets and a blank at the end: "--trcpref=T1"
    // under the role Dms gives "T1[Dms] ".
    std::string tracePrefix, profilePrefix;
};

// The role is the part between "=" and the next ".", here Navi. The three mappings belong
// together: the rows accept the role when all of them name it, while this one alone, or a third
// one that says Other, makes the parse fail.
std::string const kNavi = "--mapDms.DSYSDmsSql=Navi.DSYSDmsSql";
std::string const kNaviAdmin = "--mapDms.DSYSDmsAdministration=Navi.DSYSDmsAdministration";
std::string const kNaviOnOff = "--mapDms.DSYSOnOff=Navi.DSYSOnOff";
} // namespace

TEST(SqlstoredCommandLine, OptionsAndRolesAsTheRootServiceReadsThem)
{
    // The first row has no arguments and so fixes the defaults. A row for a single option repeats
    // them in the other fields, which catches an option that spills into a setting it must not
    // touch.
    SCommandLineCase const cases[] = {
        {{}, true, "Dms", "sqlstoreconfig", "", "", false, 1, false, 1, 0, "SQLTrace[Dms] ", "SQLProfile[Dms] "},
        // An empty name, then the bare name.
        {{"--config", "foo"}, true, "Dms", "foo", "", "", false, 1, false, 1, 0, "SQLTrace[Dms] ", "SQLProfile[Dms] "},
        // The next argument is never a value; "/opt/x" is an option of no name.
        {{"--confdir", "/opt/x"},
         true,
         "Dms",
         "sqlstoreconfig",
         "",
         "",
         false,
         1,
         false,
         1,
         0,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
        {{"--confdir=/opt/lib", "--eng=Eng"},
         true,
         "Dms",
         "sqlstoreconfig",
         "/opt/lib",
         "Eng",
         false,
         1,
         false,
         1,
         0,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
        // Names match by prefix.
        {{"--configuration=x"},
         true,
         "Dms",
         "uration=x",
         "",
         "",
         false,
         1,
         false,
         1,
         0,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
        {{"--profile=D,0x10"},
         true,
         "Dms",
         "sqlstoreconfig",
         "",
         "",
         false,
         1,
         true,
         1,
         16,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
        {{"--profile=S, 010"},
         true,
         "Dms",
         "sqlstoreconfig",
         "",
         "",
         false,
         1,
         true,
         2,
         8,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
        {{"--profile=X,5"},
         true,
         "Dms",
         "sqlstoreconfig",
         "",
         "",
         false,
         1,
         false,
         1,
         0,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
        {{"--profile="},
         true,
         "Dms",
         "sqlstoreconfig",
         "",
         "",
         false,
         1,
         true,
         1,
         0,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
        {{"--trace=s"},
         true,
         "Dms",
         "sqlstoreconfig",
         "",
         "",
         true,
         2,
         false,
         1,
         0,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
        {{"--trace=p"},
         true,
         "Dms",
         "sqlstoreconfig",
         "",
         "",
         true,
         0,
         false,
         1,
         0,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
        // The trace client's own option reaches "--trace" with an invalid letter.
        {{"--trace-startup-delay="},
         true,
         "Dms",
         "sqlstoreconfig",
         "",
         "",
         false,
         1,
         false,
         1,
         0,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
        {{"--prfpref=P1", "--trcpref=T1"},
         true,
         "Dms",
         "sqlstoreconfig",
         "",
         "",
         false,
         1,
         false,
         1,
         0,
         "T1[Dms] ",
         "P1[Dms] "},
        {{"--unknown=1", "-x", "  "},
         true,
         "Dms",
         "sqlstoreconfig",
         "",
         "",
         false,
         1,
         false,
         1,
         0,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
        // One interface mapped alone: the other two have the empty role.
        {{kNavi}, false, "", "", "", "", false, 1, false, 1, 0, "", ""},
        {{kNavi, kNaviAdmin, "--mapDms.DSYSOnOff=Other.DSYSOnOff"},
         false,
         "",
         "",
         "",
         "",
         false,
         1,
         false,
         1,
         0,
         "",
         ""},
        {{kNavi, kNaviAdmin, kNaviOnOff},
         true,
         "Navi",
         "sqlstoreconfig",
         "",
         "",
         false,
         1,
         false,
         1,
         0,
         "SQLTrace[Navi] ",
         "SQLProfile[Navi] "},
        // "=" after "--map" is read here too.
        {{"--map=Dms.DSYSDmsSql=Navi.DSYSDmsSql", "--map=Dms.DSYSDmsAdministration=Navi.DSYSDmsAdministration",
          "--map=Dms.DSYSOnOff= Navi .DSYSOnOff"},
         true,
         "Navi",
         "sqlstoreconfig",
         "",
         "",
         false,
         1,
         false,
         1,
         0,
         "SQLTrace[Navi] ",
         "SQLProfile[Navi] "},
        // A mapping without "." names no role.
        {{"--mapDms.DSYSDmsSql=Navi"},
         true,
         "Dms",
         "sqlstoreconfig",
         "",
         "",
         false,
         1,
         false,
         1,
         0,
         "SQLTrace[Dms] ",
         "SQLProfile[Dms] "},
    };
    for (SCommandLineCase const& c : cases)
    {
        // The program name takes index 0, as in main, so a row without arguments still passes a
        // count of 1.
        std::vector<char const*> argv{"sqlstored"};
        std::string shown;
        // By reference, since argv keeps the pointers from c_str(): a copy would end with the loop
        // step and leave them dangling.
        for (std::string const& a : c.args)
        {
            argv.push_back(a.c_str());
            // The brackets make blanks visible in a failure message.
            shown += " [" + a + "]";
        }
        // New for each row, so that no value left by an earlier row can pass for a default.
        SDmsStartupSettings s;
        bool const ok = DmsStartup::parseCommandLine(static_cast<int>(argv.size()), argv.data(), s);
        // A wrong result ends the whole test, while the checks below record a failure and let the
        // other rows run.
        ASSERT_EQ(c.ok, ok) << shown;
        if (!ok)
        {
            continue;
        }
        // The std::string on the left makes this a comparison of text, not of addresses.
        EXPECT_EQ(c.role, s.sRoleName.getBuffer()) << shown;
        EXPECT_EQ(c.config, s.sConfigName.getBuffer()) << shown;
        EXPECT_EQ(c.dir, s.sConfigDir.getBuffer()) << shown;
        EXPECT_EQ(c.eng, s.sEngineeringRole.getBuffer()) << shown;
        EXPECT_EQ(c.trace, s.sTraceActive) << shown;
        EXPECT_EQ(c.traceSetting, s.sTraceSetting) << shown;
        EXPECT_EQ(c.profile, s.sProfileActive) << shown;
        EXPECT_EQ(c.profileSetting, s.sProfileSetting) << shown;
        EXPECT_EQ(c.threshold, s.sProfileThreshold) << shown;
        EXPECT_EQ(c.tracePrefix, s.sTracePrefix.getBuffer()) << shown;
        EXPECT_EQ(c.profilePrefix, s.sProfilePrefix.getBuffer()) << shown;
    }
}
