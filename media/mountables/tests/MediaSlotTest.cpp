// The media launcher model end to end: registration, an inserted medium
// mounted in the node's table, its notification texts read after poll and
// turned into entries by the message handler, the descriptors of the
// model's table, and unplug.
#include <mountables/CGMountablesEvent.hpp>
#include <mountables/CSLMsgHandler.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/LineLog.hpp>

#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/fsys.h>
#include <plat/test/Images.hpp>
#include <plat/test/World.hpp>

#include "TestText.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

using mountablestest::str;
using namespace mountables;

namespace
{
unsigned short const kSlotThread = 1;

fwtest::CLineLog& slotReports()
{
    static fwtest::CLineLog log;
    return log;
}

class CSlotLog : public IGMountablesEventConsumer
{
public:
    CSlotLog() { CGMountablesEvent::addListener(*this); }
    ~CSlotLog() override { CGMountablesEvent::removeListener(*this); }
    void processEvent(CGMountablesEvent const& e) override
    {
        for (LauncherEventEntry const& x : e.mEntries)
        {
            slotReports().add(std::to_string(x.messageType) + "/" + std::to_string(x.busNumber) + "/" +
                              std::to_string(x.deviceNumber) + "/" + std::to_string(x.vendorId) + "/" +
                              str(x.mountedAs) + "/" + str(x.partition) + "/" + str(x.fileSystem) + "/" +
                              str(x.volumeName) + "/" + std::to_string(x.userInsertion));
        }
    }
};

// The next text of the launcher after poll reports it readable.
std::string nextText(int fd, char* buffer, size_t size)
{
    pollfd p = {fd, POLLIN, 0};
    if (plat_poll(&p, 1, 10000) != 1 || !(p.revents & POLLIN))
        return "<no input>";
    ssize_t const n = plat_read(fd, buffer, size - 1);
    if (n <= 0)
        return "<read " + std::to_string(n) + ">";
    buffer[n] = 0;
    return buffer;
}

class MediaSlotTest : public fwtest::FrameworkTest
{
protected:
    void TearDown() override
    {
        if (log)
            runIn(kSlotThread, [this] { log.reset(); });
        FrameworkTest::TearDown();
    }
    std::string modelLog()
    {
        std::string out;
        for (std::string const& t : devsim::test::logTexts(devsim::test::logPath(world(), "local", "mediaslot-model")))
            out += t + "\n";
        return out;
    }
    std::unique_ptr<CSlotLog> log;
};
} // namespace

TEST_F(MediaSlotTest, InsertReadUnplug)
{
    slotReports().clear();
    ASSERT_TRUE(plat::test::makeLabelledVfat(world().fsRoot("local") + "/dev/umass0t12", "MUSIC"));
    devsim::test::HostProcess host(world(), "local", {"mediaslot-model"});
    ASSERT_TRUE(host.ready());
    ASSERT_EQ(kSlotThread, startEventThread("EvA"));
    runIn(kSlotThread, [&] { log.reset(new CSlotLog); });

    int const fd = plat_open("/dev/mediaslotter", O_RDWR);
    ASSERT_GE(fd, 0);
    for (char const* type : {"8", "23", "6664"})
        ASSERT_EQ(ssize_t(std::strlen(type) + 1), plat_write(fd, type, std::strlen(type) + 1));
    EXPECT_EQ(-1, plat_write(fd, "8x", 3)) << "not a decimal number";

    ASSERT_EQ("ok", host.command("insert usb /dev/umass0t12 /fs/usb0 vfat bus=3 dev=7 vendor=0781"));

    char buffer[1024];
    CSLMsgHandler handler(buffer, sizeof buffer);
    handler.setConnection(fd);
    char const* const want[] = {"DETECTION_IN_PROGRESS", "ADD_USB_MSD_/fs/usb0", "DETECTION_FINISHED"};
    for (char const* w : want)
    {
        ASSERT_EQ(w, nextText(fd, buffer, sizeof buffer)) << modelLog();
        runIn(kSlotThread,
              [&]
              {
                  handler.newMessage();
                  CTimeoutHandler budget;
                  budget.start(10000);
                  EXPECT_TRUE(handler.processNext(budget));
              });
    }
    // mounted before its texts
    char at[256];
    ASSERT_GT(plat_fsys_mounted_at("/fs/usb0/a", at, sizeof at), 0);
    EXPECT_STREQ("/fs/usb0", at);
    ASSERT_TRUE(slotReports().waitFor("6/", 1));
    std::vector<std::string> const got = slotReports().snapshot();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("1/3/7/1921//fs/usb0//dev/umass0t12/vfat/MUSIC/1", got[1]);

    // Unplug by path: unmounted, then the REM line.
    LauncherDeviceRecord r;
    r.deviceType = 1;
    r.mountPath = "/fs/usb0";
    tZyUInt8 wire[LauncherDeviceRecord::kSize];
    r.encode(wire);
    EXPECT_EQ(0, plat_devctl(fd, static_cast<int>(DEVCTL_UNPLUG), wire, sizeof wire, nullptr));
    EXPECT_EQ("REM_USB_MSD_/fs/usb0", nextText(fd, buffer, sizeof buffer));
    EXPECT_EQ(-1, plat_fsys_mounted_at("/fs/usb0/a", at, sizeof at));
    EXPECT_EQ(ENODEV, errno);
    // Gone from the table.
    EXPECT_EQ(ENODEV, plat_devctl(fd, static_cast<int>(DEVCTL_GET_DEVICE_DESCRIPTORS), wire, sizeof wire, nullptr));
    ASSERT_EQ("ok", host.command("fail C1780503 EIO"));
    EXPECT_EQ(EIO, plat_devctl(fd, static_cast<int>(DEVCTL_GET_DEVICE_DESCRIPTORS), wire, sizeof wire, nullptr));
    ASSERT_EQ("ok", host.command("raw ADD_USB_HUB_BUS_1_DEV_2\\nX"));
    EXPECT_EQ("ADD_USB_HUB_BUS_1_DEV_2\nX", nextText(fd, buffer, sizeof buffer));
    plat_close(fd);
}

