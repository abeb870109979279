// The AVR serial programming sequence shared by the controller jobs.
#include <swdlperiph/GSwdlAtmegaUpdate.hpp>

#include "../common/PeriphTrace.hpp"

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace
{
#define ATMEGA_SCOPE SWDLPERIPH_SCOPE("CGSwdlAtmegaUpdate")
CZyTraceScopeDef const sCtor(ATMEGA_SCOPE, "ctor");
CZyTraceScopeDef const sDtor(ATMEGA_SCOPE, "dtor");
CZyTraceScopeDef const sExecute(ATMEGA_SCOPE, "execute");
CZyTraceScopeDef const sReceive(ATMEGA_SCOPE, "receiveData");
CZyTraceScopeDef const sPrecheck(ATMEGA_SCOPE, "precheckData");
CZyTraceScopeDef const sReset(ATMEGA_SCOPE, "reset");
CZyTraceScopeDef const sErase(ATMEGA_SCOPE, "erase");
CZyTraceScopeDef const sFlash(ATMEGA_SCOPE, "flash");
CZyTraceScopeDef const sVerify(ATMEGA_SCOPE, "verify");
CZyTraceScopeDef const sInit(ATMEGA_SCOPE, "flshat48Init");
CZyTraceScopeDef const sChipErase(ATMEGA_SCOPE, "flshat48Erase");
CZyTraceScopeDef const sCheckErased(ATMEGA_SCOPE, "flshat48CheckErased");
CZyTraceScopeDef const sReadBlock(ATMEGA_SCOPE, "flshat48ReadBlock");
CZyTraceScopeDef const sProgBlock(ATMEGA_SCOPE, "flshat48ProgBlock");
CZyTraceScopeDef const sCommand(ATMEGA_SCOPE, "flshat48Command");
CZyTraceScopeDef const sBootloader(ATMEGA_SCOPE, "reset2BootloaderMode");
CZyTraceScopeDef const sPageSize(ATMEGA_SCOPE, "getFlashPageSize");

constexpr int kTimeoutMs = 2000;
constexpr unsigned kEntryAttempts = 5;
constexpr unsigned kEntryPolls = 11;
constexpr tZyUInt8 kEcho = 0x53;
// Traced mismatches of a verify.
constexpr unsigned kMaxMismatchTraces = 0x20;

tZyUInt8 const kProgrammingEnable[4] = {0xAC, 0x53, 0x00, 0x00};
tZyUInt8 const kChipErase[4] = {0xAC, 0x80, 0x00, 0x00};
tZyUInt8 const kPollReady[4] = {0xF0, 0x00, 0x00, 0x00};

struct SPart
{
    tZyUInt32 signature;
    char const* name;
    tZyUInt32 words;
};
SPart const kParts[] = {
    {0x1E9205, "ATmega48", 32},    {0x1E930A, "ATmega88", 32},    {0x1E9406, "ATmega168", 64},
    {0x1E9405, "ATmega169P", 64},  {0x1E9503, "ATmega329", 32},   {0x1E9504, "ATmega3290", 32},
    {0x1E950B, "ATmega329P", 64},  {0x1E950C, "ATmega3290P", 64}, {0x1E9603, "ATmega469", 128},
    {0x1E9604, "ATmega4690", 64},  {0x1E9608, "ATmega640", 128},  {0x1E9703, "ATmega1280", 128},
    {0x1E9704, "ATmega1281", 128}, {0x1E9801, "ATmega2560", 128}, {0x1E9802, "ATmega2561", 128},
    {0x1E910C, "ATtiny261", 16},   {0x1E9208, "ATtiny461", 32},   {0x1E930D, "ATtiny861", 32},
};
constexpr tZyUInt32 kDefaultWords = 32;
} // namespace

