// Mountables between real processes: the name registry, the launcher and
// power monitor models, the service and mountables-probe clients. What the
// service did is read from the probes' lines, its traces in the system log
// and the models' transaction logs.
#include <devsim/test/Host.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/TraceTool.hpp>

#include <plat/fsys.h>
#include <plat/test/Images.hpp>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

char const kUsbImage[] = "/dev/umass0t12";
char const kInsertUsb[] = "insert usb /dev/umass0t12 /fs/usb0 vfat bus=3 dev=7 vendor=0781 product=5567 serial=AA11";
char const kAddedUsb[] = "device added USB /fs/usb0 MUSIC vendor=0x781 product=0x5567 serial=AA11 "
                         "devpath=/dev/umass0t12 fs=vfat wp=0 error=Unknown errno=0";

// A probe's lines, kept so that a test can look back at what came before.
class CProbe
{
public:
    explicit CProbe(std::unique_ptr<Process> p) : mProcess(std::move(p)) {}
    Process& process() { return *mProcess; }
    bool say(std::string const& line) { return mProcess->writeLine(line); }
    // Reads until a line equal to want (or starting with it, prefix); the
    // lines read on the way are kept.
    bool until(std::string const& want, bool prefix = false, int timeoutMs = 15000)
    {
        std::string l;
        while (mProcess->readLine(l, timeoutMs))
        {
            mLines.push_back(l);
            if (l == want || (prefix && l.compare(0, want.size(), want) == 0))
                return true;
        }
        return false;
    }
    // want among every line so far, reading on until it comes.
    bool seen(std::string const& want, int timeoutMs = 15000)
    {
        for (std::string const& l : mLines)
            if (l == want)
                return true;
        return until(want, false, timeoutMs);
    }
    std::string last() const { return mLines.empty() ? "" : mLines.back(); }
    // The lines read since mark that start with prefix.
    std::vector<std::string> since(std::size_t mark, std::string const& prefix) const
    {
        std::vector<std::string> out;
        for (std::size_t i = mark; i < mLines.size(); ++i)
            if (mLines[i].compare(0, prefix.size(), prefix) == 0)
                out.push_back(mLines[i]);
        return out;
    }
    std::size_t mark() const { return mLines.size(); }
    std::string all() const
    {
        std::string out;
        for (std::string const& l : mLines)
            out += l + "\n";
        return out;
    }

private:
    std::unique_ptr<Process> mProcess;
    std::vector<std::string> mLines;
};

class MountablesProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld);
        ASSERT_TRUE(mRegistry);
        ASSERT_TRUE(plat::test::makeLabelledVfat(mWorld.fsRoot("local") + kUsbImage, "MUSIC"));
        mTraceFile = mWorld.dir() + "/mountables.tp";
        std::ofstream(mTraceFile) << "ZyTracePersistence 1.1.0\nsys_media_mountables ff 04\n";
    }
    void TearDown() override
    {
        if (HasFailure() && mService)
        {
            for (std::string const& t : fwtest::slogTexts(mWorld, mService->pid()))
                std::printf("Mountables: %s\n", t.c_str());
        }
    }

    void startLauncher()
    {
        mLauncher.reset(new devsim::test::HostProcess(mWorld, "local", {World::binary("mediaslot-model")}));
        ASSERT_TRUE(mLauncher->ready());
    }
    void startPower()
    {
        mPower.reset(new devsim::test::HostProcess(mWorld, "local", {World::binary("usbpower-model")}));
        ASSERT_TRUE(mPower->ready());
    }
    void launcher(std::string const& command) { ASSERT_EQ("ok", mLauncher->command(command)) << command; }
    void power(std::string const& command) { ASSERT_EQ("ok", mPower->command(command)) << command; }
    void startService() { mService = mWorld.spawn("local", {World::binary("Mountables"), "--tp=" + mTraceFile}); }
    std::unique_ptr<CProbe> probe()
    {
        std::unique_ptr<CProbe> p(new CProbe(mWorld.spawn("local", {World::binary("mountables-probe")})));
        EXPECT_TRUE(p->until("ready"));
        EXPECT_TRUE(p->until("connected"));
        return p;
    }
    // Both models up and the service ready, seen by a probe.
    std::unique_ptr<CProbe> readyService()
    {
        startLauncher();
        startPower();
        startService();
        std::unique_ptr<CProbe> p = probe();
        EXPECT_TRUE(p->until("ready true")) << p->all();
        return p;
    }
    // Asks and waits for the answer line that starts with prefix.
    std::string ask(CProbe& p, std::string const& command, std::string const& prefix)
    {
        EXPECT_TRUE(p.say(command));
        return p.until(prefix, true) ? p.last() : "(no line for " + command + ")";
    }

    int slog(std::string const& needle) { return fwtest::countSlog(mWorld, mService->pid(), needle); }
    bool waitSlog(std::string const& needle, int count = 1)
    {
        return fwtest::waitUntil([&] { return slog(needle) >= count; }, plat::test::scaledTimeout(10000));
    }
    std::vector<std::string> modelLog(char const* host)
    {
        return devsim::test::logTexts(devsim::test::logPath(mWorld, "local", host));
    }
    int logged(char const* host, std::string const& prefix)
    {
        int n = 0;
        for (std::string const& t : modelLog(host))
            n += t.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }
    void stopsCleanly()
    {
        ASSERT_TRUE(mService->kill(SIGTERM));
        int const status = mService->wait(plat::test::scaledTimeout(10000));
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status));
    }

    World mWorld;
    std::unique_ptr<Process> mRegistry, mService;
    std::unique_ptr<devsim::test::HostProcess> mLauncher, mPower;
    std::string mTraceFile;
};

TEST_F(MountablesProcess, StartsAndIsReadyWhileBothModelsAreThere)
{
    startLauncher();
    startService();
    std::unique_ptr<CProbe> p = probe();
    ASSERT_TRUE(waitSlog("vrpl_media_loader[mountables]: wait for framework boot request..."));
    ASSERT_TRUE(waitSlog("vrpl_media_loader[mountables]: load component ..."));
    ASSERT_TRUE(waitSlog("vrpl_media_loader[mountables]: <"));
    // At once: an empty valid list, the counters and the over-current mask
    // invalid; Ready is false while the power monitor is missing.
    for (char const* first : {"list 0", "ready false", "counters invalid", "overcurrent invalid"})
        EXPECT_TRUE(p->seen(first)) << first << "\n" << p->all();
    ASSERT_TRUE(waitSlog("MTEventHandler: connection to SL resmgr has been established"));

    // The second model makes it ready; either going ends it.
    startPower();
    ASSERT_TRUE(p->until("ready true")) << p->all();
    for (devsim::test::HostProcess* model : {mPower.get(), mLauncher.get()})
    {
        ASSERT_EQ("ok", model->command("gone"));
        ASSERT_TRUE(p->until("ready false")) << p->all();
        ASSERT_EQ("ok", model->command("back"));
        ASSERT_TRUE(p->until("ready true")) << p->all();
    }

    // A killed probe leaves the service serving the next one.
    ASSERT_TRUE(p->process().kill(SIGKILL));
    p->process().wait();
    std::unique_ptr<CProbe> q = probe();
    EXPECT_TRUE(q->until("ready true")) << q->all();
    EXPECT_EQ("label ", ask(*q, "label /fs/usb0", "label")) << "nothing there: empty";
    stopsCleanly();
}
} // namespace
