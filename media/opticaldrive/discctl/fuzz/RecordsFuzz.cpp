// Fuzz target of the drive handler's records as the optical drive control
// reads them: the loader information (its slot block, the values the
// mapping table sums up, the change mask) and the extended drive record.
//
// Input: the 268 bytes of a loader record, then the drive record's bytes;
// what is missing is zero.
#include <discctl/CDriveIOWrapper.hpp>
#include <discctl/CGOptDriveIntWorker.hpp>
#include <discctl/MappingTable.hpp>
#include <discctl/WorkerEvents.hpp>

#include <zydrv/ZyDrv.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
void check(bool ok)
{
    if (!ok)
        std::abort();
}

template <class T> void take(T& record, const std::uint8_t*& data, std::size_t& size)
{
    std::size_t const n = size < sizeof record ? size : sizeof record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    if (n != 0)
        std::memcpy(static_cast<void*>(&record), data, n);
    data += n;
    size -= n;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZyDrvLoaderInfo loader;
    ZyDrvDriveInfoExtended drive;
    take(loader, data, size);
    take(drive, data, size);

    // The slot block as the worker passes it on.
    SlotInfo slots;
    std::memcpy(&slots, &loader.numberOfSlots, sizeof slots);
    check(slots.usableSlots() <= SlotInfo::kMaxSlots);
    check(slots.toString().getBuffer() != nullptr);
    int const current = int(slots.currentSlot) - 1;
    ESlotStatus const slot =
        current >= 0 && unsigned(current) < slots.usableSlots() ? slots.slotStatus[current] : SLOT_STATUS_UNKNOWN;
    MappingRule const query = MappingRule::query(loader.changeMask, slot, EMedium(loader.discType),
                                                 EMechanicalStatus(loader.mechanicalStatus),
                                                 EDiscStatus(loader.discStatus), EDoorStatus(loader.doorStatus));
    EMappingState const state = MappingTable::instance().lookup(query);
    check(state <= MAPPINGSTATE_LOAD_EJECT_FAILURE);
    for (const char* text :
         {discctl::toString(state), discctl::toString(EMechanicalStatus(loader.mechanicalStatus)),
          discctl::toString(EDiscStatus(loader.discStatus)), discctl::toString(EDoorStatus(loader.doorStatus)),
          discctl::toString(EMedium(loader.discType)), discctl::toString(EWorkerErrorCode(loader.errorCode)),
          discctl::toString(ETemperatureStatus(loader.temperatureStatus)), discctl::toString(slot)})
        check(text != nullptr);
    check(CGOptDriveIntWorker::changeMaskText(loader.changeMask).getBuffer() != nullptr);

    CDriveIOWrapper::terminateTexts(drive);
    DSYSOpticalDriveCtrl::DriveInformation const d = CGOptDriveIntWorker::toDriveInformation(drive);
    check(d.numberOfSlots == drive.numberOfSlots);
    return 0;
}
