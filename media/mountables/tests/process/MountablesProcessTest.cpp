// Mountables between real processes: the name registry, the launcher and
// power monitor models, the service and mountables-probe clients. What the
// service did is read from the probes' lines, its traces in the system log
// and the models' transaction logs.
#include <devsim/test/Host.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/TraceTool.hpp>

#include <plat/fsys.h>
#include <plat/syspath.h>
#include <plat/test/Images.hpp>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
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
    // want among the lines from mark on, reading on until it comes.
    bool seenSince(std::size_t mark, std::string const& want, int timeoutMs = 15000)
    {
        for (std::size_t i = mark; i < mLines.size(); ++i)
            if (mLines[i] == want)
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
        EXPECT_TRUE(p->seen("ready true")) << p->all();
        EXPECT_TRUE(p->seen("list 0")) << p->all();
        return p;
    }
    // Asks and waits for the answer line that starts with prefix.
    std::string ask(CProbe& p, std::string const& command, std::string const& prefix)
    {
        EXPECT_TRUE(p.say(command));
        return p.until(prefix, true) ? p.last() : "(no line for " + command + ")";
    }

    // The mount's line of plat-mount list ("" when it is not there).
    std::string mountLine(std::string const& dir)
    {
        std::string out;
        EXPECT_EQ(0, plat::test::runProgram({World::binary("plat-mount"), "list"}, &out)) << out;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.find(" on " + dir + " ") != std::string::npos)
                return l;
        return "";
    }
    static bool ends(std::string const& s, std::string const& tail)
    {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
    // Inserts the USB image and waits for its detection to end.
    void insertUsb(CProbe& p)
    {
        launcher(kInsertUsb);
        ASSERT_TRUE(p.until("list 1 /fs/usb0")) << p.all();
        ASSERT_TRUE(p.until("counters USB:0")) << p.all();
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

TEST(MountablesProgram, HelpIsTheUsage)
{
    std::string out;
    EXPECT_EQ(0, plat::test::runProgram({World::binary("Mountables"), "--help"}, &out));
    EXPECT_EQ(0u, out.find("VRPL-Media-Mountables\nusage: Mountables")) << out;
}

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
TEST_F(MountablesProcess, InsertionAndRemovalReachTheListAndTheChangeLines)
{
    std::unique_ptr<CProbe> p = readyService();
    std::size_t mark = p->mark();
    launcher(kInsertUsb);
    ASSERT_TRUE(p->until("counters USB:0")) << p->all();
    // One notification of each list per launcher text, in their order.
    std::vector<std::string> got;
    for (std::string const& l : p->since(mark, ""))
        if (l.compare(0, 5, "list ") == 0 || l.compare(0, 9, "counters ") == 0 || l.compare(0, 7, "device ") == 0)
            got.push_back(l);
    EXPECT_EQ(std::vector<std::string>({"counters USB:1", kAddedUsb, "list 1 /fs/usb0", "counters USB:0"}), got);

    // The removal sends the known record.
    mark = p->mark();
    launcher("remove /fs/usb0");
    ASSERT_TRUE(p->until("list 0")) << p->all();
    std::string removed = kAddedUsb;
    removed.replace(7, 5, "removed");
    EXPECT_EQ(std::vector<std::string>({removed}), p->since(mark, "device "));

    // Two in progress and one finished in one text: one notification, 1;
    // a finished on 0 sends nothing.
    launcher("raw DETECTION_IN_PROGRESS\\nDETECTION_IN_PROGRESS\\nDETECTION_FINISHED");
    ASSERT_TRUE(p->until("counters USB:1")) << p->all();
    launcher("raw DETECTION_FINISHED");
    ASSERT_TRUE(p->until("counters USB:0")) << p->all();
    mark = p->mark();
    launcher("raw DETECTION_FINISHED");
    ASSERT_TRUE(waitSlog("Detection counter value is zero, ignore DF notification"));

    // A removal of an unknown device: the built record, a warning and no
    // list notification (the next line is the marker's).
    launcher("raw REM_USB_MSD_/fs/usb9");
    ASSERT_TRUE(p->until("device removed USB /fs/usb9 ", true)) << p->all();
    launcher("raw DETECTION_IN_PROGRESS");
    ASSERT_TRUE(p->until("counters USB:1")) << p->all();
    EXPECT_TRUE(p->since(mark, "list ").empty()) << p->all();
    EXPECT_EQ(1u, p->since(mark, "counters ").size()) << p->all();
    EXPECT_TRUE(waitSlog("Element could not be found in the knownDevice-list!"));
    launcher("raw DETECTION_FINISHED");
    ASSERT_TRUE(p->until("counters USB:0")) << p->all();

    // An SD card with write protection, ignored devices with their errors.
    ASSERT_TRUE(plat::test::makeLabelledVfat(mWorld.fsRoot("local") + "/dev/sdc0t12", "CARD"));
    launcher("insert sdc /dev/sdc0t12 /fs/sd0 vfat wp");
    ASSERT_TRUE(p->until("device added SDC /fs/sd0 CARD ", true)) << p->all();
    EXPECT_NE(std::string::npos, p->last().find(" devpath=/dev/sdc0t12 fs=vfat wp=1 ")) << p->last();
    ASSERT_TRUE(p->until("list 1 /fs/sd0")) << p->all();
    // (an ignored USB device with a file-system error needs the launcher's
    // descriptors; the card's and the system error's lines stand alone)
    launcher("ignore sdc 4 slot=1");
    ASSERT_TRUE(p->until("device added SDC ", true)) << p->all();
    EXPECT_TRUE(ends(p->last(), " error=BadFileSystem errno=0")) << p->last();
    launcher("ignore usb 6 5 bus=2 dev=6");
    ASSERT_TRUE(p->until("device added USB ", true)) << p->all();
    EXPECT_TRUE(ends(p->last(), " error=SystemError errno=5")) << p->last();
    ASSERT_TRUE(p->until("list 3 /fs/sd0,,")) << p->all();
}

TEST_F(MountablesProcess, EjectByAPathOfTheMount)
{
    std::unique_ptr<CProbe> p = readyService();
    insertUsb(*p);
    char const kUnplug[] = "devctl /dev/mediaslotter cmd=C1780504 path=/fs/usb0 bus=3 dev=7";
    struct
    {
        char const* ident;
        bool unplugs;
    } const cases[] = {
        {"/fs/usb01", false},     // a longer name
        {"/", false},             // one character
        {"/fs/usb0/music", true}, // below the mount
        {"/fs/usb0", true},       // the mount itself
    };
    for (auto const& c : cases)
    {
        int const unplugs = logged("mediaslot-model", kUnplug);
        std::size_t const mark = p->mark();
        EXPECT_EQ(std::string("eject ") + (c.unplugs ? "true" : "false"),
                  ask(*p, std::string("eject ") + c.ident, "eject "))
            << c.ident;
        EXPECT_EQ(unplugs + (c.unplugs ? 1 : 0), logged("mediaslot-model", kUnplug)) << c.ident;
        if (c.unplugs)
        {
            // The launcher's removal after the unplug empties the list; its
            // notification may come before the eject's answer.
            ASSERT_TRUE(p->seenSince(mark, "list 0")) << p->all();
            insertUsb(*p);
        }
    }

    // A failing unplug, one the launcher holds past its time-out, and no
    // unplug while not ready.
    launcher("fail C1780504 EIO");
    EXPECT_EQ("eject false", ask(*p, "eject /fs/usb0", "eject "));
    launcher("fail C1780504 off");
    launcher("fault timeout mediaslotter req=devctl count=1");
    EXPECT_EQ("eject false", ask(*p, "eject /fs/usb0", "eject "));
    EXPECT_TRUE(waitSlog("unplug_device : failed with <110|"));
    power("gone");
    ASSERT_TRUE(p->until("ready false")) << p->all();
    int const unplugs = logged("mediaslot-model", "devctl /dev/mediaslotter cmd=C1780504");
    EXPECT_EQ("eject false", ask(*p, "eject /fs/usb0", "eject "));
    EXPECT_EQ(unplugs, logged("mediaslot-model", "devctl /dev/mediaslotter cmd=C1780504"));
    EXPECT_TRUE(waitSlog("Not ready for operation 'EjectDevice' yet!"));
}

TEST_F(MountablesProcess, UsbPowerSwitchStateAndOvercurrent)
{
    std::unique_ptr<CProbe> p = readyService();
    EXPECT_EQ("power true", ask(*p, "power on", "power "));
    EXPECT_EQ("state PowerOn", ask(*p, "state", "state "));
    EXPECT_EQ("power true", ask(*p, "power off", "power "));
    EXPECT_EQ("state PowerOff", ask(*p, "state", "state "));
    power("fail 80040501 EIO");
    EXPECT_EQ("power false", ask(*p, "power on", "power "));
    EXPECT_TRUE(waitSlog("The USB power could NOT be switched <ON> : <5>"));
    power("fail 80040501 off");

    power("oc 2 on");
    ASSERT_TRUE(p->until("overcurrent 0x2")) << p->all();
    // A failing detection: the mask invalid and not ready, until the
    // watcher is connected again.
    power("fail 40080503 EIO");
    power("oc 2 off");
    ASSERT_TRUE(p->until("overcurrent invalid")) << p->all();
    ASSERT_TRUE(p->until("ready false")) << p->all();
    power("fail 40080503 off");
    ASSERT_TRUE(p->until("ready true")) << p->all();

    launcher("gone");
    ASSERT_TRUE(p->until("ready false")) << p->all();
    EXPECT_EQ("state error", ask(*p, "state", "state "));
    EXPECT_EQ("power false", ask(*p, "power on", "power "));
}

TEST_F(MountablesProcess, LabelsFollowBackAndRemount)
{
    std::string const image = mWorld.fsRoot("local") + kUsbImage;
    ASSERT_EQ(0, plat::test::runProgram({"mmd", "-i", image, "::/music"}));
    ASSERT_EQ(0, plat::test::runProgram({"mcopy", "-i", image, "/etc/services", "::/music/song.mp3"}));
    std::unique_ptr<CProbe> p = readyService();
    insertUsb(*p);
    // The medium itself, a folder and a file on it; a path that cannot be
    // opened and one that lies on no medium ("/fs") answer empty in their place.
    EXPECT_EQ("label ,MUSIC,MUSIC,MUSIC,",
              ask(*p, "label /fs/nothing /fs/usb0 /fs/usb0/music /fs/usb0/music/song.mp3 /fs", "label "));
    EXPECT_EQ("followback /fs/usb0,/fs/usb0,/fs/usb0,, /dev/umass0t12,/dev/umass0t12,/dev/umass0t12,,",
              ask(*p, "followback /fs/usb0 /fs/usb0/music /fs/usb0/music/song.mp3 /fs/nothing /fs", "followback "));

    EXPECT_EQ("remount /fs/usb0", ask(*p, "remount /fs/usb0 ro", "remount "));
    EXPECT_NE(std::string::npos, mountLine("/fs/usb0").find("(ro")) << mountLine("/fs/usb0");
    EXPECT_EQ("remount /fs/usb0", ask(*p, "remount /fs/usb0 rw", "remount "));
    EXPECT_NE(std::string::npos, mountLine("/fs/usb0").find("(rw")) << mountLine("/fs/usb0");
    EXPECT_EQ("remount error", ask(*p, "remount /fs/nothing ro", "remount "));
    EXPECT_TRUE(waitSlog("Could not remount </fs/nothing> in 'READ_ONLY' mode!"));

    // The two path queries are served while not ready, a remount is not.
    power("gone");
    ASSERT_TRUE(p->until("ready false")) << p->all();
    EXPECT_EQ("label MUSIC", ask(*p, "label /fs/usb0", "label "));
    EXPECT_EQ("remount error", ask(*p, "remount /fs/usb0 ro", "remount "));
    EXPECT_NE(std::string::npos, mountLine("/fs/usb0").find("(rw")) << mountLine("/fs/usb0");
}

TEST_F(MountablesProcess, ALostLauncherEmptiesTheListsUntilItReportsAgain)
{
    std::unique_ptr<CProbe> p = readyService();
    insertUsb(*p);
    launcher("gone");
    for (char const* line : {"ready false", "list invalid", "counters invalid"})
        EXPECT_TRUE(p->seen(line)) << line << "\n" << p->all();
    launcher("back");
    ASSERT_TRUE(p->until("ready true")) << p->all();
    // A removal of a device from before the loss finds nothing; the next
    // insertion is listed.
    std::size_t const mark = p->mark();
    launcher("remove /fs/usb0");
    ASSERT_TRUE(p->until("device removed USB /fs/usb0 ", true)) << p->all();
    ASSERT_TRUE(plat::test::makeLabelledVfat(mWorld.fsRoot("local") + "/dev/umass1t12", "DATA"));
    launcher("insert usb /dev/umass1t12 /fs/usb1 vfat bus=3 dev=8");
    ASSERT_TRUE(p->until("list 1 /fs/usb1")) << p->all();
    EXPECT_EQ(1u, p->since(mark, "list ").size()) << p->all();
    EXPECT_TRUE(waitSlog("Element could not be found in the knownDevice-list!"));
}

TEST_F(MountablesProcess, DebugCommandsByName)
{
    fwtest::CTraceTool tool(mWorld);
    ASSERT_TRUE(tool.start());
    std::unique_ptr<CProbe> p = readyService();
    ASSERT_TRUE(tool.waitForProcess(mService->pid()));
    insertUsb(*p);
    int const pid = mService->pid();

    // The answers go to the commands' own listener: the service's traces
    // and the models show what they did.
    tool.callWith(pid, "sys_media_mountables_SwitchPower", "switchOnOff=1");
    ASSERT_TRUE(waitSlog("The USB power could be switched <ON> successfully!"));
    tool.callWith(pid, "sys_media_mountables_SwitchPower", "switchOnOff=0");
    ASSERT_TRUE(waitSlog("The USB power could be switched <OFF> successfully!"));
    EXPECT_EQ(1, logged("usbpower-model", "devctl /dev/usbPowerMonitor cmd=80040501"));
    EXPECT_EQ(1, logged("usbpower-model", "devctl /dev/usbPowerMonitor cmd=80040502"));

    tool.callWith(pid, "sys_media_mountables_RemountPath", "path=/fs/usb0 readOnly=1");
    ASSERT_TRUE(waitSlog("Remounting </fs/usb0> 'READ_ONLY' succeeded!"));
    EXPECT_NE(std::string::npos, mountLine("/fs/usb0").find("(ro")) << mountLine("/fs/usb0");

    // A text with blanks in double quotes, and quotes within it.
    tool.callWith(pid, "sys_media_mountables_FollowBack", "mountPath=\"/fs/usb0/a b \\\"c\\\"\"");
    ASSERT_TRUE(waitSlog("Request to follow-back the path (1/1) </fs/usb0/a b \"c\">"));
    EXPECT_TRUE(waitSlog("Followed-back path (1/1) is AT: <>, ON: <>")) << "no such file";

    tool.callWith(pid, "sys_media_mountables_Eject", "devIdent=/fs/usb0");
    ASSERT_TRUE(p->until("list 0")) << p->all();
    EXPECT_EQ(1, logged("mediaslot-model", "devctl /dev/mediaslotter cmd=C1780504 path=/fs/usb0 bus=3 dev=7"));
    EXPECT_TRUE(waitSlog("MTEventHandler: unplugging succeeded, response..."));
    stopsCleanly();
}
// With real loop mounts (root), the remount's mode is the kernel's.
TEST_F(MountablesProcess, LoopModeRemountChangesWhatAWriteMayDo)
{
    if (::geteuid() != 0 || ::access("/dev/loop-control", R_OK | W_OK) != 0)
        GTEST_SKIP() << "a loop mount needs root and /dev/loop-control";
    ::setenv("PLAT_MOUNT", "loop", 1);
    struct Unset
    {
        ~Unset() { ::unsetenv("PLAT_MOUNT"); }
    } unset;
    // ext2: the kernel of a test machine may lack vfat.
    ASSERT_TRUE(plat::test::makeLabelledExt2(mWorld.fsRoot("local") + "/dev/umass1t131", "DATA"));
    std::unique_ptr<CProbe> p = readyService();
    launcher("insert usb /dev/umass1t131 /fs/usb1 ext2 bus=3 dev=9");
    // Listed, or the model could not mount it.
    bool listed = false;
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            listed = listed || p->until("list 1 /fs/usb1", false, 200);
            return listed || logged("mediaslot-model", "insert /dev/mediaslotter mount=/fs/usb1 failed") > 0;
        },
        plat::test::scaledTimeout(15000)));
    if (logged("mediaslot-model", "insert /dev/mediaslotter mount=/fs/usb1 failed") > 0)
        GTEST_SKIP() << "this machine refuses loop mounts of the image: "
                     << ::testing::PrintToString(modelLog("mediaslot-model"));
    std::string const file = plat_system_path(std::string("/fs/usb1/written"));
    auto write = [&]() -> int
    {
        int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    };
    EXPECT_EQ("remount /fs/usb1", ask(*p, "remount /fs/usb1 ro", "remount "));
    EXPECT_EQ(EROFS, write());
    EXPECT_EQ("remount /fs/usb1", ask(*p, "remount /fs/usb1 rw", "remount "));
    EXPECT_EQ(0, write());
    launcher("remove /fs/usb1");
    ASSERT_TRUE(p->until("list 0")) << p->all();
}
} // namespace
