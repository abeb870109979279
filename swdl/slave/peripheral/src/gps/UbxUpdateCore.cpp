// The GPS receiver's update core: one synchronous loop of states that
// reads the receiver's answers after each action (ProcessReceived hands
// them to the response handlers, which move the state on).
#include <swdlperiph/GSwdlUbloxLowLovel.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include "../common/PeriphTrace.hpp"

#include <cstring>
#include <new>
#include <unistd.h>

namespace
{
#define CORE_SCOPE SWDLPERIPH_SCOPE("CGSwdlUbloxLowLovel")
CZyTraceScopeDef sRunDef(CORE_SCOPE, "RunUpdateStateMachine");
CZyTraceScopeDef sEraseDef(CORE_SCOPE, "ERASE");
CZyTraceScopeDef sDownloadDef(CORE_SCOPE, "DOWNLOAD");
CZyTraceScopeDef sProgressDef(CORE_SCOPE, "reportProgress");
CZyTraceScopeDef sCleanDef(CORE_SCOPE, "CleanUpStatemachine");
CZyTraceScopeDef sDumpDef(CORE_SCOPE, "DumpAck");

constexpr tZyUInt32 kEraseTimeoutMs = 6000;
constexpr tZyUInt32 kWriteTimeoutMs = 12000;
constexpr int kRetryLimit = 3;

void put32(tZyUInt8* p, tZyUInt32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<tZyUInt8>(v >> (8 * i));
}
} // namespace

tZyUInt32 CGSwdlUbloxLowLovel::imageWord(tZyUInt32 offset) const
{
    tZyUInt8 const* const p = mImage + offset;
    return tZyUInt32(p[0]) | tZyUInt32(p[1]) << 8 | tZyUInt32(p[2]) << 16 | tZyUInt32(p[3]) << 24;
}

void CGSwdlUbloxLowLovel::CleanUpStatemachine()
{
    CZyTraceScope scope(sCleanDef);
    mPacketState.clear();
    mWriteDeadline.clear();
    mWriteRetry.clear();
    mSectorState.clear();
    mEraseDeadline.clear();
    mEraseRetry.clear();
}

void CGSwdlUbloxLowLovel::DumpAck()
{
    CZyTraceScope scope(sDumpDef);
    if (!(sDumpDef.getEffectiveLevel() & ZyTraceLevel::MESSAGE))
        return;
    tZyUInt64 const ms = get_time() - mStartTime;
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: %u.%1us:", static_cast<unsigned>(ms / 1000),
                               static_cast<unsigned>(ms % 1000 / 100));
    int const end = GetPacketNrForSector(mFlashOffset, mSectorCount, &mFlashDef, PACKET_SIZE);
    tZyUInt32 const packets = end < 0 ? mPacketCount : static_cast<tZyUInt32>(end);
    tZyUInt32 eMax = 0, eAt = 0, wMax = 0, wAt = 0;
    for (tZyUInt8 r : mEraseRetry)
        r > eMax ? (eMax = r, eAt = 0) : r == eMax ? ++eAt : 0;
    for (tZyUInt8 r : mWriteRetry)
        r > wMax ? (wMax = r, wAt = 0) : r == wMax ? ++wAt : 0;
    char line[81];
    tZyUInt32 n = 0;
    for (tZyUInt32 p = 0; p < packets; ++p)
    {
        char c = '?';
        if (p < mPacketCount)
            c = mPacketState[p];
        else
        {
            int const s = GetSectorNrForAddress(mBase + p * PACKET_SIZE, mBase, mFlashOffset, &mFlashDef);
            if (s < 0 || static_cast<tZyUInt32>(s) >= mSectorState.size())
            {
                line[n] = 0;
                scope.sendFormattedMessage("[SWDL] UbxLowLevel: %s", line);
                scope.sendFormattedMessage("[SWDL] UbxLowLevel: could not get sector for addr 0x%08X",
                                           mBase + p * PACKET_SIZE);
                n = 0;
                break;
            }
            c = mSectorState[static_cast<size_t>(s)];
        }
        line[n++] = c;
        if (n == 80 || p + 1 == packets)
        {
            line[n] = 0;
            scope.sendFormattedMessage("[SWDL] UbxLowLevel: %s", line);
            scope.sendFormattedMessage("[SWDL] UbxLowLevel: max retries: e:%2u(%3u) w:%2u(%3u)", eMax, eAt, wMax, wAt);
            n = 0;
        }
    }
}