CGSwdlAtmegaUpdate::CGSwdlAtmegaUpdate(char const* spiPath, char const* resetPath, tZyUInt8 resetLevel,
                                       IZySWDLBaseData* dataObject, tZyUInt32 handle, bool fuseBytes)
    : CZySWDLJobBase(dataObject, handle), mResetPath(resetPath), mResetLevel(resetLevel),
      mFuseBytesFlag(fuseBytes), mFuseBytes{0xFF, 0xFF, 0xFF}, mImageSize(0), mDataLength(0), mFlashSize(0),
      mSignature(0), mResult(0), mState(0), mSpiPath(spiPath), mDataPolls(0)
{
    CZyTraceScope(sCtor).sendFormattedMessage("[SWDL] ATmega: job for %s", spiPath);
}

CGSwdlAtmegaUpdate::~CGSwdlAtmegaUpdate()
{
    CZyTraceScope(sDtor).sendMessage("[SWDL] ATmega: job done");
    if (mSpiDevice.isOpened())
    {
        mSpiDevice.close();
    }
}

bool CGSwdlAtmegaUpdate::startInWorkerThread()
{
    return true;
}

void CGSwdlAtmegaUpdate::receiveData(tZyUInt8* data, tZyUInt32 length)
{
    tZyUInt32 const n = std::min(length, mImageSize);
    if (data != nullptr && n > 0)
    {
        memcpy(mImage.get(), data, n);
    }
    CZyTraceScope(sReceive).sendFormattedMessage("[SWDL] ATmega: received %Xh bytes of data, total length=%Xh", length,
                                                 n);
    // The bytes before the length the data wait reads.
    mDataLength.store(n, std::memory_order_release);
}

tZyUInt32 CGSwdlAtmegaUpdate::getFlashPageSize(tZyUInt32 signature)
{
    CZyTraceScope const scope(sPageSize);
    for (SPart const& p : kParts)
    {
        if (p.signature == signature)
        {
            scope.sendFormattedMessage("[SWDL] ATmega: Signature=%Xh (%s) => page size = %d words", signature, p.name,
                                       p.words);
            return 2 * p.words;
        }
    }
    scope.sendFormattedWarning("[SWDL] ATmega: unknown Signature %Xh => using default page size of %d words", signature,
                               kDefaultWords);
    return 2 * kDefaultWords;
}

int CGSwdlAtmegaUpdate::flshat48Command(tZyUInt8 const* command, tZyUInt8* answer, bool loud)
{
    CZyTraceScope const scope(sCommand);
    if (command == nullptr || answer == nullptr)
    {
        scope.sendError("[SWDL] ATmega: NULL-pointer in read command");
        return -1;
    }
    int const wr = mSpiDevice.write(command, 4, kTimeoutMs);
    int const wrErrno = errno;
    tZyUInt8 in[4] = {0, 0, 0, 0};
    int const rd = mSpiDevice.read(in, 4, kTimeoutMs);
    int const rdErrno = errno;
    if (command[0] == 0xAC && command[1] == 0x53)
    {
        scope.sendMessage(
            "[SWDL] ATmega: command is 'Programming Enable', use 3rd byte as echo from Atmel instead of 4th");
        *answer = in[2];
    }
    else
    {
        *answer = in[3];
    }
    if (wr < 0 || rd < 0)
    {
        scope.sendFormattedError("[SWDL] ATmega: error reading SPI (codes: wr=%d/errno=%d, rd=%d/errno=%d)", wr,
                                 wrErrno, rd, rdErrno);
    }
    char const* const format =
        "[SWDL] ATmega: command %02Xh %02Xh %02Xh %02Xh returns %02Xh %02Xh %02Xh %02Xh, data from Atmel=%02Xh";
    if (loud)
    {
        scope.sendFormattedWarning(format, command[0], command[1], command[2], command[3], in[0], in[1], in[2], in[3],
                                   *answer);
    }
    else
    {
        scope.sendFormattedMessage(format, command[0], command[1], command[2], command[3], in[0], in[1], in[2], in[3],
                                   *answer);
    }
    return wr < 0 || rd < 0 ? -1 : rd;
}

