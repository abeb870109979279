// The message handler against a served launcher path (the kit's devctl
// device answering the descriptor devctl) and real images mounted in the
// node's table: one event per text, one entry per good line.
#include <mountables/CGMountablesEvent.hpp>
#include <mountables/CSLMsgHandler.hpp>

#include <interfaces/DSYSMountables.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/LineLog.hpp>

#include <devsim/Bytes.hpp>
#include <devsim/TransactionLog.hpp>
#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/fsys.h>
#include <plat/test/Images.hpp>

#include "TestText.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>

using mountablestest::str;
using namespace mountables;

namespace
{
unsigned short const kHandlerThread = 1;

// A static shared by every test in the file, filled on the handler thread and read from the test's
// thread. SetUp clears it because it outlives the fixture.
fwtest::CLineLog& reports()
{
    static fwtest::CLineLog log;
    return log;
}

// One line per event: its entries as "message/type/sub/bus/dev/vendor/mount/label/wp/user/err",
// separated by ";".
class CEntryLog : public IGMountablesEventConsumer
{
public:
    CEntryLog() { CGMountablesEvent::addListener(*this); }
    ~CEntryLog() override { CGMountablesEvent::removeListener(*this); }
    void processEvent(CGMountablesEvent const& e) override
    {
        // The separator is added only once the line has text. An event without entries would still
        // be logged, as an empty line.
        std::string line;
        for (LauncherEventEntry const& x : e.mEntries)
        {
            line += (line.empty() ? "" : ";") + std::to_string(x.messageType) + "/" + std::to_string(x.deviceType) +
                    "/" + std::to_string(x.deviceSubType) + "/" + std::to_string(x.busNumber) + "/" +
                    std::to_string(x.deviceNumber) + "/" + std::to_string(x.vendorId) + "/" + str(x.mountedAs) + "/" +
                    str(x.volumeName) + "/" + std::to_string(x.writeProtected) + "/" + std::to_string(x.userInsertion) +
                    "/" + std::to_string(x.deviceError);
        }
        reports().add(line);
    }
};

class MsgHandlerTest : public fwtest::FrameworkTest
{
protected:
    // The order matters: the images must exist before the host serves them, the host must be ready
    // before anything is mounted or opened, and the mounts must be there before the handler looks
    // for a label.
    void SetUp() override
    {
        FrameworkTest::SetUp();
        reports().clear();
        std::string const root = world().fsRoot("local");
        ASSERT_TRUE(plat::test::makeLabelledVfat(root + "/dev/umass0t12", "MUSIC"));
        ASSERT_TRUE(plat::test::makeLabelledExt2(root + "/dev/umass1t131", "DATA"));
        // The driver's answer: vendor 0x0781 on bus 2 device 3, write
        // protected and inserted by the user.
        LauncherDeviceRecord answer;
        // The host gives this one answer to each descriptor request, whatever path was asked for.
        // Its vendor 0x0781 appears as 1921 in the expected lines, with bus 2 and device 3.
        answer.busNumber = 2;
        answer.deviceNumber = 3;
        answer.vendorId = 0x0781;
        answer.mountPath = "/fs/usb0";
        answer.flags = LauncherDeviceRecord::kWriteProtected | LauncherDeviceRecord::kUserInsertion;
        tZyUInt8 wire[LauncherDeviceRecord::kSize];
        answer.encode(wire);
        // Kept in the form the transaction log prints, so a test can look for the exact bytes of
        // the answer.
        mAnswer = devsim::TransactionLog::bytes("out", wire, sizeof wire);
        world().writeFile("local", "board.txt",
                          "device block /dev/umass0t12 image=/dev/umass0t12\n"
                          "device block /dev/umass1t131 image=/dev/umass1t131\n"
                          "device devctl /dev/mediaslotter\n"
                          "devctl /dev/mediaslotter C1780503 " +
                              devsim::toHex(wire, sizeof wire) + "\n");
        mHost.reset(new devsim::test::HostProcess(
            world(), "local", {"devsim-host", "--board", "media", "--file", world().nodeDir("local") + "/board.txt"}));
        ASSERT_TRUE(mHost->ready());
        ASSERT_EQ(0, plat_mount("/dev/umass0t12", "/fs/usb0", 0, "vfat", nullptr, 0)) << std::strerror(errno);
        ASSERT_EQ(0, plat_mount("/dev/umass1t131", "/fs/usb1", 0, "ext2", nullptr, 0)) << std::strerror(errno);
        ASSERT_EQ(kHandlerThread, startEventThread("EvA"));
        // All three objects are made on the thread that later runs the handler. The handler is
        // given the fixture's buffer, not a copy of a text, so run() can change its input in
        // place.
        runIn(kHandlerThread,
              [this]
              {
                  mLog.reset(new CEntryLog);
                  mFd = plat_open("/dev/mediaslotter", O_RDWR);
                  mHandler.reset(new CSLMsgHandler(mBuffer, sizeof mBuffer));
                  mHandler->setConnection(mFd);
              });
        ASSERT_GE(mFd, 0);
    }
    // The handler goes before its descriptor is closed, and the listener is removed on the thread
    // that added it. The host is stopped last because it serves the open device.
    void TearDown() override
    {
        runIn(kHandlerThread,
              [this]
              {
                  mHandler.reset();
                  mLog.reset();
                  if (mFd >= 0)
                      plat_close(mFd);
              });
        mHost.reset();
        FrameworkTest::TearDown();
    }

