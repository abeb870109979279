// The tuner chip's ROM boot loader: reset, sync and start sequences, the
// phase-1 loader, the firmware's size and the loader's answers through
// erase and programming; on I2C (HD, spread over the job's states) and on
// SPI (DMB, in one call).
#include <swdlperiph/ZyJobCaymanHdDmbUpdate.hpp>

#include "CaymanTrace.hpp"

#include <corekit/ZyOperatingSystem.hpp>

#include <algorithm>
#include <cerrno>

using namespace SwdlTunerImages;

namespace
{
tZyUInt8 const kSyncByte = 0x01;
tZyUInt8 const kSyncSequenceP2[] = {0x02, 0x02, 0x02, 0x02};
tZyUInt8 const kStart1Hd[] = {0x7A, 0x7A, 0x7A, 0x63};
tZyUInt8 const kStart1Dmb[] = {0x7A, 0x7A, 0x7A, 0x78};
tZyUInt8 const kStart2Hd[] = {0x71, 0x71, 0x71, 0x6D};
tZyUInt8 const kStart2Dmb[] = {0x77, 0x77, 0x77, 0x66};
tZyUInt8 const kSpeedMessage[] = {0x00, 0x00, 0x00, 0x00};
tZyUInt8 const kSpiRead[] = {0x00, 0x00, 0x00, 0x00};
constexpr int kSyncCount = 800;
constexpr int kSyncP2Count = 64;
constexpr tZyUInt32 kBlock = 4096;
constexpr int kSpiModeDevctl = static_cast<int>(0x8004050Bu);
constexpr tZyUInt32 kUnknownAnswers = 91;
constexpr tZyUInt32 kDeviceFailure = 0x3017;
} // namespace

void CZyJobCaymanHdDmbUpdate::Reset(tZyUInt8 polarity, unsigned activeMs, unsigned startupMs)
{
    CZyTraceScope const scope(caymanScopes().reset);
    mResetPolarity = polarity;
    tZyUInt8 const active = polarity != 0 ? 1 : 0;
    tZyUInt8 const release = active ? 0 : 1;
    char const* const path = mVariant == VARIANT_DMB ? "/dev/sysregs/DAB2Rst" : "/dev/sysregs/DT_IBOC_RESET";
    scope.sendFormattedMessage("%s Reset: resetting module using %s. Write %d 1st and %d 2nd..", CAYMAN_PREFIX, path,
                               active, release);
    CZyIODevice line;
    if (!line.open(path, CZyIODevice::ACCESS_READ_WRITE))
    {
        scope.sendFormattedError("%s Reset: couldn't open %s", CAYMAN_PREFIX, path);
        return;
    }
    struct
    {
        tZyUInt8 level;
        char const* error;
    } const steps[] = {{active, "%s Reset: error resetting HD, errno=%d(%s)"},
                       {release, "%s Reset: error releasing HD reset, errno=%d(%s)"}};
    for (auto const& s : steps)
    {
        if (line.write(&s.level, 1, CaymanIo::kTimeoutMs) == -1)
        {
            int const e = errno;
            scope.sendFormattedError(s.error, CAYMAN_PREFIX, e, CaymanIo::errText(e));
        }
        if (s.level == active)
        {
            scope.sendFormattedMessage("%s Reset: active (%d) for %dms", CAYMAN_PREFIX, active, activeMs);
            ZyOperatingSystem::sleepMs(activeMs);
        }
        tZyUInt8 level = 0xFF;
        line.read(&level, 1, CaymanIo::kTimeoutMs);
        scope.sendFormattedMessage("%s Reset: curr. level=%d", CAYMAN_PREFIX, level);
        if (level != s.level)
        {
            scope.sendFormattedError("%s Reset: error with reset, level: SOLL=%d, IST=%d", CAYMAN_PREFIX, s.level,
                                     level);
        }
    }
    line.close();
    scope.sendFormattedMessage("%s Reset: de-activated (%d), waiting %dms for module to startup...", CAYMAN_PREFIX,
                               release, startupMs);
    ZyOperatingSystem::sleepMs(startupMs);
    mFirstWrite = true;
}