TEST_F(MediaSlotTest, CommandsSendTheirLines)
{
    ASSERT_TRUE(plat::test::makeLabelledExt2(world().fsRoot("local") + "/dev/mmc0t131", "DATA"));
    devsim::test::HostProcess host(world(), "local", {"mediaslot-model"});
    ASSERT_TRUE(host.ready());
    int const fd = plat_open("/dev/mediaslotter", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(2, plat_write(fd, "9", 2));
    char buffer[1024];
    struct
    {
        char const* command;
        std::vector<std::string> texts;
    } const cases[] = {
        {"insert sdc /dev/mmc0t131 /fs/sd0 ext2 wp",
         {"DETECTION_IN_PROGRESS", "ADD_SDC_MSD_/fs/sd0", "DETECTION_FINISHED"}},
        {"remove /fs/sd0", {"REM_SDC_MSD_/fs/sd0"}},
        {"ignore usb 6 5 bus=1 dev=2",
         {"DETECTION_IN_PROGRESS", "ADD_USB_MSD_IGN_6_5_BUS_1_DEV_2", "DETECTION_FINISHED"}},
        {"ignore sdc 4 slot=1", {"DETECTION_IN_PROGRESS", "ADD_SDC_MSD_IGN_4_SLOT_1", "DETECTION_FINISHED"}},
        {"hub 1 3", {"DETECTION_IN_PROGRESS", "ADD_USB_HUB_BUS_1_DEV_3", "DETECTION_FINISHED"}},
        {"eth en5", {"DETECTION_IN_PROGRESS", "ADD_USB_ETH_en5", "DETECTION_FINISHED"}},
    };
    for (auto const& c : cases)
    {
        ASSERT_EQ("ok", host.command(c.command)) << c.command;
        for (std::string const& t : c.texts)
        {
            EXPECT_EQ(t, nextText(fd, buffer, sizeof buffer)) << c.command;
        }
    }
    EXPECT_EQ(-1, plat_fsys_mounted_at("/fs/sd0", buffer, sizeof buffer)) << "removed: unmounted";
    EXPECT_EQ("error no medium at '/fs/sd0'", host.command("remove /fs/sd0"));
    EXPECT_EQ(0u, host.command("insert usb").find("error usage"));
    // Withdrawn: no new opens; back: served again.
    ASSERT_EQ("ok", host.command("gone"));
    EXPECT_EQ(-1, plat_open("/dev/mediaslotter", O_RDWR));
    ASSERT_EQ("ok", host.command("back"));
    int const again = plat_open("/dev/mediaslotter", O_RDWR);
    EXPECT_GE(again, 0);
    plat_close(again);
    plat_close(fd);
}

TEST(MediaSlotModel, HelpAndBadOptions)
{
    std::string out;
    EXPECT_EQ(0, plat::test::runProgram({plat::test::World::binary("mediaslot-model"), "--help"}, &out));
    EXPECT_NE(std::string::npos, out.find("insert usb|sdc DEVICE MOUNT FSTYPE"));
    EXPECT_EQ(2, plat::test::runProgram({plat::test::World::binary("mediaslot-model"), "--bogus"}, &out));
    EXPECT_NE(std::string::npos, out.find("bad option '--bogus'"));
    EXPECT_EQ(2, plat::test::runProgram({plat::test::World::binary("usbpower-model"), "--bogus"}, &out));
}
