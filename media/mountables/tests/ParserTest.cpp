// The launcher's notification lines, one table of lines and what they
// parse into (or that they fail).
#include <mountables/CGParser.hpp>

#include <interfaces/DSYSMountables.hpp>

#include "TestText.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace mountables;
using mountablestest::str;

namespace
{
namespace MO = DSYSMountables;

// The values a good line must produce. Rows that are meant to fail leave it empty, and it is not
// compared for them.
struct SWant
{
    tZyUInt32 message, type, subType;
    std::string path, iface;
    tZyUInt32 error;
    tZyInt32 sysError;
    int slot, bus, device;
};
} // namespace

TEST(Parser, LinesToRecordsOrFailure)
{
    // Only the text up to the first newline counts, and each keyword must match in full, so ADDX
    // and USBX fail. Bus and device go up to 255. After IGN the tail depends on the device: SDC
    // may name a slot, USB with error 6 needs a system error and may add bus and device, and for
    // PCD the rest is ignored. Numbers have at most ten digits, so 00000000004 fails although its
    // value is 4, and 2147483647 is the largest accepted.
    struct
    {
        char const* line;
        bool ok;
        // For a USB OAP-SWITCH the numbers come from the digits ending the path: the first is the
        // bus, the rest the device. /dev/oap1234 gives bus 1 and device 234, /dev/oap1999 fails
        // because 999 is above 255, and one digit or five are refused. The SDC row shows that
        // other device types accept a path without digits and keep both at 0.
        SWant want;
    } const cases[] = {
        {"DETECTION_IN_PROGRESS", true, {MSG_DETECTION_IN_PROGRESS, 0, 0, "", "", 0, 0, 0, 0, 0}},
        {"DETECTION_FINISHED\nADD_USB_MSD_/fs/usb0", true, {MSG_DETECTION_FINISHED, 0, 0, "", "", 0, 0, 0, 0, 0}},
        {"DETECTION_DONE", false, {}},
        {"DETECTION_FINISHED_X", false, {}},
        {"ADD_USB_MSD_/fs/usb0", true, {MSG_ADD, MO::USB, MO::MSD, "/fs/usb0", "", 0, 0, 0, 0, 0}},
        {"ADD_USB_MSD_/fs/usb0\n", true, {MSG_ADD, MO::USB, MO::MSD, "/fs/usb0", "", 0, 0, 0, 0, 0}},
        {"ADD_USB_MSD_/fs/usb0_x", false, {}},
        {"ADD_USB_MSD_", false, {}},
        {"ADD__MSD_/fs/usb0", false, {}},
        {"ADDX_USB_MSD_/fs/usb0", false, {}},
        {"AD_USB_MSD_/fs/usb0", false, {}},
        {"ADD_USBX_MSD_/fs/usb0", false, {}},
        {"ADD_USB_OAP", false, {}},
        {"ADD_SDC_MSD_/fs/sd0", true, {MSG_ADD, MO::SDC, MO::MSD, "/fs/sd0", "", 0, 0, 0, 0, 0}},
        {"REM_ATP_MTP_/dev/mtp0", true, {MSG_REMOVE, MO::ATP, MO::MTP, "/dev/mtp0", "", 0, 0, 0, 0, 0}},
        {"ADD_USB_ETH_en5", true, {MSG_ADD, MO::USB, MO::ETH, "", "en5", 0, 0, 0, 0, 0}},
        {"REM_USB_HUB_BUS_1_DEV_3", true, {MSG_REMOVE, MO::USB, MO::HUB, "", "", 0, 0, 0, 1, 3}},
        {"ADD_USB_HUB_1_DEV_3", false, {}},
        {"ADD_USB_HUB_BUS_256_DEV_3", false, {}},
        {"ADD_USB_HUB_BUS_1_DEV_255", true, {MSG_ADD, MO::USB, MO::HUB, "", "", 0, 0, 0, 1, 255}},
        {"ADD_USB_HUB_BUS_-1_DEV_3", false, {}},
        {"ADD_SDC_MSD_IGN_4", true, {MSG_ADD_BUT_IGNORED, MO::SDC, MO::MSD, "", "", MO::BadFileSystem, 0, 0, 0, 0}},
        {"REM_SDC_MSD_IGN_4", true, {MSG_REMOVE_BUT_IGNORED, MO::SDC, MO::MSD, "", "", 4, 0, 0, 0, 0}},
        {"ADD_SDC_MSD_IGN_2_SLOT_1", true, {MSG_ADD_BUT_IGNORED, MO::SDC, MO::MSD, "", "", 2, 0, 1, 0, 0}},
        {"ADD_SDC_MSD_IGN_2_SLT_1", false, {}},
        {"ADD_USB_MSD_IGN_6_5_BUS_1_DEV_2",
         true,
         {MSG_ADD_BUT_IGNORED, MO::USB, MO::MSD, "", "", MO::SystemError, 5, 0, 1, 2}},
        {"ADD_USB_MSD_IGN_6", false, {}},
        {"ADD_USB_MSD_IGN_3_BUS_4_DEV_9", true, {MSG_ADD_BUT_IGNORED, MO::USB, MO::MSD, "", "", 3, 0, 0, 4, 9}},
        {"ADD_PCD_MSD_IGN_3_whatever_follows", true, {MSG_ADD_BUT_IGNORED, MO::PCD, MO::MSD, "", "", 3, 0, 0, 0, 0}},
        {"ADD_USB_MSD_IGN_9", false, {}},
        {"ADD_USB_MSD_IGN_0", true, {MSG_ADD_BUT_IGNORED, MO::USB, MO::MSD, "", "", 0, 0, 0, 0, 0}},
        {"ADD_USB_MSD_IGN_6_2147483647", true, {MSG_ADD_BUT_IGNORED, MO::USB, MO::MSD, "", "", 6, 2147483647, 0, 0, 0}},
        {"ADD_USB_MSD_IGN_6_2147483648", false, {}},
        {"ADD_USB_MSD_IGN_6_12345678901", false, {}},
        {"ADD_USB_MSD_IGN_6_ 5", false, {}},
        {"ADD_USB_MSD_IGN_00000000004", false, {}},
        {"ADD_USB_OAP-SWITCH_/dev/oap12", true, {MSG_ADD, MO::USB, MO::OAP_SWITCH, "/dev/oap12", "", 0, 0, 0, 1, 2}},
        {"ADD_USB_OAP-SWITCH_/dev/oap1234",
         true,
         {MSG_ADD, MO::USB, MO::OAP_SWITCH, "/dev/oap1234", "", 0, 0, 0, 1, 234}},
        {"ADD_USB_OAP-SWITCH_/dev/oap12345", false, {}},
        {"ADD_USB_OAP-SWITCH_/dev/oap1", false, {}},
        {"ADD_USB_OAP-SWITCH_/dev/oap1999", false, {}},
        // five characters before the digits are too few, six enough
        {"ADD_USB_OAP-SWITCH_/dev/12", false, {}},
        {"ADD_USB_OAP-SWITCH_/devx/12", true, {MSG_ADD, MO::USB, MO::OAP_SWITCH, "/devx/12", "", 0, 0, 0, 1, 2}},
        {"ADD_SDC_OAP-SWITCH_/x", true, {MSG_ADD, MO::SDC, MO::OAP_SWITCH, "/x", "", 0, 0, 0, 0, 0}},
        {"ADD_USB_OAP_SWITCH_/dev/oap12", false, {}},
        {"ADD_USB_IAP2D_/dev/iap0", true, {MSG_ADD, MO::USB, MO::IAP2D, "/dev/iap0", "", 0, 0, 0, 0, 0}},
        {"", false, {}},
    };
    // One parser serves all rows, so anything it kept from an earlier line would show up in a
    // later one.
    CGParser parser;
    for (auto const& c : cases)
    {
        LauncherParseRecord r;
        // No row expects bus 99, so a parse that left the field alone would fail the comparison.
        r.busNumber = 99; // cleared by every parse
        bool const ok = parser.parse(c.line, r);
        EXPECT_EQ(c.ok, ok) << c.line;
        // After a failed parse the contents of the record are not checked, so callers should not
        // rely on them. A row that failed unexpectedly has already been reported, and comparing
        // its fields would only add noise.
        if (!c.ok || !ok)
        {
            continue;
        }
        EXPECT_EQ(c.want.message, r.messageType) << c.line;
        EXPECT_EQ(c.want.type, r.deviceType) << c.line;
        EXPECT_EQ(c.want.subType, r.deviceSubType) << c.line;
        EXPECT_EQ(c.want.path, str(r.path)) << c.line;
        EXPECT_EQ(c.want.iface, str(r.interfaceName)) << c.line;
        EXPECT_EQ(c.want.error, r.deviceError) << c.line;
        EXPECT_EQ(c.want.sysError, r.systemError) << c.line;
        EXPECT_EQ(c.want.slot, r.slotNumber) << c.line;
        EXPECT_EQ(c.want.bus, r.busNumber) << c.line;
        EXPECT_EQ(c.want.device, r.deviceNumber) << c.line;
    }
}

TEST(Parser, MessageTypeNames)
{
    EXPECT_STREQ("AddButIgnored", messageTypeName(MSG_ADD_BUT_IGNORED));
    EXPECT_STREQ("DetectionFinished", messageTypeName(MSG_DETECTION_FINISHED));
    // 0 and 7 are the values on either side of the message types in use, where DETECTION_FINISHED
    // is 6.
    EXPECT_STREQ("Unknown", messageTypeName(0));
    EXPECT_STREQ("Unknown", messageTypeName(7));
}