namespace
{
// An instruction that did not come back whole failed.
bool sent(int r)
{
    return r == 4;
}
} // namespace

tZyUInt32 CGSwdlAtmegaUpdate::flshat48Init()
{
    CZyTraceScope const scope(sInit);
    tZyUInt8 answer = 0;
    flshat48Command(kProgrammingEnable, &answer, false);
    tZyUInt8 sig[3] = {0, 0, 0};
    for (tZyUInt8 i = 0; i < 3; ++i)
    {
        tZyUInt8 const cmd[4] = {0x30, 0x00, i, 0x00};
        flshat48Command(cmd, &sig[i], true);
    }
    mSignature = static_cast<tZyUInt32>(sig[0]) << 16 | static_cast<tZyUInt32>(sig[1]) << 8 | sig[2];
    tZyUInt8 lock = 0;
    tZyUInt8 const lockCmd[4] = {0x58, 0x00, 0x00, 0x00};
    flshat48Command(lockCmd, &lock, true);
    scope.sendFormattedMessage("[SWDL] ATmega: Lock bits = %02Xh", lock);
    tZyUInt8 fuse[3] = {0, 0, 0}; // ext, high, low
    tZyUInt8 const extCmd[4] = {0x50, 0x08, 0x00, 0x00};
    tZyUInt8 const highCmd[4] = {0x58, 0x08, 0x00, 0x00};
    tZyUInt8 const lowCmd[4] = {0x50, 0x00, 0x00, 0x00};
    flshat48Command(extCmd, &fuse[0], true);
    flshat48Command(highCmd, &fuse[1], true);
    flshat48Command(lowCmd, &fuse[2], true);
    scope.sendFormattedMessage("[SWDL] ATmega: Fuse bytes = (ext) %02Xh (high) %02Xh (low) %02Xh", fuse[0], fuse[1],
                               fuse[2]);
    scope.sendFormattedMessage("[SWDL] ATmega: check signature %06Xh", mSignature);
    if ((mSignature & 0xFFF000) != 0x1E9000)
    {
        scope.sendFormattedError("[SWDL] ATmega: unknown signature = %06Xh", mSignature);
        return RESULT_FAILURE;
    }
    scope.sendFormattedMessage("[SWDL] ATmega: chip vendor = ATMEL (%02Xh)", sig[0]);
    tZyUInt32 const n = (mSignature >> 8) & 0xF;
    mFlashSize = 1024u << n;
    scope.sendFormattedMessage("[SWDL] ATmega: flash size = %d bytes (%02Xh=2^%Xh*1kB=%dkB)", mFlashSize, sig[1], n,
                               1u << n);
    scope.sendFormattedMessage("[SWDL] ATmega: device type = %d/%Xh", sig[2], sig[2]);
    // Checked before the erase: an image the flash cannot hold leaves the
    // controller as it was.
    tZyUInt32 const length = mDataLength.load(std::memory_order_acquire);
    if (length > mFlashSize)
    {
        scope.sendFormattedError("[SWDL] ATmega: image of %Xh bytes exceeds the flash of %Xh bytes", length,
                                 mFlashSize);
        return RESULT_RANGE;
    }
    return 0;
}

tZyUInt32 CGSwdlAtmegaUpdate::waitReady(unsigned maxPolls, unsigned waitMs, char const* failText)
{
    CZyTraceScope const scope(sCommand);
    for (unsigned poll = 0; poll < maxPolls; ++poll)
    {
        if (waitMs > 0)
        {
            ZyOperatingSystem::sleepMs(waitMs);
        }
        tZyUInt8 answer = 0;
        if (!sent(flshat48Command(kPollReady, &answer, false)))
        {
            scope.sendError(failText);
            return RESULT_FAILURE;
        }
        if ((answer & 1) == 0)
        {
            return 0;
        }
    }
    scope.sendFormattedError("[SWDL] ATmega: still busy after %u polls", maxPolls);
    scope.sendError(failText);
    return RESULT_FAILURE;
}

