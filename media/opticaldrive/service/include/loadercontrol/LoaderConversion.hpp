// The mechanism library's values in the drive handler's terms, and the
// attribute records the loader control rebuilds from its events.
#pragma once

#include <discmech/discmech.h>
#include <zydrv/ZyDrv.h>

#include <cstdint>

namespace loadercontrol
{

// A library value the tables do not list becomes 0.
uint32_t convertMechanicalStatus(uint32_t v);
uint32_t convertDiscStatus(uint32_t v);
uint32_t convertErrorCode(uint32_t v);
uint32_t convertDoorStatus(uint32_t v);
uint32_t convertSlotStatus(uint32_t v);
uint32_t convertMedium(uint32_t v);
uint32_t convertTemperatureStatus(uint32_t v);
uint32_t convertDrive(uint32_t v); // drive id and drive class

// Each writes its part of the loader info and names it in changeMask.
void applySlotInfo(ZyDrvLoaderInfo& info, const discmech_slot_info_t& slots);
void applyDiscInfo(ZyDrvLoaderInfo& info, const discmech_disc_info_t& disc);
void applyTemperatureInfo(ZyDrvLoaderInfo& info, const discmech_temperature_info_t& t);

// The software fields stay zero: the drive handler fills them.
ZyDrvDriveInfoExtended driveInfoFrom(const discmech_drive_info_t& drive);

} // namespace loadercontrol
