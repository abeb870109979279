// The classifier and the parsers on rpm 4.18 output captured by hand (paths
// shortened), and the argument vectors of each request.
#include <packages/RpmCommand.hpp>
#include <packages/RpmOutput.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace NRpmKeeper;
namespace PM = DSYSSwdlPackageManager;

namespace
{
struct SOutputCase
{
    char const* name;
    char const* output;
    int exitStatus;
    bool install; // install (status appended, first-line rule) or another command
    bool appendStatus;
    int type;
    int result;
    int conflict;
    char const* label; // of the error detail's dependency, or the file
    int op;
    char const* version;
};

SOutputCase const kOutputCases[] = {
    {"missing dependency", "error: Failed dependencies:\n\tzyt-b >= 2.0 is needed by zyt-a-1.0-1.noarch\n", 1, true,
     true, ERROR_PKG_DEPENDENCY, PM::RPM_ERROR_DEPENDENCY, PM::CONFLICT_DEPENDENCY, "zyt-b", PM::OP_GREATER_EQUAL,
     "2.0"},
    {"erase of a needed package",
     "error: Failed dependencies:\n\tzyt-b >= 2.0 is needed by (installed) zyt-a-1.0-1.noarch\n", 1, false, true,
     ERROR_PKG_DEPENDENCY, PM::RPM_ERROR_DEPENDENCY, PM::CONFLICT_DEPENDENCY, "zyt-b", PM::OP_GREATER_EQUAL, "2.0"},
    {"missing interpreter", "error: Failed dependencies:\n\t/bin/sh is needed by zyt-c-1.0-1.noarch\n", 1, true, true,
     ERROR_PKG_DEPENDENCY, PM::RPM_ERROR_DEPENDENCY, PM::CONFLICT_DEPENDENCY, "/bin/sh", PM::OP_EQUAL, ""},
    {"newer installed",
     "%% 0.000000\n\tpackage zyt-b-2.1-1.noarch (which is newer than zyt-b-2.0-1.noarch) is already installed\n", 2,
     true, true, ERROR_NEWER_PKG_ALREADY_INSTALLED, PM::RPM_ERROR_NEWER_PACKAGE_INSTALLED, -1, nullptr, 0, nullptr},
    {"already installed", "%% 0.000000\n\tpackage zyt-a-1.0-1.noarch is already installed\n", 2, true, true,
     ERROR_PKG_ALREADY_INSTALLED, PM::RPM_PACKAGE_ALREADY_INSTALLED, -1, nullptr, 0, nullptr},
    {"the later line wins",
     "\tpackage zyt-b-2.1-1.noarch (which is newer than zyt-b-2.0-1.noarch) is already installed\n"
     "\tpackage zyt-a-1.0-1.noarch is already installed\n",
     2, true, true, ERROR_PKG_ALREADY_INSTALLED, PM::RPM_PACKAGE_ALREADY_INSTALLED, -1, nullptr, 0, nullptr},
    {"file conflict",
     "%% 0.000000\n\tfile /opt/zyt/b.txt from install of zyt-d-1.0-1.noarch conflicts with file from package "
     "zyt-b-2.1-1.noarch\n",
     1, true, true, ERROR_FILE_DEPENDENCY, PM::RPM_ERROR_DEPENDENCY, PM::CONFLICT_FILE, "/opt/zyt/b.txt", 0, nullptr},
    {"missing file", "error: open of /x.rpm failed: No such file or directory\n", 1, true, true, ERROR_PKG_BROKEN,
     PM::RPM_ERROR_PACKAGE_BROKEN, PM::CONFLICT_DEPENDENCY, "", 0, ""},
    {"unpacking fails", "%% 0.000000\nerror: unpacking of archive failed on file /opt/zyt/a.txt;6: cpio: open failed\n",
     1, true, true, ERROR_PKG_BROKEN, PM::RPM_ERROR_PACKAGE_BROKEN, PM::CONFLICT_DEPENDENCY, "", 0, ""},
    {"no rpm package", "error: /x.rpm: not an rpm package (or package manifest): \n", 1, true, true, ERROR_PKG_BROKEN,
     PM::RPM_ERROR_PACKAGE_BROKEN, PM::CONFLICT_DEPENDENCY, "", 0, ""},
    {"not relocatable", "error: package zyt-c is not relocatable\n", 1, true, true, ERROR_PKG_BROKEN,
     PM::RPM_ERROR_PACKAGE_BROKEN, PM::CONFLICT_DEPENDENCY, "", 0, ""},
    {"truncated header",
     "error: /x.rpm: signature hdr blob(4388): BAD, read returned 0\nerror: /x.rpm cannot be installed\n", 1, true,
     true, ERROR_PKG_BROKEN, PM::RPM_ERROR_PACKAGE_BROKEN, PM::CONFLICT_DEPENDENCY, "", 0, ""},
    {"query of a failing file", "error: /x.rpm: not an rpm package (or package manifest): \n", 1, false, false,
     ERROR_PKG_BROKEN, PM::RPM_ERROR_PACKAGE_BROKEN, -1, nullptr, 0, nullptr},
    {"not installed", "package zyt-nope is not installed\n", 1, false, false, ERROR_PKG_NOT_INSTALLED,
     PM::RPM_ERROR_PACKAGE_BROKEN, -1, nullptr, 0, nullptr},
    {"silent erase", "", 0, false, true, NO_DEPENDENCY_ERROR, PM::RPM_SUCCESS, -1, nullptr, 0, nullptr},
    {"silent install", "", 0, true, true, ERROR_PKG_BROKEN, PM::RPM_ERROR_PACKAGE_BROKEN, PM::CONFLICT_DEPENDENCY, "",
     0, ""},
    {"install with progress", "%% 0.000000\n%% 51.538460\n%% 100.000000\n", 0, true, true, NO_DEPENDENCY_ERROR,
     PM::RPM_SUCCESS, -1, nullptr, 0, nullptr},
};
} // namespace

