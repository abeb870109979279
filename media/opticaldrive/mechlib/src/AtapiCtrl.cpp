// The ATAPI command layer: one pass-through devctl per CDB, with the command
// lock, reopening of stale descriptors, resends and sense condensing, and
// one function per MMC command the drive handlers use.
#include "AtapiCtrl.h"

#include "DiscMechLog.h"

#include <plat/cam.h>
#include <plat/fd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace
{
// Each byte is widened before its shift; a byte of 0x80 or more shifted left by 24 as a plain int
// would not fit. The bytes 00 03 00 00 give 0x00030000.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Stop and eject (START STOP UNIT with the start bit clear) bypass the lock.
bool bypassesLock(const uint8_t* cdb, size_t len)
{
    // Bit 0 of byte 4 is the start bit, so 0x00 (stop) and 0x02 (eject) bypass the lock, while
    // 0x01 (start) and 0x03 (retract) take it. The length is tested first, so that a short CDB is
    // not read past its end.
    return cdb[0] == 0x1B && len > 4 && (cdb[4] & 0x01) == 0;
}

// Builds fixed-format sense data by hand: response code 0x70, sense key 6 (unit attention), 10
// additional bytes and additional sense code 0x29. AtapiCtrlGetSenseErrorCode turns this into
// 0x062900, just as for a reset reported by the drive itself.
void fillBusReset(uint8_t* sense)
{
    std::memset(sense, 0, ATAPI_SENSE_SIZE);
    sense[0] = 0x70;
    sense[2] = 0x06;
    sense[7] = 10;
    sense[12] = 0x29;
}

void logData(const uint8_t* data, size_t n)
{
    std::string line;
    for (size_t i = 0; i < n; ++i)
    {
        // Holds a space, two hex digits and the terminator.
        char b[4];
        std::snprintf(b, sizeof b, " %02x", data[i]);
        line += b;
        // Writes a line after 16 bytes and after the last byte, so a shorter tail is not lost.
        // With n at 0 nothing is logged.
        if ((i + 1) % 16 == 0 || i + 1 == n)
        {
            DM_LOG_AS("AtapiCtrlCmd", "::data: %s", line.c_str());
            line.clear();
        }
    }
}

// The sense code of a command's sense bytes (0 when they are all clear
// where the code is taken from).
uint32_t senseOf(const uint8_t* s)
{
    // An all-clear buffer would yield 0 below as well, but it would also be logged there as having
    // an odd response code. Returning early keeps successful commands out of the log.
    if (s[0] == 0 && s[2] == 0 && s[12] == 0 && s[13] == 0)
        return 0;
    return AtapiCtrlGetSenseErrorCode(s);
}

// A command with automatic sense: the transport result, *sense the code.
int runSensed(AtapiCtrl* ctrl, int* fd, uint32_t flags, const uint8_t* cdb, size_t cdbLen, void* data, size_t dataLen,
              uint32_t* sense, const char* caller, uint8_t* senseOut = nullptr)
{
    if (!ctrl || !fd)
        return DISCMECH_ERR_INVALID_ARG;
    // The command always gets a sense buffer, even when the caller wants no code. Without one,
    // AtapiCtrlCmd would turn a command error into EIO and the sense could not be traced.
    uint8_t s[ATAPI_SENSE_SIZE] = {};
    size_t got = 0;
    int const rc = AtapiCtrlCmd(ctrl, fd, flags, cdb, cdbLen, data, dataLen, &got, s);
    uint32_t code = 0;
    // Sense bytes count only when the transport worked. After a transport error the code stays 0,
    // so a caller must look at the result first: a sense of 0 alone does not mean success.
    if (rc == 0)
    {
        code = senseOf(s);
        if (code != 0 && ctrl->cmd_trace)
            DM_LOG_AS(caller, ":: sense error(0x%08X)", code);
        // Copies the full ATAPI_SENSE_SIZE bytes, so the caller's buffer must be that large. It is
        // left untouched after a transport error.
        if (senseOut)
            std::memcpy(senseOut, s, sizeof s);
    }
    if (sense)
        *sense = code;
    return rc;
}

// The driver writes its answer into the buffer it is given, so each attempt starts from a fresh
// copy of the request in sent. The descriptor is loaded anew every time, so a resend picks up one
// that was just reopened.
int sendOnce(const int* fd, std::vector<uint8_t>& msg, std::vector<uint8_t>& sent)
{
    msg = sent;
    return plat_devctl(__atomic_load_n(fd, __ATOMIC_ACQUIRE), PLAT_DCMD_CAM_PASS_THRU, msg.data(), msg.size(), nullptr);
}
} // namespace