int CZyJobCaymanHdDmbUpdate::sendSequence(tZyUInt8 const* bytes, int length, unsigned interCharDelayMs)
{
    CZyTraceScope const scope(caymanScopes().sendSequence);
    if (bytes == nullptr)
    {
        scope.sendFormattedError("%s: NULL-poiter in sendSequence()", CAYMAN_PREFIX);
        return -1;
    }
    if (interCharDelayMs == 0)
    {
        scope.sendFormattedMessage("%s: sendSequence (len=%Xh)", CAYMAN_PREFIX, length);
        scope.sendHexArray(bytes, static_cast<unsigned>(length));
        int const r = mIoDevice.write(bytes, length, CaymanIo::kTimeoutMs);
        if (r == -1)
        {
            int const e = errno;
            scope.sendFormattedError("%s: Ups - error while writing i2c data, errno=%d(%s)", CAYMAN_PREFIX, e,
                                     CaymanIo::errText(e));
        }
        return r;
    }
    scope.sendFormattedMessage("%s: sendSequence (len=%Xh, interchar delay=%dms)", CAYMAN_PREFIX, length,
                               interCharDelayMs);
    scope.sendHexArray(bytes, static_cast<unsigned>(length));
    for (int i = 0; i < length; ++i)
    {
        if (mIoDevice.write(bytes + i, 1, CaymanIo::kTimeoutMs) == -1)
        {
            int const e = errno;
            scope.sendFormattedError("%s: Ups - error while sending i2c sequence at byte %Xh, errno=%d(%s)",
                                     CAYMAN_PREFIX, i, e, CaymanIo::errText(e));
            return -1;
        }
        ZyOperatingSystem::sleepMs(interCharDelayMs);
    }
    return length;
}

tZyUInt8 CZyJobCaymanHdDmbUpdate::getAnswer(int attempts, int timeoutMs)
{
    (void)timeoutMs; // every read waits at most 2000 ms
    CZyTraceScope const scope(caymanScopes().getAnswer);
    tZyUInt8 answer[2] = {0, 0};
    int n = 0;
    int r = 0;
    do
    {
        ++n;
        ZyOperatingSystem::sleepMs(10);
        answer[0] = answer[1] = 0;
        r = mIoDevice.read(answer, 2, CaymanIo::kTimeoutMs);
        scope.sendFormattedMessage("%s: Waiting for i2c answer, attempt %d", CAYMAN_PREFIX, n);
        if (r == -1)
        {
            int const e = errno;
            scope.sendFormattedError("%s: During i2c read errno=%d(%s)", CAYMAN_PREFIX, e, CaymanIo::errText(e));
        }
        else if (r > 0)
        {
            scope.sendHexArray(answer, static_cast<unsigned>(r));
        }
    } while (n < attempts && !(r >= 2 && answer[0] != 0));
    return r >= 2 && answer[0] != 0 ? answer[1] : 0;
}

int CZyJobCaymanHdDmbUpdate::Phase1_ResetSync()
{
    CZyTraceScope const scope(caymanScopes().phase1);
    scope.sendFormattedMessage("%s: Phase1 - Reset", CAYMAN_PREFIX);
    Reset(mResetPolarity, 100, 1);
    scope.sendFormattedMessage("%s: Phase1 - Writes", CAYMAN_PREFIX);
    scope.sendFormattedMessage("%s: Phase1 - Write SYNC_SEQUENCE: %d SYNC (%02Xh)", CAYMAN_PREFIX, kSyncCount,
                               kSyncByte);
    for (int i = 0; i < kSyncCount; ++i)
    {
        int const r = mIoDevice.write(&kSyncByte, 1, CaymanIo::kTimeoutMs);
        if (r < 1)
        {
            int const e = errno;
            scope.sendFormattedError("%s: Phase1 - SYNC_BYTE, did write %d bytes, errno=%d(%s)", CAYMAN_PREFIX, r, e,
                                     CaymanIo::errText(e));
            scope.sendHexArray(&kSyncByte, 1);
        }
        ZyOperatingSystem::sleepMs(5);
    }
    scope.sendFormattedMessage("%s: Phase1 - Write START_SEQUENCE1", CAYMAN_PREFIX);
    int r = sendSequence(kStart1Hd, 4, 0);
    if (r < 1)
    {
        int const e = errno;
        scope.sendFormattedError("%s: Phase1 - START_SEQUENCE1, did write %d bytes, errno=%d(%s)", CAYMAN_PREFIX, r, e,
                                 CaymanIo::errText(e));
    }
    scope.sendFormattedMessage("%s: Phase1 - Write SPEED_MESSAGE", CAYMAN_PREFIX);
    r = sendSequence(kSpeedMessage, 4, 0);
    if (r < 1)
    {
        int const e = errno;
        scope.sendFormattedError("%s: Phase1 - SPEED_MESSAGE, did write %d bytes, errno=%d(%s)", CAYMAN_PREFIX, r, e,
                                 CaymanIo::errText(e));
    }
    return ePhase1_SendUpdater;
}

