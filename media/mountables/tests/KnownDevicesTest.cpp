// Which known device a launcher entry or an eject identifier names, and the
// detection counters.
#include <mountables/KnownDevices.hpp>

#include <gtest/gtest.h>

using namespace mountables;
using DSYSMountables::RemovableDeviceInfo;

namespace
{
RemovableDeviceInfo known(DSYSMountables::DeviceType type, DSYSMountables::DeviceSubType sub, char const* mount,
                          tZyUInt8 bus, tZyUInt8 dev, tZyUInt8 slot)
{
    RemovableDeviceInfo k;
    k.deviceType = type;
    k.deviceSubType = sub;
    k.mountPath = CZyString(mount);
    k.busNumber = bus;
    k.deviceNumber = dev;
    k.deviceSlotNumber = slot;
    return k;
}

LauncherEventEntry removal(tZyUInt32 message, tZyUInt32 type, tZyUInt32 sub, char const* mount, tZyUInt8 bus,
                           tZyUInt8 dev, tZyUInt8 slot)
{
    LauncherEventEntry e;
    e.messageType = message;
    e.deviceType = type;
    e.deviceSubType = sub;
    e.mountedAs = CZyString(mount);
    e.busNumber = bus;
    e.deviceNumber = dev;
    e.slotNumber = slot;
    return e;
}
} // namespace

TEST(KnownDevicesTest, EjectIdentifierNamesTheMountOrAPathBelowIt)
{
    struct
    {
        char const* mount;
        char const* ident;
        bool names;
    } const cases[] = {
        {"/fs/usb0", "/fs/usb0", true},
        {"/fs/usb0/", "/fs/usb0", true},
        {"/fs/usb0", "/fs/usb0/music/a.mp3", true},
        {"/fs/usb0/", "/fs/usb0/music", true},
        {"/fs/usb0", "/fs/usb0/", true},
        {"/fs/usb0", "/fs/usb01", false},
        {"/fs/usb0/", "/fs/usb01", false},
        {"/fs/usb0", "/fs/usb", false},
        {"/fs/usb0", "/", false},
        {"/fs/usb0", "", false},
        {"/", "/", false},
        {"", "/fs/usb0", false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::string(c.mount) + " <- " + c.ident);
        EXPECT_EQ(c.names, pathNamesMount(c.mount, c.ident));
    }
}

TEST(KnownDevicesTest, FindsTheFirstMountAnIdentifierNames)
{
    DSYSMountables::RemovableDeviceList devices;
    devices.push_back(known(DSYSMountables::USB, DSYSMountables::MSD, "/fs/usb01", 1, 2, 0));
    devices.push_back(known(DSYSMountables::SDC, DSYSMountables::MSD, "/fs/sd0/", 0, 0, 1));
    devices.push_back(known(DSYSMountables::USB, DSYSMountables::MSD, "/fs/usb0", 1, 3, 0));
    EXPECT_EQ(2, findMountDevice(devices, "/fs/usb0/x"));
    EXPECT_EQ(0, findMountDevice(devices, "/fs/usb01"));
    EXPECT_EQ(1, findMountDevice(devices, "/fs/sd0"));
    EXPECT_EQ(-1, findMountDevice(devices, "/fs/usb02"));
    for (tZyUInt32 type : {0u, 5u, 99u})
        EXPECT_FALSE(isEjectableType(type)) << type;
    for (tZyUInt32 type : {1u, 2u, 3u, 4u})
        EXPECT_TRUE(isEjectableType(type)) << type;
}

