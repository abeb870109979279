// The framed ("LM") messages of the tuner chip's running firmware: version,
// flash status, write protection and the image in segments.
#include <swdlperiph/ZyJobCaymanHdDmbUpdate.hpp>

#include "CaymanTrace.hpp"

#include <corekit/ZyOperatingSystem.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
// Byte positions of a request; an answer holds a field one byte later.
enum : tZyUInt32
{
    P_HEADER1 = 0,
    P_HEADER2 = 1,
    P_COUNT = 2,
    P_INSTANCE = 3,
    P_LENGTH = 4,
    P_OPCODE = 6,
    P_STATUS = 7,
    P_SEGMENTS = 8,
    P_SEGMENT = 10,
    P_DATA = 12
};
constexpr tZyUInt8 kHeader = 0xA5;
constexpr tZyUInt8 kOpVersion = 0x80;
constexpr tZyUInt8 kOpFlash = 0x84;
constexpr tZyUInt8 kCmdVersion = 1;
constexpr tZyUInt8 kCmdData = 4;
constexpr tZyUInt8 kCmdStatus = 5;
constexpr tZyUInt8 kCmdWrRead = 0x0C;
constexpr tZyUInt8 kWrOff = 0x0B;
constexpr tZyUInt8 kWrOn = 0x0A;
constexpr int kReadPolls = 11;
constexpr int kWritePolls = 100;
constexpr tZyUInt32 kVersionAt = 15;
constexpr tZyUInt32 kVersionMax = 39;

void put16(tZyUInt8* at, tZyUInt32 v)
{
    at[0] = static_cast<tZyUInt8>(v);
    at[1] = static_cast<tZyUInt8>(v >> 8);
}

bool dumpsOn(CZyTraceScope const& scope)
{
    return (scope.getScopeDef()->getEffectiveLevel() & 0x08) != 0;
}
} // namespace

bool CZyJobCaymanHdDmbUpdate::InitFlash(tZyUInt32 payloadSize)
{
    CZyTraceScope const scope(caymanScopes().initFlash);
    mPauseAfterWrite = 2;
    mPauseBeforeRead = 12;
    mRetryPause = 5;
    mPayloadSize = payloadSize;
    mMessageCounter = 0;
    mSegmentNumber = 0;
    mSegmentFill = 0;
    mBytesTaken = 0;
    mFlashWriteCalls = 0;
    mWrProtectionMode = 0;
    mFirstWrite = true;
    if (mVariant == VARIANT_DMB)
    {
        scope.sendFormattedMessage("%s Init: DMB=SAF3560 Cayman", CAYMAN_PREFIX);
        return true;
    }
    mLayoutSet = true;
    mNumberOfSegments = NumberOfDataSegments(payloadSize);
    if (mInstance != 1 && mInstance != 2)
    {
        scope.sendFormattedError("%s Init: for SAF3560 instance must be 1 or 2, %Xh is not allowed", CAYMAN_PREFIX,
                                 mInstance);
        return false;
    }
    return true;
}

tZyUInt32 CZyJobCaymanHdDmbUpdate::NumberOfDataSegments(tZyUInt32 n)
{
    return (n + 1 + kSegmentPayload - 1) / kSegmentPayload;
}

tZyUInt8 CZyJobCaymanHdDmbUpdate::BuildChecksum(tZyUInt8 const* bytes, tZyUInt32 n)
{
    if (bytes == nullptr)
    {
        CZyTraceScope(caymanScopes().checksum).sendFormattedError("%s Checksum: NULL-pointer", CAYMAN_PREFIX);
        return 0;
    }
    tZyUInt32 sum = 0;
    for (tZyUInt32 i = 0; i < n; ++i)
    {
        sum += bytes[i];
    }
    return static_cast<tZyUInt8>(sum);
}