tZyUInt32 CGSwdlAtmegaUpdate::flshat48Erase()
{
    tZyUInt8 answer = 0;
    if (!sent(flshat48Command(kChipErase, &answer, false)))
    {
        return RESULT_FAILURE;
    }
    ZyOperatingSystem::sleepMs(500);
    return waitReady(kErasePolls, 0, "[SWDL] ATmega: error from busy check during 'erase'");
}

tZyUInt32 CGSwdlAtmegaUpdate::flshat48CheckErased()
{
    CZyTraceScope const scope(sCheckErased);
    tZyUInt32 const length = mDataLength.load(std::memory_order_acquire);
    if (length > mFlashSize)
    {
        scope.sendFormattedError("[SWDL] ATmega: invalid size during blank check, max=%Xh, curr=%Xh", mFlashSize,
                                 length);
        return RESULT_RANGE;
    }
    std::unique_ptr<tZyUInt8[]> scratch(new (std::nothrow) tZyUInt8[length > 0 ? length : 1]);
    if (!scratch)
    {
        scope.sendWarning("[SWDL] ATmega: no memory to check erased flash! Contiuning...");
        return 0;
    }
    tZyUInt32 const r = flshat48ReadBlock(0, scratch.get(), length);
    if (r != 0)
    {
        return r;
    }
    // A byte the erase left ends the step: programming over old data would
    // let the verify decide by chance.
    unsigned left = 0;
    for (tZyUInt32 i = 0; i < length; ++i)
    {
        if (scratch[i] != 0xFF && left++ < kMaxMismatchTraces)
        {
            scope.sendFormattedError("[SWDL] ATmega: flash not erased at addr %Xh", i);
        }
    }
    if (left > 0)
    {
        scope.sendFormattedError("[SWDL] ATmega: %u bytes not erased", left);
        return RESULT_NOT_ERASED;
    }
    return 0;
}

tZyUInt32 CGSwdlAtmegaUpdate::erase()
{
    CZyTraceScope(sErase).sendMessage("[SWDL] ATmega: chip erase");
    tZyUInt32 const r = flshat48Erase();
    return r != 0 ? r : flshat48CheckErased();
}

bool CGSwdlAtmegaUpdate::blockFits(CZyTraceScope const& scope, tZyUInt32 address, tZyUInt32 size, bool odd,
                                   char const* oddText) const
{
    if (static_cast<tZyUInt64>(address) + size > mFlashSize)
    {
        scope.sendFormattedError("[SWDL] ATmega: invalid endadress, max=%Xh, curr=%Xh", mFlashSize, address + size);
        return false;
    }
    if (odd)
    {
        scope.sendFormattedError(oddText, address, size);
        return false;
    }
    return true;
}

tZyUInt32 CGSwdlAtmegaUpdate::flshat48ReadBlock(tZyUInt32 address, tZyUInt8* buffer, tZyUInt32 size)
{
    CZyTraceScope const scope(sReadBlock);
    if (buffer == nullptr)
    {
        scope.sendError("[SWDL] ATmega: NULL-pointer in read block");
        return RESULT_FAILURE;
    }
    scope.sendFormattedMessage("[SWDL] ATmega: ReadBlock@%Xh, size=%Xh", address, size);
    if (!blockFits(scope, address, size, address & 1, "[SWDL] ATmega: even address (%Xh) not allowed"))
    {
        return RESULT_RANGE;
    }
    for (tZyUInt32 offset = 0; offset < size; offset += 2)
    {
        tZyUInt32 const a = (address + offset) & 0xFFFF;
        // All seven high bits of the word address: parts above 16 KB are
        // read where they were written.
        tZyUInt8 const low[4] = {0x20, static_cast<tZyUInt8>((a >> 9) & 0x7F), static_cast<tZyUInt8>((a >> 1) & 0xFF),
                                 0x00};
        if (!sent(flshat48Command(low, &buffer[offset], false)))
        {
            scope.sendFormattedError("[SWDL] ATmega: error reading memory low (%Xh)", a);
            return RESULT_FAILURE;
        }
        if (offset + 1 < size)
        {
            tZyUInt8 const high[4] = {0x28, low[1], low[2], 0x00};
            if (!sent(flshat48Command(high, &buffer[offset + 1], false)))
            {
                return RESULT_FAILURE;
            }
        }
    }
    return 0;
}

