/*
 * Talks to an ATA drive by wrapping ATA commands in SCSI pass-through requests, and decodes the
 * registers and sectors that come back. A public call fills a Command, send() performs the one
 * exchange with the driver, and the resulting Answer is judged by result(), registerResult() or a
 * decoder. Power mode and APM level changes take another path, a small driver devctl built by
 * eideDevctl. The decode functions apply the same rules to sense data the caller already has,
 * without touching a device.
 */
#include <hddmgr_common/HddCommonIO.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <plat/cam.h>
#include <plat/fd.h>
#include <plat/neutrino.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

using HMCommon::LOG_ERROR;
using HMCommon::LOG_TRACE;
using HMCommon::logMsg;

namespace HddCommonIO
{

namespace
{
// Descriptor-format sense data: an 8-byte header followed by the 14-byte ATA status return
// descriptor.
const size_t kSenseLen = 22;
const size_t kSenseAt = PLAT_CAM_PT_SIZE;
// The message is laid out as request header, sense area, then sector data, and the offsets in
// send() depend on that order.
const size_t kDataAt = PLAT_CAM_PT_SIZE + kSenseLen;
const uint8_t kAtaPassThrough16 = 0x85;
const uint8_t kSmart = 0xB0;
const uint8_t kSmartMid = 0x4F;
const uint8_t kSmartHigh = 0xC2;
// Passed as the level of logMsg, so it marks the dump lines with their own log code; whether they
// appear depends on LOG_TRACE and the verbosity.
const int kDebugLevel = 99;

std::atomic<unsigned> gTimeLimitMs{10000};

// The ATA registers of one command, plus bytes 1 and 2 of the pass-through block, kept as raw
// values. Bit 0x20 in flagByte asks for the registers to be returned in the sense data, so
// commands whose answer lies in registers set it.
struct Command
{
    uint8_t ata = 0;
    uint8_t protocol = 0;
    uint8_t flagByte = 0;
    uint8_t features = 0;
    uint8_t count = 0;
    uint8_t lbaLow = 0, lbaMid = 0, lbaHigh = 0;
    bool dataIn = false;
    uint32_t timeoutSec = 0;
};

// One pass-through and what came back.
struct Answer
{
    int err = 0; // the devctl's
    uint8_t cam = 0;
    uint8_t scsi = 0;
    uint8_t sense[kSenseLen] = {};

