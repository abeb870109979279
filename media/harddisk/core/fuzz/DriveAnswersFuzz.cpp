// The drive's answers that the hard-disk manager reads, on arbitrary bytes:
// an IDENTIFY or SMART sector (the first 512 bytes, the rest zero), then
// the sense data of a pass-through and its CAM status. Every read must stay
// inside what the drive returned.
#include <hddmgr_common/DTCList.hpp>
#include <hddmgr_common/HddCommonIO.hpp>
#include <hddmgr_core/CommonDTCInfoProcessor.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The service-interface layer is not linked: a changed trouble-code list
// goes nowhere.
void NHddMgrGeneral::publishDTCList() {}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t kSector = HddCommonIO::kSectorSize;
    // Heap copies of exactly the sizes the drive returns, so that a read
    // past them is caught.
    std::vector<uint8_t> sector(kSector, 0);
    if (size != 0)
        std::memcpy(sector.data(), data, size < kSector ? size : kSector);
    size_t const rest = size > kSector ? size - kSector : 0;
    size_t const senseLen = rest > 0 ? (rest - 1 < 22 ? rest - 1 : 22) : 0;
    std::vector<uint8_t> sense(data + kSector, data + kSector + senseLen);
    uint8_t const cam = rest > 0 ? data[size - 1] : 0;

    // IDENTIFY.
    char text[64];
    HddCommonIO::getModelNumber(sector.data(), kSector, text, sizeof text);
    HddCommonIO::getSerialNumber(sector.data(), kSector, text, sizeof text);
    HddCommonIO::getFirmwareRevision(sector.data(), kSector, text, sizeof text);
    HddCommonIO::getCurrentAPMLevel(sector.data(), kSector);
    uint64_t bytes = 0;
    bool enabled = false;
    NHddMgrGeneral::CEideAccess::driveCapacity(sector.data(), kSector, bytes);
    NHddMgrGeneral::CEideAccess::smartEnabled(sector.data(), kSector, enabled);

    // SMART attributes and thresholds: the same sector as either.
    NHddMgrGeneral::SDTCSetup const setup{false, false, true};
    NHddMgrGeneral::SDTCList list;
    NHddMgrGeneral::CEnvironmentController env;
    NHddMgrGeneral::CCommonDTCInfoProcessor dtc(list.data, setup, &env);
    dtc.reportSMARTThresholdsSector(sector.data(), kSector);
    dtc.reportSMARTAttributesSector(sector.data(), kSector);

    // Sense data.
    int mode = 0, sub = 0;
    HddCommonIO::decodeSmartReturnStatus(cam, sense.data(), sense.size());
    HddCommonIO::decodePowerMode(cam, sense.data(), sense.size(), &mode, &sub);
    return 0;
}
