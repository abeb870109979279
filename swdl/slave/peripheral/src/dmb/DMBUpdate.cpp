// One DMB module's serial flash loader protocol: erase with its checks,
// programming in page-sized parts, read-back with the image's CRC-32.
#include <swdlperiph/DMBUpdate.hpp>

#include "../common/PeriphTrace.hpp"

#include <swdl_common/GSwdlToolbox.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
#define DMB_SCOPE SWDLPERIPH_SCOPE("CDMBUpdate")
CZyTraceScopeDef const sCtor(DMB_SCOPE, "ctor");
CZyTraceScopeDef const sDtor(DMB_SCOPE, "dtor");
CZyTraceScopeDef const sInit(DMB_SCOPE, "Init");
CZyTraceScopeDef const sErase(DMB_SCOPE, "Erase");
CZyTraceScopeDef const sFlash(DMB_SCOPE, "Flash");
CZyTraceScopeDef const sVerify(DMB_SCOPE, "Verify");
CZyTraceScopeDef const sSetUp(DMB_SCOPE, "SetUpTransmitBuffer");
CZyTraceScopeDef const sProcess(DMB_SCOPE, "ProcessDmbCmd");
CZyTraceScopeDef const sDoFlash(DMB_SCOPE, "doFlash");
CZyTraceScopeDef const sDoErase(DMB_SCOPE, "doErase");
CZyTraceScopeDef const sExtract(DMB_SCOPE, "ExtractRecDataFrame");
CZyTraceScopeDef const sExecute(DMB_SCOPE, "ExecuteCurrentCommand");
CZyTraceScopeDef const sBusy(DMB_SCOPE, "IsFlashBusy");
CZyTraceScopeDef const sDoVerify(DMB_SCOPE, "doVerify");

constexpr tZyUInt32 kFrameHeader = 8;
constexpr tZyUInt32 kEraseChecks = 3;
tZyUInt8 const kWriteEnable = 0x06;
tZyUInt8 const kChipErase = 0xC7;
tZyUInt8 const kReadStatus = 0x05;
tZyUInt8 const kReadData = 0x03;
tZyUInt8 const kPageProgram = 0x02;

void addressCommand(tZyUInt8 (&out)[4], tZyUInt8 op, tZyUInt32 address)
{
    out[0] = op;
    out[1] = (tZyUInt8)(address >> 16);
    out[2] = (tZyUInt8)(address >> 8);
    out[3] = (tZyUInt8)address;
}
} // namespace

CDMBUpdate::CDMBUpdate()
    : mModule(0), mCommand(CMD_NONE), mConnection(nullptr), mFrame(), mPiece(nullptr), mPieceLength(0),
      mFlashAddress(0), mProgrammed(0), mTrailer()
{
    CZyTraceScope(sCtor).sendMessage("CDMBUpdate");
}

CDMBUpdate::~CDMBUpdate()
{
    CZyTraceScope(sDtor).sendFormattedMessage("~CDMBUpdate module %d", (int)mModule);
}

bool CDMBUpdate::Init(tZyUInt32 module)
{
    CZyTraceScope const scope(sInit);
    CQnxSerCom* const connection = CSerComMgr::getInstance().getConnection(module, 1);
    if (connection == nullptr)
    {
        return false;
    }
    mModule = module;
    mConnection = connection;
    return CDMBThreadMgr::getInstance().addUpdate(this);
}

void CDMBUpdate::Erase()
{
    CZyTraceScope(sErase).sendFormattedMessage("Erase module %d", (int)mModule);
    mPiece = nullptr;
    mPieceLength = 0;
    mFlashAddress = 0;
    mProgrammed = 0;
    memset(mTrailer, 0, sizeof mTrailer);
    mCommand.store(CMD_ERASE, std::memory_order_release);
}

void CDMBUpdate::Flash(tZyUInt8 const* piece, tZyUInt32 length)
{
    CZyTraceScope(sFlash).sendFormattedMessage("Flash module %d, %d bytes", (int)mModule, (int)length);
    mPiece = piece;
    mPieceLength = length;
    mCommand.store(CMD_FLASH, std::memory_order_release);
}

void CDMBUpdate::Verify()
{
    CZyTraceScope(sVerify).sendFormattedMessage("Verify module %d", (int)mModule);
    mCommand.store(CMD_VERIFY, std::memory_order_release);
}