tZyUInt32 CZyJobCaymanHdDmbUpdate::buildCommand(tZyUInt8 opcode, tZyUInt8 dataByte)
{
    mTx[P_HEADER1] = kHeader;
    mTx[P_HEADER2] = kHeader;
    mTx[P_COUNT] = mMessageCounter++;
    mTx[P_INSTANCE] = mInstance;
    mTx[P_OPCODE] = opcode;
    std::fill(mTx + P_STATUS, mTx + P_DATA, 0);
    mTx[P_DATA] = dataByte;
    put16(mTx + P_LENGTH, 14);
    mTx[13] = BuildChecksum(mTx, 13);
    return 14;
}

bool CZyJobCaymanHdDmbUpdate::ValidationReadWriteCheck(tZyUInt8 const* request, tZyUInt8 const* answer)
{
    CZyTraceScope const scope(caymanScopes().validation);
    char const* const what = "Validation";
    if (request == nullptr || answer == nullptr)
    {
        scope.sendFormattedError("%s %s: NULL-pointer (tx=%p, rx=%p)", CAYMAN_PREFIX, what,
                                 static_cast<void const*>(request), static_cast<void const*>(answer));
        return false;
    }
    auto same = [&](tZyUInt32 p) { return answer[p + 1] == request[p]; };
    bool ok = true;
    if (!same(P_HEADER1) || !same(P_COUNT) || !same(P_OPCODE))
    {
        scope.sendFormattedError("%s %s: protocol error for header, LM count, opcode...", CAYMAN_PREFIX, what);
        ok = false;
    }
    else if (mVariant == VARIANT_HD && (!same(P_HEADER2) || !same(P_INSTANCE)))
    {
        scope.sendFormattedError("%s %s: protocol error for header and instance for SAF356x...", CAYMAN_PREFIX, what);
        ok = false;
    }
    else if (!same(P_SEGMENT) || !same(P_SEGMENT + 1))
    {
        scope.sendFormattedError("%s %s: protocol error for data segment number...", CAYMAN_PREFIX, what);
        ok = false;
    }
    else if ((answer[P_STATUS + 1] & 0x01) == 0)
    {
        scope.sendFormattedError("%s %s: protocol error (code=%Xh) for reception status...", CAYMAN_PREFIX, what,
                                 answer[P_STATUS + 1]);
        ok = false;
    }
    if (ok)
    {
        return true;
    }
    tZyUInt8 const* a = answer + 1;
    scope.sendFormattedError("[SWDL] HD/DMB Validation: protocol error...");
    scope.sendFormattedError("%s %s: Header = %02X%02X, LM Count = %02X, Instance = %02X", CAYMAN_PREFIX, what, a[0],
                             a[1], a[2], a[3]);
    scope.sendFormattedError("%s %s: LM Length = %02X%02X, Opcode = %02X, Status = %02X", CAYMAN_PREFIX, what, a[5],
                             a[4], a[6], a[7]);
    scope.sendFormattedError("%s %s: Total Number of Segments =%02X%02X, Data Segment Number=%02X%02X", CAYMAN_PREFIX,
                             what, a[9], a[8], a[11], a[10]);
    scope.sendFormattedError("%s %s: Data[0]=%02X", CAYMAN_PREFIX, what, a[12]);
    return false;
}