TEST(RpmOutputTest, ClassifiesCapturedOutput)
{
    for (SOutputCase const& c : kOutputCases)
    {
        SCOPED_TRACE(c.name);
        CRpmOutputClassifier classifier(c.install);
        classifier.feed(c.output, std::strlen(c.output));
        classifier.finish(c.exitStatus, c.appendStatus);
        EXPECT_EQ(c.type, classifier.getType());
        EXPECT_EQ(c.result, parseRPMOutput(classifier.getType()));
        if (c.conflict < 0)
        {
            continue;
        }
        PM::ErrorDetail const d = parseDependency(classifier.getType(), classifier.getText());
        EXPECT_EQ(c.conflict, d.mConflictType);
        if (c.conflict == PM::CONFLICT_FILE)
        {
            EXPECT_STREQ(c.label, d.mErrorText.getBuffer());
            continue;
        }
        EXPECT_STREQ(c.label, d.mDependency.mDependencyLabel.getBuffer());
        EXPECT_EQ(c.op, d.mDependency.mOperator);
        EXPECT_STREQ(c.version, d.mDependency.mVersion.getBuffer());
        if (c.type == ERROR_PKG_BROKEN)
        {
            // The whole output, or the fixed text when rpm said nothing.
            std::string const expected =
                c.output[0] == '\0' ? "This is not a valid package to install" : std::string(classifier.getText());
            EXPECT_EQ(expected, d.mErrorText.getBuffer());
        }
    }
}

TEST(RpmOutputTest, KeepsLinesWithTwoNewlinesAndSplitsLongOnes)
{
    CRpmOutputClassifier classifier(true);
    std::string const text = "%% 0.000000\n" + std::string(3000, 'x');
    classifier.feed(text.data(), text.size());
    classifier.finish(0, true);
    EXPECT_EQ("%% 0.000000\n\n" + std::string(1023, 'x') + "\n" + std::string(1023, 'x') + "\n" +
                  std::string(954, 'x') + "\n0\n\n",
              classifier.getText());
    EXPECT_EQ(NO_DEPENDENCY_ERROR, classifier.getType());
}

TEST(RpmOutputTest, DropsTextPastTheCapButStillClassifies)
{
    CRpmOutputClassifier classifier(false, 64);
    std::string const text = std::string(100, 'y') + "\npackage zyt-nope is not installed\n";
    classifier.feed(text.data(), text.size());
    classifier.finish(1, false);
    EXPECT_EQ(ERROR_PKG_NOT_INSTALLED, classifier.getType());
    EXPECT_EQ("", classifier.getText());
    EXPECT_EQ(text.size() + 2, classifier.getDroppedBytes());
}

TEST(RpmOutputTest, ParsesDependencyLines)
{
    struct SCase
    {
        std::string line;
        char const* label;
        int op;
        char const* version;
    };
    std::string const longName(80, 'n');
    SCase const cases[] = {
        {"zyt-b", "zyt-b", PM::OP_EQUAL, ""},
        {"zyt-b <= 2.0", "zyt-b", PM::OP_LESS_EQUAL, "2.0"},
        {"zyt-b < 2.0", "zyt-b", PM::OP_LESS, "2.0"},
        {"zyt-b > 2.0", "zyt-b", PM::OP_GREATER, "2.0"},
        {"zyt-a = 1.0-1", "zyt-a", PM::OP_EQUAL, "1.0-1"},
        {"zyt-b =! 2.0", "zyt-b", PM::OP_EQUAL, "2.0"},
        {"rpmlib(FileDigests) <= 4.6.0-1", "rpmlib(FileDigests)", PM::OP_LESS_EQUAL, "4.6.0-1"},
        {longName + " >= 1.0", longName.c_str(), PM::OP_GREATER_EQUAL, "1.0"},
        {"(zyt-a >= 1 or zyt-b)", "(zyt-a >= 1 or zyt-b)", PM::OP_EQUAL, ""},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.line);
        PM::Dependency const d = populateDependencyList(c.line);
        EXPECT_STREQ(c.label, d.mPackageLabel.getBuffer());
        EXPECT_STREQ(c.label, d.mDependencyLabel.getBuffer());
        EXPECT_EQ(c.op, d.mOperator);
        EXPECT_STREQ(c.version, d.mVersion.getBuffer());
    }
    TZyVector<PM::Dependency> list;
    findPkgDependencyList("zyt-b >= 2.0\n\n\nzyt-old < 1.0\n", PM::DEP_CONFLICTS, list);
    ASSERT_EQ(2u, list.size());
    EXPECT_STREQ("zyt-old", list[1].mDependencyLabel.getBuffer());
    EXPECT_EQ(PM::DEP_CONFLICTS, list[0].mDependencyType);
    EXPECT_EQ(PM::DEP_CONFLICTS, list[1].mDependencyType);
}

