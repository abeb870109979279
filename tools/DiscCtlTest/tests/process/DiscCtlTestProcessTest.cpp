// DiscCtlTest between real processes: the name registry, the error memory
// stand-in, discmechd on the simulated drive, the trace server and viewer,
// DiscCtlTest and the probe. Its boot only announces the application; the
// drive control component comes with the first request on its interface.
#include "DiscctlService.hpp"

#include <testkit/TraceTool.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace
{
using discctltest::CLines;
using discctltest::kBound;

char const kBootLine[] = "Internal optical drive test application";

class DiscCtlTestProcess : public discctltest::DiscctlService
{
protected:
    void SetUp() override
    {
        DiscctlService::SetUp();
        serviceProgram = "DiscCtlTest";
        ASSERT_TRUE(tool.start());
        memory.reset(new CLines(
            world.spawn("local", {plat::test::World::binary("errmem-standin"), "--asker=GOptDriveIntCtrl"})));
        ASSERT_TRUE(memory->waitFor("ready"));
        // The trace settings of the root's scopes: every level, from the start.
        settings = world.dir() + "/DiscCtlTest.tp";
        std::ofstream(settings) << "ZyTracePersistence 1.1.0\n[DiscCtlTest]\nIntOptDriveRoot ff 01\n";
        ASSERT_EQ(0, ::mkdir((world.fsRoot("local") + "/Zypersistence").c_str(), 0755));
    }
    void startTraced() { startService({"--tp=" + settings}); }

    // The kernel names of the service's threads (their first 15 characters).
    std::vector<std::string> threadNames() const
    {
        std::vector<std::string> names;
        std::string const dir = "/proc/" + std::to_string(service->pid()) + "/task";
        DIR* d = ::opendir(dir.c_str());
        for (dirent* e = d != nullptr ? ::readdir(d) : nullptr; e != nullptr; e = ::readdir(d))
        {
            std::ifstream in(dir + "/" + e->d_name + "/comm");
            std::string name;
            if (e->d_name[0] != '.' && std::getline(in, name))
                names.push_back(name);
        }
        if (d != nullptr)
            ::closedir(d);
        return names;
    }
    bool hasWorker() const
    {
        for (std::string const& n : threadNames())
            if (n == "SysOptDriveIntC")
                return true;
        return false;
    }

    fwtest::CTraceTool tool{world};
    std::unique_ptr<CLines> memory;
    std::string settings;
};
} // namespace

TEST_F(DiscCtlTestProcess, BootOnlyAnnouncesTheApplication)
{
    startDrive("1");
    startTraced();
    ASSERT_TRUE(tool.waitForProcess(service->pid(), plat::test::scaledTimeout(kBound)));
    ASSERT_TRUE(tool.waitForText(service->pid(), kBootLine, plat::test::scaledTimeout(kBound)));
    EXPECT_EQ(std::vector<std::string>{kBootLine}, tool.texts(service->pid()));
    // The boot came after every service thread had started; the drive
    // control component, and with it its worker thread, are not there.
    std::vector<std::string> const threads = threadNames();
    EXPECT_NE(threads.end(), std::find(threads.begin(), threads.end(), "IntOptDriveThre")) << threads.size();
    EXPECT_FALSE(hasWorker());
}

TEST_F(DiscCtlTestProcess, TheFirstRequestCreatesTheDriveControlAndIsAnswered)
{
    startDrive("1");
    startTraced();
    ASSERT_TRUE(tool.waitForText(service->pid(), kBootLine, plat::test::scaledTimeout(kBound)));
    ASSERT_FALSE(hasWorker());
    // The probe's notification requests on connection are the first ones.
    startProbe();
    ASSERT_TRUE(probe->waitFor("attr state FullyOperable"));
    EXPECT_TRUE(hasWorker());
    ASSERT_TRUE(probe->waitFor("attr loader 0 LOADERSTATUS_IDLE"));
    EXPECT_EQ("RESULT_SUCCESS", ask("eject -2 1 1", "eject"));
    ASSERT_TRUE(probe->waitFor("attr loader 0 LOADERSTATUS_EJECTING"));
    // The component reports its error codes to the error memory it imports.
    EXPECT_TRUE(memory->waitFor("set "));
    EXPECT_EQ(std::vector<std::string>{kBootLine}, tool.texts(service->pid()));
}

TEST_F(DiscCtlTestProcess, HelpPrintsTheUsage)
{
    std::unique_ptr<plat::test::Process> help =
        world.spawn("local", {plat::test::World::binary("DiscCtlTest"), "--help"});
    std::string line;
    ASSERT_TRUE(help->readLine(line, kBound));
    EXPECT_EQ("usage: DiscCtlTest [framework options]", line);
    int const status = help->wait(kBound);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}