bool CZyJobCaymanHdDmbUpdate::Read(tZyUInt8 const* request, tZyUInt32 length, tZyUInt8* answer)
{
    CZyTraceScope const scope(caymanScopes().read);
    if (request == nullptr || answer == nullptr)
    {
        scope.sendFormattedError("%s read: NULL-pointers(tx=%p, rx=%p)", CAYMAN_PREFIX,
                                 static_cast<void const*>(request), static_cast<void*>(answer));
        return false;
    }
    auto failure = [&]
    {
        scope.sendFormattedWarning("%s Read: retry", CAYMAN_PREFIX);
        ZyOperatingSystem::sleepMs(mRetryPause);
        scope.sendFormattedError("%s Read: error", CAYMAN_PREFIX);
        return false;
    };
    if (dumpsOn(scope))
    {
        scope.sendFormattedMessage("%s Read: TX data size=%Xh, TX data=", CAYMAN_PREFIX, length);
        scope.sendHexArray(request, length);
    }
    int const w = mIoDevice.write(request, static_cast<int>(length), CaymanIo::kTimeoutMs);
    if (w != static_cast<int>(length))
    {
        int const e = errno;
        scope.sendFormattedError("%s Read: io-write() returned %d, errno=%d(%s)", CAYMAN_PREFIX, w, e,
                                 CaymanIo::errText(e));
        return failure();
    }
    for (int poll = 1; poll <= kReadPolls; ++poll)
    {
        ZyOperatingSystem::sleepMs(mPauseBeforeRead);
        std::memset(answer, 0, kAnswerSize);
        int const r = mIoDevice.read(answer, static_cast<int>(kAnswerSize), CaymanIo::kTimeoutMs);
        if (dumpsOn(scope) && r > 0)
        {
            scope.sendFormattedMessage("%s Read: RX data size=%Xh/%d, RX data=", CAYMAN_PREFIX, r, kAnswerSize);
            scope.sendHexArray(answer, static_cast<unsigned>(r));
        }
        if (r <= 0)
        {
            int const e = errno;
            scope.sendFormattedError("%s Read: io-read() returned %d, errno=%d(%s)", CAYMAN_PREFIX, r, e,
                                     CaymanIo::errText(e));
            return failure();
        }
        if (answer[0] != 0)
        {
            if (ValidationReadWriteCheck(request, answer))
            {
                return true;
            }
            scope.sendFormattedError("%s Read: protocol validation failed!", CAYMAN_PREFIX);
            return failure();
        }
        scope.sendFormattedWarning("%s Read: no data from module in attempt %d", CAYMAN_PREFIX, poll);
    }
    return failure();
}

bool CZyJobCaymanHdDmbUpdate::Write(tZyUInt8 const* request, tZyUInt32 length, tZyUInt8* answer)
{
    CZyTraceScope const scope(caymanScopes().write);
    if (request == nullptr || answer == nullptr)
    {
        scope.sendFormattedError("%s write: NULL-pointers(tx=%p, rx=%p)", CAYMAN_PREFIX,
                                 static_cast<void const*>(request), static_cast<void*>(answer));
        return false;
    }
    auto failure = [&]
    {
        scope.sendFormattedWarning("%s Write: retry!", CAYMAN_PREFIX);
        ZyOperatingSystem::sleepMs(mRetryPause);
        scope.sendFormattedError("%s Write: error", CAYMAN_PREFIX);
        return false;
    };
    for (tZyUInt32 at = 0; at < length;)
    {
        tZyUInt32 const piece = std::min(length - at, kMaxMessage);
        if (dumpsOn(scope))
        {
            scope.sendFormattedMessage("%s Write: TX data size=%Xh, TX data=", CAYMAN_PREFIX, piece);
            scope.sendHexArray(request + at, piece);
        }
        int const w = mIoDevice.write(request + at, static_cast<int>(piece), CaymanIo::kTimeoutMs);
        if (w != static_cast<int>(piece))
        {
            int const e = errno;
            scope.sendFormattedWarning("%s Write: io-write(data,len=%d) returned %d, errno=%d(%s), status=%s, "
                                       "pending len=%d",
                                       CAYMAN_PREFIX, piece, w, e, CaymanIo::errText(e), w == -1 ? "false" : "true",
                                       length - at);
            if (w == -1)
            {
                scope.sendFormattedError("%s Write: io-write() returned %d, errno=%d(%s)", CAYMAN_PREFIX, w, e,
                                         CaymanIo::errText(e));
                return failure();
            }
        }
        at += piece;
    }
    ZyOperatingSystem::sleepMs(mPauseAfterWrite);
    for (int poll = 1; poll <= kWritePolls; ++poll)
    {
        std::memset(answer, 0, kAnswerSize);
        int const r = mIoDevice.read(answer, static_cast<int>(kAnswerSize), CaymanIo::kTimeoutMs);
        if (dumpsOn(scope) && r > 0)
        {
            scope.sendFormattedMessage("%s Write: RX data size=%Xh/%d, RX data=", CAYMAN_PREFIX, r, kAnswerSize);
            scope.sendHexArray(answer, static_cast<unsigned>(r));
        }
        if (r > 0 && answer[0] != 0)
        {
            if (ValidationReadWriteCheck(request, answer))
            {
                return true;
            }
            scope.sendFormattedError("%s Write: validation failed...", CAYMAN_PREFIX);
            return failure();
        }
        if (r <= 0)
        {
            int const e = errno;
            scope.sendFormattedError("%s Write: io-read() returned %d, errno=%d(%s)", CAYMAN_PREFIX, r, e,
                                     CaymanIo::errText(e));
            if (poll == kWritePolls)
            {
                return failure();
            }
        }
        scope.sendFormattedError("%s Write: no data from slave...", CAYMAN_PREFIX);
        if (poll == kWritePolls)
        {
            scope.sendFormattedError("%s Write: retries exceeded...", CAYMAN_PREFIX);
            return false;
        }
        ZyOperatingSystem::sleepMs(mRetryPause);
    }
    return false;
}

