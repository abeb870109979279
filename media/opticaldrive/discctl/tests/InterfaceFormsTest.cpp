// The optical drive interface's byte forms against vectors written out by
// hand: the framework stream, the framework's service-interface stream and
// the class library's stream; and the printed names of its values.
#include <discctl/InterfaceNames.hpp>

#include <interfaces/DSYSOpticalDriveCtrlDSIForms.hpp>
#include <interfaces/DSYSOpticalDriveCtrlEvents.hpp>

#include <testkit/WireStreams.hpp>

#include <interfaces/DSYSOpticalDriveCtrlDSIStub.hpp>
#include <svclink/DSIStream.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace DSYSOpticalDriveCtrl;
using fwtest::tWire;
using fwtest::tWirePattern;

namespace
{
tWire classLibraryBytes(std::function<void(CDSIOStream&)> const& write)
{
    CDSIOStream s;
    write(s);
    return tWire(s.getPayload(), s.getPayload() + s.getLength());
}

CDSYSOpticalDriveCtrlRequest request(UpdateIdEnum id)
{
    CDSYSOpticalDriveCtrlRequest r;
    r.mUpdateId = static_cast<tZyInt32>(id);
    return r;
}

CDSYSOpticalDriveCtrlResponse response(UpdateIdEnum id)
{
    CDSYSOpticalDriveCtrlResponse r;
    r.mUpdateId = static_cast<tZyInt32>(id);
    return r;
}

DriveInformation emptyDrive()
{
    DriveInformation d;
    d.driveType = DRIVETYPE_INT_CHANGER;
    d.numberOfSlots = 6;
    d.isLaserOnTimeSupported = true;
    d.driveClass = DRIVE_CLASS_DVD_ROM;
    return d;
}

// driveType, three empty texts, numberOfSlots, five empty texts, the flag,
// driveClass, with the bool and text lengths of the given widths.
tWirePattern emptyDriveBytes(bool oneByteBool)
{
    tWirePattern p = {2, 0, 0, 0};
    for (int i = 0; i < 3; ++i)
        p.insert(p.end(), {0, 0, 0, 0});
    p.insert(p.end(), {6, 0, 0, 0});
    for (int i = 0; i < 5; ++i)
        p.insert(p.end(), {0, 0, 0, 0});
    if (oneByteBool)
        p.push_back(1);
    else
        p.insert(p.end(), {1, 0, 0, 0});
    p.insert(p.end(), {2, 0, 0, 0});
    return p;
}
} // namespace