int CZyJobCaymanHdDmbUpdate::Phase2_Setup()
{
    CZyTraceScope const scope(caymanScopes().phase2Setup);
    ZyOperatingSystem::sleepMs(200);
    tZyUInt8 sync[kSyncP2Count];
    std::fill(sync, sync + kSyncP2Count, kSyncByte);
    scope.sendFormattedMessage("%s: Phase2 - Write SYNC_SEQUENCE", CAYMAN_PREFIX);
    int r = sendSequence(sync, kSyncP2Count, 5);
    if (r < 1)
    {
        int const e = errno;
        scope.sendFormattedMessage("%s: Phase2 - SYNC_SEQUENCE, did write %d bytes, errno=%d(%s)", CAYMAN_PREFIX, r, e,
                                   CaymanIo::errText(e));
    }
    scope.sendFormattedMessage("%s: Phase2 - Write START_SEQUENCE2 Command for updating the cayman flash",
                               CAYMAN_PREFIX);
    r = sendSequence(kStart2Hd, 4, 0);
    if (r < 1)
    {
        int const e = errno;
        scope.sendFormattedError("%s: Phase2 - START_SEQUENCE2, did write %d bytes, errno=%d(%s)", CAYMAN_PREFIX, r, e,
                                 CaymanIo::errText(e));
    }
    tZyUInt8 a = getAnswer(100, 2000);
    if (a != START_ACK)
    {
        setResult(kDeviceFailure);
        scope.sendFormattedError("%s: Phase2 - no START_ACK (%02Xh) but %02Xh, SWDL error=%Xh", CAYMAN_PREFIX,
                                 START_ACK, a, mResultCode);
        return eError;
    }
    scope.sendFormattedMessage("%s: Phase2 - got START_ACK", CAYMAN_PREFIX);
    scope.sendFormattedMessage("%s: Phase2 - Write SPEED_MESSAGE", CAYMAN_PREFIX);
    r = sendSequence(kSpeedMessage, 4, 0);
    if (r < 1)
    {
        int const e = errno;
        scope.sendFormattedError("%s: Phase2 - SPEED_MESSAGE, did write %d bytes, errno=%d(%s)", CAYMAN_PREFIX, r, e,
                                 CaymanIo::errText(e));
        return eError;
    }
    a = getAnswer(10, 100);
    if (a != SPEED_ACK)
    {
        scope.sendFormattedError("%s: Phase2 - no SPEED_ACK (%02Xh) but %02Xh, SWDL error=%Xh", CAYMAN_PREFIX,
                                 SPEED_ACK, a, mResultCode);
    }
    tZyUInt8 mb = 0;
    switch (mDataSize)
    {
    case 0x100000:
        mb = 1;
        break;
    case 0x200000:
        mb = 2;
        break;
    case 0x400000:
        mb = 4;
        break;
    default:
        setResult(kDeviceFailure);
        scope.sendFormattedError("%s: Phase2 - cannot handle FW with size %d(%dMB), SWDL error=%Xh", CAYMAN_PREFIX,
                                 mDataSize, mDataSize >> 20, mResultCode);
        return eError;
    }
    scope.sendFormattedMessage(mb == 1   ? "%s: Phase2 - FW will be 1MB."
                               : mb == 2 ? "%s: Phase2 - FW will be 2MB."
                                         : "%s: Phase2 - FW will be 4MB.",
                               CAYMAN_PREFIX);
    tZyUInt8 const size[] = {0x00, 0x00, 0x00, mb};
    scope.sendFormattedMessage("%s: Phase2 - Write SIZE_MESSAGE_1", CAYMAN_PREFIX);
    r = sendSequence(size, 4, 0);
    if (r < 1)
    {
        int const e = errno;
        scope.sendFormattedError("%s: Phase2 - SIZE_MESSAGE, did write %d bytes, errno=%d(%s)", CAYMAN_PREFIX, r, e,
                                 CaymanIo::errText(e));
    }
    a = getAnswer(10, 100);
    if (a != SIZE_ACK)
    {
        setResult(kDeviceFailure);
        scope.sendFormattedError("%s: Phase2 - no SIZE_ACK (%02Xh) but %02Xh, SWDL error=%Xh", CAYMAN_PREFIX, SIZE_ACK,
                                 a, mResultCode);
        return eError;
    }
    scope.sendFormattedMessage("%s: Phase2 - got SIZE_ACK", CAYMAN_PREFIX);
    return ePhase2_SendBinary;
}