bool CZyJobCaymanHdDmbUpdate::GetVersion(CZyString& version)
{
    CZyTraceScope const scope(caymanScopes().getVersion);
    tZyUInt32 const n = buildCommand(kOpVersion, kCmdVersion);
    bool const ok = Read(mTx, n, mRx);
    char text[kVersionMax + 1] = {};
    std::memcpy(text, mRx + kVersionAt, kVersionMax);
    version = text;
    scope.sendFormattedMessage("%s version: %s", CAYMAN_PREFIX, text);
    if (ok)
    {
        mWrProtectionMode = 0;
        if (std::strncmp(text, "SAF3560", 7) == 0)
        {
            scope.sendFormattedMessage("%s: SAF3560 with FW version %s detected", CAYMAN_PREFIX,
                                       std::strlen(text) > 26 ? text + 26 : "");
            mWrProtectionMode = 2;
        }
    }
    return ok;
}

tZyUInt8 CZyJobCaymanHdDmbUpdate::GetFlashStatus()
{
    CZyTraceScope const scope(caymanScopes().flashStatus);
    tZyUInt32 const n = buildCommand(kOpFlash, kCmdStatus);
    if (!Read(mTx, n, mRx))
    {
        scope.sendFormattedError("%s GetStatus: error, code %Xh (module not ready?)", CAYMAN_PREFIX, 0xFF);
        return 0xFF;
    }
    if (mVariant != VARIANT_HD)
    {
        return mRx[10];
    }
    if (mRx[13] != kCmdStatus)
    {
        scope.sendFormattedError("%s GetStatus: protocol error, byte@%Xh is expected as %Xh, found value is %Xh, "
                                 "errcode=%Xh",
                                 CAYMAN_PREFIX, 13, kCmdStatus, mRx[13], 0xFE);
        return 0xFE;
    }
    return mRx[14];
}

tZyUInt8 CZyJobCaymanHdDmbUpdate::CheckWrProtection()
{
    CZyTraceScope const scope(caymanScopes().checkWr);
    if (mVariant != VARIANT_HD)
    {
        return 0;
    }
    tZyUInt32 const n = buildCommand(kOpFlash, kCmdWrRead);
    if (!Read(mTx, n, mRx))
    {
        scope.sendFormattedError("%s CheckWrProtection: error", CAYMAN_PREFIX);
        return 0;
    }
    tZyUInt8 const value = mRx[14];
    scope.sendFormattedMessage("%s CheckWrProtection: WR protection value=%Xh", CAYMAN_PREFIX, value);
    scope.sendFormattedMessage("%s Protocol info: %02X %02X %02X %02X", CAYMAN_PREFIX, mRx[0], mRx[1], mRx[2], mRx[3]);
    for (int at = 4; at < 16; at += 4)
    {
        scope.sendFormattedMessage("%s                %02X %02X %02X %02X", CAYMAN_PREFIX, mRx[at], mRx[at + 1],
                                   mRx[at + 2], mRx[at + 3]);
    }
    return value;
}