tZyUInt32 CDMBUpdate::takeCommand()
{
    return mCommand.exchange(CMD_NONE, std::memory_order_acq_rel);
}

void CDMBUpdate::ExecuteCurrentCommand()
{
    tZyUInt32 const command = takeCommand();
    if (command != CMD_NONE)
    {
        execute(command);
    }
}

void CDMBUpdate::execute(tZyUInt32 command)
{
    CZyTraceScope const scope(sExecute);
    switch (command)
    {
    case CMD_ERASE:
        scope.sendFormattedMessage("[SWDL Core] DMB: cmd=%Xh(CMD_ERASE)", command);
        doErase();
        break;
    case CMD_FLASH:
        scope.sendFormattedMessage("[SWDL Core] DMB: cmd=%Xh(CMD_FLASH)", command);
        doFlash();
        break;
    case CMD_VERIFY:
        scope.sendFormattedMessage("[SWDL Core] DMB: cmd=%Xh(VERIFY", command);
        doVerify();
        break;
    default:
        scope.sendFormattedError("[SWDL Core] DMB: unknown cmd %Xh)", command);
        ZY_ASSERT_MSG(false, "Unhandled CMD");
        break;
    }
    // Nothing here after the operation: its report may have deleted this.
}

void CDMBUpdate::report(tZyUInt32 result)
{
    CUpdateMgr::getInstance().moduleFinished(mModule, result);
}

tZyUInt32 CDMBUpdate::SetUpTransmitBuffer(tZyUInt8 code, tZyUInt8 const* data, tZyUInt32 length)
{
    CZyTraceScope const scope(sSetUp);
    bool const read = code == SFL_RHCS0;
    tZyUInt32 const frame = kFrameHeader + (read ? 0 : length);
    mFrame[0] = 0x7E;
    mFrame[1] = 0x00;
    mFrame[2] = (tZyUInt8)frame;
    mFrame[3] = (tZyUInt8)(frame >> 8);
    mFrame[4] = 0x63;
    mFrame[5] = code;
    mFrame[6] = (tZyUInt8)length;
    mFrame[7] = (tZyUInt8)(length >> 8);
    if (!read && length > 0)
    {
        memcpy(mFrame + kFrameHeader, data, length);
    }
    return frame;
}

bool CDMBUpdate::ExtractRecDataFrame(tZyUInt8 code, tZyUInt8*& data, tZyUInt32& length, tZyUInt32 received)
{
    CZyTraceScope const scope(sExtract);
    if (received < kFrameHeader || mFrame[0] != 0x7E || mFrame[1] != 0x00)
    {
        return false;
    }
    tZyUInt32 const frame = (tZyUInt32)mFrame[2] | (tZyUInt32)mFrame[3] << 8;
    if (frame < kFrameHeader || mFrame[4] != code)
    {
        return false;
    }
    length = (tZyUInt32)mFrame[6] | (tZyUInt32)mFrame[7] << 8;
    if (length != 0)
    {
        data = mFrame + kFrameHeader;
    }
    return true;
}

bool CDMBUpdate::ProcessDmbCmd(tZyUInt8 code, tZyUInt8*& data, tZyUInt32& length, tZyUInt32 expected)
{
    CZyTraceScope const scope(sProcess);
    if (!ZY_ASSERT(length == 0 || data != nullptr) ||
        !ZY_ASSERT_MSG(length <= kBlock && expected <= kBlock, "buffer to small"))
    {
        report(RES_WRONG_ANSWER);
        return false;
    }
    // A read names the count it wants in the length field.
    tZyUInt32 const frame = SetUpTransmitBuffer(code, data, code == SFL_RHCS0 ? expected : length);
    // A failed write shows as a missing answer.
    (void)mConnection->Write(mFrame, frame);
    memset(mFrame, 0, sizeof mFrame);
    tZyUInt32 received = expected + kFrameHeader;
    if (!mConnection->Read(mFrame, received, kReadTimeoutMs) && received == 0)
    {
        scope.sendError("[SWDL Core] DMB: timeout/no response in ProcessDmbCmd");
        report(RES_NO_ANSWER);
        return false;
    }
    tZyUInt32 got = 0;
    if (!ExtractRecDataFrame(code, data, got, received))
    {
        scope.sendError("[SWDL Core] DMB: wrong response in ProcessDmbCmd");
        report(RES_WRONG_ANSWER);
        return false;
    }
    // A short answer whose header names the expected length is still short.
    if (got != expected || received != expected + kFrameHeader)
    {
        scope.sendFormattedError("[SWDL Core] DMB: data size mismatch in ProcessDmbCmd, soll=%Xh, ist=%Xh", expected,
                                 got);
        report(RES_WRONG_ANSWER);
        return false;
    }
    length = got;
    return true;
}

