/*
 * Translates the numbers and records of the disc library into the ZYDRV values and structures. The
 * convert functions map single codes, and a code outside the known range becomes 0. The apply
 * functions use them to update one group of fields in an existing ZyDrvLoaderInfo, while
 * driveInfoFrom() builds a new record.
 */
#include <loadercontrol/LoaderConversion.hpp>

#include <cstring>

namespace loadercontrol
{

namespace
{
// N is deduced from the array, so the bound follows the table when entries are added or removed.
template <size_t N> uint32_t lookup(const uint32_t (&table)[N], uint32_t v)
{
    return v < N ? table[v] : 0;
}
uint32_t upTo(uint32_t v, uint32_t last)
{
    // Used where both sides share the same numbering: with a last value of 2, an input of 2 stays
    // 2 and 3 becomes 0.
    return v <= last ? v : 0;
}
} // namespace

uint32_t convertMechanicalStatus(uint32_t v)
{
    // The library's code is the index, so the order of the entries is the mapping and must not be
    // rearranged.
    static const uint32_t t[] = {ZYDRV_MECHANICAL_STATUS_UNKNOWN,       ZYDRV_MECHANICAL_STATUS_INITIALISING,
                                 ZYDRV_MECHANICAL_STATUS_LOADING,       ZYDRV_MECHANICAL_STATUS_EJECTING,
                                 ZYDRV_MECHANICAL_STATUS_CHANGING_SLOT, ZYDRV_MECHANICAL_STATUS_CLOSING_DOOR,
                                 ZYDRV_MECHANICAL_STATUS_STEADY};
    return lookup(t, v);
}

uint32_t convertDiscStatus(uint32_t v)
{
    static const uint32_t t[] = {ZYDRV_DISC_STATUS_UNKNOWN,           ZYDRV_DISC_STATUS_INITIALISING,
                                 ZYDRV_DISC_STATUS_NO_DISC,           ZYDRV_DISC_STATUS_DISC_IN_A_SLOT,
                                 ZYDRV_DISC_STATUS_DISC_LOADED,       ZYDRV_DISC_STATUS_DISC_EJECTED,
                                 ZYDRV_DISC_STATUS_LOAD_EJECT_FAILURE};
    return lookup(t, v);
}

uint32_t convertErrorCode(uint32_t v)
{
    // Codes 1 and 5 both become ZYDRV_ERROR_MECHANICAL, so the original code cannot be recovered
    // from the result. Code 7 is past the end and gives 0.
    static const uint32_t t[] = {ZYDRV_ERROR_NONE,         ZYDRV_ERROR_MECHANICAL,  ZYDRV_ERROR_NON_CLAMPED,
                                 ZYDRV_ERROR_SW_RESET,     ZYDRV_ERROR_TEMPERATURE, ZYDRV_ERROR_MECHANICAL,
                                 ZYDRV_ERROR_SPINDLE_SERVO};
    return lookup(t, v);
}

uint32_t convertDoorStatus(uint32_t v)
{
    return upTo(v, 2);
}
uint32_t convertSlotStatus(uint32_t v)
{
    return upTo(v, 3);
}
uint32_t convertMedium(uint32_t v)
{
    return upTo(v, 4);
}
uint32_t convertTemperatureStatus(uint32_t v)
{
    return upTo(v, 4);
}
uint32_t convertDrive(uint32_t v)
{
    return upTo(v, 3);
}

void applySlotInfo(ZyDrvLoaderInfo& info, const discmech_slot_info_t& slots)
{
    info.numberOfSlots = slots.num_slots;
    info.currentSlot = slots.current_slot;
    // Converts the whole array whatever num_slots says, so no entry keeps a status from an earlier
    // call.
    for (size_t i = 0; i < DISCMECH_MAX_SLOTS; ++i)
        info.slotStatus[i] = convertSlotStatus(slots.slot_status[i]);
    // Assigned rather than ORed, so the record names just this change and loses any earlier bit.
    info.changeMask = ZYDRV_CHANGED_SLOT_INFO;
}

void applyDiscInfo(ZyDrvLoaderInfo& info, const discmech_disc_info_t& disc)
{
    info.discType = convertMedium(disc.medium);
    // The copy below takes its length from the destination; equal sizes keep it from reading past
    // disc.bca.
    static_assert(sizeof(info.bcaCode) == sizeof(disc.bca), "BCA sizes");
    std::memcpy(info.bcaCode, disc.bca, sizeof(info.bcaCode));
    info.changeMask = ZYDRV_CHANGED_DISC_INFO;
}

void applyTemperatureInfo(ZyDrvLoaderInfo& info, const discmech_temperature_info_t& t)
{
    info.temperatureStatus = convertTemperatureStatus(uint32_t(t.status));
    info.temperatureValue = t.current;
    info.changeMask = ZYDRV_CHANGED_TEMPERATURE_INFO;
}

ZyDrvDriveInfoExtended driveInfoFrom(const discmech_drive_info_t& d)
{
    ZyDrvDriveInfoExtended out;
    out.numberOfSlots = d.num_slots;
    out.driveId = convertDrive(d.drive_type);
    out.driveClass = convertDrive(d.drive_class);
    // Each length is that of the destination, so the source field must be at least as long. The
    // bytes are copied as they are and no terminator is added.
    std::memcpy(out.vendorId, d.vendor_id, sizeof(out.vendorId));
    std::memcpy(out.productId, d.product_id, sizeof(out.productId));
    std::memcpy(out.productVersion, d.product_revision, sizeof(out.productVersion));
    std::memcpy(out.vendorSpecific, d.vendor_specific, sizeof(out.vendorSpecific));
    std::memcpy(out.vendorSpecificAdd, d.additional_vendor_data, sizeof(out.vendorSpecificAdd));
    std::memcpy(out.serialNumber, d.model_data, sizeof(out.serialNumber));
    std::memcpy(out.productionDate, d.version_digits, sizeof(out.productionDate));
    return out;
}

} // namespace loadercontrol