int CZyJobCaymanHdDmbUpdate::unknownAnswer(tZyUInt8 answer, char const* text)
{
    if (++mAnswerCounter < kUnknownAnswers)
    {
        pause(1000);
        return mState;
    }
    setResult(kDeviceFailure);
    CZyTraceScope(caymanScopes().phase2Check).sendFormattedError(text, CAYMAN_PREFIX, answer, mResultCode);
    return eError;
}

int CZyJobCaymanHdDmbUpdate::Phase2_CheckBinary()
{
    CZyTraceScope const scope(caymanScopes().phase2Check);
    tZyUInt8 const a = getAnswer(0, 2200);
    scope.sendFormattedMessage("[SWDL] HD/DMB: Phase3 CheckBinary - data from Cayman=%02Xh", a);
    switch (a)
    {
    case FILE_RECEIVED_NACK:
        setResult(kDeviceFailure);
        scope.sendFormattedError("%s: Phase2 - File receive FAILED for FW binary, SWDL error=%Xh", CAYMAN_PREFIX,
                                 mResultCode);
        return eError;
    case FILE_CRC_NACK:
        setResult(kDeviceFailure);
        scope.sendFormattedError("%s: Phase2 - CRC check FAILED for FW binary, SWDL error=%Xh", CAYMAN_PREFIX,
                                 mResultCode);
        return eError;
    case FILE_RECEIVED_ACK:
        mAnswerCounter = 0;
        scope.sendFormattedMessage("%s: Phase2 - FILE_RECEIVED_ACK after FW binary transmission", CAYMAN_PREFIX);
        return mState;
    case FILE_CRC_ACK:
        scope.sendFormattedMessage("%s: Phase2 - CRC check passed for FW binary, HD is erasing...", CAYMAN_PREFIX);
        pause(10001);
        mAnswerCounter = 0;
        return ePhase3_FlashBinary;
    default:
        return unknownAnswer(a, "%s: Phase2 - unknown answer %02Xh while checking FW binary, SWDL error=%Xh");
    }
}