tZyUInt32 CGSwdlAtmegaUpdate::flshat48ProgBlock(tZyUInt32 address, tZyUInt8 const* data, tZyUInt32 size)
{
    CZyTraceScope const scope(sProgBlock);
    if (data == nullptr)
    {
        scope.sendError("[SWDL] ATmega: NULL-pointer in prog block");
        return RESULT_FAILURE;
    }
    scope.sendFormattedMessage("[SWDL] ATmega:  ProgBlock@%Xh, size=%Xh", address, size);
    if (!blockFits(scope, address, size, (address | size) & 1,
                   "[SWDL] ATmega: even adress (%Xh) or size (%Xh) not allowed"))
    {
        return RESULT_RANGE;
    }
    tZyUInt32 const pageSize = getFlashPageSize(mSignature);
    scope.sendFormattedMessage("[SWDL] ATmega: page size = %Xh", pageSize);
    tZyUInt32 const mask = pageSize == 128 || pageSize == 256 || pageSize == 64 ? pageSize - 1 : 31;
    tZyUInt16 const wordMask = static_cast<tZyUInt16>(~(mask >> 1));
    tZyUInt32 a = address & 0xFFFF;
    for (tZyUInt32 i = 0; i < size; i += 2)
    {
        tZyUInt8 answer = 0;
        tZyUInt8 const w = static_cast<tZyUInt8>((a & mask) >> 1);
        tZyUInt8 const low[4] = {0x40, 0x00, w, data[i]};
        if (!sent(flshat48Command(low, &answer, false)))
        {
            scope.sendError("[SWDL] ATmega: error loading program memory low");
            return RESULT_FAILURE;
        }
        tZyUInt8 const high[4] = {0x48, 0x00, w, data[i + 1]};
        if (!sent(flshat48Command(high, &answer, false)))
        {
            scope.sendError("[SWDL] ATmega: error loading program memory high");
            return RESULT_FAILURE;
        }
        tZyUInt32 const next = (a + 2) & 0xFFFF;
        if ((next & mask) == 0 || i + 2 >= size)
        {
            tZyUInt8 const a1 = static_cast<tZyUInt8>(a >> 9);
            tZyUInt8 const a0 = static_cast<tZyUInt8>((a >> 1) & wordMask);
            scope.sendFormattedMessage("[SWDL] ATmega: write program memory page %02X%02Xh (word buffer)", a1, a0);
            tZyUInt8 const write[4] = {0x4C, a1, a0, 0x00};
            if (!sent(flshat48Command(write, &answer, false)))
            {
                scope.sendError("[SWDL] ATmega: error writing program memory page");
                return RESULT_FAILURE;
            }
            tZyUInt32 const r =
                waitReady(kPagePolls, 0, "[SWDL] ATmega: error from busy check during 'program memory page'");
            if (r != 0)
            {
                return r;
            }
        }
        a = next;
    }
    return 0;
}

tZyUInt32 CGSwdlAtmegaUpdate::flash(tZyUInt32 size, tZyUInt8 const* data)
{
    CZyTraceScope(sFlash).sendFormattedMessage("[SWDL] ATmega: program %Xh bytes", size);
    return flshat48ProgBlock(0, data, size);
}