TEST(RpmCommandTest, ArgumentVectors)
{
    CRpmPaths const unit("");
    CRpmPaths const world("/w");
    SInstallFlags all;
    all.noRepackage = all.verbose = all.noScripts = all.force = all.noDeps = all.oldPackage = all.testOnly = true;
    SEraseFlags erase;
    erase.verbose = erase.noScripts = erase.noDeps = erase.testOnly = true;
    std::string const hostile = "-x; $(touch y) 'q' \"z\"";
    struct SCase
    {
        char const* name;
        tArgv argv;
        tArgv expected;
    };
    SCase const cases[] = {
        {"install",
         unit.install("/p/a.rpm", SInstallFlags(), ""),
         {"rpm", "--dbpath", "/var/opt/sys/lib/rpm", "--upgrade", "--percent", "--force-debian", "--", "/p/a.rpm"}},
        {"install with every flag and a prefix",
         unit.install("/p/a.rpm", all, "/opt/x"),
         {"rpm", "--dbpath", "/var/opt/sys/lib/rpm", "--upgrade", "--percent", "--verbose", "--noscripts", "--force",
          "--nodeps", "--oldpackage", "--test", "--force-debian", "--prefix", "/opt/x", "--", "/p/a.rpm"}},
        {"install in a world",
         world.install("/p/a.rpm", SInstallFlags(), ""),
         {"rpm", "--dbpath", "/w/var/opt/sys/lib/rpm", "--upgrade", "--percent", "--force-debian", "--relocate",
          "/=/w/", "--badreloc", "--", "/w/p/a.rpm"}},
        {"install in a world with a prefix",
         world.install("/p/a.rpm", SInstallFlags(), "/opt/x"),
         {"rpm", "--dbpath", "/w/var/opt/sys/lib/rpm", "--upgrade", "--percent", "--force-debian", "--prefix",
          "/w/opt/x", "--", "/w/p/a.rpm"}},
        {"erase",
         unit.erase("zyt-a", SEraseFlags()),
         {"rpm", "--dbpath", "/var/opt/sys/lib/rpm", "--erase", "--force-debian", "--", "zyt-a"}},
        {"erase with every flag",
         world.erase(hostile, erase),
         {"rpm", "--dbpath", "/w/var/opt/sys/lib/rpm", "--erase", "--verbose", "--noscripts", "--nodeps", "--test",
          "--force-debian", "--", hostile}},
        {"query without a format",
         unit.queryInstalled(hostile, ""),
         {"rpm", "--dbpath", "/var/opt/sys/lib/rpm", "-q", "--", hostile}},
        {"query with a format",
         unit.queryInstalled("zyt-a", "%{NAME} $(x)"),
         {"rpm", "--dbpath", "/var/opt/sys/lib/rpm", "-q", "--qf", "%{NAME} $(x)", "--", "zyt-a"}},
        {"query of a file",
         world.queryFile("/p/my a.rpm", "%{VERSION}"),
         {"rpm", "--dbpath", "/w/var/opt/sys/lib/rpm", "-q", "--qf", "%{VERSION}", "-p", "--", "/w/p/my a.rpm"}},
        {"query of a relative file",
         world.queryFile("-a.rpm", ""),
         {"rpm", "--dbpath", "/w/var/opt/sys/lib/rpm", "-q", "-p", "--", "-a.rpm"}},
        {"list", unit.listAll(), {"rpm", "--dbpath", "/var/opt/sys/lib/rpm", "-qa"}},
        {"installed dependencies",
         unit.installedDependencies("--eval=%(touch x)", "--conflicts"),
         {"rpm", "--dbpath", "/var/opt/sys/lib/rpm", "-q", "--conflicts", "--", "--eval=%(touch x)"}},
        {"file dependencies",
         world.fileDependencies("/p/a.rpm", "--provides"),
         {"rpm", "--dbpath", "/w/var/opt/sys/lib/rpm", "-q", "--provides", "-p", "--", "/w/p/a.rpm"}},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.argv);
    }
}