// Stop and eject use the command descriptor without the command lock, so
// the descriptor and the last CAM status are read and written whole.
// A reopen may race another one (an eject beside a locked command): when
// the descriptor changed meanwhile, the other one's stays and ours closes.
extern "C" int atapi_device_open(const char* path, int* fd)
{
    // The old descriptor is remembered before the slow open, so the exchange below can tell
    // whether another thread replaced it meanwhile. An old one is not closed here; callers close
    // it first.
    int before = __atomic_load_n(fd, __ATOMIC_ACQUIRE);
    int const f = plat_open(path, O_RDONLY);
    int const mine = f < 0 ? -1 : f;
    // Example: two threads both see -1 and open 7 and 8. The first stores 7; the second finds 7
    // instead of -1, closes its 8 and still returns 0, and both go on with 7. A failed open stores
    // -1 if nothing changed.
    if (!__atomic_compare_exchange_n(fd, &before, mine, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) && f >= 0)
        plat_close(f);
    return f < 0 ? -1 : 0;
}

extern "C" int atapi_device_close(int* fd)
{
    // Swapping in -1 hands the descriptor to exactly one caller. A second close, even at the same
    // moment, gets -1 and returns 0, so a descriptor number is not closed twice.
    int const f = __atomic_exchange_n(fd, -1, __ATOMIC_ACQ_REL);
    return f >= 0 && plat_close(f) != 0 ? errno : 0;
}

extern "C" int AtapiCtrlDeviceOpen(AtapiCtrl* ctrl, int* fd)
{
    if (!ctrl || !fd)
        return DISCMECH_ERR_INVALID_ARG;
    char path[sizeof ctrl->path];
    // The path is formatted into a local buffer first, so that threads reading ctrl->path do not
    // see a half-written string when the device is reopened.
    int const n = std::snprintf(path, sizeof path, ATAPI_DEVICE_FORMAT, ctrl->unit);
    if (n < 0)
        return n;
    // Written once: later opens, from threads without the lock too, only read it.
    if (std::strcmp(path, ctrl->path) != 0)
        std::memcpy(ctrl->path, path, sizeof path);
    if (atapi_device_open(path, fd) != 0)
    {
        DM_LOG(":: could not open device (%s)", path);
        return -1;
    }
    return 0;
}

extern "C" int AtapiCtrlDeviceClose(AtapiCtrl* ctrl, int* fd)
{
    if (!ctrl || !fd)
        return DISCMECH_ERR_INVALID_ARG;
    return atapi_device_close(fd);
}

extern "C" int AtapiCtrlDevctl(AtapiCtrl* ctrl, int* fd, int dcmd, void* data, size_t size)
{
    if (!ctrl || !fd || !data || dcmd == 0)
        return DISCMECH_ERR_INVALID_ARG;
    int rc = plat_devctl(__atomic_load_n(fd, __ATOMIC_ACQUIRE), dcmd, data, size, nullptr);
    // These two errors are taken as a stale descriptor: close, reopen and send once more. The
    // second result stands whatever it is, and if the reopening fails its error replaces the first
    // one.
    if (rc == EIO || rc == EBADF)
    {
        AtapiCtrlDeviceClose(ctrl, fd);
        int const orc = AtapiCtrlDeviceOpen(ctrl, fd);
        rc = orc != 0 ? orc : plat_devctl(__atomic_load_n(fd, __ATOMIC_ACQUIRE), dcmd, data, size, nullptr);
    }
    if (ctrl->cmd_trace)
        DM_LOG(":: issued devctl(0x%08x), res(%d)", unsigned(dcmd), rc);
    return rc;
}