void CGSwdlUbloxLowLovel::reportProgress(tZyUInt32 bytes)
{
    CZyTraceScope scope(sProgressDef);
    tZyUInt32 const delta = bytes > 16 ? bytes - 16 : 0;
    mProgressSum += delta;
    if (mOwner == nullptr)
    {
        scope.sendMessage("[SWDL] UbxLowLevel: no GPS worker to handle progress information!");
        return;
    }
    tZyUInt32 const diff = mProgressSum - mProgressLast;
    if (diff >= mProgressStep && mProgressSum < mProgressMax)
    {
        scope.sendFormattedMessage("[SWDL] UbxLowLevel: Progress=%d%% (max=%Xh, curr=%Xh, delta=%Xh)",
                                   static_cast<int>(tZyUInt64(100) * mProgressSum / mProgressMax), mProgressMax,
                                   mProgressSum, diff);
        mOwner->addProgress(diff);
        mProgressLast = mProgressSum;
    }
}

void CGSwdlUbloxLowLovel::statistics()
{
    CZyTraceScope scope(sRunDef);
    tZyUInt64 const ms = get_time() - mStartTime;
    scope.sendFormattedWarning("[SWDL] UbxLowLevel (Info): Update Time: %d.%03d sec.", static_cast<int>(ms / 1000),
                               static_cast<int>(ms % 1000));
    scope.sendWarning("[SWDL] UbxLowLevel (Info): Statistics:");
    scope.sendFormattedWarning("[SWDL] UbxLowLevel (Info): Erases sent:    %d", mErasesSent);
    scope.sendFormattedWarning("[SWDL] UbxLowLevel (Info): Writes sent:    %d", mWritesSent);
    scope.sendFormattedWarning("[SWDL] UbxLowLevel (Info): Erase timeouts: %d", mEraseTimeouts);
    scope.sendFormattedWarning("[SWDL] UbxLowLevel (Info): Write timeouts: %d", mWriteTimeouts);
}

bool CGSwdlUbloxLowLovel::sendPatch(tZyUInt32 address, tZyUInt32 data, char const* name)
{
    CZyTraceScope scope(sRunDef);
    tZyUInt8 p[12];
    put32(p, address);
    put32(p + 4, 0);
    put32(p + 8, data);
    tZyUInt8* frame = nullptr;
    tZyUInt32 size = 0;
    if (!UbxCreateMessage(0x09, 0x01, p, sizeof p, &frame, &size))
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: UbxCreateMessage for %s failed", name);
        return false;
    }
    bool const ok = mCom.SER_WRITE(frame, size) == size;
    delete[] frame;
    if (!ok)
        scope.sendFormattedError("[SWDL] UbxLowLevel: SER_WRITE for %s failed", name);
    return ok;
}

void CGSwdlUbloxLowLovel::erasePass(tZyUInt32& state)
{
    CZyTraceScope scope(sEraseDef);
    bool failed = false;
    tZyUInt64 const now = get_time();
    for (tZyUInt32 s = 0; s < mSectorCount; ++s)
    {
        int const pn = GetPacketNrForSector(mFlashOffset, s, &mFlashDef, PACKET_SIZE);
        if (pn < 0)
        {
            scope.sendError("[SWDL] UbxLowLevel: ERASE: Invalid PacketNr determined for Sector.");
            state = DONE_FAILURE;
            failed = true;
            break;
        }
        tZyUInt32 const p = static_cast<tZyUInt32>(pn);
        bool const inImage = p < mPacketCount;
        if (mSectorState[s] == 'E' && (!inImage || mPacketState[p] == 'W' || mPacketState[p] == 'E'))
            continue;
        bool const outstanding = (inImage && mPacketState[p] == 'e') || mSectorState[s] == 'e';
        if (outstanding && mEraseDeadline[s] != 0 && mEraseDeadline[s] <= now)
        {
            if (mPendingErases > 0)
                --mPendingErases;
            if (++mEraseRetry[s] > kRetryLimit)
            {
                scope.sendFormattedError("[SWDL] UbxLowLevel: Erase retries for sector %d exceeded.", s);
                DumpAck();
                state = DONE_FAILURE;
                failed = true;
                break;
            }
        }
        bool const due = mEraseDeadline[s] == 0 || mEraseDeadline[s] <= now;
        if (mPendingErases <= 1 && !(inImage && mPacketState[p] == 'w') && due)
        {
            DumpAck();
            if (mEraseDeadline[s] != 0)
                ++mEraseTimeouts;
            if (!SendErase(s))
            {
                scope.sendError("[SWDL] UbxLowLevel: SendErase failed.");
                state = DONE_FAILURE;
                failed = true;
                continue;
            }
            ++mPendingErases;
            mEraseDeadline[s] = get_time() + kEraseTimeoutMs;
            mSectorState[s] = 'e';
            if (inImage)
                mPacketState[p] = 'e';
        }
    }
    DumpAck();
    if (failed)
        scope.sendError("[SWDL] UbxLowLevel: error with ERASE");
    else if (mPendingErases == 0 && state == ERASE)
        state = DOWNLOAD;
}

