// The SCSI side of a block device: what a CAM pass-through request carries to
// the drive model and what comes back. A model derives from ScsiTarget (or
// uses AtaPassThrough for an ATA drive behind a SAT layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace devsim
{

struct ScsiRequest
{
    uint32_t flags = 0;        // the record's CAM flags (0x40 data in, 0x80 data out, 0xC0 none)
    uint32_t timeoutSec = 0;   // the record's time-out
    std::vector<uint8_t> cdb;  // the command block, as long as the record says
    std::vector<uint8_t> data; // data out: the client's bytes; data in: room to fill (zeroed)
    size_t senseLength = 0;    // room for sense bytes

    bool dataIn() const { return (flags & 0xC0u) == 0x40u; }
    bool dataOut() const { return (flags & 0xC0u) == 0x80u; }
};

struct ScsiResponse
{
    // CAM status: 1 completed, 4 completed with error; the device sets bit 7
    // (sense valid) when sense bytes come back.
    uint8_t camStatus = 1;
    uint8_t scsiStatus = 0;     // 0 good, 2 check condition
    std::vector<uint8_t> sense; // cut to the request's room
    std::vector<uint8_t> data;  // data in, cut to the request's room
};

// CAM status and SCSI status values the kit's models use.
constexpr uint8_t kCamReqCmp = 0x01;
constexpr uint8_t kCamReqCmpErr = 0x04;
constexpr uint8_t kCamAutosnsValid = 0x80;
constexpr uint8_t kScsiCheckCondition = 0x02;

class ScsiTarget
{
public:
    virtual ~ScsiTarget() = default;
    // One pass-through request; called on the device's serving thread.
    virtual ScsiResponse execute(const ScsiRequest& request) = 0;
    // The CAM devctls without data (eject 0x0C01, retract 0x0C02, stop
    // 0x0C38, start 0x0C39): 0 or an errno. A drive that knows none: ENOTTY.
    virtual int control(uint32_t dcmd);
};

} // namespace devsim