// Sends one CDB and reports on two levels: the return value covers the transport, and the sense
// buffer covers what the drive said. A return of 0 can therefore come with a failed command. One
// message holds the pass-through header, then the sense area, then the data; it is sent, resent
// where the error allows it, and unpacked again.
extern "C" int AtapiCtrlCmd(AtapiCtrl* ctrl, int* fd, uint32_t flags, const uint8_t* cdb, size_t cdbLen, void* data,
                            size_t dataLen, size_t* transferred, uint8_t* sense)
{
    // The argument checks come before the lock is taken, so these returns need no unlock.
    if (!ctrl || !fd || !cdb || cdbLen == 0)
        return DISCMECH_ERR_INVALID_ARG;
    uint8_t const op = cdb[0];
    if (ctrl->cmd_trace)
        DM_LOG(":: ATAPI command:%x", op);
    if (transferred)
        *transferred = 0;
    // Processes have no physical addresses to hand the driver.
    if (flags & ATAPI_FLAG_PHYS)
        return DISCMECH_ERR_INVALID_ARG;
    // Without a buffer the length is forced to 0, whatever the caller passed, so no later copy
    // touches a null pointer.
    if (!data)
        dataLen = 0;
    // Decided once and kept, so that both exits below release the lock exactly when it was taken.
    bool const locked = !bypassesLock(cdb, cdbLen);
    if (locked)
        pthread_mutex_lock(&ctrl->lock);

    // Without a sense buffer the sense area is absent and the data follows the header directly.
    // Every offset to the data therefore has to include senseLen.
    size_t const senseLen = sense ? ATAPI_SENSE_SIZE : 0;
    std::vector<uint8_t> sent(PLAT_CAM_PT_SIZE + senseLen + dataLen, 0);
    uint8_t* rec = sent.data();
    uint32_t ptFlags = PLAT_CAM_DIR_NONE;
    // If both direction flags are set, data out wins. The copies further down test the same flag,
    // so they agree with the direction sent.
    if (flags & ATAPI_FLAG_DATA_OUT)
        ptFlags = PLAT_CAM_DIR_OUT;
    else if (flags & ATAPI_FLAG_DATA_IN)
        ptFlags = PLAT_CAM_DIR_IN;
    if (flags & ATAPI_FLAG_START_STOP)
        ptFlags |= ATAPI_PT_FLAG_START_STOP;
    // Always a 12-byte block: a shorter CDB is padded with zeros.
    uint8_t block[ATAPI_CDB_MAX] = {};
    // A CDB longer than 12 bytes is cut to the size of the block.
    std::memcpy(block, cdb, cdbLen < ATAPI_CDB_MAX ? cdbLen : ATAPI_CDB_MAX);
    plat_cam_pass_thru_encode(rec, ptFlags, 0, uint8_t(senseLen), uint32_t(dataLen), block, ATAPI_CDB_MAX);
    // The buffers come back from the drive: what it does not fill stays zero.
    if (dataLen && (flags & ATAPI_FLAG_DATA_OUT))
        std::memcpy(rec + PLAT_CAM_PT_SIZE + senseLen, data, dataLen);
    else if (dataLen)
        std::memset(data, 0, dataLen);
    if (sense)
        std::memset(sense, 0, ATAPI_SENSE_SIZE);

    int result = 0;
    // A bus reset answers every command but those of opcodes ending in 0
    // (TEST UNIT READY) with a reset sense until one of them completes.
    if (sense && __atomic_load_n(&ctrl->last_cam_status, __ATOMIC_RELAXED) == PLAT_CAM_SCSI_BUS_RESET &&
        (op & 0x0F) != 0)
    {
        // The command is not sent at all: the caller gets 0, a reset sense and cleared input data,
        // so a result of 0 has to be read together with the sense. This holds for stop and eject
        // too. Commands without a sense buffer, such as REQUEST SENSE, still go out.
        DM_LOG(":: CAM_SCSI_BUS_RESET");
        fillBusReset(sense);
        if (locked)
            pthread_mutex_unlock(&ctrl->lock);
        return 0;
    }

    std::vector<uint8_t> msg;
    int rc = sendOnce(fd, msg, sent);
    // Here ENOTTY also counts as a sign of a stale descriptor, unlike in AtapiCtrlDevctl. EAGAIN
    // needs no reopening, just a second attempt. Either way there is one resend on this level, not
    // a loop, so a dead drive cannot hold the lock through endless retries.
    if (rc == EIO || rc == EBADF || rc == ENOTTY)
    {
        DM_LOG(":: Reopen since iErr:%x received", unsigned(rc));
        AtapiCtrlDeviceClose(ctrl, fd);
        int const orc = AtapiCtrlDeviceOpen(ctrl, fd);
        rc = orc != 0 ? orc : sendOnce(fd, msg, sent);
    }
    else if (rc == EAGAIN)
        rc = sendOnce(fd, msg, sent);
    uint8_t cam = 0;
    if (rc == 0)
    {
        // The mask strips the flag bits that share the byte with the status; comparing the raw
        // byte would miss a match whenever one of them is set.
        cam = msg[PLAT_CAM_PT_OFF_CAM_STATUS] & PLAT_CAM_STATUS_MASK;
        if (cam == PLAT_CAM_REQ_ABORTED)
        {
            DM_LOG(":: cmd (0x%x) aborted, issue retry", op);
            rc = sendOnce(fd, msg, sent);
            // If the resend fails, the reply is not read for a status. The error then goes to the
            // caller through rc.
            cam = rc == 0 ? msg[PLAT_CAM_PT_OFF_CAM_STATUS] & PLAT_CAM_STATUS_MASK : 0;
        }
    }
    if (rc != 0)
        result = rc;
    else
    {
        uint8_t* senseArea = msg.data() + PLAT_CAM_PT_SIZE;
        // Copied whatever the CAM status is, because the checks below need the first sense byte.
        // Input data is copied back in the same way, so the caller has to use the result to decide
        // whether it is valid.
        if (sense)
            std::memcpy(sense, senseArea, ATAPI_SENSE_SIZE);
        if (dataLen && !(flags & ATAPI_FLAG_DATA_OUT))
            std::memcpy(data, msg.data() + PLAT_CAM_PT_SIZE + senseLen, dataLen);
        bool invalid = false;
        // An abort gets here only after its resend was aborted as well.
        if (cam == PLAT_CAM_REQ_ABORTED || cam == PLAT_CAM_SEL_TIMEOUT || cam == PLAT_CAM_CMD_TIMEOUT)
        {
            result = DISCMECH_ERR_TIMEOUT;
            if (ctrl->cmd_trace)
                DM_LOG(":: generate timeout, cam_status(0x%02x)", cam);
        }
        else if (cam == PLAT_CAM_SCSI_BUS_RESET && sense)
        {
            // The result stays 0 and the reset shows up as sense. The status stored below then
            // makes later commands with a sense buffer take the early exit above until one gets
            // through.
            DM_LOG(":: generate sw_reset; cmd (0x%x)", op);
            fillBusReset(sense);
        }
        else if (cam != PLAT_CAM_REQ_CMP && cam != PLAT_CAM_REQ_CMP_ERR)
            DM_LOG("::cam_status(0x%02x), cmd (0x%x), iErr(0x%02x)", cam, op, unsigned(rc));
        if (cam == PLAT_CAM_REQ_CMP_ERR && !sense)
        {
            // The drive reported an error but the caller left no place for the details, so the
            // result itself has to carry the failure.
            DM_LOG("::Data in pBuffer is treated as invalid (cam_status=0x%02x, pSense==NULL), cmd=0x%02x, "
                   "iErr(0x%02x)",
                   cam, op, unsigned(rc));
            result = EIO;
            invalid = true;
        }
        else if (cam == PLAT_CAM_REQ_CMP_ERR && sense[0] != 0x70)
        {
            // A command error has to come with sense data whose first byte is exactly 0x70. Any
            // other value, such as 0x71 or 0, makes both sense and data unusable and gives EIO.
            // With 0x70 the result stays 0 and the sense explains the error.
            DM_LOG("::Data in pBuffer is treated as invalid (cam_status=0x%02x), pSense->u1.bErrorCode!=70, "
                   "cmd=0x%02x, iErr(0x%02x)",
                   cam, op, unsigned(rc));
            result = EIO;
            invalid = true;
        }
        if (dataLen && (ptFlags & PLAT_CAM_DIR_MASK) == PLAT_CAM_DIR_IN && (ctrl->cmd_trace || invalid))
            logData(static_cast<const uint8_t*>(data), dataLen);
        // This is the requested length, not a count taken from the driver's answer. It does not
        // show that the drive filled the whole buffer.
        if (transferred && result == 0)
            *transferred = dataLen;
        // Reached only when the driver answered, so a failed devctl leaves the previous status,
        // and with it a pending bus reset, in place. The store is atomic because stop and eject
        // get here without the lock.
        __atomic_store_n(&ctrl->last_cam_status, cam, __ATOMIC_RELAXED);
    }
    if (locked)
        pthread_mutex_unlock(&ctrl->lock);
    return result;
}