void CGSwdlUbloxLowLovel::downloadPass(tZyUInt32& state)
{
    CZyTraceScope scope(sDownloadDef);
    bool failed = false;
    bool sent = false;
    for (tZyUInt32 p = 0; p < mPacketCount && !sent; ++p)
    {
        if (mPacketState[p] != 'E')
            continue;
        mPacketState[p] = 'w';
        tZyUInt32 const n = SendWrite(p, mImage);
        if (n == 0)
        {
            scope.sendError("[SWDL] UbxLowLevel: SendWrite failed.");
            state = DONE_FAILURE;
            failed = true;
            continue;
        }
        mWriteDeadline[p] = get_time() + kWriteTimeoutMs;
        reportProgress(n);
        sent = true;
    }
    if (!sent && !failed)
    {
        tZyUInt64 const now = get_time();
        bool done = false;
        for (int r = 0; r <= kRetryLimit && !done; ++r)
            for (tZyUInt32 p = 0; p < mPacketCount && !done; ++p)
            {
                if (mPacketState[p] != 'w' || mWriteDeadline[p] > now || mWriteRetry[p] > r)
                    continue;
                ++mWriteTimeouts;
                done = true;
                if (++mWriteRetry[p] > kRetryLimit)
                {
                    scope.sendFormattedError("[SWDL] UbxLowLevel: Write retries for packet %d exceeded.", p);
                    state = DONE_FAILURE;
                    failed = true;
                    break;
                }
                if (SendWrite(p, mImage) == 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: SendWrite failed.");
                    state = DONE_FAILURE;
                    failed = true;
                    break;
                }
                mWriteDeadline[p] = get_time() + kWriteTimeoutMs;
            }
    }
    bool allWritten = true;
    for (tZyUInt32 p = 0; p < mPacketCount; ++p)
        allWritten = allWritten && mPacketState[p] == 'W';
    bool allErased = true;
    if (mEraseAll || mEraseOnly)
        for (char c : mSectorState)
            allErased = allErased && (c == 'E' || c == 'W');
    if (failed)
        scope.sendError("[SWDL] UbxLowLevel: error with DOWNLOAD");
    else if (allWritten && allErased && state == DOWNLOAD)
    {
        if (mRomVersion == 100)
            state = mEraseOnly ? CLEANUP : ERASE_TIMEOUT_PATCH_INVALIDATE;
        else
            state = mEraseOnly ? CLEANUP : VERIFY;
    }
    DumpAck();
}