    bool completed() const { return err == 0 && (cam & PLAT_CAM_STATUS_MASK) == PLAT_CAM_REQ_CMP; }
    // The drive's registers: only from a completed command with valid sense.
    bool registers() const { return completed() && (cam & PLAT_CAM_AUTOSNS_VALID) != 0; }
    uint8_t error() const { return sense[11]; }
    uint8_t count() const { return sense[13]; }
    uint8_t lbaLow() const { return sense[15]; }
    uint8_t lbaMid() const { return sense[17]; }
    uint8_t lbaHigh() const { return sense[19]; }
    uint8_t status() const { return sense[21]; }
};

// Sends cmd; data (512 bytes) receives the data of a data-in command.
Answer send(int fd, const Command& cmd, uint8_t* data)
{
    uint8_t msg[PLAT_CAM_PT_SIZE + kSenseLen + kSectorSize];
    std::memset(msg, 0, sizeof msg); // a cleared sense area: no stale registers
    // A command without data sends the header and sense area only, so the driver sees no data
    // area.
    size_t const len = cmd.dataIn ? sizeof msg : kDataAt;
    uint8_t cdb[PLAT_CAM_PT_CDB_MAX] = {};
    cdb[0] = kAtaPassThrough16;
    cdb[1] = cmd.protocol;
    cdb[2] = cmd.flagByte;
    // The 16-byte form pairs each register with a high-order byte for 48-bit commands. The skipped
    // odd positions are those bytes and stay zero.
    cdb[4] = cmd.features;
    cdb[6] = cmd.count;
    cdb[8] = cmd.lbaLow;
    cdb[10] = cmd.lbaMid;
    cdb[12] = cmd.lbaHigh;
    cdb[14] = cmd.ata;
    plat_cam_pass_thru_encode(msg, cmd.dataIn ? PLAT_CAM_DIR_IN : PLAT_CAM_DIR_NONE, cmd.timeoutSec, uint8_t(kSenseLen),
                              cmd.dataIn ? uint32_t(kSectorSize) : 0u, cdb, PLAT_CAM_PT_CDB_MAX);

    Answer a;
    // A drive that holds the request is given up on as a command time-out.
    uint64_t const limit = uint64_t(gTimeLimitMs.load()) * 1000000u;
    // Bounds the send and reply phases of the devctl that follows, so no other blocking call may
    // be put between the two.
    if (plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &limit, nullptr) <
        0)
    {
        a.err = errno;
        return a;
    }
    int const err = plat_devctl(fd, PLAT_DCMD_CAM_PASS_THRU, msg, len, nullptr);
    if (err == ETIMEDOUT)
    {
        // err stays 0 here, so a time-out counts as a command that did not complete: result()
        // makes it EIO, while getEideSmartStatus, which looks at err alone, reports an unknown
        // state.
        a.cam = PLAT_CAM_CMD_TIMEOUT;
        return a;
    }
    a.err = err;
    if (err)
        return a;
    a.cam = msg[PLAT_CAM_PT_OFF_CAM_STATUS];
    a.scsi = msg[PLAT_CAM_PT_OFF_SCSI_STATUS];
    std::memcpy(a.sense, msg + kSenseAt, kSenseLen);
    // Copied whatever the CAM status says, so a caller's buffer can change even when the call then
    // returns EIO. Use the contents only after a return of 0.
    if (cmd.dataIn && data)
        std::memcpy(data, msg + kDataAt, kSectorSize);
    return a;
}

Command smartCommand(uint8_t protocol, uint8_t flagByte, uint8_t features, uint32_t timeoutSec)
{
    Command c;
    c.ata = kSmart;
    c.protocol = protocol;
    c.flagByte = flagByte;
    c.features = features;
    // SMART commands need this signature in the middle and high LBA registers, or the drive
    // rejects them.
    c.lbaMid = kSmartMid;
    c.lbaHigh = kSmartHigh;
    c.timeoutSec = timeoutSec;
    return c;
}

// 0, the devctl error, or 5 when the command did not complete.
int result(const Answer& a)
{
    if (a.err)
        return a.err;
    return a.completed() ? 0 : EIO;
}

// A 512-byte data-in command into buffer.
int readSector(int fd, const Command& cmd, uint8_t* buffer, size_t size)
{
    if (!buffer || size < kSectorSize)
        return EINVAL;
    Command c = cmd;
    c.dataIn = true;
    return result(send(fd, c, buffer));
}

// Registers of a command without data, as flush and the temperature read
// take them: the devctl error, 5 without registers, the ATA error, or 0.
int registerResult(const char* who, const Answer& a, const int* tenths)
{
    int ret = a.err;
    // The driver error comes first, then missing registers, and the drive's own error register
    // only when both are fine.
    if (!ret)
        ret = !a.registers() ? EIO : a.error();
    if (tenths)
        logMsg(kDebugLevel, LOG_TRACE,
               "HDD_IO: %s[dump_brief]: retCode=%i, cam_status[r=0x%x,m=0x%x], scsi_status=0x%x, temp=%i", who, ret,
               a.cam, a.cam & PLAT_CAM_STATUS_MASK, a.scsi, *tenths);
    else
        logMsg(kDebugLevel, LOG_TRACE,
               "HDD_IO: %s[dump_brief]: retCode=%i, cam_status[r=0x%x,m=0x%x], scsi_status=0x%x", who, ret, a.cam,
               a.cam & PLAT_CAM_STATUS_MASK, a.scsi);
    logMsg(kDebugLevel, LOG_TRACE, "HDD_IO: %s[dump_scsi_sense]: is_valid=%i, sense=0x%x, asc=0x%x, ascq=0x%x", who,
           (a.cam & PLAT_CAM_AUTOSNS_VALID) ? 1 : 0, a.sense[1], a.sense[2], a.sense[3]);
    logMsg(kDebugLevel, LOG_TRACE, "HDD_IO: %s[dump_ata_sense]: status=0x%x, error=0x%x, flags=0x%x, sector_count=0x%x",
           who, a.status(), a.error(), a.sense[10], a.count());
    return ret;
}

// The drive's registers as the pass-through returned them: without the
// whole return descriptor there are none.
Answer answerOf(uint8_t camStatus, const uint8_t* sense, size_t length)
{
    Answer a;
    a.cam = camStatus;
    if (sense && length >= kSenseLen)
        std::memcpy(a.sense, sense, kSenseLen);
    else
        a.cam = uint8_t(a.cam & ~PLAT_CAM_AUTOSNS_VALID);
    return a;
}

// A healthy drive returns the signature 4F/C2 unchanged, and one past a threshold returns F4/2C.
// Any other pair, or no registers, proves neither and stays unknown.
int smartStateOf(const Answer& a)
{
    if (a.registers() && a.lbaMid() == kSmartMid && a.lbaHigh() == kSmartHigh)
        return SMART_GOOD;
    if (a.registers() && a.lbaMid() == 0xF4 && a.lbaHigh() == 0x2C)
        return SMART_BAD;
    return SMART_UNKNOWN;
}

// The CHECK POWER MODE answer of a command that returned registers.
void powerModeOf(const Answer& a, int* mode, int* subState)
{
    int m = -1;
    int sub = -1;
    if (a.status() & 0x01)
        m = NHddMgrGeneral::EIDE_PM_ERROR;
    else
    {
        switch (a.lbaLow())
        {
        case 0x80:
            sub = 1;
            break;
        case 0xFF:
            sub = 0;
            break;
        case 0x00:
            sub = 2;
            break;
        default:
            break;
        }
        if (a.count() == 0x00)
            m = NHddMgrGeneral::EIDE_PM_STANDBY;
        else if (a.count() == 0xFF)
            m = (sub == 0 || sub == -1) ? NHddMgrGeneral::EIDE_PM_ACTIVE : NHddMgrGeneral::EIDE_PM_IDLE;
    }
    if (mode)
        *mode = m;
    if (subState)
        *subState = sub;
}

// need is the smallest output size accepted and must be at least chars + 1 for the terminator;
// chars must be even, as characters are swapped in pairs.
int copyString(const uint8_t* sector, size_t size, size_t from, size_t chars, char* out, size_t outSize, size_t need)
{
    if (!sector || !out || size < kSectorSize || outSize < need)
        return EINVAL;
    for (size_t i = 0; i < chars; ++i)
        out[i] = char(sector[from + (i ^ 1)]);
    out[chars] = '\0';
    return 0;
}
} // namespace