tZyUInt32 CGSwdlAtmegaUpdate::verify(tZyUInt32 size, tZyUInt8 const* data)
{
    CZyTraceScope const scope(sVerify);
    std::unique_ptr<tZyUInt8[]> back(new (std::nothrow) tZyUInt8[size > 0 ? size : 1]);
    if (!back)
    {
        scope.sendFormattedError("[SWDL] ATmega: no memory in verify, SWDL error=%Xh", mResult);
        return RESULT_FAILURE;
    }
    if (data == nullptr)
    {
        scope.sendFormattedError("[SWDL] ATmega: NULL-pointer in verify, SWDL error=%Xh", mResult);
        return RESULT_FAILURE;
    }
    tZyUInt32 const r = flshat48ReadBlock(0, back.get(), size);
    if (r != 0)
    {
        return r;
    }
    if (memcmp(back.get(), data, size) == 0)
    {
        return 0;
    }
    unsigned count = 0;
    for (tZyUInt32 i = 0; i < size; ++i)
    {
        if (back[i] == data[i])
        {
            continue;
        }
        if (++count <= kMaxMismatchTraces)
        {
            scope.sendFormattedError("[SWDL] ATmega: verify error at addr %Xh (soll=%02Xh, ist=%02Xh)", i, data[i],
                                     back[i]);
        }
        if (count == kMaxMismatchTraces)
        {
            scope.sendFormattedError("[SWDL] ATmega: stop printing out verify errors (more than %Xh)",
                                     kMaxMismatchTraces);
        }
    }
    scope.sendFormattedError("[SWDL] ATmega: verify failed, SWDL error=%Xh", RESULT_PROGRAMMING);
    return RESULT_PROGRAMMING;
}

tZyUInt32 CGSwdlAtmegaUpdate::precheckData(tZyUInt32 size, tZyUInt8 const* data)
{
    CZyTraceScope const scope(sPrecheck);
    if (data == nullptr || size < 4)
    {
        scope.sendFormattedError("[SWDL] ATmega: error at precheckData, %Xh bytes hold no CRC", size);
        return RESULT_SECURITY;
    }
    tZyUInt32 const expected = CGSwdlToolbox::getUInt32LE(data + size - 4);
    tZyUInt32 found = 0xFFFFFFFFu;
    CGSwdlToolbox::crc32Update(size - 4, found, data, true);
    if (expected != found)
    {
        scope.sendFormattedError(
            "[SWDL] ATmega: error at precheckData, expected CRC (%08Xh) does not match found CRC (%08Xh)", expected,
            found);
        return RESULT_SECURITY;
    }
    return 0;
}

bool CGSwdlAtmegaUpdate::openReset(char const* prefix)
{
    if (mResetDevice.isOpened())
    {
        return true;
    }
    if (!mResetDevice.open(mResetPath.getBuffer(), CZyIODevice::ACCESS_READ_WRITE))
    {
        CZyTraceScope(sReset).sendFormattedError("%s cannot open %s", prefix, mResetPath.getBuffer());
        return false;
    }
    return true;
}

int CGSwdlAtmegaUpdate::writeReset(tZyUInt8 value, char const* prefix)
{
    tZyUInt8 const byte = value & 1;
    int const r = mResetDevice.write(&byte, 1, kTimeoutMs);
    CZyTraceScope(sReset).sendFormattedMessage("%s %d=write(device=%s, data[0]=%Xh, size=%Xh)", prefix, r,
                                               mResetPath.getBuffer(), byte, 1);
    return r;
}