// Requests travel as the image of their value structure in the framework
// form, field by field in the service-interface form.
TEST(DriveCtrlForms, RequestPayloads)
{
    CDSYSOpticalDriveCtrlRequest insert = request(UPD_ID_requestInsert);
    insert.mInsert.slotPos = 3;
    insert.mInsert.loadToPickup = true;
    CDSYSOpticalDriveCtrlRequest eject = request(UPD_ID_requestEject);
    eject.mEject.slotPos = -2;
    eject.mEject.loadToPickup = false;
    eject.mEject.allowInsert = true;
    CDSYSOpticalDriveCtrlRequest select = request(UPD_ID_requestSelect);
    select.mSelect.slotPos = 5;
    CDSYSOpticalDriveCtrlRequest speed = request(UPD_ID_requestSetDriveSpeed);
    speed.mSetDriveSpeed.speedMode = SPEEDMODE_HIGH;
    CDSYSOpticalDriveCtrlRequest diode = request(UPD_ID_requestSwitchDiode);
    diode.mSwitchDiode.on = true;

    struct SCase
    {
        char const* what;
        CDSYSOpticalDriveCtrlRequest value;
        int payloadSize;
        tWirePattern framework;
        tWirePattern service;
    } const cases[] = {
        {"insert(3, true)", insert, 8, {3, 0, 0, 0, 1, 0, 0, 0}, {3, 0, 0, 0, 1, 0, 0, 0}},
        {"eject(-2, false, true)",
         eject,
         12,
         {0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0},
         {0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"select(5)", select, 4, {5, 0, 0, 0}, {5, 0, 0, 0}},
        {"setDriveSpeed(HIGH)", speed, 4, {1, 0, 0, 0}, {1, 0, 0, 0}},
        {"switchDiode(true)", diode, 4, {1, 0, 0, 0}, {1, 0, 0, 0}},
        {"closeDoor", request(UPD_ID_requestCloseDoor), 0, {}, {}},
        {"getLaserOnTime", request(UPD_ID_requestGetLaserOnTime), 0, {}, {}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.payloadSize, CDSYSOpticalDriveCtrlRequest::payloadSize(static_cast<tZyUInt32>(c.value.mUpdateId)));
        EXPECT_TRUE(fwtest::wireMatches(c.framework, fwtest::streamOf([&](IZyOStream& s) { s << c.value; })));
        EXPECT_TRUE(fwtest::wireMatches(c.service, fwtest::wireOf([&](CZyDSIOStream& s) { toDSI(s, c.value); })));

        // Padding bytes of any value read back to the same fields.
        CZyByteStream in;
        tWire const filled = fwtest::wireFilled(c.framework);
        if (!filled.empty())
            in.write(filled.data(), static_cast<unsigned>(filled.size()));
        CDSYSOpticalDriveCtrlRequest const back(in, c.value.mUpdateId);
        EXPECT_FALSE(in.isReadFailed());
        EXPECT_TRUE(fwtest::wireMatches(c.framework, fwtest::streamOf([&](IZyOStream& s) { s << back; })));
    }

    // A bool of the image is any byte but 0.
    CZyByteStream in;
    unsigned char const odd[] = {0xFE, 0xFF, 0xFF, 0xFF, 0x80, 0xAA, 0xAA, 0xAA, 0x00, 0x55, 0x55, 0x55};
    in.write(odd, sizeof odd);
    CDSYSOpticalDriveCtrlRequest const r(in, UPD_ID_requestEject);
    EXPECT_EQ(-2, r.mEject.slotPos);
    EXPECT_TRUE(r.mEject.loadToPickup);
    EXPECT_FALSE(r.mEject.allowInsert);
}

TEST(DriveCtrlForms, ResponsesAndAttributes)
{
    CDSYSOpticalDriveCtrlResponse laser = response(UPD_ID_responseGetLaserOnTime);
    laser.mGetLaserOnTime.result = RESULT_SUCCESS;
    laser.mGetLaserOnTime.laserOnTime = LaserOnTime(1, 2, 3, 4);
    CDSYSOpticalDriveCtrlResponse closeDoor = response(UPD_ID_responseCloseDoor);
    closeDoor.mCloseDoor.result = RESULT_WRONG_STATE;
    CDSYSOpticalDriveCtrlResponse drive = response(UPD_ID_driveInformation);
    drive.mDriveInformation.driveInformation = emptyDrive();
    CDSYSOpticalDriveCtrlResponse slots = response(UPD_ID_slotInformation);
    slots.mSlotInformation.slotInformation.push_back(SLOTSTATUS_DISCIN);
    slots.mSlotInformation.slotInformation.push_back(SLOTSTATUS_EMPTY);
    slots.mSlotInformation.slotInformation.push_back(SLOTSTATUS_UNKNOWN);
    CDSYSOpticalDriveCtrlResponse loader = response(UPD_ID_loaderInformation);
    loader.mLoaderInformation.loaderInformation = LoaderInformation(-1, LOADERSTATUS_READY_TO_REMOVE);
    CDSYSOpticalDriveCtrlResponse diode = response(UPD_ID_laserDiodeOn);
    diode.mLaserDiodeOn.laserDiodeOn = true;
    CDSYSOpticalDriveCtrlResponse temperature = response(UPD_ID_temperature);
    temperature.mTemperature.temperature = -5;

    struct SCase
    {
        char const* what;
        CDSYSOpticalDriveCtrlResponse value;
        tWirePattern framework;
        tWirePattern service;
    } const cases[] = {
        {"laser-on time: the result, 4 zero bytes, the times",
         laser,
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0},
         {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}},
        {"close door WRONG_STATE", closeDoor, {2, 0, 0, 0}, {2, 0, 0, 0}},
        {"drive information with empty texts", drive, emptyDriveBytes(true), emptyDriveBytes(false)},
        {"three slots",
         slots,
         {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0},
         {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0}},
        {"loader information", loader, {0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0}},
        {"laser diode on", diode, {1}, {1, 0, 0, 0}},
        {"temperature -5", temperature, {0xFB, 0xFF, 0xFF, 0xFF}, {0xFB, 0xFF, 0xFF, 0xFF}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(fwtest::wireMatches(c.framework, fwtest::streamOf([&](IZyOStream& s) { s << c.value; })));
        EXPECT_TRUE(fwtest::wireMatches(c.service, fwtest::wireOf([&](CZyDSIOStream& s) { toDSI(s, c.value); })));
    }
    EXPECT_EQ(24, CDSYSOpticalDriveCtrlResponse::payloadSize(UPD_ID_responseGetLaserOnTime));

    CZyByteStream in;
    tWire const image = fwtest::wireFilled(cases[0].framework);
    in.write(image.data(), static_cast<unsigned>(image.size()));
    CDSYSOpticalDriveCtrlResponse const back(in, UPD_ID_responseGetLaserOnTime);
    EXPECT_EQ(LaserOnTime(1, 2, 3, 4), back.mGetLaserOnTime.laserOnTime);
}

// The class library writes the types as the framework's service-interface
// stream does.
TEST(DriveCtrlForms, TypesOfTheClassLibrary)
{
    EXPECT_TRUE(fwtest::wireMatches(
        emptyDriveBytes(false), classLibraryBytes([](CDSIOStream& s) { DSIWriteDriveInformation(s, emptyDrive()); })));
    SlotInformation slots;
    slots.push_back(SLOTSTATUS_DISCIN);
    slots.push_back(SLOTSTATUS_EMPTY);
    slots.push_back(SLOTSTATUS_UNKNOWN);
    EXPECT_TRUE(fwtest::wireMatches({3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0},
                                    classLibraryBytes([&](CDSIOStream& s) { DSIWriteSlotInformation(s, slots); })));
    EXPECT_TRUE(fwtest::wireMatches({0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0},
                                    classLibraryBytes(
                                        [](CDSIOStream& s)
                                        {
                                            DSIWriteResult(s, RESULT_SUCCESS);
                                            DSIWriteLaserOnTime(s, LaserOnTime(1, 2, 3, 4));
                                        })));
}

TEST(DriveCtrlForms, PrintedNames)
{
    struct SCase
    {
        char const* got;
        char const* want;
    } const cases[] = {
        {discctl::toString(DISCTYPE_CD), "DISCTYPE_CD"},
        {discctl::toString(static_cast<DiscType>(5)), "DISCTYPE_??"},
        {discctl::toString(static_cast<DriveType>(99)), "DRIVETYPE_??"},
        {discctl::toString(LOADERSTATUS_LOAD_EJECT_FAILURE), "LOADERSTATUS_LOAD_EJECT_FAILURE"},
        {discctl::toString(static_cast<SlotStatus>(4)), "SLOTSTATUS_??"},
        {discctl::toString(WARNING_TEMP_LOW), "WARNING_TEMP_LOW"},
        {discctl::toString(static_cast<Result>(6)), "RESULT_??"},
        {discctl::toString(DRIVE_CLASS_BD_ROM), "DRIVE_CLASS_BD_ROM"},
        {discctl::updateIdName(UPD_ID_requestCloseDoor), "UPD_ID_requestCloseDoor"},
        {discctl::updateIdName(UPD_ID_requestGetLaserOnTime), "UPD_ID_other"},
        {discctl::updateIdName(UPD_ID_responseInsert), "UPD_ID_other"},
        {discctl::updateIdName(UPD_ID_driveSpeed), "UPD_ID_driveSpeed"},
        {discctl::updateIdName(0xC0000008u), "UPD_ID_other"},
    };
    for (auto const& c : cases)
    {
        EXPECT_STREQ(c.want, c.got);
    }
}