bool CZyJobCaymanHdDmbUpdate::HandleWrProtection(tZyUInt8 value)
{
    CZyTraceScope const scope(caymanScopes().handleWr);
    if (mVariant != VARIANT_HD)
    {
        return false;
    }
    tZyUInt8 const current = CheckWrProtection();
    scope.sendFormattedMessage("%s HandleWrProtection: value=%Xh (0x0B=disable, 0x0A=enable), curr. protection "
                               "register=%Xh",
                               CAYMAN_PREFIX, value, current);
    if (sWrProtection.load() == 0 && value == kWrOn)
    {
        scope.sendFormattedWarning("%s HandleWrProtection: DON'T SET WR PROTECTION!!!", CAYMAN_PREFIX);
        return true;
    }
    tZyUInt32 const n = buildCommand(kOpFlash, value);
    bool const ok = Write(mTx, n, mRx);
    CheckWrProtection();
    return ok;
}

bool CZyJobCaymanHdDmbUpdate::FlashWrite(tZyUInt32 size, tZyUInt8 const* data)
{
    CZyTraceScope const scope(caymanScopes().flashWrite);
    if (data == nullptr)
    {
        scope.sendFormattedError("%s FlashWrite: NULL-pointer for data", CAYMAN_PREFIX);
        return false;
    }
    ++mFlashWriteCalls;
    if (mSegmentNumber == 0 && mFirstWrite)
    {
        if (mWrProtectionMode == 2)
        {
            scope.sendFormattedMessage("%s FlashWrite: disable WR protection...", CAYMAN_PREFIX);
            HandleWrProtection(kWrOff);
        }
        if (mVariant == VARIANT_DMB)
        {
            scope.sendFormattedWarning("%s FlashWrite: unknown IBOC type, defaulting to SAF3560", CAYMAN_PREFIX);
        }
        scope.sendFormattedMessage("%s FlashWrite: HD=SAF3560", CAYMAN_PREFIX);
        mTx[P_DATA] = kCmdData;
        mSegmentFill = 1;
        mFirstWrite = false;
    }
    tZyUInt32 taken = 0;
    while (taken < size)
    {
        tZyUInt32 const n = std::min(size - taken, kSegmentPayload - mSegmentFill);
        std::memcpy(mTx + P_DATA + mSegmentFill, data + taken, n);
        taken += n;
        mSegmentFill += n;
        mBytesTaken += n;
        if (mBytesTaken == mPayloadSize)
        {
            scope.sendFormattedMessage("%s Flashwrite: data (%Xh bytes) complete", CAYMAN_PREFIX, mBytesTaken);
        }
        else if (mBytesTaken > mPayloadSize)
        {
            scope.sendFormattedError("%s Flashwrite: too much data (ist=%Xh byte, soll=%Xh)", CAYMAN_PREFIX,
                                     mBytesTaken, mPayloadSize);
        }
        if (mSegmentFill < kSegmentPayload && mBytesTaken < mPayloadSize)
        {
            continue;
        }
        mTx[P_HEADER1] = kHeader;
        mTx[P_HEADER2] = kHeader;
        mTx[P_COUNT] = mMessageCounter++;
        mTx[P_INSTANCE] = mInstance;
        mTx[P_OPCODE] = kOpFlash;
        mTx[P_STATUS] = 0;
        put16(mTx + P_SEGMENTS, mNumberOfSegments);
        put16(mTx + P_SEGMENT, mSegmentNumber);
        tZyUInt32 const length = P_DATA + mSegmentFill + 1;
        put16(mTx + P_LENGTH, length);
        mTx[length - 1] = BuildChecksum(mTx, length - 1);
        ++mSegmentNumber;
        mSegmentFill = 0;
        bool const ok = Write(mTx, length, mRx);
        scope.sendFormattedMessage("%s Flashwrite: %s=write(tx-data,len=%Xh,rx-data), remaining data=%Xh",
                                   CAYMAN_PREFIX, ok ? "true" : "false", length, size - taken);
        if (!ok)
        {
            scope.sendFormattedError("%s Flashwrite: error", CAYMAN_PREFIX);
            return false;
        }
        if ((mRx[P_STATUS + 1] & 0x01) == 0)
        {
            scope.sendFormattedError("%s Flashwrite: error, status=%Xh", CAYMAN_PREFIX, mRx[P_STATUS + 1]);
            scope.sendFormattedError("%s Flashwrite: error", CAYMAN_PREFIX);
            return false;
        }
    }
    return true;
}