// Takes effect from the next command; one already waiting keeps its limit.
void setRequestTimeLimit(unsigned ms)
{
    gTimeLimitMs = ms;
}

int getEideIdentificationSector(int fd, uint8_t* buffer, size_t size)
{
    logMsg(0, LOG_TRACE, "DBG: HDD_IO : getEideIdentificationSector");
    Command c;
    c.ata = 0xEC;
    c.protocol = 0x08;
    int const ret = readSector(fd, c, buffer, size);
    if (ret)
        logMsg(0, LOG_ERROR, "Unable to read identification sector (error: %s)", strerror(ret));
    return ret;
}

int flush_cache(int fd)
{
    logMsg(0, LOG_TRACE, "HDD_IO: flush_cache");
    Command c;
    c.ata = 0xEA;
    c.protocol = 0x06;
    c.flagByte = 0x20;
    int const ret = registerResult("flush_cache", send(fd, c, nullptr), nullptr);
    if (ret)
        logMsg(0, LOG_ERROR, "Unable to flush cache[error: %i|%s]!", ret, strerror(ret));
    return ret;
}

int getEideExecuteDriveSelfTest(int fd, uint8_t* code)
{
    logMsg(0, LOG_TRACE, "HDD_IO : getEideExecuteDriveSelfTest");
    Command c;
    c.ata = 0x90;
    c.protocol = 0x10;
    c.flagByte = 0x20;
    c.timeoutSec = 3;
    Answer const a = send(fd, c, nullptr);
    int ret = result(a);
    if (!ret && !a.registers())
        ret = EIO;
    // After this command the error register holds the diagnostic code, so it goes to the caller
    // and does not count as a failure. code is untouched on error.
    if (!ret && code)
        *code = a.error();
    if (ret)
        logMsg(0, LOG_ERROR, "Unable to execute drive diagnostics (error: %s)", strerror(ret));
    return ret;
}

int getEideExecuteSmartSelfTest(int fd, uint8_t test)
{
    logMsg(0, LOG_TRACE, "HDD_IO : getEideExecuteSmartSelfTest (test=%i)", test);
    // No registers are requested, so a return of 0 says that the command completed, not what the
    // test found.
    Command c = smartCommand(0x06, 0x05, 0xD4, 3);
    c.lbaLow = test;
    int const ret = result(send(fd, c, nullptr));
    if (ret)
        logMsg(0, LOG_ERROR, "Unable to execute smart diagnostics (error: %s)", strerror(ret));
    return ret;
}