    // Puts text in the buffer and runs the handler's steps: their count.
    int run(std::string const& text)
    {
        // The text must be in the buffer before newMessage() is called. Each processNext() call
        // counts as a step, and true ends the loop. The cap of 100 turns a handler that never
        // finishes into a wrong count instead of a hanging test.
        int steps = 0;
        runIn(kHandlerThread,
              [&]
              {
                  std::snprintf(mBuffer, sizeof mBuffer, "%s", text.c_str());
                  mHandler->newMessage();
                  CTimeoutHandler budget;
                  budget.start(10000);
                  do
                  {
                      ++steps;
                  } while (!mHandler->processNext(budget) && steps < 100);
              });
        return steps;
    }

    // The request as the log should show it: a record holding nothing but the path, encoded by the
    // same code as the answer.
    std::string sent(std::string const& path)
    {
        LauncherDeviceRecord r;
        r.busNumber = 0;
        r.mountPath = path.c_str();
        tZyUInt8 wire[LauncherDeviceRecord::kSize];
        r.encode(wire);
        return devsim::TransactionLog::bytes("in", wire, sizeof wire);
    }

    std::unique_ptr<devsim::test::HostProcess> mHost;
    std::unique_ptr<CEntryLog> mLog;
    std::unique_ptr<CSLMsgHandler> mHandler;
    // -1 means not opened, in which case TearDown closes nothing.
    int mFd = -1;
    // Shared with the handler, so it has to live at least as long as that object does.
    char mBuffer[1024];
    std::string mAnswer;
};
} // namespace

TEST_F(MsgHandlerTest, AddAsksForDescriptorsAndReadsTheLabel)
{
    // Three lines take three steps, and the closing newline does not add a fourth.
    EXPECT_EQ(3, run("DETECTION_IN_PROGRESS\nADD_USB_MSD_/fs/usb0\nDETECTION_FINISHED\n"));
    ASSERT_TRUE(reports().waitFor(""));
    ASSERT_EQ(1u, reports().snapshot().size());
    // All three lines end up in one event. The double slash before "fs" is the separator followed
    // by the path's own slash, while three in a row mean an empty path and an empty label.
    EXPECT_EQ("5/0/0/0/0/0///0/0/0;1/1/1/2/3/1921//fs/usb0/MUSIC/1/1/0;6/0/0/0/0/0///0/0/0", reports().snapshot()[0]);
    // The request carried the path at its offset.
    std::string const log = devsim::test::logPath(world(), "local", "media");
    EXPECT_TRUE(devsim::test::logHasInOrder(
        log, {"devctl /dev/mediaslotter cmd=C1780503 " + sent("/fs/usb0") + " " + mAnswer}));

    // ext2: its label; a second text makes a second event.
    EXPECT_EQ(1, run("ADD_USB_MSD_/fs/usb1"));
    // Shows where each part comes from. The label DATA belongs to the image at /fs/usb1, the path
    // in the text, while the reported mount path /fs/usb0 and the numbers are the driver's answer.
    ASSERT_TRUE(reports().waitFor("1/1/1/2/3/1921//fs/usb0/DATA/1/1/0"));
}

TEST_F(MsgHandlerTest, AFailingDescriptorDropsOnlyItsLine)
{
    // With count=1 only the first descriptor request fails.
    ASSERT_EQ("ok", mHost->command("fault busy mediaslotter count=1"));
    // The lines fail in different ways: the first at the driver, the second in the parser. Both
    // still use up a step, and the third must get through.
    EXPECT_EQ(3, run("ADD_USB_MSD_/fs/usb0\nADD_USB_bogus\nREM_USB_HUB_BUS_1_DEV_4"));
    ASSERT_TRUE(reports().waitFor(""));
    // A removal of a hub, with bus 1 and device 4 taken from the text. The vendor stays 0.
    EXPECT_EQ("2/1/4/1/4/0///0/0/0", reports().snapshot()[0]);
}

TEST_F(MsgHandlerTest, ANewTextReportsThePendingEntriesFirst)
{
    runIn(kHandlerThread,
          [this]
          {
              // Only one of the two lines is processed, so false says that work is left and the
              // entry for /fs/usb0 is still unreported when the next text arrives.
              std::snprintf(mBuffer, sizeof mBuffer, "%s", "REM_USB_MSD_/fs/usb0\nREM_USB_MSD_/fs/usb1");
              mHandler->newMessage();
              CTimeoutHandler budget;
              budget.start(10000);
              EXPECT_FALSE(mHandler->processNext(budget));
          });
    EXPECT_EQ(1, run("DETECTION_FINISHED"));
    ASSERT_TRUE(reports().waitFor("", 2));
    std::vector<std::string> const got = reports().snapshot();
    // The pending entry comes out as an event of its own. The unread line for /fs/usb1 is lost
    // with the old text.
    EXPECT_EQ("2/1/1/0/0/0//fs/usb0//0/0/0", got[0]);
    EXPECT_EQ("6/0/0/0/0/0///0/0/0", got[1]);
}

TEST_F(MsgHandlerTest, IgnoredDevices)
{
    EXPECT_EQ(3, run("ADD_USB_MSD_IGN_2_BUS_5_DEV_6\nADD_SDC_MSD_IGN_4_SLOT_1\nADD_USB_MSD_IGN_6_5_BUS_1_DEV_2"));
    // The last field repeats the number after IGN: 2, 4 and 6. In the first entry the driver's bus
    // 2 and device 3 replace the 5 and 6 of the text, while the third keeps bus 1 and device 2
    // from its own line.
    ASSERT_TRUE(reports().waitFor(""));
    // the first asks the driver (its answer's numbers), the others do not
    EXPECT_EQ("3/1/1/2/3/1921//fs/usb0//1/1/2;3/2/1/0/0/0///0/0/4;3/1/1/1/2/0///0/0/6", reports().snapshot()[0]);
}