bool CGSwdlUbloxLowLovel::RunUpdateStateMachine(tZyUInt8 const* image, char const*, tZyUInt32 size, bool cyclicMessages,
                                                bool safeBoot, bool reset, bool checkUpdateNeeded, bool eraseAll,
                                                bool eraseOnly, tZyUInt32 jedec, tZyUInt32 attempt)
{
    CZyTraceScope scope(sRunDef);
    if (image == nullptr)
    {
        scope.sendError("[SWDL] UbxLowLevel: RunUpdateStateMachine with NULL-pointer for data");
        return false;
    }
    mAttempt = attempt;
    mStartTime = get_time();
    tZyUInt64 deadline = mStartTime;
    mProgressMax = size;
    mProgressStep = size / 100;
    mJedec = jedec;
    mEraseAll = eraseAll;
    mEraseOnly = eraseOnly;
    mImage = image;
    if (mOwner != nullptr)
    {
        scope.sendFormattedMessage("[SWDL] UbxLowLevel: set max progress to %Xh (progress of 1%% equals %Xh)", size,
                                   mProgressStep);
        mOwner->setTotalProgress(size);
    }
    else
        scope.sendWarning("[SWDL] UbxLowLevel: no GPS worker to handle progress information!");
    tZyUInt32 state = INIT;
    bool flushed = false;
    tZyUInt32 foundGeneration = 0;

    for (;;)
    {
        scope.sendFormattedMessage("[SWDL] UbxLowLevel: FSM in state %Xh", state);
        bool samePass = false;
        tZyUInt64 const now = get_time();
        bool const atDeadline = now >= deadline;
        switch (state)
        {
        case INIT:
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state INIT");
            mStartTime = get_time();
            mBase = imageWord(12);
            mFlashOffset = mBase - FLASH_BASE;
            mPacketCount = (size + PACKET_SIZE - 1) / PACKET_SIZE;
            mPendingErases = 0;
            mRetry = 0;
            mImageSize = size;
            mSafeBoot = safeBoot;
            mCheckOnly = false;
            mSectorCount = 0;
            emptyReceiveBuffer();
            mErasesSent = mWritesSent = mEraseTimeouts = mWriteTimeouts = 0;
            CleanUpStatemachine();
            try
            {
                mPacketState.assign(mPacketCount, '.');
                mWriteDeadline.assign(mPacketCount, 0);
                mWriteRetry.assign(mPacketCount, 0);
            }
            catch (std::bad_alloc const&)
            {
                scope.sendError("[SWDL] UbxLowLevel: Memory alloc of WriteState/WriteTimeout/WriteRetry array "
                                "failed.");
                CleanUpStatemachine();
                state = DONE_FAILURE;
                break;
            }
            state = cyclicMessages ? CYCLIC_MSG_DONE : CYCLIC_MSG_OFF;
            break;
        case CYCLIC_MSG_OFF:
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state CYCLIC_MSG_OFF");
            mRetry = 5;
            // The serial driver's requests; the port here does not know them.
            mCom.SER_DEVCTL(0x502, nullptr, 0, nullptr);
            ZyOperatingSystem::sleepMs(5);
            mCom.SER_DEVCTL(0x503, nullptr, 0, nullptr);
            ZyOperatingSystem::sleepMs(200);
            state = CYCLIC_MSG_OFF_R;
            samePass = true;
            break;
        case CYCLIC_MSG_OFF_R:
            ZyOperatingSystem::sleepMs(50);
            if (!SendCyclicMsgOff())
            {
                scope.sendError("[SWDL] UbxLowLevel: error disabling cyclic Ublox msg");
                state = DONE_FAILURE;
                break;
            }
            deadline = get_time() + 200;
            state = CYCLIC_MSG_OFF_WAIT;
            break;
        case CYCLIC_MSG_OFF_WAIT:
            if (atDeadline)
            {
                if (mRetry == 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: timeout disabling cyclic Ublox msg");
                    state = DONE_FAILURE;
                    break;
                }
                --mRetry;
                scope.sendMessage("[SWDL] UbxLowLevel: ...retrying CYCLIC_MSG_OFF");
                state = CYCLIC_MSG_OFF_R;
            }
            break;
        case CYCLIC_MSG_DONE:
            state = VERCHECK;
            samePass = true;
            break;
        case VERCHECK:
            mRetry = 5;
            state = VERCHECK_R;
            samePass = true;
            break;
        case VERCHECK_R:
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state VERCHECK_R (Getting Firmware version)");
            if (!GetVersion())
            {
                scope.sendError("[SWDL] UbxLowLevel: Polling version failed.");
                state = DONE_FAILURE;
                break;
            }
            deadline = get_time() + 4000;
            state = WAIT_VERCHECK_RESPONSE;
            break;
        case WAIT_VERCHECK_RESPONSE:
            scope.sendMessage("[SWDL] UbxLowLevel: WAIT_VERCHECK_RESPONSE");
            if (atDeadline)
            {
                if (mRetry == 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: timeout on WAIT_VERCHECK_RESPONSE");
                    state = DONE_FAILURE;
                    break;
                }
                --mRetry;
                scope.sendError("[SWDL] UbxLowLevel: timeout on WAIT_VERCHECK_RESPONSE, change to VERCHECK_R");
                state = VERCHECK_R;
            }
            break;
        case GET_ROMVERSION:
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state GET_ROMVERSION (Getting ROM version from receiver)");
            mRetry = 5;
            state = GET_ROMVERSION_R;
            samePass = true;
            break;
        case GET_ROMVERSION_R:
        {
            if (mRetry != 5)
                scope.sendMessage("[SWDL] UbxLowLevel: ...retrying ROM version get");
            tZyUInt32 start = 0, romSize = 0;
            romAreaOf(mGeneration, &start, &romSize);
            if (!SendRomCrcRead(start, romSize))
            {
                scope.sendError("[SWDL] UbxLowLevel: Could not send SendRomCrcRead");
                state = DONE_FAILURE;
                break;
            }
            deadline = get_time() + 8000;
            state = WAIT_GET_ROMVERSION_RESPONSE;
            break;
        }
        case WAIT_GET_ROMVERSION_RESPONSE:
            if (atDeadline)
            {
                emptyReceiveBuffer();
                SendBufferFlush(1024);
                if (mRetry == 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: timeout on WAIT_GET_ROMVERSION_RESPONSE");
                    state = DONE_FAILURE;
                    break;
                }
                --mRetry;
                state = GET_ROMVERSION_R;
            }
            break;
        case CHECK_ROM_COMPATIBILITY:
        {
            tZyUInt32 const imageGen = imageGeneration(image) / 10;
            tZyUInt32 const romField = image[39] & 0x7Fu;
            tZyUInt32 const romMask = tZyUInt32(image[40]) | tZyUInt32(image[41]) << 8;
            tZyUInt32 const receiverGen = mGeneration / 10;
            scope.sendFormattedWarning("[SWDL] UbxLowLevel (Info): ROM Image=v%d, ROM Mask=v%d, HW ROM=v%d, "
                                       "magic=%08Xh, FW Gen.=v%d, HW Gen.=v%d, sStatus.generation=v%d",
                                       romField, romMask, mRomVersion, imageWord(0), imageGen, receiverGen,
                                       mGeneration);
            if (imageGen != receiverGen)
            {
                scope.sendFormattedError("[SWDL] UbxLowLevel: Receiver generation (%d) incompatible with this image "
                                         "(%d)!",
                                         receiverGen, imageGen);
                state = DONE_FAILURE;
                break;
            }
            if (!CheckRomImageCompatibility(romField, romMask, mRomVersion))
            {
                scope.sendFormattedError("[SWDL] UbxLowLevel: CheckRomImageCompatibility(%d,%d,%d) failed!", romField,
                                         romMask, mRomVersion);
                state = DONE_FAILURE;
                break;
            }
            scope.sendFormattedWarning("[SWDL] UbxLowLevel: Compatible HW found (u-blox %d)", receiverGen);
            foundGeneration = receiverGen;
            state = checkUpdateNeeded ? GET_MAGICPRESENT : SAFEBOOT;
            break;
        }
        case SAFEBOOT:
            if (!mSafeBoot)
            {
                state = STARTLDR;
                samePass = true;
                break;
            }
            scope.sendMessage("[SWDL] UbxLowLevel: Commanding Safeboot");
            if (!SendSafeboot())
            {
                scope.sendError("[SWDL] UbxLowLevel: SafeBoot failed.");
                state = DONE_FAILURE;
                break;
            }
            ZyOperatingSystem::sleepMs(500);
            if (foundGeneration > 6)
            {
                scope.sendFormattedWarning("[SWDL] UbxLowLevel: u-Blox %d: Switch to %dbaud after SAFEBOOT!",
                                           foundGeneration, 9600);
                if (!mCom.SER_BAUDRATE(9600))
                    scope.sendFormattedError("[SWDL] UbxLowLevel: Switch to %dbaud failed!", 9600);
                else
                {
                    ZyOperatingSystem::sleepMs(20);
                    scope.sendFormattedWarning("[SWDL] UbxLowLevel: Sending %02Xh %02Xh so that uBlox7 internal "
                                               "oscillator can be calibrated internally!",
                                               0x55, 0x55);
                    tZyUInt8 const cal[2] = {0x55, 0x55};
                    mCom.SER_WRITE(cal, 2);
                    ZyOperatingSystem::sleepMs(250);
                }
            }
            state = IDENTIFY;
            break;
        case FLASHDET:
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state FLASHDET (Detecting Flash manufacturer and device "
                              "IDs)");
            mRetry = 5;
            SendBufferFlush(30);
            emptyReceiveBuffer();
            state = FLASHDET_R;
            samePass = true;
            break;
        case FLASHDET_R:
            if (mRetry != 5)
            {
                scope.sendMessage("[SWDL] UbxLowLevel: ...retry flash detect");
                SetComMode(3, 9600);
                SendBufferFlush(30);
                emptyReceiveBuffer();
            }
            sendSetBaudrate(115200);
            SetComMode(4, 115200);
            if (!SendFlashIdentify(mBase))
            {
                scope.sendError("[SWDL] UbxLowLevel: error with SendFlashIdentify on FLASHDET_R");
                state = DONE_FAILURE;
                break;
            }
            deadline = get_time() + 6000;
            state = WAIT_FLASHDET_RESPONSE;
            break;
        case WAIT_FLASHDET_RESPONSE:
            if (atDeadline)
            {
                if (!flushed)
                {
                    scope.sendMessage("[SWDL] UbxLowLevel: Flushing receiver buffer");
                    flushed = true;
                    SendBufferFlush(1024);
                    deadline = get_time() + 18;
                    break;
                }
                if (--mRetry <= 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: Flash Detection timed out.");
                    scope.sendError("[SWDL] UbxLowLevel: error on WAIT_FLASHDET_RESPONSE");
                    state = DONE_FAILURE;
                    break;
                }
                state = FLASHDET_R;
            }
            break;
        case STARTLDR:
            mRetry = 5;
            state = STARTLDR_R;
            samePass = true;
            break;
        case STARTLDR_R:
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state STARTLDR_R (Starting LDR TSK)");
            if (!StartLoader())
            {
                scope.sendError("[SWDL] UbxLowLevel: Starting flash loader failed.");
                state = DONE_FAILURE;
                break;
            }
            deadline = get_time() + 4000;
            state = WAIT_STARTLDR;
            break;
        case WAIT_STARTLDR:
            if (atDeadline)
            {
                if (mRetry == 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: timeout on WAIT_STARTLDR");
                    state = DONE_FAILURE;
                    break;
                }
                --mRetry;
                state = STARTLDR_R;
            }
            break;
        case IDENTIFY:
            mBaudIndex = 0;
            sendSetBaudrate(mAutobaud[0]);
            SetComMode(3, mAutobaud[0]);
            mRetry = 5;
            state = IDENTIFY_AUTOBAUD;
            samePass = true;
            break;
        case IDENTIFY_AUTOBAUD:
            mRetry = 5;
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state  IDENTIFY_AUTOBAUD");
            state = IDENTIFY_R;
            samePass = true;
            break;
        case IDENTIFY_R:
            scope.sendMessage("[SWDL] UbxLowLevel: [SWDL] UbxLowLevel: FSM in state IDENTIFY_R");
            emptyReceiveBuffer();
            if (mRetry != 5)
            {
                scope.sendMessage("[SWDL] UbxLowLevel: retrying Identify...");
                SendBufferFlush(1024);
            }
            if (!SendIdentify())
            {
                scope.sendError("[SWDL] UbxLowLevel: Could not send Identify.");
                state = DONE_FAILURE;
                break;
            }
            deadline = get_time() + 4000;
            state = WAIT_IDENTIFY_RESPONSE;
            break;
        case WAIT_IDENTIFY_RESPONSE:
            if (atDeadline)
            {
                if (--mRetry > 0)
                {
                    state = IDENTIFY_R;
                    break;
                }
                ++mBaudIndex;
                if (mBaudIndex < mAutobaud.size())
                {
                    tZyUInt32 const rate = mAutobaud[mBaudIndex];
                    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Retrying identifying on baudrate %d",
                                               static_cast<int>(rate));
                    sendSetBaudrate(rate);
                    SetComMode(3, rate);
                    ZyOperatingSystem::sleepMs(200);
                    state = IDENTIFY_AUTOBAUD;
                }
                else
                {
                    scope.sendError("[SWDL] UbxLowLevel: timeout on WAIT_IDENTIFY_RESPONSE");
                    state = DONE_FAILURE;
                }
            }
            break;
        case GET_MAGICPRESENT:
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state GET_MAGICPRESENT (Reading Flash magic word)");
            mRetry = 5;
            state = GET_MAGICPRESENT_R;
            samePass = true;
            break;
        case GET_MAGICPRESENT_R:
            if (mRetry != 5)
                scope.sendWarning("[SWDL] UbxLowLevel: ...retrying read Flash magic word");
            if (!SendPresentMagicRead(mBase))
            {
                scope.sendError("[SWDL] UbxLowLevel: Could not read flash magic");
                if (mRetry-- == 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: error on GET_MAGICPRESENT_R");
                    state = DONE_FAILURE;
                }
                break;
            }
            deadline = get_time() + 8000;
            state = WAIT_GET_MAGICPRESENT_RESPONSE;
            break;
        case WAIT_GET_MAGICPRESENT_RESPONSE:
            if (atDeadline)
            {
                scope.sendWarning("[SWDL] UbxLowLevel: Reading magic timed out, retry...");
                if (mRetry == 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: timeout on WAIT_GET_MAGICPRESENT_RESPONSE");
                    state = DONE_FAILURE;
                    break;
                }
                --mRetry;
                state = GET_MAGICPRESENT_R;
            }
            break;
        case CHECK_MAGICPRESENT_MATCH:
            if (mFlashMagic == imageWord(0))
            {
                if (mOwner != nullptr && mOwner->checkForceUpdate())
                {
                    scope.sendMessage("[SWDL] UbxLowLevel: Magic words match, performing update anyway!");
                    state = SAFEBOOT;
                }
                else
                {
                    scope.sendMessage("[SWDL] UbxLowLevel: Magic words match, not performing update but checking "
                                      "CRC");
                    mCheckOnly = true;
                    state = VERIFY;
                }
            }
            else
            {
                scope.sendFormattedMessage("[SWDL] UbxLowLevel: Magic words don't match (Curr=%08x != Ist=%08x), "
                                           "update needed",
                                           mFlashMagic, imageWord(0));
                state = SAFEBOOT;
            }
            break;
        case GET_FLASH_ORG:
        {
            if (!GetFlashOrganisation(mManId, mDevId, &mFlashDef, &mFlashSize, nullptr))
            {
                scope.sendFormattedError("[SWDL] UbxLowLevel: No flash organisation information available for ManID "
                                         "0x%04X, DevID 0x%04X",
                                         mManId, mDevId);
                state = DONE_FAILURE;
                break;
            }
            DumpFlashInfo(&mFlashDef, mFlashSize);
            if (tZyUInt64(mFlashSize) < tZyUInt64(mImageSize) + mFlashOffset)
            {
                scope.sendError("[SWDL] UbxLowLevel: Flash too small for image.");
                state = DONE_FAILURE;
                break;
            }
            int const n = mEraseAll    ? GetSectorNrForSize(mFlashOffset, mFlashSize, &mFlashDef)
                          : mEraseOnly ? 1
                                       : GetSectorNrForSize(mFlashOffset, mImageSize, &mFlashDef);
            if (n == -1)
            {
                scope.sendError("[SWDL] UbxLowLevel: NumberSectors == -1");
                state = DONE_FAILURE;
                break;
            }
            mSectorCount = static_cast<tZyUInt32>(n);
            mEraseDeadline.assign(mSectorCount, 0);
            mEraseRetry.assign(mSectorCount, 0);
            mSectorState.assign(mSectorCount, '.');
            scope.sendWarning("[SWDL] UbxLowLevel: Receiver info collected, downloading...");
            mCheckOnly = false;
            state = mRomVersion == 100 ? ERASE_TIMEOUT_PATCH_1 : ERASE;
            break;
        }
        case ERASE:
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state ERASE");
            erasePass(state);
            break;
        case DOWNLOAD:
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state DOWNLOAD");
            downloadPass(state);
            break;
        case VERIFY:
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state VERIFY (Verifying Image on hardware)");
            mRetry = 5;
            state = VERIFY_R;
            samePass = true;
            break;
        case VERIFY_R:
        {
            if (mRetry != 5)
                scope.sendWarning("[SWDL] UbxLowLevel: ...retry verify");
            tZyUInt32 const l = (imageWord(20) & ~3u) - mBase;
            bool ok;
            if (mCheckOnly)
            {
                tZyUInt32 const crc[2] = {imageWord(l), imageWord(l + 4)};
                ok = SendFlashVerifyCompare(mBase + 4, l - 4, crc);
            }
            else
                ok = SendFlashVerify(mBase + 4, l - 4);
            if (!ok)
            {
                scope.sendError("[SWDL] UbxLowLevel: Could not send verify command");
                state = DONE_FAILURE;
                break;
            }
            deadline = get_time() + 6000;
            state = WAIT_CRC_RESPONSE;
            break;
        }
        case WAIT_CRC_RESPONSE:
            if (atDeadline)
            {
                if (mRetry == 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: timeout on WAIT_CRC_RESPONSE");
                    state = DONE_FAILURE;
                    break;
                }
                --mRetry;
                state = VERIFY_R;
            }
            break;
        case MAGICWORD:
            scope.sendMessage("[SWDL] UbxLowLevel: FSM in state MAGICWORD (CRC OK, writing magic word)");
            mRetry = 5;
            state = MAGICWORD_R;
            samePass = true;
            break;
        case MAGICWORD_R:
            if (mRetry != 5)
                scope.sendMessage("[SWDL] UbxLowLevel: ...retry magic");
            if (!SendMagicWrite(image))
            {
                scope.sendError("[SWDL] UbxLowLevel: error on MAGICWORD_R");
                state = DONE_FAILURE;
                break;
            }
            reportProgress(20);
            deadline = get_time() + 12000;
            state = WAIT_MAGIC_RESPONSE;
            break;
        case WAIT_MAGIC_RESPONSE:
            if (atDeadline)
            {
                if (--mRetry <= 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: timeout on WAIT_MAGIC_RESPONSE");
                    state = DONE_FAILURE;
                    break;
                }
                state = MAGICWORD_R;
            }
            break;
        case CLEANUP:
            if (reset)
            {
                scope.sendMessage("[SWDL] UbxLowLevel: Rebooting receiver");
                if (!SendReboot())
                    scope.sendError("[SWDL] UbxLowLevel: reboot failed");
            }
            state = DONE_SUCCESS;
            samePass = true;
            break;
        case DONE_SUCCESS:
            scope.sendWarning("[SWDL] UbxLowLevel: FSM in state DONE_SUCCESS, Update core finished.");
            mCom.SER_CLOSE();
            emptyReceiveBuffer();
            statistics();
            CleanUpStatemachine();
            return true;
        case DONE_FAILURE:
            scope.sendError("[SWDL] UbxLowLevel: FSM in state DONE_FAILURE (Update core aborted)");
            statistics();
            CleanUpStatemachine();
            return false;
        case ERASE_TIMEOUT_PATCH_1:
            mRetry = 5;
            state = ERASE_TIMEOUT_PATCH_1_R;
            samePass = true;
            break;
        case ERASE_TIMEOUT_PATCH_1_R:
            if (mRomVersion == 100)
            {
                scope.sendMessage("Sending patch to fix too small erase timeout");
                if (!sendPatch(0x20000198, 0x1C9C3800, "ERASE_TIMEOUT_PATCH_1"))
                {
                    state = DONE_FAILURE;
                    break;
                }
                deadline = get_time() + 4000;
            }
            state = WAIT_ERASE_TIMEOUT_PATCH_1;
            break;
        case WAIT_ERASE_TIMEOUT_PATCH_1:
            if (atDeadline)
            {
                if (--mRetry <= 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: timeout on WAIT_ERASE_TIMEOUT_PATCH_1");
                    state = DONE_FAILURE;
                    break;
                }
                state = ERASE_TIMEOUT_PATCH_1_R;
            }
            break;
        case ERASE_TIMEOUT_PATCH_2:
            mRetry = 5;
            state = ERASE_TIMEOUT_PATCH_2_R;
            samePass = true;
            break;
        case ERASE_TIMEOUT_PATCH_2_R:
            if (!sendPatch(0xE0002020, 0x000478ED, "ERASE_TIMEOUT_PATCH_2"))
            {
                state = DONE_FAILURE;
                break;
            }
            deadline = get_time() + 4000;
            state = WAIT_ERASE_TIMEOUT_PATCH_2;
            break;
        case WAIT_ERASE_TIMEOUT_PATCH_2:
            if (atDeadline)
            {
                if (--mRetry <= 0)
                {
                    state = DONE_FAILURE;
                    break;
                }
                state = ERASE_TIMEOUT_PATCH_2_R;
            }
            break;
        case ERASE_TIMEOUT_PATCH_INVALIDATE:
            mRetry = 5;
            state = ERASE_TIMEOUT_PATCH_INVALIDATE_R;
            samePass = true;
            break;
        case ERASE_TIMEOUT_PATCH_INVALIDATE_R:
            if (mRetry != 5)
                scope.sendMessage("[SWDL] UbxLowLevel: ...retry ERASE_TIMEOUT_PATCH_INVALIDATE_R");
            if (mRomVersion == 100)
            {
                scope.sendWarning("Sending patch to fix too small erase timeout");
                if (!sendPatch(0xE0002020, 0x00000000, "ERASE_TIMEOUT_PATCH_INVALIDATE"))
                {
                    state = DONE_FAILURE;
                    break;
                }
            }
            deadline = get_time() + 4000;
            state = WAIT_ERASE_TIMEOUT_PATCH_INVALIDATE;
            break;
        case WAIT_ERASE_TIMEOUT_PATCH_INVALIDATE:
            if (atDeadline)
            {
                if (--mRetry <= 0)
                {
                    scope.sendError("[SWDL] UbxLowLevel: timeout on WAIT_ERASE_TIMEOUT_PATCH_INVALIDATE");
                    state = DONE_FAILURE;
                    break;
                }
                state = ERASE_TIMEOUT_PATCH_INVALIDATE_R;
            }
            break;
        default:
            scope.sendFormattedError("[SWDL] UbxLowLevel: FSM in state FSM in unknown state %Xh", state);
            CleanUpStatemachine();
            return false;
        }
        if (samePass)
            continue;
        if (state == DONE_FAILURE || state == DONE_SUCCESS)
            continue;
        ProcessReceived(&state);
    }
}