extern "C" uint32_t AtapiCtrlGetSenseErrorCode(const uint8_t* s)
{
    if (!s)
        return 0;
    // Packs response code, sense key, additional sense code and its qualifier into one word. For
    // example, 70, 02, 3A and 00 give 0x70023A00, and the code returned below is 0x023A00.
    uint32_t const raw = uint32_t(s[0]) << 24 | uint32_t(s[2]) << 16 | uint32_t(s[12]) << 8 | s[13];
    if ((s[0] & 0x70) != 0x70)
        DM_LOG("::AtapiCtrlGetSenseErrorCode:dwSense:%x", raw);
    uint32_t code = raw & 0xFFFFFFu;
    // Related conditions are folded into one value so that callers can compare against a single
    // code: 0x031000 and 0x031100 to 0x031106 become 0x030200, and 0x062901 to 0x062904 become
    // 0x062900. AtapiCtrlOpEject relies on the second group.
    if (code == 0x030200 || code == 0x031000 || (code >= 0x031100 && code <= 0x031106))
        code = 0x030200;
    else if (code >= 0x062900 && code <= 0x062904)
        code = 0x062900;
    return code;
}

extern "C" int AtapiCtrlOpTestUnitReady(AtapiCtrl* ctrl, int* fd, uint32_t* sense, uint8_t* senseData)
{
    // The low digit of opcode 0 is 0, so this command still reaches the drive after a bus reset.
    // Once it completes, the stored CAM status changes and other commands pass again.
    uint8_t const cdb[12] = {0x00};
    return runSensed(ctrl, fd, 0, cdb, sizeof cdb, nullptr, 0, sense, __func__, senseData);
}