tZyUInt32 CGSwdlAtmegaUpdate::resetEntry(SResetEntry const& entry)
{
    CZyTraceScope const scope(sBootloader);
    if (!openReset(entry.prefix))
    {
        return RESULT_NOT_REACHABLE;
    }
    int lastWrite = 0;
    tZyUInt8 echo = 0;
    for (unsigned attempt = 0; attempt < kEntryAttempts; ++attempt)
    {
        if (attempt > 0 && entry.retryText != nullptr)
        {
            scope.sendWarning(entry.retryText);
        }
        if (entry.attemptText != nullptr)
        {
            scope.sendMessage(entry.attemptText);
        }
        for (unsigned w = 0; w < entry.writes; ++w)
        {
            lastWrite = writeReset(static_cast<tZyUInt8>(mResetLevel + entry.offsets[w]), entry.prefix);
            if (w == 0 && entry.afterFirstText != nullptr)
            {
                scope.sendWarning(entry.afterFirstText);
            }
            ZyOperatingSystem::sleepMs(entry.waits[w]);
        }
        ++mResetLevel;
        for (unsigned poll = 0; poll < kEntryPolls; ++poll)
        {
            if (entry.pollText != nullptr)
            {
                scope.sendWarning(entry.pollText);
            }
            if (entry.pollWaitMs > 0)
            {
                ZyOperatingSystem::sleepMs(entry.pollWaitMs);
            }
            echo = 0;
            flshat48Command(kProgrammingEnable, &echo, true);
            if (echo == kEcho)
            {
                break;
            }
        }
        if (echo == kEcho || lastWrite <= 0)
        {
            break;
        }
    }
    if (echo == kEcho)
    {
        return 0;
    }
    scope.sendFormattedError("%s cannot enter BL, rv=%0Xh, echo=%02X", entry.prefix, lastWrite, echo);
    return RESULT_NOT_REACHABLE;
}

tZyUInt32 CGSwdlAtmegaUpdate::reset2BootloaderMode()
{
    CZyTraceScope(sBootloader).sendError("[SWDL] ATmega: reset to bootloader");
    SResetEntry const entry = {"[SWDL] ATmega:", nullptr, {0, 0, 0}, {30, 0, 0}, 1, nullptr, 5, nullptr, nullptr};
    return resetEntry(entry);
}

void CGSwdlAtmegaUpdate::finishStep(bool failed)
{
    CZyTraceScope const scope(sExecute);
    if (failed)
    {
        scope.sendFormattedError("[SWDL] ATmega: finish with SWDL error=%Xh", mResult);
    }
    else
    {
        scope.sendFormattedMessage("[SWDL] ATmega: finish with SWDL error=%Xh", mResult);
    }
    if (mSpiDevice.isOpened())
    {
        mSpiDevice.close();
    }
    finish(mResult);
}