TEST(KnownDevicesTest, ARemovalMatchesByItsRule)
{
    using namespace DSYSMountables;
    struct
    {
        char const* what;
        RemovableDeviceInfo k;
        LauncherEventEntry e;
        bool matches;
    } const cases[] = {
        {"mount path", known(USB, MSD, "/fs/usb0", 1, 2, 0), removal(MSG_REMOVE, USB, MSD, "/fs/usb0", 9, 9, 0), true},
        {"other mount path", known(USB, MSD, "/fs/usb0", 1, 2, 0), removal(MSG_REMOVE, USB, MSD, "/fs/usb1", 1, 2, 0),
         false},
        {"no mount path, USB", known(USB, MSD, "", 1, 2, 0), removal(MSG_REMOVE, USB, MSD, "", 1, 2, 0), false},
        {"other type", known(SDC, MSD, "/fs/usb0", 1, 2, 0), removal(MSG_REMOVE, USB, MSD, "/fs/usb0", 1, 2, 0), false},
        {"other sub type", known(USB, MTP, "/fs/usb0", 1, 2, 0), removal(MSG_REMOVE, USB, MSD, "/fs/usb0", 1, 2, 0),
         false},
        {"hub by bus", known(USB, HUB, "", 1, 2, 0), removal(MSG_REMOVE, USB, HUB, "/x", 1, 2, 0), true},
        {"hub other device", known(USB, HUB, "", 1, 2, 0), removal(MSG_REMOVE, USB, HUB, "", 1, 3, 0), false},
        {"switch by bus", known(USB, OAP_SWITCH, "", 4, 5, 0), removal(MSG_REMOVE, USB, OAP_SWITCH, "", 4, 5, 0), true},
        {"ignored USB by bus", known(USB, MSD, "/fs/usb0", 1, 2, 0),
         removal(MSG_REMOVE_BUT_IGNORED, USB, MSD, "/other", 1, 2, 0), true},
        {"ignored USB other bus", known(USB, MSD, "/fs/usb0", 1, 2, 0),
         removal(MSG_REMOVE_BUT_IGNORED, USB, MSD, "/fs/usb0", 2, 2, 0), false},
        {"SD card by slot", known(SDC, MSD, "/fs/sd0", 0, 0, 1), removal(MSG_REMOVE, SDC, MSD, "", 0, 0, 1), true},
        {"SD card other slot", known(SDC, MSD, "/fs/sd0", 0, 0, 1), removal(MSG_REMOVE, SDC, MSD, "", 0, 0, 2), false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.matches, entryMatches(c.k, c.e));
        DSYSMountables::RemovableDeviceList devices;
        devices.push_back(known(PCD, MSD, "/elsewhere", 7, 7, 7));
        devices.push_back(c.k);
        EXPECT_EQ(c.matches ? 1 : -1, findEntryDevice(devices, c.e));
    }
}

TEST(KnownDevicesTest, DetectionCountersCountUpAndDown)
{
    DSYSMountables::DetectionCounterList counters;
    int previous = -1;
    // A finish before any start only warns.
    EXPECT_EQ(CounterUpdate::NoEntry,
              updateDetectionCounter(counters, DSYSMountables::USB, MSG_DETECTION_FINISHED, previous));
    EXPECT_TRUE(counters.empty());
    EXPECT_EQ(CounterUpdate::Changed,
              updateDetectionCounter(counters, DSYSMountables::USB, MSG_DETECTION_IN_PROGRESS, previous));
    EXPECT_EQ(0, previous);
    EXPECT_EQ(CounterUpdate::Changed,
              updateDetectionCounter(counters, DSYSMountables::USB, MSG_DETECTION_IN_PROGRESS, previous));
    EXPECT_EQ(1, previous);
    EXPECT_EQ(CounterUpdate::Changed,
              updateDetectionCounter(counters, DSYSMountables::USB, MSG_DETECTION_FINISHED, previous));
    ASSERT_EQ(1u, counters.size());
    EXPECT_EQ(DSYSMountables::DetectionCounterEntry(1, DSYSMountables::USB), counters[0]);
    EXPECT_EQ(CounterUpdate::Changed,
              updateDetectionCounter(counters, DSYSMountables::USB, MSG_DETECTION_FINISHED, previous));
    EXPECT_EQ(CounterUpdate::AtZero,
              updateDetectionCounter(counters, DSYSMountables::USB, MSG_DETECTION_FINISHED, previous));
    EXPECT_EQ(0, counters[0].counter);
    EXPECT_EQ(CounterUpdate::Unchanged, updateDetectionCounter(counters, DSYSMountables::USB, MSG_ADD, previous));
    // The counter wraps at 8 bits.
    counters[0].counter = 255;
    EXPECT_EQ(CounterUpdate::Changed,
              updateDetectionCounter(counters, DSYSMountables::USB, MSG_DETECTION_IN_PROGRESS, previous));
    EXPECT_EQ(0, counters[0].counter);
}

TEST(KnownDevicesTest, TheRecordTakesTheEntrysFields)
{
    LauncherEventEntry e = removal(MSG_ADD, DSYSMountables::SDC, DSYSMountables::MSD, "/fs/sd0", 3, 4, 1);
    e.partition = CZyString("/dev/sd0t12");
    e.fileSystem = CZyString("vfat");
    e.volumeName = CZyString("MUSIC");
    e.writeProtected = 1;
    e.deviceError = DSYSMountables::SystemError;
    e.systemError = 5;
    RemovableDeviceInfo const r = deviceInfoFromEntry(e);
    EXPECT_STREQ("/fs/sd0", r.mountPath.getBuffer());
    EXPECT_STREQ("/dev/sd0t12", r.devicePath.getBuffer());
    EXPECT_STREQ("vfat", r.fileSystem.getBuffer());
    EXPECT_STREQ("MUSIC", r.volumeName.getBuffer());
    EXPECT_EQ(1, r.deviceSlotNumber);
    EXPECT_TRUE(r.writeProtected);
    EXPECT_FALSE(r.userInsertion);
    EXPECT_EQ(DSYSMountables::SystemError, r.deviceError);
    EXPECT_EQ(5, r.systemError);
}