extern "C" int AtapiCtrlOpRequestSenseSpec(AtapiCtrl* ctrl, int* fd, uint8_t* data, uint8_t length, uint32_t* sense)
{
    if (!ctrl || !fd || !data)
        return DISCMECH_ERR_INVALID_ARG;
    // Keeps the copy below within the local buffer and the length within what the CDB asks for.
    if (length > ATAPI_SENSE_SIZE)
        return DISCMECH_ERR_OUT_OF_RANGE;
    uint8_t const cdb[6] = {0x03, 0, 0, 0, length, 0};
    uint8_t buf[ATAPI_SENSE_SIZE] = {};
    size_t got = 0;
    // The sense data is the payload here, so no separate sense buffer is passed. A command error
    // therefore comes back as EIO, and the early exit for a bus reset does not apply.
    int const rc = AtapiCtrlCmd(ctrl, fd, ATAPI_FLAG_DATA_IN, cdb, sizeof cdb, buf, length, &got, nullptr);
    // Runs before the result is checked, so data is overwritten even on failure. The sense code,
    // in contrast, is written only on success.
    std::memcpy(data, buf, length);
    if (buf[0] != 0x70)
        DM_LOG("::Wrong sense key:%02x:%02x:%02x:%02x", buf[0], buf[2], buf[12], buf[13]);
    if (rc != 0)
    {
        DM_LOG(":: RequestSense iErr:%x", unsigned(rc));
        return rc;
    }
    // Taken from the full local buffer, not from data. With a length below 14 the bytes not
    // requested read as zero instead of lying outside the caller's buffer.
    if (sense)
        *sense = senseOf(buf);
    return 0;
}

extern "C" int AtapiCtrlOpRequestSense(AtapiCtrl* ctrl, int* fd, uint8_t* data, uint32_t* sense)
{
    // The caller's buffer must hold ATAPI_SENSE_SIZE bytes.
    return AtapiCtrlOpRequestSenseSpec(ctrl, fd, data, ATAPI_SENSE_SIZE, sense);
}

namespace
{
// The digit pair of a drive's version byte: '0'..'9' are 0-9, letters from
// 'A' stand for 10 and up.
void versionPair(char* out, uint8_t b)
{
    // 'A' is 65 and 65 - 17 is 48, the character '0', so 'A' gives "10" and 'C' gives "12". A
    // digit such as '7' gives "07".
    if (b >= 'A')
    {
        out[0] = '1';
        out[1] = char(b - 17);
    }
    else
    {
        out[0] = '0';
        out[1] = char(b);
    }
}

bool contains(const char* hay, const char* needle)
{
    return std::strstr(hay, needle) != nullptr;
}
} // namespace

extern "C" void AtapiCtrlInquiryToDriveInfo(const uint8_t* q, discmech_drive_info_t* info)
{
    // Clearing first is what terminates every text below, since each copy leaves at least the last
    // byte of its field alone. It also leaves model_data and version_digits empty for products
    // that match none of the names.
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->vendor_id, q + 8, 8);
    std::memcpy(info->product_id, q + 16, 16);
    std::memcpy(info->product_revision, q + 32, 4);
    // Byte 4 of the INQUIRY data is the number of bytes behind it. The vendor-specific parts are
    // taken only when the drive claims more than 36. The second copy ends at 58 + 38 = 96, so q
    // must always have 96 bytes.
    if (q[4] > 36)
    {
        std::memcpy(info->vendor_specific, q + 36, 20);
        std::memcpy(info->additional_vendor_data, q + 58, 38);
    }
    const char* product = info->product_id;
    char* v = info->version_digits;
    char* m = info->model_data;
    // Each model family keeps its version digits and model text in a different place, so the
    // product name picks the layout. Trailing blanks in the names below are part of the match,
    // because the 16-byte product field is copied with its padding.
    if (contains(product, "DVD-ROMCK-HH2970") || contains(product, "DVD-ROMYGFD63790"))
    {
        // The bytes are reordered and the single byte 61 becomes two digits. If bytes 59 to 63
        // read "31B07", the result is "07", then "11" for the B, then "31": "071131".
        std::memcpy(m, q + 64, 5);
        v[0] = char(q[62]);
        v[1] = char(q[63]);
        versionPair(v + 2, q[61]);
        v[4] = char(q[59]);
        v[5] = char(q[60]);
    }
    else if (contains(product, "5thDVD DV53U010 ") || contains(product, "DV58U110/53U11A ") ||
             contains(product, "DV58U11N        ") || contains(product, "DZ63G180        ") ||
             contains(product, "6thDVD DV68V110 "))
    {
        // Here the drive already delivers eight characters in final order, so no conversion is
        // needed.
        std::memcpy(v, q + 36, 8);
        std::memcpy(m, q + 44, 12);
    }
    else if (contains(product, "DV-05"))
    {
        // The same kind of reordering as for the first family but at lower offsets; the last pair,
        // from byte 37, has a coding of its own.
        std::memcpy(m, q + 39, 5);
        v[0] = char(q[44]);
        v[1] = char(q[45]);
        versionPair(v + 2, q[38]);
        uint8_t const b = q[37];
        if (b >= '2' && b <= 'B')
        {
            v[4] = '1';
            v[5] = char(b - 2);
        }
        else if (b < '2')
        {
            // '0' is 48 and 48 + 8 is '8', so '0' gives "08" and '1' gives "09".
            v[4] = '0';
            v[5] = char(b + 8);
        }
        else
        {
            // 'C' is 67 and 67 - 19 is '0', so 'C' gives "20" and 'D' gives "21".
            v[4] = '2';
            v[5] = char(b - 19);
        }
    }
}