void CGSwdlAtmegaUpdate::execute()
{
    CZyTraceScope const scope(sExecute);
    switch (mState)
    {
    case 0:
    {
        tZyUInt32 const size = getDataObject()->getByteSize();
        scope.sendMessage("AtMega: initializing...");
        setInitialProgress(100);
        if (size == 0)
        {
            scope.sendWarning("[SWDL] ATmega: 0 bytes to flash...");
            mState = 8;
            break;
        }
        // The addresses are 16 bits wide: a larger payload would wrap.
        tZyUInt32 const most = kMaxPayload + 4 + (mFuseBytesFlag ? 3 : 0);
        if (size > most)
        {
            mResult = RESULT_RANGE;
            scope.sendFormattedError("[SWDL] ATmega: image of %Xh bytes exceeds %Xh bytes, SWDL error=%Xh", size, most,
                                     mResult);
            mState = -1;
            break;
        }
        tZyUInt32 even = size;
        if (even & 1)
        {
            ++even;
            scope.sendFormattedWarning(
                "[SWDL] ATmega: adjust data with odd length (%Xh) to even length (%Xh) for word-wise accessing", size,
                even);
        }
        mImage.reset(new (std::nothrow) tZyUInt8[even]);
        if (!mImage)
        {
            mResult = RESULT_FAILURE;
            scope.sendFormattedError("[SWDL] ATmega: no memory, SWDL error=%Xh", mResult);
            mState = -1;
            break;
        }
        memset(mImage.get(), 0xFF, even);
        mImageSize = even;
        progress(10);
        mState = 1;
        if (!getDataObject()->readRequest(this, even))
        {
            mResult = RESULT_FAILURE;
            scope.sendFormattedError("[SWDL] ATmega: read request failed, SWDL error=%Xh", mResult);
            mState = -1;
        }
        break;
    }
    case 1:
    {
        while (mDataLength.load(std::memory_order_acquire) == 0)
        {
            ZyOperatingSystem::sleepMs(10);
            if (++mDataPolls > kDataPolls)
            {
                mResult = RESULT_FAILURE;
                scope.sendFormattedError("[SWDL] ATmega: read request failed (did not get data), SWDL error=%Xh",
                                         mResult);
                mState = -1;
                return;
            }
        }
        mResult = precheckData(mDataLength.load(std::memory_order_acquire), mImage.get());
        if (mResult == 0)
        {
            mState = 2;
        }
        else
        {
            scope.sendFormattedError("[SWDL] ATmega: precheck failed, SWDL error=%Xh", mResult);
            mState = -1;
        }
        break;
    }
    case 2:
    {
        tZyUInt32 length = mDataLength.load(std::memory_order_acquire) - 4;
        if (mFuseBytesFlag && length >= 3)
        {
            length -= 3;
            memcpy(mFuseBytes, mImage.get() + length, 3);
        }
        if (length & 1)
        {
            mImage[length] = 0xFF;
            ++length;
            scope.sendFormattedWarning("[SWDL] ATmega: odd data length, use even length (%Xh) instead", length);
        }
        mDataLength.store(length, std::memory_order_release);
        if (mSpiDevice.isOpened())
        {
            mResult = RESULT_NOT_REACHABLE;
            scope.sendFormattedError("[SWDL] ATmega: %s already in use, SWDL error=%Xh", mSpiPath.getBuffer(), mResult);
            mState = -1;
            break;
        }
        scope.sendFormattedMessage("[SWDL] ATmega: opening %s...", mSpiPath.getBuffer());
        progress(10);
        if (!mSpiDevice.open(mSpiPath.getBuffer(), CZyIODevice::ACCESS_READ_WRITE))
        {
            int const e = errno;
            mResult = RESULT_NOT_REACHABLE;
            scope.sendFormattedError("[SWDL] ATmega: cannot open %s, errno=%d(%s), SWDL error=%Xh",
                                     mSpiPath.getBuffer(), e, strerror(e), mResult);
            mState = -1;
            break;
        }
        mState = 3;
        break;
    }
    case 3:
        scope.sendMessage("[SWDL] ATmega: switching to bootloader...");
        progress(10);
        mResult = enterBbootloader();
        if (mResult == 0)
        {
            mResult = flshat48Init();
        }
        mState = mResult == 0 ? 4 : -1;
        break;
    case 4:
        scope.sendMessage("[SWDL] ATmega: erasing device...");
        progress(10);
        mResult = erase();
        mState = mResult == 0 ? 5 : -1;
        break;
    case 5:
        scope.sendFormattedMessage("[SWDL] ATmega: flashing device, size=%Xh...", mDataLength.load());
        progress(10);
        mResult = flash(mDataLength.load(), mImage.get());
        mState = mResult == 0 ? 6 : -1;
        break;
    case 6:
        scope.sendFormattedMessage("[SWDL] ATmega: verifing device, size=%Xh...", mDataLength.load());
        progress(10);
        mResult = verify(mDataLength.load(), mImage.get());
        mState = mResult == 0 ? 7 : -1;
        break;
    case 7:
        scope.sendMessage("[SWDL] ATmega: finalizing...");
        progress(10);
        mResult = finalize(mResult);
        mState = mResult == 0 ? 8 : -1;
        break;
    case 8:
        finishStep(false);
        break;
    default:
        finishStep(true);
        break;
    }
}
