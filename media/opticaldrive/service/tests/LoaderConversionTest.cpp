#include <loadercontrol/LoaderConversion.hpp>

#include <gtest/gtest.h>

#include <cstring>

using namespace loadercontrol;

TEST(LoaderConversion, StatusTables)
{
    struct Row
    {
        uint32_t (*fn)(uint32_t);
        uint32_t in, out;
    } const rows[] = {
        {convertMechanicalStatus, 2, ZYDRV_MECHANICAL_STATUS_LOADING},
        {convertMechanicalStatus, 3, ZYDRV_MECHANICAL_STATUS_EJECTING},
        {convertMechanicalStatus, 5, ZYDRV_MECHANICAL_STATUS_CLOSING_DOOR},
        {convertMechanicalStatus, 6, ZYDRV_MECHANICAL_STATUS_STEADY},
        {convertMechanicalStatus, 7, 0},
        {convertDiscStatus, 3, ZYDRV_DISC_STATUS_DISC_IN_A_SLOT},
        {convertDiscStatus, 4, ZYDRV_DISC_STATUS_DISC_LOADED},
        {convertDiscStatus, 5, ZYDRV_DISC_STATUS_DISC_EJECTED},
        {convertDiscStatus, 6, ZYDRV_DISC_STATUS_LOAD_EJECT_FAILURE},
        {convertErrorCode, 0, ZYDRV_ERROR_NONE},
        {convertErrorCode, 5, ZYDRV_ERROR_MECHANICAL},
        {convertErrorCode, 6, ZYDRV_ERROR_SPINDLE_SERVO},
        {convertErrorCode, 9, ZYDRV_ERROR_UNKNOWN},
        {convertDoorStatus, 2, 2},
        {convertDoorStatus, 3, 0},
        {convertSlotStatus, 3, 3},
        {convertSlotStatus, 4, 0},
        {convertMedium, 4, 4},
        {convertMedium, 5, 0},
        {convertTemperatureStatus, 0xFFFFFFFFu, 0},
        {convertDrive, 3, 3},
        {convertDrive, 4, 0},
    };
    for (auto const& r : rows)
        EXPECT_EQ(r.fn(r.in), r.out) << r.in;
}

TEST(LoaderConversion, RecordsOfTheLoaderInfo)
{
    ZyDrvLoaderInfo info;
    discmech_slot_info_t slots{};
    slots.num_slots = 6;
    slots.current_slot = 2;
    slots.slot_status[0] = DISCMECH_SLOT_STATUS_DISCIN;
    slots.slot_status[9] = 7;
    applySlotInfo(info, slots);
    EXPECT_EQ(info.numberOfSlots, 6);
    EXPECT_EQ(info.currentSlot, 2);
    EXPECT_EQ(info.slotStatus[0], uint32_t(ZYDRV_SLOT_STATUS_DISCIN));
    EXPECT_EQ(info.slotStatus[9], 0u);
    EXPECT_EQ(info.changeMask, uint32_t(ZYDRV_CHANGED_SLOT_INFO));

    discmech_disc_info_t disc{};
    disc.medium = DISCMECH_MEDIUM_DVD;
    std::memset(disc.bca, 0x42, sizeof(disc.bca));
    applyDiscInfo(info, disc);
    EXPECT_EQ(info.discType, uint32_t(ZYDRV_MEDIUM_DVD));
    EXPECT_EQ(info.bcaCode[187], 0x42);
    EXPECT_EQ(info.temperatureStatus, 0u) << "the record's other parts stay";
    EXPECT_EQ(info.changeMask, uint32_t(ZYDRV_CHANGED_DISC_INFO));

    discmech_temperature_info_t t{DISCMECH_TEMPERATURE_HIGH, INT32_MIN, 80, -10};
    applyTemperatureInfo(info, t);
    EXPECT_EQ(info.temperatureStatus, uint32_t(ZYDRV_TEMPERATURE_WARNING_HIGH));
    EXPECT_EQ(info.temperatureValue, INT32_MIN);
    EXPECT_EQ(info.changeMask, uint32_t(ZYDRV_CHANGED_TEMPERATURE_INFO));
    EXPECT_EQ(info.flag, uint8_t(ZYDRV_FLAG_NONE));
}

TEST(LoaderConversion, DriveInfoKeepsTheSoftwareFieldsZero)
{
    discmech_drive_info_t d{};
    d.num_slots = 1;
    d.drive_type = DISCMECH_DRIVE_CHANGER;
    d.drive_class = DISCMECH_CLASS_DVD_ROM;
    std::strcpy(d.vendor_id, "MATSHITA");
    std::strcpy(d.product_id, "DVD-ROMYGFD69060");
    std::strcpy(d.product_revision, "1.02");
    std::strcpy(d.vendor_specific, "VS");
    std::strcpy(d.additional_vendor_data, "ADD");
    std::strcpy(d.model_data, "SERIAL");
    std::strcpy(d.version_digits, "20160128");
    ZyDrvDriveInfoExtended const out = driveInfoFrom(d);
    EXPECT_EQ(out.numberOfSlots, 1);
    EXPECT_EQ(out.driveId, 2u);
    EXPECT_EQ(out.driveClass, 2u);
    EXPECT_STREQ(out.vendorId, "MATSHITA");
    EXPECT_STREQ(out.productId, "DVD-ROMYGFD69060");
    EXPECT_STREQ(out.productVersion, "1.02");
    EXPECT_STREQ(out.vendorSpecific, "VS");
    EXPECT_STREQ(out.vendorSpecificAdd, "ADD");
    EXPECT_STREQ(out.serialNumber, "SERIAL");
    EXPECT_STREQ(out.productionDate, "20160128");
    for (size_t i = 0; i < 192; ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(&out)[i], 0) << i;
}