extern "C" int AtapiCtrlOpInquiry(AtapiCtrl* ctrl, int* fd, discmech_drive_info_t* info, uint32_t* sense)
{
    if (!info)
        return DISCMECH_ERR_INVALID_ARG;
    // Byte 4 is the allocation length. It has to match the buffer below and the 96 bytes the
    // conversion reads.
    uint8_t const cdb[6] = {0x12, 0, 0, 0, 96, 0};
    uint8_t q[96] = {};
    int const rc = runSensed(ctrl, fd, ATAPI_FLAG_DATA_IN, cdb, sizeof cdb, q, sizeof q, sense, __func__);
    // Depends on the transport alone. When the command was answered with a sense error, the record
    // can be built from zeros and hold empty texts, so check the sense before using it. After a
    // transport error info is not touched.
    if (rc == 0)
        AtapiCtrlInquiryToDriveInfo(q, info);
    return rc;
}

namespace
{
int startStop(AtapiCtrl* ctrl, int* fd, uint8_t byte4, uint32_t flags, uint32_t* sense, const char* caller)
{
    // Byte 1 sets the immediate bit, so the drive may answer before the mechanism has finished;
    // completion has to be observed separately. Byte 4 selects the action and also decides in
    // AtapiCtrlCmd whether the lock is taken.
    uint8_t const cdb[12] = {0x1B, 0x01, 0, 0, byte4};
    return runSensed(ctrl, fd, flags, cdb, sizeof cdb, nullptr, 0, sense, caller);
}
} // namespace

extern "C" int AtapiCtrlOpStart(AtapiCtrl* ctrl, int* fd, uint32_t* sense)
{
    return startStop(ctrl, fd, 0x01, ATAPI_FLAG_START_STOP, sense, __func__);
}

extern "C" int AtapiCtrlOpStop(AtapiCtrl* ctrl, int* fd, uint32_t* sense)
{
    // Start bit clear: this goes out even while another thread holds the command lock.
    return startStop(ctrl, fd, 0x00, ATAPI_FLAG_START_STOP, sense, __func__);
}

extern "C" int AtapiCtrlOpEject(AtapiCtrl* ctrl, int* fd, uint32_t* sense)
{
    uint32_t code = 0;
    int rc = startStop(ctrl, fd, 0x02, ATAPI_FLAG_START_STOP, &code, __func__);
    // Both codes are unit attentions, a possible medium change and a reset. A drive reports such a
    // condition instead of carrying out the command, so the eject is sent once more. Other codes
    // are passed on at once.
    if (rc == 0 && (code == 0x062800 || code == 0x062900))
    {
        DM_LOG(":: sense error(0x%08X)", code);
        DM_LOG(":: retry eject:%x (retry:%x)", code, 1u);
        rc = startStop(ctrl, fd, 0x02, ATAPI_FLAG_START_STOP, &code, __func__);
    }
    if (rc == 0 && code != 0)
        DM_LOG(":: sense error(0x%08X)", code);
    // Holds the code of the last attempt; a unit attention overcome by the second try is not
    // returned.
    if (sense)
        *sense = code;
    return rc;
}

extern "C" int AtapiCtrlOpRetract(AtapiCtrl* ctrl, int* fd, uint32_t* sense)
{
    // Has the start bit set, so unlike eject it waits for the lock. It also goes out without the
    // start/stop flag that the other three pass.
    return startStop(ctrl, fd, 0x03, 0, sense, __func__);
}

extern "C" int AtapiCtrlOpReadCapacity(AtapiCtrl* ctrl, int* fd, uint32_t* lastLba, uint32_t* sense)
{
    uint8_t const cdb[10] = {0x25};
    uint8_t d[8] = {};
    uint32_t code = 0;
    int const rc = runSensed(ctrl, fd, ATAPI_FLAG_DATA_IN, cdb, sizeof cdb, d, sizeof d, &code, __func__);
    // The first four bytes of the answer are the last block's address. The output stays unchanged
    // on any error, so the caller should not read it without checking result and sense.
    if (rc == 0 && code == 0 && lastLba)
        *lastLba = be32(d);
    if (sense)
        *sense = code;
    return rc;
}

