// The start-application job in FlashAgent's process: the checks, the copy
// into "/dev/shmem", the argument vector and the start on another node.
#include "ExecTestSupport.hpp"

#include <swdljobs/testkit/HuJobsTest.hpp>

#include <swdl_common/GSwdlDevCtrlConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace
{
using swdljobtest::CRecordingStream;
using swdljobtest::HuJobsTest;
using swdljobtest::tParams;
using namespace exectest;

// The program under test: writes its node and argument vector.
char const kApp[] = "#!/bin/sh\no=\"${PLAT_FS_ROOT:?}/started-args\"\n{ echo \"node=$PLAT_NODE\"; for a in \"$0\" "
                    "\"$@\"; do echo \"[$a]\"; done; } > \"$o.part\" && mv \"$o.part\" \"$o.txt\"\n";
// Its CRC-32 and MD5, and the MD5 encrypted with AES-256 under kKey, from
// independent tools.
char const kAppCrc[] = "B4FDE2CD";
char const kAppMd5[] = "E959D44E784333B1C1697F68E1280BE2";
char const kAppSignature[] = "b9a1cc9e6be361118527015004e761b7";
char const kKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// The same of no bytes.
char const kEmptyMd5[] = "D41D8CD98F00B204E9800998ECF8427E";
char const kEmptySignature[] = "ff28a17bc074e6fd1d14ee64add0eb02";

// A configuration of a lower security level, with or without the start condition.
class CTestConfig : public CGSwdlDevCtrlConfig
{
public:
    CTestConfig(tZyUInt32 level, bool condition) : CGSwdlDevCtrlConfig(KEY_COUNT, level, 0, 0)
    {
        setStartAppCheckDisabled(!condition);
    }
};

class StartAppJobs : public HuJobsTest
{
protected:
    StartAppJobs() { mTopology = "node local 1\nnode hu-jacinto 4\n"; }

    void beforeConfiguration() override
    {
        writeAll(fsRoot() + "/etc/swdl/keys", std::string("2 ") + kKey + "\n", 0600);
        // "on" beside the tests.
        std::string const bin = std::filesystem::absolute(plat::test::World::binary("on")).parent_path().string();
        char const* const path = getenv("PATH");
        setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
        writeAll(fsRoot() + "/mnt/app/app.sh", kApp, 0755);
    }
    void TearDown() override
    {
        runIn(mService, [this] { mTestConfig.reset(); });
        HuJobsTest::TearDown();
    }
    void useConfig(tZyUInt32 level, bool condition)
    {
        runIn(mService, [&] { mTestConfig.reset(new CTestConfig(level, condition)); });
    }

    tParams params(std::string const& crc = kAppCrc, std::string const& md5 = kAppMd5,
                   std::string const& signature = kAppSignature)
    {
        return {{"Tag", "EXEC"}, {"MountPoint", "/mnt/app"}, {"SourcePath", "/app.sh"}, {"Name", "app"}, {"CRC32", crc},
                {"MD5", md5},    {"Signature", signature}};
    }
    int start(tParams const& p) { return run(object("", p), "EXEC"); }

    // The program's record, once it has moved it into place.
    std::string startedArgs(std::string const& node = "local")
    {
        std::string const file = world().fsRoot(node) + "/started-args.txt";
        fwtest::waitUntil([&] { return exists(file); }, plat::test::scaledTimeout(10000));
        return readAll(file);
    }
    std::string copyPath() { return world().nodeDir("local") + "/shm/app"; }

    std::unique_ptr<CTestConfig> mTestConfig;
};

TEST_F(StartAppJobs, RightChecksStartTheCopyWithItsArguments)
{
    tParams p = params();
    p.push_back({"Args", "a  b"});
    EXPECT_EQ(0, start(p));
    EXPECT_EQ(0755, fileMode(copyPath()));
    EXPECT_EQ("node=local\n[" + copyPath() + "]\n[a]\n[]\n[b]\n", startedArgs());
}

TEST_F(StartAppJobs, MismatchesAreFoundAndNothingStarts)
{
    struct
    {
        char const* what;
        tParams p;
    } const rows[] = {
        {"crc", params("12345678")},
        {"lower-case md5", params(kAppCrc, "e959d44e784333b1c1697f68e1280be2")},
        {"signature", params(kAppCrc, kAppMd5, "00000000000000000000000000000000")},
        {"short signature", params(kAppCrc, kAppMd5, "b9a1cc9e6be361118527015004e761")},
        {"long signature", params(kAppCrc, kAppMd5, std::string(kAppSignature) + "00")},
    };
    for (auto const& r : rows)
    {
        EXPECT_EQ(0x3027, start(r.p)) << r.what;
    }
    // A wrong CRC still has MD5 and signature checked.
    EXPECT_EQ(1, slog("StartApp: CRC32 mismatch"));
    EXPECT_LE(2, slog("StartApp: MD5 OK, check with AES"));
    EXPECT_FALSE(exists(fsRoot() + "/started-args.txt"));
}

TEST_F(StartAppJobs, AtLevelTwoAWrongSignatureWarnsAndStarts)
{
    useConfig(CGSwdlDevCtrlConfig::SECURITY_NEARLY_HIGH, false);
    EXPECT_EQ(0, start(params(kAppCrc, kAppMd5, "00000000000000000000000000000000")));
    EXPECT_EQ(1, slog("AES NOK, skip error due to security level 2 (NEARLY_HIGH)"));
    EXPECT_EQ(1, slog("Base=00000000000000000000000000000000, MD5=E959D44E784333B1C1697F68E1280BE2, got"));
    EXPECT_EQ("node=local\n[" + copyPath() + "]\n", startedArgs());
}

TEST_F(StartAppJobs, StartConditionAndNames)
{
    useConfig(CGSwdlDevCtrlConfig::SECURITY_HIGH, true);
    EXPECT_EQ(0x3015, start(params()));
    tParams p = params();
    p.push_back({"ExecutionCondition", "ProcessAfterCheckMemory"});
    struct
    {
        char const* name;
        int result;
    } const rows[] = {{"../x", 0x1201}, {"..", 0x1201}, {"a/b", 0x1201}, {"", 0x1201}, {"app", 0}};
    for (auto const& r : rows)
    {
        tParams named = p;
        for (auto& kv : named)
        {
            if (kv.first == "Name")
            {
                kv.second = r.name;
            }
        }
        EXPECT_EQ(r.result, start(named)) << r.name;
    }
    EXPECT_FALSE(exists(world().nodeDir("local") + "/x"));
    EXPECT_EQ("node=local\n[" + copyPath() + "]\n", startedArgs());
}

TEST_F(StartAppJobs, MissingKeysAndFiles)
{
    tParams p = params();
    p.erase(p.begin() + 5); // MD5
    EXPECT_EQ(0x1201, start(p));
    tParams missing = params();
    missing[2].second = "/nothing.sh";
    EXPECT_EQ(0x3014, start(missing));
}

TEST_F(StartAppJobs, OnStartsTheFileWhereItLiesOnTheNode)
{
    tParams p = params();
    p.push_back({"On", "-f hu-jacinto"});
    p.push_back({"Args", "x"});
    EXPECT_EQ(0, start(p));
    EXPECT_EQ("node=hu-jacinto\n[" + fsRoot() + "/mnt/app/app.sh]\n[x]\n", startedArgs("hu-jacinto"));
    EXPECT_FALSE(exists(copyPath()));
}

TEST_F(StartAppJobs, AnEmptyFileHasCrcZeroAndTheDigestOfNothing)
{
    writeAll(fsRoot() + "/mnt/app/app.sh", "", 0755);
    // The checks pass; an empty file is no program to start.
    EXPECT_EQ(0x3020, start(params("0", kEmptyMd5, kEmptySignature)));
    EXPECT_EQ(1, slog("StartApp: AES OK"));
    EXPECT_EQ(1, slog("StartApp: CRC32 OK"));
}
} // namespace
