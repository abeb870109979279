// The script job and its runner in FlashAgent's process: payload and
// secure-path scripts, exit codes, temporary files in the node's "/dev/shmem".
#include "ExecTestSupport.hpp"

#include <swdljobs/testkit/HuJobsTest.hpp>

#include <swdljobs/GSwdlScript.hpp>
#include <swdljobs/ZyScriptJob.hpp>

#include <swdl_common/GSwdlDevCtrlConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <filesystem>
#include <set>
#include <thread>
#include <unistd.h>

namespace
{
using swdljobtest::CRecordingStream;
using swdljobtest::HuJobsTest;
using namespace exectest;

class ScriptJobs : public HuJobsTest
{
protected:
    std::string shm() { return world().nodeDir("local") + "/shm"; }
    std::string fsFile(std::string const& name) { return fsRoot() + "/" + name; }
    // A script that leaves a marker under the node's file root.
    static std::string marker(std::string const& name) { return "echo ran > \"$PLAT_FS_ROOT/" + name + "\"\n"; }
};

TEST_F(ScriptJobs, PayloadExitCodesAndEvaluation)
{
    struct
    {
        char const* script;
        bool evaluate;
        int result;
    } const rows[] = {
        {"exit 0\n", true, 0},
        {"exit 1\n", false, 0},
        {"exit 1\n", true, 0x3017},
        // A signal death is a failure too.
        {"kill -KILL $$\n", true, 0x3017},
        {"kill -TERM $$\nexit 0\n", true, 0x3017},
    };
    for (auto const& r : rows)
    {
        swdljobtest::tParams params{{"Tag", "SCR"}};
        if (r.evaluate)
        {
            params.push_back({"EvalResult", "True"});
        }
        CRecordingStream* const o = object(marker("m") + r.script, params);
        EXPECT_EQ(r.result, run(o, "SCR")) << r.script;
        EXPECT_EQ("ran\n", readAll(fsFile("m"))) << r.script;
        std::filesystem::remove(fsFile("m"));
    }
    // The temporary files are gone.
    EXPECT_TRUE(std::filesystem::is_empty(shm()));
}

TEST_F(ScriptJobs, NoPayloadEndsWith1203)
{
    EXPECT_EQ(0x1203, run(object("", {{"Tag", "SCR"}}), "SCR"));
}

TEST_F(ScriptJobs, PayloadIsTheScriptTextAndItsPathReachesNoShell)
{
    std::string const text = "printf '%s\\n' '; touch x' '`touch y`' \"\\$(touch z)\" > \"$PLAT_FS_ROOT/out\"\n";
    EXPECT_EQ(0, run(object(text, {{"Tag", "SCR"}, {"EvalResult", "True"}}), "SCR"));
    EXPECT_EQ("; touch x\n`touch y`\n$(touch z)\n", readAll(fsFile("out")));
    for (char const* name : {"x", "y", "z"})
    {
        EXPECT_FALSE(exists(fsFile(name)));
        EXPECT_FALSE(exists(shm() + "/" + name));
    }
}

TEST_F(ScriptJobs, APlantedLinkIsLeftAloneAndTheNextNumberTaken)
{
    std::filesystem::create_directories(shm());
    writeAll(fsFile("victim"), "keep\n");
    // The next names the runner would take: all links.
    for (int n = 1; n <= 3; ++n)
    {
        std::filesystem::create_symlink(fsFile("victim"), shm() + "/script" + std::to_string(n));
    }
    EXPECT_EQ(0, run(object(marker("m"), {{"Tag", "SCR"}, {"EvalResult", "True"}}), "SCR"));
    EXPECT_EQ("ran\n", readAll(fsFile("m")));
    EXPECT_EQ("keep\n", readAll(fsFile("victim")));
    for (int n = 1; n <= 3; ++n)
    {
        EXPECT_TRUE(std::filesystem::is_symlink(shm() + "/script" + std::to_string(n)));
    }
}

TEST_F(ScriptJobs, TwoRunnersInTwoThreadsGetTwoFiles)
{
    std::string paths[2];
    std::string contents[2];
    auto runOne = [&](int i)
    {
        CGSwdlScript script(CZyString(("echo " + std::to_string(i) + "\n").c_str()), false);
        EXPECT_EQ(0, script.prepareSWDL());
        paths[i] = script.getTempPath().getBuffer();
        contents[i] = readAll(shm() + paths[i].substr(std::string("/dev/shmem").size()));
        EXPECT_EQ(0, script.joinProcess());
    };
    std::thread a(runOne, 0);
    std::thread b(runOne, 1);
    a.join();
    b.join();
    EXPECT_NE(paths[0], paths[1]);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(0u, paths[i].find("/dev/shmem/script")) << paths[i];
        EXPECT_EQ("echo " + std::to_string(i) + "\n", contents[i]);
    }
    // A fresh process counts from 1.
    std::set<std::string> const names(paths, paths + 2);
    if (names.count("/dev/shmem/script1") != 0)
    {
        EXPECT_EQ(1u, names.count("/dev/shmem/script2"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(shm()));
}

TEST_F(ScriptJobs, SecureScriptPath)
{
    // The path is the process's: the other tests run scripts from anywhere.
    struct SRestore
    {
        CZyString const before = CGSwdlDevCtrlConfig::getSecureScriptPath();
        ~SRestore() { CGSwdlDevCtrlConfig::setSecureScriptPath(before); }
    } const restore;
    CGSwdlDevCtrlConfig::setSecureScriptPath("/opt/scripts");
    writeAll(fsFile("opt/scripts/ok.sh"), marker("secure") + "exit 0\n");
    writeAll(fsFile("other/ok.sh"), marker("other-ran"));
    // A directory where the file should be: it cannot be read.
    std::filesystem::create_directories(fsFile("opt/scripts/dir.sh"));
    std::string big(CZyScriptJob::MAX_SCRIPT_BYTES + 1, '#');
    writeAll(fsFile("opt/scripts/big.sh"), big);
    struct
    {
        char const* target;
        int result;
    } const rows[] = {
        {"/opt/scripts/ok.sh", 0},
        {"/other/ok.sh", 0x120E},
        {"/opt/scripts/../../other/ok.sh", 0x120E},
        {"/opt/scripts/missing.sh", 0x120F},
        {"/opt/scripts/dir.sh", 0x120F},
        {"/opt/scripts/big.sh", 0x120F},
    };
    for (auto const& r : rows)
    {
        EXPECT_EQ(r.result, run(object("", {{"Tag", "SCR"}, {"EvalResult", "True"}}, r.target), "SCR")) << r.target;
    }
    EXPECT_EQ("ran\n", readAll(fsFile("secure")));
    EXPECT_FALSE(exists(fsFile("other-ran")));

    // A file copied into the secure path stops scripts until the next check.
    CRecordingStream* const copy = object("echo new\n", {{"Tag", "FIL"}}, "/opt/scripts", "new.sh");
    EXPECT_EQ(0, run(copy, "FIL"));
    EXPECT_EQ(0xA312, run(object("", {{"Tag", "SCR"}}, "/opt/scripts/ok.sh"), "SCR"));
}
} // namespace