extern "C" int AtapiCtrlOpRead10(AtapiCtrl* ctrl, int* fd, uint32_t* sense)
{
    // Bytes 2 to 5 give block address 0x00040000, or 262144. No buffer is passed, so the blocks do
    // not come back to the caller; what it learns is the result and the sense.
    uint8_t const cdb[10] = {0x28, 0, 0, 4, 0, 0, 0, 15};
    return runSensed(ctrl, fd, ATAPI_FLAG_DATA_IN, cdb, sizeof cdb, nullptr, 0, sense, __func__);
}

extern "C" int AtapiCtrlOpMediaStatus(AtapiCtrl* ctrl, int* fd, uint8_t* present, uint8_t* trayOpen, uint32_t* sense)
{
    // GET EVENT STATUS NOTIFICATION in polled mode for the media class (0x10), with room for 8
    // bytes: a 4-byte header and the event.
    uint8_t const cdb[10] = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 8};
    uint8_t d[8] = {};
    uint32_t code = 0;
    int const rc = runSensed(ctrl, fd, ATAPI_FLAG_DATA_IN, cdb, sizeof cdb, d, sizeof d, &code, __func__);
    // Both flags are set to 0 when the command fails. "No disc" and "tray closed" therefore count
    // only when the result and the sense are 0 too.
    bool const ok = rc == 0 && code == 0;
    if (present)
        *present = ok && (d[5] & 0x02);
    if (trayOpen)
        *trayOpen = ok && (d[5] & 0x01);
    if (sense)
        *sense = code;
    return rc;
}

extern "C" int AtapiCtrlOpMechStatus(AtapiCtrl* ctrl, int* fd, uint8_t* data, uint32_t* sense)
{
    uint8_t const cdb[12] = {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 48};
    uint8_t d[48] = {};
    uint32_t code = 0;
    int const rc = runSensed(ctrl, fd, ATAPI_FLAG_DATA_IN, cdb, sizeof cdb, d, sizeof d, &code, __func__);
    // The caller's buffer must hold 48 bytes and is written only when transport and sense are both
    // clear.
    if (rc == 0 && code == 0 && data)
        std::memcpy(data, d, sizeof d);
    if (sense)
        *sense = code;
    return rc;
}

extern "C" int AtapiCtrlOpReadDvdStructPhysicalInfo(AtapiCtrl* ctrl, int* fd, uint8_t layer, atapi_dvd_physical_t* info,
                                                    uint32_t* sense)
{
    DM_LOG(":: Start");
    // 2052 is 0x0804, split into the length bytes 0x08 and 0x04. It covers the 4-byte header and
    // 2048 bytes of layer description.
    uint8_t const cdb[12] = {0xAD, 0, 0, 0, 0, 0, layer, 0x00, 2052 >> 8, 2052 & 0xFF};
    std::vector<uint8_t> d(2052, 0);
    uint32_t code = 0;
    int const rc = runSensed(ctrl, fd, ATAPI_FLAG_DATA_IN, cdb, sizeof cdb, d.data(), d.size(), &code, __func__);
    if (rc == 0 && code == 0 && info)
    {
        const uint8_t* p = d.data() + 4;
        // Several fields share a byte. If p[2] is 0x31, layers_minus_one is 1 (two layers),
        // track_path is 1 and layer_type is 1.
        info->book_type = p[0] >> 4;
        info->part_version = p[0] & 0x0F;
        info->layers_minus_one = (p[2] >> 5) & 0x03;
        info->track_path = (p[2] >> 4) & 0x01;
        info->layer_type = p[2] & 0x0F;
        // The sector numbers are three bytes wide with a zero byte in front, so reading four bytes
        // gives the same value.
        info->start_sector = be32(p + 4);
        info->end_sector = be32(p + 8);
        info->layer0_end_sector = be32(p + 12);
    }
    if (sense)
        *sense = code;
    DM_LOG(":: Done");
    return rc;
}

extern "C" int AtapiCtrlOpReadDvdStructBCA(AtapiCtrl* ctrl, int* fd, uint8_t layer, uint8_t* bca, uint32_t* sense)
{
    if (!bca)
        return DISCMECH_ERR_INVALID_ARG;
    uint8_t const cdb[12] = {0xAD, 0, 0, 0, 0, 0, layer, 0x03, 0, 192};
    uint8_t d[192] = {};
    uint32_t code = 0;
    int const rc = runSensed(ctrl, fd, ATAPI_FLAG_DATA_IN, cdb, sizeof cdb, d, sizeof d, &code, __func__);
    if (rc == 0 && code == 0)
    {
        // The answer's data length counts the bytes behind the 4-byte header.
        size_t const len = size_t(d[0]) << 8 | d[1];
        // The length comes from the drive, so it is capped to stay inside both buffers. A length
        // of 64 copies 64 bytes and leaves the other 124 zero.
        size_t const n = len >= 188 ? 188 : len;
        std::memset(bca, 0, 188);
        std::memcpy(bca, d + 4, n);
    }
    if (sense)
        *sense = code;
    return rc;
}