bool CDMBUpdate::send(tZyUInt8 code, tZyUInt8 const* payload, tZyUInt32 length)
{
    tZyUInt8* data = const_cast<tZyUInt8*>(payload);
    return ProcessDmbCmd(code, data, length, 0);
}

bool CDMBUpdate::IsFlashBusy(tZyUInt16 maxPolls, bool& error)
{
    CZyTraceScope const scope(sBusy);
    error = false;
    for (tZyUInt16 i = 0; i < maxPolls; ++i)
    {
        if (!send(SFL_WLCS0, &kReadStatus, 1))
        {
            scope.sendError("[SWDL Core] DMB: generalError on SFL_WLCS0");
            error = true;
            return true;
        }
        tZyUInt8* data = nullptr;
        tZyUInt32 length = 0;
        if (!ProcessDmbCmd(SFL_RHCS0, data, length, 1))
        {
            scope.sendError("[SWDL Core] DMB: generalErrorOccured on SFL_RHCS0");
            error = true;
            return true;
        }
        if ((data[0] & 0x01) == 0)
        {
            return false;
        }
        if (i > 0 && i % 1000 == 0)
        {
            scope.sendFormattedWarning("[SWDL Core] DMB: Flash busy since %d retrys", (int)i);
        }
    }
    return true;
}