int CZyJobCaymanHdDmbUpdate::Phase3_FlashBinary()
{
    CZyTraceScope const scope(caymanScopes().phase3Flash);
    tZyUInt8 const a = getAnswer(0, 2200);
    scope.sendFormattedMessage("%s: Phase3 FlashBinary - data from HD=%02Xh", CAYMAN_PREFIX, a);
    switch (a)
    {
    case FLASH_ERASING:
        scope.sendFormattedMessage("%s: Phase3 - flash erased, doing blank check...", CAYMAN_PREFIX);
        mAnswerCounter = 0;
        return mState;
    case FLASH_BLANK_ACK:
        scope.sendFormattedMessage("%s: Phase3 - flash blank, HD is flashing...", CAYMAN_PREFIX);
        mAnswerCounter = 0;
        pause(60000);
        return mState;
    case FLASH_PROGRAMMED_ACK:
        scope.sendFormattedWarning("%s: Phase3 - FLASH_PROGRAMMED_ACK, flash sucessfully programmed!", CAYMAN_PREFIX);
        Reset(mResetPolarity, 10, 2200);
        pause(8000);
        mAnswerCounter = 0;
        return eFinalCheck;
    case FLASH_BLANK_NACK:
        setResult(kDeviceFailure);
        scope.sendFormattedError("%s: Phase3 - FLASH_BLANK_NACK: may be WR protection is still set, SWDL error=%Xh",
                                 CAYMAN_PREFIX, mResultCode);
        return eError;
    case FLASH_PROGRAMMED_NACK:
        setResult(kDeviceFailure);
        scope.sendFormattedError("%s: Phase3 - FLASH_PROGRAMMED_NACK, SWDL error=%Xh", CAYMAN_PREFIX, mResultCode);
        return eError;
    default:
        return unknownAnswer(a, "%s: Phase2 - unknown answer %02Xh while erasing/programming flash, SWDL error=%Xh");
    }
}

bool CZyJobCaymanHdDmbUpdate::spiMode(int mode)
{
    CZyTraceScope const scope(caymanScopes().dirtySpi);
    scope.sendFormattedMessage("%s: Switch to SPI mode %d", CAYMAN_PREFIX, mode);
    tZyInt32 value = mode;
    if (!mIoDevice.devctl(kSpiModeDevctl, &value, sizeof value, nullptr, 200))
    {
        int const e = errno;
        scope.sendFormattedError("%s: Phase1 Unable to switch driver to SPI Mode 0-0 (SCPH-SCPOL), errno=%d(%s)",
                                 CAYMAN_PREFIX, e, CaymanIo::errText(e));
        return false;
    }
    return true;
}

bool CZyJobCaymanHdDmbUpdate::spiRead4(tZyUInt8* out)
{
    CZyTraceScope const scope(caymanScopes().dirtySpi);
    std::fill(out, out + 4, 0);
    int const r = mIoDevice.read(out, 4, CaymanIo::kTimeoutMs);
    if (r < 1)
    {
        int const e = errno;
        scope.sendFormattedError("%s: Read error: did read %d bytes, errno=%d(%s)", CAYMAN_PREFIX, r, e,
                                 CaymanIo::errText(e));
        return false;
    }
    return true;
}

// Blocks of 4096 after the first (which the caller sent), the last one the
// remainder; no empty block after a multiple of 4096.
bool CZyJobCaymanHdDmbUpdate::sendBlocks(tZyUInt8 const* data, tZyUInt32 size, bool firmware)
{
    CZyTraceScope const scope(caymanScopes().dirtySpi);
    int block = 2;
    for (tZyUInt32 at = kBlock; at < size; at += kBlock, ++block)
    {
        tZyUInt32 const n = std::min(kBlock, size - at);
        scope.sendFormattedMessage(firmware ? "%s: Sending FW block %d, size=%Xh bytes..."
                                            : "%s: Sending block %d, size=%Xh bytes...",
                                   CAYMAN_PREFIX, block, n);
        if (mIoDevice.write(data + at, static_cast<int>(n), CaymanIo::kTimeoutMs) < 1)
        {
            int const e = errno;
            scope.sendFormattedError(firmware ? "%s: Sending FW with error, errno=%d(%s)"
                                              : "%s: Sending Phase1.bin with error, errno=%d(%s)",
                                     CAYMAN_PREFIX, e, CaymanIo::errText(e));
            return false;
        }
    }
    return true;
}