bool CZyJobCaymanHdDmbUpdate::CheckAndActivate(CZyString& version)
{
    CZyTraceScope const scope(caymanScopes().checkActivate);
    tZyUInt8 status = 0;
    if (mVariant == VARIANT_HD)
    {
        for (int poll = 1;; ++poll)
        {
            status = GetFlashStatus();
            scope.sendFormattedWarning("%s Check: status=%d", CAYMAN_PREFIX, status);
            if (status == 1)
            {
                scope.sendFormattedWarning("%s: Update OK, image successfully saved", CAYMAN_PREFIX);
                break;
            }
            if (status == 2)
            {
                scope.sendFormattedError("%s: Image verification failed", CAYMAN_PREFIX);
                break;
            }
            if (status == 3)
            {
                scope.sendFormattedError("%s: Idle - BBP not in programming mode", CAYMAN_PREFIX);
                break;
            }
            if (status < 4 || status > 6)
            {
                scope.sendFormattedError("%s Check: reserved/unknown status %d", CAYMAN_PREFIX, status);
                break;
            }
            scope.sendFormattedWarning(status == 4   ? "%s: erasing flash..."
                                       : status == 5 ? "%s: programming flash image..."
                                                     : "%s Check: verifing flash image...",
                                       CAYMAN_PREFIX);
            // A chip that never finishes is given up after two minutes:
            // the boot loader is tried then.
            if (poll >= kStatusPolls)
            {
                scope.sendFormattedError("%s Check: update not finished after %d polls, giving up", CAYMAN_PREFIX,
                                         poll);
                return false;
            }
            scope.sendFormattedWarning("%s Check: update not finished, performing a retry...", CAYMAN_PREFIX);
            if (!pause(5000))
            {
                return false;
            }
        }
    }
    else
    {
        status = GetFlashStatus();
        switch (status)
        {
        case 0:
            scope.sendFormattedError("%s: write error, flashing failed", CAYMAN_PREFIX);
            break;
        case 1:
            scope.sendFormattedWarning("%s: Update OK", CAYMAN_PREFIX);
            break;
        case 2:
            scope.sendFormattedError("%s: CRC error prior flashing", CAYMAN_PREFIX);
            break;
        case 3:
            scope.sendFormattedError("%s: initialization failure", CAYMAN_PREFIX);
            break;
        default:
            scope.sendFormattedError("%s Check: unknown error %d", CAYMAN_PREFIX, status);
            break;
        }
    }
    if (status != 1)
    {
        return false;
    }
    scope.sendFormattedWarning("%s Check: resetting and checking version to handle WR protection corretly!",
                               CAYMAN_PREFIX);
    Reset(mResetPolarity, 10, 2200);
    pause(8000);
    InitFlash(0);
    bool const ok = GetVersion(version);
    if (mWrProtectionMode == 2)
    {
        scope.sendFormattedMessage("%s Check: set WR protection for HD...", CAYMAN_PREFIX);
        HandleWrProtection(kWrOn);
    }
    return ok;
}