int ctrlEideSmartOperations(int fd, bool enable)
{
    logMsg(0, LOG_TRACE, "HDD_IO : ctrlEideSmartOperations (enable=%i)", enable ? 1 : 0);
    int const ret = result(send(fd, smartCommand(0x06, 0x01, enable ? 0xD8 : 0xD9, 3), nullptr));
    if (ret)
        logMsg(0, LOG_ERROR, "Unable to execute drive SMART operations [%d] (error: %s)", enable ? 1 : 0,
               strerror(ret));
    return ret;
}

// Returns only the driver error. A command that failed in the drive still returns 0 with
// SMART_UNKNOWN, so callers must look at state as well.
int getEideSmartStatus(int fd, int* state)
{
    logMsg(0, LOG_TRACE, "HDD_IO : getEideSmartStatus");
    Answer const a = send(fd, smartCommand(0x06, 0x20, 0xDA, 3), nullptr);
    if (a.err)
    {
        logMsg(0, LOG_ERROR, "Unable to poll drive SMART status (error: %s)", strerror(a.err));
        return a.err;
    }
    int const s = smartStateOf(a);
    if (s == SMART_GOOD)
        logMsg(0, LOG_TRACE, "SMARTReturnState: GOOD");
    else if (s == SMART_BAD)
        logMsg(0, LOG_TRACE, "SMARTReturnState: BAD");
    if (state)
        *state = s;
    return 0;
}

int getEideSmartLogSector(int fd, uint8_t address, uint8_t* buffer, size_t size)
{
    logMsg(0, LOG_TRACE, "HDD_IO : getEideSmartLogSector (ind=%i)", address);
    Command c = smartCommand(0x08, 0x0B, 0xD5, 0);
    // Asks for exactly one sector, which matches the fixed data area of send().
    c.count = 1;
    c.lbaLow = address;
    int const ret = readSector(fd, c, buffer, size);
    if (ret)
        logMsg(0, LOG_ERROR, "Unable to read SMART log sector #%u (error: %s)", unsigned(address), strerror(ret));
    return ret;
}

int getEideSmartAttributesThresholdsSector(int fd, uint8_t* buffer, size_t size)
{
    logMsg(0, LOG_TRACE, "HDD_IO : getEideSmartAttributesThresholdsSector");
    int const ret = readSector(fd, smartCommand(0x08, 0x09, 0xD1, 0), buffer, size);
    if (ret)
        logMsg(0, LOG_ERROR, "Unable to read SMART thresholds (error <%s>)", strerror(ret));
    return ret;
}

int getEideSmartAttributesSector(int fd, uint8_t* buffer, size_t size)
{
    logMsg(0, LOG_TRACE, "HDD_IO : getEideSmartAttributesSector");
    int const ret = readSector(fd, smartCommand(0x08, 0x09, 0xD0, 0), buffer, size);
    if (ret)
        logMsg(0, LOG_ERROR, "Unable to read SMART Attributes (error <%s>)", strerror(ret));
    return ret;
}

int readtemp_direct(int fd, int* tenths)
{
    logMsg(0, LOG_TRACE, "HDD_IO: readtemp_direct");
    Command c;
    c.ata = 0xFC;
    c.protocol = 0x06;
    c.flagByte = 0x20;
    Answer const a = send(fd, c, nullptr);
    // Only returned registers carry a temperature.
    if (a.registers() && tenths)
        *tenths = int(int8_t(a.count())) * 10;
    int const shown = tenths ? *tenths : 0;
    int const ret = registerResult("readtemp_direct", a, &shown);
    if (ret)
        logMsg(0, LOG_ERROR, "Unable to get EIDE temperature [direct][error: %i|%s]!", ret, strerror(ret));
    return ret;
}

int getEidePowerMode(int fd, int* mode, int* subState)
{
    logMsg(0, LOG_TRACE, "HDD_IO : getEidePowerMode (extended)");
    // Preset so that a caller sees -1, not an old value, on each failure path.
    if (mode)
        *mode = -1;
    if (subState)
        *subState = -1;
    Command c;
    c.ata = 0xE5;
    c.protocol = 0x07;
    c.flagByte = 0x20;
    c.lbaLow = 0x11;
    c.timeoutSec = 3;
    Answer const a = send(fd, c, nullptr);
    int ret = result(a);
    if (!ret && !a.registers())
        ret = EIO;
    if (ret)
    {
        logMsg(0, LOG_ERROR, "Unable to execute drive get Power mode (error: %s)", strerror(ret));
        return ret;
    }
    powerModeOf(a, mode, subState);
    return 0;
}