int CZyJobCaymanHdDmbUpdate::doDirtyFlashViaSpi()
{
    CZyTraceScope const scope(caymanScopes().dirtySpi);
    tZyUInt8 rx[4];
    auto expect = [&](tZyUInt8 want, char const* text)
    {
        if (!spiRead4(rx))
            return false;
        if (rx[0] != want)
        {
            scope.sendFormattedError(text, CAYMAN_PREFIX, want, rx[0]);
            scope.sendHexArray(rx, 4);
            return false;
        }
        return true;
    };
    auto send = [&](tZyUInt8 const* b, char const* error)
    {
        if (sendSequence(b, 4, 0) < 1)
        {
            int const e = errno;
            scope.sendFormattedError(error, CAYMAN_PREFIX, e, CaymanIo::errText(e));
            return false;
        }
        return true;
    };
    if (!spiMode(0))
        return eError;
    scope.sendFormattedMessage("%s: Reset", CAYMAN_PREFIX);
    Reset(mResetPolarity, 100, 1);
    scope.sendFormattedMessage("%s: SYNC_SEQUENCE: %d SYNCs (%02Xh)", CAYMAN_PREFIX, kSyncCount, kSyncByte);
    for (int i = 0; i < kSyncCount; ++i)
    {
        int const r = mIoDevice.write(&kSyncByte, 1, CaymanIo::kTimeoutMs);
        if (r < 1)
        {
            int const e = errno;
            scope.sendFormattedError("%s: Did write %d SYNC_BYTE bytes, errno=%d(%s)", CAYMAN_PREFIX, r, e,
                                     CaymanIo::errText(e));
            return eError;
        }
        ZyOperatingSystem::sleepMs(5);
    }
    scope.sendFormattedMessage("%s: START_SEQUENCE1, size=%Xh", CAYMAN_PREFIX, 4);
    int const r1 = sendSequence(kStart1Dmb, 4, 0);
    if (r1 < 1)
    {
        int const e = errno;
        scope.sendFormattedError("%s: Writing START_SEQUENCE1 with code %d, errno=%d(%s)", CAYMAN_PREFIX, r1, e,
                                 CaymanIo::errText(e));
        return eError;
    }
    ZyOperatingSystem::sleepMs(1);
    scope.sendFormattedMessage("%s: Sending %s, size=%Xh...", CAYMAN_PREFIX, mPhase1Name, mPhase1Size);
    scope.sendFormattedMessage("%s: Sending block %d, %Xh bytes...", CAYMAN_PREFIX, 1, kBlock);
    int const r2 = mIoDevice.write(mPhase1, static_cast<int>(kBlock), CaymanIo::kTimeoutMs);
    if (r2 < 1)
    {
        int const e = errno;
        scope.sendFormattedError("%s: Sending Phase1.bin with code %d, errno=%d(%s)", CAYMAN_PREFIX, r2, e,
                                 CaymanIo::errText(e));
        return eError;
    }
    if (!expect(START_ACK, "%s: Error: no START_ACK (%02Xh) but %02Xh"))
        return eError;
    if (!sendBlocks(mPhase1, mPhase1Size, false))
        return eError;
    std::fill(rx, rx + 4, 0);
    if (mIoDevice.read(rx, 4, CaymanIo::kTimeoutMs) > 0)
    {
        scope.sendFormattedMessage("%s: Received data:", CAYMAN_PREFIX);
        scope.sendHexArray(rx, 4);
    }
    ZyOperatingSystem::sleepMs(200);
    if (!spiMode(1))
        return eError;
    ZyOperatingSystem::sleepMs(100);
    scope.sendFormattedMessage("%s: SYNC_SEQUENCE_P2, size=%Xh", CAYMAN_PREFIX, 4);
    if (!send(kSyncSequenceP2, "%s: Writing SYNC_SEQUENCE_P2 with error, errno=%d(%s)"))
        return eError;
    ZyOperatingSystem::sleepMs(1);
    scope.sendFormattedMessage("%s: START_SEQUENCE_2_DMB, size=%Xh", CAYMAN_PREFIX, 4);
    if (!send(kStart2Dmb, "%s: Writing START_SEQUENCE_2_DMB with error, errno=%d(%s)"))
        return eError;
    ZyOperatingSystem::sleepMs(1);
    tZyUInt8 const size[] = {0x00, 0x00, 0x00, 0x01};
    scope.sendFormattedMessage("%s: SIZE_MESSAGE_1, size=%Xh", CAYMAN_PREFIX, 4);
    if (!send(size, "%s: Writing SIZE_MESSAGE_1 with error, errno=%d(%s)"))
        return eError;
    if (!expect(START_ACK, "%s: Error: no START_ACK (%02Xh) but %02Xh"))
        return eError;
    ZyOperatingSystem::sleepMs(200);
    scope.sendFormattedMessage("%s: Sending FW, size=%Xh...", CAYMAN_PREFIX, mDataSize);
    scope.sendFormattedMessage("%s: Sending block %d, size=%Xh bytes...", CAYMAN_PREFIX, 1, kBlock);
    if (mIoDevice.write(mData, static_cast<int>(kBlock), CaymanIo::kTimeoutMs) < 1)
    {
        int const e = errno;
        scope.sendFormattedError("%s: Sending FW with error, errno=%d(%s)", CAYMAN_PREFIX, e, CaymanIo::errText(e));
        return eError;
    }
    if (!expect(SIZE_ACK, "%s: Error: no SIZE_ACK (%02Xh) but %02Xh"))
        return eError;
    if (!sendBlocks(mData, mDataSize, true))
        return eError;
    for (int poll = 0; poll < 200; ++poll)
    {
        ZyOperatingSystem::sleepMs(200);
        scope.sendFormattedMessage("%s: SPI_READ, size=%Xh", CAYMAN_PREFIX, 4);
        if (!send(kSpiRead, "%s: Writing SPI_READ with error, errno=%d(%s)"))
            return eError;
        if (!spiRead4(rx))
            return eError;
        scope.sendHexArray(rx, 4);
        switch (rx[0])
        {
        case FLASH_ERASING:
            scope.sendFormattedMessage("%s: Got FLASH_ERASING (%02Xh)", CAYMAN_PREFIX, rx[0]);
            ZyOperatingSystem::sleepMs(200);
            break;
        case FILE_RECEIVED_ACK:
            scope.sendFormattedMessage("%s: Got FILE_RECEIVED_ACK (%02Xh)", CAYMAN_PREFIX, rx[0]);
            break;
        case FILE_CRC_ACK:
            ZyOperatingSystem::sleepMs(400);
            scope.sendFormattedMessage("%s: Got FILE_CRC_ACK (%02Xh)", CAYMAN_PREFIX, rx[0]);
            break;
        case FLASH_BLANK_ACK:
            ZyOperatingSystem::sleepMs(400);
            scope.sendFormattedMessage("%s: Got FLASH_BLANK_ACK (%02Xh)", CAYMAN_PREFIX, rx[0]);
            break;
        case FLASH_PROGRAMMED_ACK:
            scope.sendFormattedMessage("%s: Got FLASH_PROGRAMMED_ACK (%02Xh)", CAYMAN_PREFIX, rx[0]);
            return eFinished;
        case FILE_RECEIVED_NACK:
            scope.sendFormattedError("%s: Got FILE_RECEIVED_NACK (%02Xh)", CAYMAN_PREFIX, rx[0]);
            return eError;
        case FILE_CRC_NACK:
            scope.sendFormattedError("%s: Got FILE_CRC_NACK (%02Xh)", CAYMAN_PREFIX, rx[0]);
            return eError;
        case FLASH_BLANK_NACK:
            scope.sendFormattedError("%s: Got FLASH_BLANK_NACK (%02Xh)", CAYMAN_PREFIX, rx[0]);
            return eError;
        case FLASH_PROGRAMMED_NACK:
            scope.sendFormattedError("%s: Got FLASH_PROGRAMMED_NACK (%02Xh)", CAYMAN_PREFIX, rx[0]);
            return eError;
        default:
            break;
        }
    }
    scope.sendFormattedError("%s: Timeout while flashing!", CAYMAN_PREFIX);
    return eError;
}
