// The launcher's 376-byte device record at its offsets, strings that fill
// their fields, and the entries built from it.
#include <mountables/LauncherRecords.hpp>

#include "TestText.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace mountables;

using mountablestest::str;

TEST(LauncherRecord, EncodesAtTheOffsets)
{
    LauncherDeviceRecord r;
    r.deviceType = 1;
    r.busNumber = 2;
    r.deviceNumber = 3;
    r.vendorId = 0x0781;
    r.deviceId = 0x5567;
    r.mountPath = "/fs/usb0";
    // 70 characters: cut at 63 and terminated
    r.partition = std::string(70, 'p').c_str();
    r.fileSystem = "vfat-with-a-long-name";
    tZyUInt8 out[LauncherDeviceRecord::kSize];
    std::memset(out, 0xEE, sizeof out);
    r.encode(out);
    struct
    {
        unsigned offset;
        std::string bytes;
    } const cases[] = {
        {0, std::string("\x01\0\0\0\0\0\0\0\x02\x03\0\0", 12)},
        {12, std::string("\x81\x07\0\0\x67\x55\0\0", 8)},
        {228, std::string("/fs/usb0\0", 9)},
        {292, std::string(63, 'p') + std::string(1, '\0')},
        {356, std::string("vfat-with-a") + std::string(1, '\0')},
        {368, std::string(8, '\0')},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(out) + c.offset, c.bytes.size())) << c.offset;
    }
}

TEST(LauncherRecord, StringsThatFillTheirFieldsAreReadAtTheirWidth)
{
    tZyUInt8 in[LauncherDeviceRecord::kSize];
    // no NUL anywhere
    std::memset(in, 'x', sizeof in);
    in[368] = 0x01;
    in[369] = 0x10;
    in[370] = 0;
    in[371] = 0;
    LauncherDeviceRecord r;
    r.decode(in);
    EXPECT_EQ(std::string(64, 'x'), str(r.vendorString));
    EXPECT_EQ(std::string(64, 'x'), str(r.mountPath));
    EXPECT_EQ(std::string(64, 'x'), str(r.partition));
    EXPECT_EQ(std::string(12, 'x'), str(r.fileSystem));

    LauncherParseRecord p;
    p.messageType = MSG_ADD;
    p.deviceType = 1;
    p.deviceSubType = 1;
    p.slotNumber = 4;
    LauncherEventEntry const e = LauncherEventEntry::fromRecords(p, r, CZyString("MUSIC"));
    EXPECT_EQ(0u, e.kind);
    EXPECT_EQ(1, e.writeProtected);
    EXPECT_EQ(1, e.userInsertion);
    EXPECT_EQ(4, e.slotNumber);
    EXPECT_EQ('x', e.busNumber);
    EXPECT_EQ("MUSIC", str(e.volumeName));
    EXPECT_EQ(std::string(64, 'x'), str(e.mountedAs));
    EXPECT_EQ("", str(e.reserved));

    LauncherParseRecord ignored;
    ignored.messageType = MSG_REMOVE_BUT_IGNORED;
    ignored.busNumber = 7;
    ignored.deviceError = 6;
    ignored.systemError = -3;
    LauncherEventEntry const alone = LauncherEventEntry::fromParse(ignored);
    EXPECT_EQ(7, alone.busNumber);
    EXPECT_EQ(-3, alone.systemError);
    EXPECT_EQ(0u, alone.vendorId);
    EXPECT_EQ("", str(alone.mountedAs));
}