namespace
{
// The record is the selector and then its value, each as 32 bits with the low byte first.
int eideDevctl(int fd, uint32_t selector, uint32_t value)
{
    uint8_t rec[PLAT_EIDE_DEVCTL_SIZE];
    plat_cam_put_le32(rec, selector);
    plat_cam_put_le32(rec + 4, value);
    return plat_devctl(fd, PLAT_DCMD_DRIVE_ACCESS, rec, sizeof rec, nullptr);
}
} // namespace

int setEideAPMLevel(int fd, int level)
{
    logMsg(0, LOG_TRACE, "Setting EIDE APM level %d", level);
    int const ret = eideDevctl(fd, PLAT_EIDE_SET_APM_LEVEL, uint32_t(level));
    if (ret)
        logMsg(0, LOG_ERROR, "Unable to set EIDE APM level %d (error: %s)", level, strerror(ret));
    return ret;
}

int getFirmwareRevision(const uint8_t* sector, size_t size, char* out, size_t outSize)
{
    // Identification word 23 starts at byte 46; eight characters and the terminator need 9 bytes.
    return copyString(sector, size, 46, 8, out, outSize, 9);
}

int getSerialNumber(const uint8_t* sector, size_t size, char* out, size_t outSize)
{
    return copyString(sector, size, 20, 20, out, outSize, 21);
}

int getModelNumber(const uint8_t* sector, size_t size, char* out, size_t outSize)
{
    // Words 27 to 46 hold the model. The text takes 41 bytes with its terminator, but at least 42
    // are demanded, so a 41-byte buffer gets EINVAL.
    return copyString(sector, size, 54, 40, out, outSize, 42);
}

int decodeSmartReturnStatus(uint8_t camStatus, const uint8_t* sense, size_t length)
{
    return smartStateOf(answerOf(camStatus, sense, length));
}

// Follows getEidePowerMode for sense data already at hand: outputs are preset to -1, and EIO means
// there were no valid registers.
int decodePowerMode(uint8_t camStatus, const uint8_t* sense, size_t length, int* mode, int* subState)
{
    if (mode)
        *mode = -1;
    if (subState)
        *subState = -1;
    Answer const a = answerOf(camStatus, sense, length);
    if (!a.registers())
        return EIO;
    powerModeOf(a, mode, subState);
    return 0;
}

uint8_t getCurrentAPMLevel(const uint8_t* sector, size_t size)
{
    if (!sector)
        return 0;
    HM_ASSERT(size == kSectorSize); // "identSector && size == 512"
    // Low byte of identification word 91, the current APM level. A null sector gives 0 above, so 0
    // can also mean that there was no data.
    return sector[182];
}

} // namespace HddCommonIO

namespace NHddMgrGeneral
{

const char* powerModeName(int mode)
{
    static const char* const names[] = {"ACTIVE", "IDLE", "STANDBY", "SLEEP", "ERROR"};
    return mode >= 0 && mode <= EIDE_PM_ERROR ? names[mode] : "UNKNOWN";
}

int setEidePowerMode(int fd, EEidePowerMode mode)
{
    // Indexed by the mode, and not simply mode + 1: ACTIVE, IDLE and STANDBY map to 1, 2 and 3,
    // but SLEEP maps to 5. The range check keeps EIDE_PM_ERROR, a result and not a settable mode,
    // out of the array.
    static const uint32_t driverValue[] = {1, 2, 3, 5};
    if (mode < EIDE_PM_ACTIVE || mode > EIDE_PM_SLEEP)
    {
        logMsg(0, LOG_ERROR, "%s : ERROR: %i EIDE power mode value is not recognized!", "setEidePowerMode", int(mode));
        return EINVAL;
    }
    logMsg(0, LOG_TRACE, "Setting EIDE pmode [%s]", powerModeName(mode));
    // These modes stop the disk, so data still in the drive's write cache is written out first.
    if (mode == EIDE_PM_STANDBY || mode == EIDE_PM_SLEEP)
    {
        logMsg(0, LOG_TRACE, "Flush cache before setting [%s] EIDE power mode...", powerModeName(mode));
        (void)HddCommonIO::flush_cache(fd); // the switch goes ahead either way
    }
    int const ret = HddCommonIO::eideDevctl(fd, PLAT_EIDE_SET_POWER_MODE, driverValue[mode]);
    if (ret)
        logMsg(0, LOG_ERROR, "Unable to set EIDE power mode %s (error: %s)", powerModeName(mode), strerror(ret));
    return ret;
}

} // namespace NHddMgrGeneral
