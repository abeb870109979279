/*
 * Turns the 16-byte ATA pass-through command block into a call of the drive model and the model's
 * result into a SCSI answer. execute decodes the block, hands m_drive the command with a copy of
 * the data, then picks good status with data or a check condition whose sense carries the ATA
 * registers.
 */
#include <devsim/AtaPassThrough.hpp>

#include <algorithm>

namespace devsim
{

namespace
{
const uint8_t kAtaPassThrough16 = 0x85;
const uint8_t kAtaErr = 0x01;

// With extend, the bytes 0x01 0x08 give 0x0108; without it the first is ignored and the result is
// 0x0008.
uint16_t word(const std::vector<uint8_t>& b, size_t high, bool extend)
{
    return uint16_t((extend ? b[high] << 8 : 0) | b[high + 1]);
}

// Check condition with sense, cut to the request's room.
ScsiResponse checkCondition(const ScsiRequest& request, std::vector<uint8_t> sense)
{
    ScsiResponse r;
    r.scsiStatus = kScsiCheckCondition;
    r.camStatus = kCamReqCmpErr;
    // With no room for sense the CAM status stays 0x04; otherwise it becomes 0x84, so the client
    // knows sense bytes came back.
    sense.resize(std::min(sense.size(), request.senseLength));
    if (!sense.empty())
        r.camStatus |= kCamAutosnsValid;
    r.sense = std::move(sense);
    return r;
}
} // namespace

// out is written only on success; a refused block leaves the caller's command as it was.
bool AtaPassThrough::decode(const std::vector<uint8_t>& cdb, AtaCommand& out)
{
    if (cdb.size() != 16 || cdb[0] != kAtaPassThrough16)
        return false;
    AtaCommand c;
    // A second byte of 0x0D gives protocol 6 with extend set.
    c.protocol = uint8_t((cdb[1] >> 1) & 0x0F);
    c.extend = (cdb[1] & 0x01) != 0;
    c.flags = cdb[2];
    // Without extend the high bytes are reserved.
    c.features = word(cdb, 3, c.extend);
    c.count = word(cdb, 5, c.extend);
    c.lbaLow = word(cdb, 7, c.extend);
    c.lbaMid = word(cdb, 9, c.extend);
    c.lbaHigh = word(cdb, 11, c.extend);
    c.device = cdb[13];
    c.command = cdb[14];
    out = c;
    return true;
}

std::vector<uint8_t> AtaPassThrough::sense(uint8_t key, uint8_t asc, uint8_t ascq, const AtaResult& regs, bool extend)
{
    std::vector<uint8_t> s(22, 0);
    s[0] = 0x72; // current error, descriptor format
    s[1] = key;
    s[2] = asc;
    s[3] = ascq;
    s[7] = 14;   // the descriptor's bytes
    s[8] = 0x09; // ATA status return
    s[9] = 0x0C;
    s[10] = extend ? 1 : 0;
    s[11] = regs.error;
    s[12] = extend ? uint8_t(regs.count >> 8) : 0;
    s[13] = uint8_t(regs.count);
    s[14] = extend ? uint8_t(regs.lbaLow >> 8) : 0;
    s[15] = uint8_t(regs.lbaLow);
    s[16] = extend ? uint8_t(regs.lbaMid >> 8) : 0;
    s[17] = uint8_t(regs.lbaMid);
    s[18] = extend ? uint8_t(regs.lbaHigh >> 8) : 0;
    s[19] = uint8_t(regs.lbaHigh);
    s[20] = regs.device;
    s[21] = regs.status;
    return s;
}

ScsiResponse AtaPassThrough::execute(const ScsiRequest& request)
{
    AtaCommand cmd;
    if (!decode(request.cdb, cmd))
    {
        // Illegal request, invalid command operation code, fixed format.
        std::vector<uint8_t> s(18, 0);
        s[0] = 0x70;
        s[2] = 0x05;
        s[7] = 10;
        s[12] = 0x20;
        return checkCondition(request, s);
    }
    std::vector<uint8_t> data = request.data;
    AtaResult const regs = m_drive(cmd, data);
    // The error bit is tested first, so a failed command reports key 0x0B even when
    // cmd.checkCondition() holds too.
    if ((regs.status & kAtaErr) != 0)
        return checkCondition(request, sense(0x0B, 0x00, 0x00, regs, cmd.extend));
    if (cmd.checkCondition())
        return checkCondition(request, sense(0x01, 0x00, 0x1D, regs, cmd.extend));
    ScsiResponse r;
    if (request.dataIn())
    {
        // Fits the model's data to the client's room: extra bytes go, missing ones are zero.
        data.resize(request.data.size());
        r.data = std::move(data);
    }
    return r;
}

} // namespace devsim
