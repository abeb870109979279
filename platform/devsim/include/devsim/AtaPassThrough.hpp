// An ATA drive behind a SCSI/ATA translation layer: decodes the ATA
// PASS-THROUGH (16) command block (opcode 0x85) into the ATA registers, hands
// them to the drive model and answers its registers in descriptor-format
// sense with the ATA status return descriptor (22 bytes), as a SAT layer does:
// - the command succeeded and CK_COND (flag bit 5) is clear: good status, no sense;
// - it succeeded with CK_COND: check condition, sense key 1 (recovered),
//   additional sense 00/1D (ATA pass-through information available);
// - the drive set ERR in its status: check condition, sense key 0x0B
//   (aborted command), additional sense 00/00.
// Both check conditions come back with CAM status 4 and sense valid.
// Other command blocks answer check condition, illegal request 20/00.
#pragma once

#include <devsim/ScsiTarget.hpp>

#include <functional>

namespace devsim
{

struct AtaCommand
{
    uint8_t protocol = 0; // byte 1 bits 4-1
    bool extend = false;  // byte 1 bit 0
    uint8_t flags = 0;    // byte 2 (off-line, CK_COND, T_TYPE, T_DIR, BYT_BLOK, T_LENGTH)
    uint16_t features = 0;
    uint16_t count = 0;
    uint16_t lbaLow = 0, lbaMid = 0, lbaHigh = 0;
    uint8_t device = 0;
    uint8_t command = 0;

    bool checkCondition() const { return (flags & 0x20u) != 0; }
};

// What the drive leaves in its registers.
struct AtaResult
{
    uint8_t status = 0x50; // DRDY | DSC; bit 0 ERR
    uint8_t error = 0;
    uint16_t count = 0;
    uint16_t lbaLow = 0, lbaMid = 0, lbaHigh = 0;
    uint8_t device = 0;
};

class AtaPassThrough : public ScsiTarget
{
public:
    // The drive: the command, the data area (data in: to fill; data out: the
    // client's bytes) and the registers it returns.
    typedef std::function<AtaResult(const AtaCommand&, std::vector<uint8_t>& data)> Drive;

    explicit AtaPassThrough(Drive drive) : m_drive(std::move(drive)) {}

    ScsiResponse execute(const ScsiRequest& request) override;

    // The decoded registers of a 16-byte ATA PASS-THROUGH block; false for another block.
    static bool decode(const std::vector<uint8_t>& cdb, AtaCommand& out);
    // Descriptor-format sense (22 bytes) with the ATA status return descriptor.
    static std::vector<uint8_t> sense(uint8_t key, uint8_t asc, uint8_t ascq, const AtaResult& regs, bool extend);

private:
    Drive m_drive;
};

} // namespace devsim