void CDMBUpdate::doErase()
{
    CZyTraceScope const scope(sDoErase);
    scope.sendWarning("[SWDL Core] DMB: Erasing...");
    mCommand.store(CMD_NONE, std::memory_order_relaxed);

    tZyUInt8 pattern[32];
    for (tZyUInt32 i = 0; i < sizeof pattern; ++i)
    {
        pattern[i] = (tZyUInt8)(i + 1);
    }
    tZyUInt8* data = pattern;
    tZyUInt32 length = sizeof pattern;
    if (!ProcessDmbCmd(SFL_LOOPBACK, data, length, sizeof pattern))
    {
        scope.sendError("[SWDL Core] DMB CMD Sequence 1: SFL_LOOPBACK with error in response");
        return;
    }
    if (memcmp(data, pattern, sizeof pattern) != 0)
    {
        scope.sendError("[SWDL Core] DMB CMD Sequence 1: SFL_LOOPBACK with wrong data in response");
        return report(RES_WRONG_DATA);
    }
    tZyUInt8 const zero[4] = {0, 0, 0, 0};
    scope.sendFormattedMessage("[SWDL Core] DMB: cmd=SFL_WDT, data=%08Xh", 0u);
    if (!send(SFL_WDT, zero, 4))
    {
        scope.sendError("[SWDL Core] DMB CMD Sequence 2: SFL_WDT with error in response");
        return;
    }
    tZyUInt8 const wdi[16] = {0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00,
                              0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
    scope.sendMessage("[SWDL Core] DMB: cmd=SFL_WDI");
    if (!send(SFL_WDI, wdi, sizeof wdi))
    {
        scope.sendError("[SWDL Core] DMB CMD Sequence 3: SFL_WDI with error in response");
        return;
    }
    scope.sendFormattedMessage("[SWDL Core] DMB: cmd=SFL_WADDR, data=%08Xh", 0u);
    if (!send(SFL_WADDR, zero, 4))
    {
        scope.sendError("[SWDL Core] DMB CMD Sequence 4: SFL_WADDR with error in response");
        return;
    }
    bool error = false;
    scope.sendMessage("[SWDL Core] DMB: check busy");
    if (IsFlashBusy(kMaxPolls, error))
    {
        if (error)
        {
            scope.sendError("[SWDL Core] DMB CMD Sequence 5+6: general error");
            return;
        }
        return report(RES_BUSY);
    }
    scope.sendFormattedMessage("[SWDL Core] DMB: cmd=SFL_WHCS0, data=%02Xh", kWriteEnable);
    if (!send(SFL_WHCS0, &kWriteEnable, 1))
    {
        scope.sendError("[SWDL Core] DMB CMD Sequence 7: SFL_WHCS0 with error in response");
        return;
    }
    scope.sendFormattedMessage("[SWDL Core] DMB: cmd=SFL_WHCS0, data=%02Xh", kChipErase);
    if (!send(SFL_WHCS0, &kChipErase, 1))
    {
        scope.sendError("[SWDL Core] DMB CMD Sequence 8: SFL_WHCS0 with error in response");
        return;
    }
    if (IsFlashBusy(kMaxPolls, error))
    {
        if (error)
        {
            scope.sendError("[SWDL Core] DMB CMD Sequence 9+10: general error");
            return;
        }
        return report(RES_BUSY);
    }
    scope.sendFormattedMessage("[SWDL Core] DMB: cmd=SFL_WLCS0, data=%02Xh", kReadStatus);
    if (!send(SFL_WLCS0, &kReadStatus, 1))
    {
        scope.sendError("[SWDL Core] DMB CMD Sequence 11: SFL_WLCS0 with error in response");
        return;
    }
    data = nullptr;
    length = 0;
    scope.sendFormattedMessage("[SWDL Core] DMB: cmd=SFL_RHCS0, data=%02Xh", 1u);
    if (!ProcessDmbCmd(SFL_RHCS0, data, length, 1))
    {
        scope.sendWarning("[SWDL Core] DMB CMD Sequence 12: SFL_RHCS0 (don't know how to handle)");
        return;
    }
    if (data[0] != 0)
    {
        scope.sendError("[SWDL Core] DMB CMD Sequence 12: SFL_RHCS0 with error in response");
        return report(RES_WRONG_ANSWER);
    }
    tZyUInt8 read0[4];
    addressCommand(read0, kReadData, 0);
    scope.sendMessage("[SWDL Core] DMB: cmd=SFL_WLCS0");
    if (!send(SFL_WLCS0, read0, 4))
    {
        scope.sendError("[SWDL Core] DMB CMD Sequence 13: SFL_WLCS0 with error in response");
        return;
    }
    for (tZyUInt32 check = 1;; ++check)
    {
        data = nullptr;
        length = 0;
        scope.sendMessage("[SWDL Core] DMB: cmd=SFL_RHCS0");
        if (!ProcessDmbCmd(SFL_RHCS0, data, length, kBlock))
        {
            scope.sendError("[SWDL Core] DMB CMD Sequence 14: SFL_RHCS0 with error in response");
            return;
        }
        if (std::all_of(data, data + kBlock, [](tZyUInt8 b) { return b == 0xFF; }))
        {
            break;
        }
        if (check == kEraseChecks)
        {
            scope.sendError("[SWDL Core] DMB CMD Sequence 14: wrongDataReceived");
            return report(RES_WRONG_DATA);
        }
        scope.sendWarning("[SWDL Core] DMB CMD Sequence 14: wrongDataReceived, will sleep 100ms before retry!");
        ZyOperatingSystem::sleepMs(100);
    }
    scope.sendWarning("[SWDL Core] DMB: Erasing ok!");
    report(RES_OK);
}

void CDMBUpdate::doFlash()
{
    CZyTraceScope const scope(sDoFlash);
    scope.sendMessage("[SWDL Core] DMB: Flashing...");
    mCommand.store(CMD_NONE, std::memory_order_relaxed);
    tZyUInt32 const blocks = (mPieceLength + kBlock - 1) / kBlock;
    scope.sendFormattedMessage("[SWDL Core] DMB CMD Sequence 15, %Xh blocks", blocks);
    tZyUInt32 done = 0;
    for (tZyUInt32 block = 0; done < mPieceLength; ++block)
    {
        // One page program per flash page: a program that crosses a page
        // boundary wraps inside the page in the chip.
        tZyUInt32 const toPageEnd = kBlock - mFlashAddress % kBlock;
        tZyUInt32 const n = std::min(std::min(kBlock, mPieceLength - done), toPageEnd);
        if (!send(SFL_WHCS0, &kWriteEnable, 1))
        {
            scope.sendFormattedError(
                "[SWDL Core] DMB CMD Sequence 15, SFL_WHCS0 with error in response, curr. block=%Xh", block);
            return;
        }
        bool error = false;
        if (IsFlashBusy(kMaxPolls, error))
        {
            if (error)
            {
                scope.sendFormattedError("[SWDL Core] DMB CMD Sequence 15, general error for block %Xh", block);
                return;
            }
            return report(RES_BUSY);
        }
        tZyUInt8 program[4];
        addressCommand(program, kPageProgram, mFlashAddress);
        if (!send(SFL_WLCS0, program, 4))
        {
            scope.sendFormattedError(
                "[SWDL Core] DMB CMD Sequence 18, SFL_WLCS0 with error in response, curr. block=%Xh", block);
            return;
        }
        if (!send(SFL_WHCS0, mPiece + done, n))
        {
            scope.sendFormattedError(
                "[SWDL Core] DMB CMD Sequence 18, SFL_WHCS0 with error in response, curr. block=%Xh", block);
            return;
        }
        if (IsFlashBusy(kMaxPolls, error))
        {
            if (error)
            {
                scope.sendFormattedError("[SWDL Core] DMB CMD Sequence 18, general error for block %Xh", block);
                return;
            }
            return report(RES_BUSY);
        }
        mFlashAddress += n;
        mProgrammed += n;
        done += n;
    }
    scope.sendMessage("[SWDL Core] DMB: Flashing ok!");
    report(RES_OK);
}

void CDMBUpdate::doVerify()
{
    CZyTraceScope const scope(sDoVerify);
    scope.sendMessage("doVerify has been called");
    mCommand.store(CMD_NONE, std::memory_order_relaxed);
    tZyUInt32 const total = mProgrammed;
    scope.sendFormattedWarning("[SWDL Core] DMB: verifing %Xh bytes, loop cnt=%Xh", total, total / kBlock);
    // Without a whole trailer there is no check value: the image cannot be
    // verified (the checked length would wrap).
    if (total < kTrailer)
    {
        scope.sendError("[SWDL Core] DMB verify: Checksum error!");
        return report(RES_CRC);
    }
    tZyUInt32 const checked = total - kTrailer;
    tZyUInt32 crc = 0xFFFFFFFFu;
    tZyUInt32 fed = 0;
    tZyUInt32 const blocks = (total + kBlock - 1) / kBlock;
    for (tZyUInt32 b = 0; b < blocks; ++b)
    {
        tZyUInt32 const address = b * kBlock;
        bool error = false;
        if (IsFlashBusy(kMaxPolls, error))
        {
            if (error)
            {
                scope.sendError("[SWDL Core] DMB: general error when verifing...");
                return;
            }
            scope.sendError("[SWDL Core] DMB: busy");
            return report(RES_BUSY);
        }
        tZyUInt8 read[4];
        addressCommand(read, kReadData, address);
        if (!send(SFL_WLCS0, read, 4))
        {
            scope.sendError("[SWDL Core] DMB verify: SFL_WLCS0 with error in response");
            return;
        }
        tZyUInt32 const n = std::min(kBlock, total - address);
        tZyUInt8* data = nullptr;
        tZyUInt32 length = 0;
        if (!ProcessDmbCmd(SFL_RHCS0, data, length, n))
        {
            scope.sendError("[SWDL Core] DMB verify: SFL_RHCS0 with error in response");
            return;
        }
        if (data == nullptr)
        {
            scope.sendError("[SWDL Core] DMB verify: SFL_RHCS0 with error in response (no data)");
            return report(RES_WRONG_ANSWER);
        }
        if (fed + n < checked)
        {
            CGSwdlToolbox::crc32Update(n, crc, data, false);
            fed += n;
        }
        else
        {
            if (fed < checked)
            {
                CGSwdlToolbox::crc32Update(checked - fed, crc, data, false);
                fed = checked;
            }
            if (fed == checked)
            {
                crc ^= 0xFFFFFFFFu;
                fed = checked + 1; // inverted once
            }
        }
        // The window keeps the last 18 bytes read.
        tZyUInt32 const keep = std::min(n, kTrailer);
        memmove(mTrailer, mTrailer + keep, kTrailer - keep);
        memcpy(mTrailer + kTrailer - keep, data + n - keep, keep);
    }
    char text[11] = {};
    memcpy(text, mTrailer + 7, 10);
    unsigned int stored = 0;
    if (sscanf(text, "%x", &stored) != 1)
    {
        stored = 0;
    }
    if (stored == crc)
    {
        scope.sendWarning("[SWDL Core] DMB: verify ok!");
        report(RES_OK);
    }
    else
    {
        scope.sendFormattedError("[SWDL Core] DMB verify: Checksum error!");
        report(RES_CRC);
    }
}