extern "C" int AtapiCtrlOpReadBDDataFormatPAC(AtapiCtrl* ctrl, int* fd, uint8_t layer, uint8_t* data, uint32_t* sense)
{
    DM_LOG(":: Start");
    // Format 0x30 is requested with every address byte at 0xFF and media type 1 in byte 1. The 8
    // bytes asked for match the buffer.
    uint8_t const cdb[12] = {0xAD, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, layer, 0x30, 0, 8};
    uint8_t d[8] = {};
    int const rc = runSensed(ctrl, fd, ATAPI_FLAG_DATA_IN, cdb, sizeof cdb, d, sizeof d, sense, __func__);
    // Unlike the disc structure reads above, this copies the answer even when there is a sense
    // error. The caller has to check the sense before it trusts the bytes.
    if (rc == 0 && data)
        std::memcpy(data, d, sizeof d);
    return rc;
}

extern "C" int AtapiCtrlOpSetCdSpeed(AtapiCtrl* ctrl, int* fd, uint32_t factor, uint32_t* sense)
{
    // One speed step is 176 kB/s. Factor 8 gives 1408, or 0x0580, sent as 05 80. The command has
    // 16 bits for the speed, so factors above 372 do not fit.
    uint32_t const kbs = factor * 176;
    uint8_t const cdb[12] = {0xBB, 0, uint8_t(kbs >> 8), uint8_t(kbs)};
    int const rc = runSensed(ctrl, fd, 0, cdb, sizeof cdb, nullptr, 0, sense, __func__);
    // The null check is needed here because runSensed rejects a null ctrl by its return value and
    // this line still runs afterwards.
    if (ctrl && ctrl->cmd_trace)
        DM_LOG(":: set speed (%d) trans(%d)", int(factor), int(kbs));
    return rc;
}

extern "C" int AtapiCtrlOpSetCdDvdSpeed(AtapiCtrl* ctrl, int* fd, uint8_t rotation, uint32_t kbs, uint32_t* sense)
{
    // Takes the speed in kB/s directly, with 65535 as the largest value that fits. Only the low
    // two bits of rotation are sent, so the other bits of byte 1 stay clear.
    uint8_t const cdb[12] = {0xBB, uint8_t(rotation & 3), uint8_t(kbs >> 8), uint8_t(kbs)};
    int const rc = runSensed(ctrl, fd, 0, cdb, sizeof cdb, nullptr, 0, sense, __func__);
    if (ctrl && ctrl->cmd_trace)
        DM_LOG(":: set speed (%d) trans(%d)", int(kbs), int(kbs));
    return rc;
}

extern "C" int AtapiCtrlOpSendCmdOneByteData(AtapiCtrl* ctrl, int* fd, uint8_t opcode, uint8_t position, uint8_t value,
                                             uint32_t* sense)
{
    uint8_t cdb[12] = {opcode};
    // The position counts from the byte after the opcode, so 3 sets cdb[4]. From 11 on the value
    // would fall outside the block; it is left out, but the command is still sent.
    if (position < 11)
        cdb[1 + position] = value;
    return runSensed(ctrl, fd, 0, cdb, sizeof cdb, nullptr, 0, sense, __func__);
}

extern "C" int AtapiCtrlOpSendPreparedCmd(AtapiCtrl* ctrl, int* fd, const uint8_t* cdb, uint32_t* sense)
{
    if (!cdb)
        return DISCMECH_ERR_INVALID_ARG;
    // The caller must supply all 12 bytes, padded with zeros. Locking follows the content: a
    // prepared stop or eject bypasses the lock here too.
    return runSensed(ctrl, fd, 0, cdb, 12, nullptr, 0, sense, __func__);
}

extern "C" int AtapiCtrlOpSendPreparedCmdDataOut(AtapiCtrl* ctrl, int* fd, const uint8_t* cdb, void* data,
                                                 size_t length, uint32_t* sense)
{
    if (!cdb)
        return DISCMECH_ERR_INVALID_ARG;
    // The transfer runs from the drive into data: AtapiCtrlCmd clears the buffer before sending
    // and fills it from the answer. If pointer or length is missing, the command goes out without
    // a data phase.
    bool const in = data && length;
    return runSensed(ctrl, fd, in ? ATAPI_FLAG_DATA_IN : 0, cdb, 12, in ? data : nullptr, in ? length : 0, sense,
                     __func__);
}
