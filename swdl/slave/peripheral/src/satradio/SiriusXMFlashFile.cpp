// The satellite-radio module's flash job: module protocol over the link
// layer, attempts from a fresh power cycle each.
#include <swdlperiph/SiriusXMFileReceive.hpp>
#include <swdlperiph/SiriusXMFlashFile.hpp>

#include "../common/PeriphTrace.hpp"

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <corekit/ZySyslog.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace
{
// Updates the firmware of the satellite-radio module, or reads out its versions when the job data
// holds the key "Version". execute() drives up to kAttempts rounds of Init, PrepareModule, Erase,
// Flash and Finalize, and a failed step sends it back to the start of the chain. Short handshake
// messages go through the link layer's Write and Read, while the answers to erase, packet and
// program commands are awaited with readRawFrame straight on the serial layer. Each indication
// from the module carries a transaction id that the matching confirm must echo.
#define XM_SCOPE SWDLPERIPH_SCOPE("CSiriusXMFlashFile")
CZyTraceScopeDef const sCtor(XM_SCOPE, "CSiriusXMFlashFile");
CZyTraceScopeDef const sDtor(XM_SCOPE, "~CSiriusXMFlashFile");
CZyTraceScopeDef const sExecute(XM_SCOPE, "execute");
CZyTraceScopeDef const sWorker(XM_SCOPE, "startInWorkerThread");
CZyTraceScopeDef const sMessage(XM_SCOPE, "ProcessMessage");
CZyTraceScopeDef const sPacketResp(XM_SCOPE, "ProcessFWUPacketResp");
CZyTraceScopeDef const sRaw(XM_SCOPE, "ProcessRawFrame");
CZyTraceScopeDef const sPrepare(XM_SCOPE, "PrepareModule");
CZyTraceScopeDef const sErase(XM_SCOPE, "Erase");
CZyTraceScopeDef const sFlash(XM_SCOPE, "Flash");
CZyTraceScopeDef const sFinalize(XM_SCOPE, "Finalize");
CZyTraceScopeDef const sVersion(XM_SCOPE, "printOutVersionTxt");

// Holds a whole raw frame: a 6-byte header, the payload and 2 check bytes, so payloads of up to
// 248 bytes fit.
constexpr tZyUInt32 kRawBuffer = 256;
// Counts the first try too, so at most 20 retries follow it.
constexpr tZyUInt32 kAttempts = 21;
// Limit for dropped frames and frames with another op code within one wait; keep-alives do not
// count towards it.
constexpr tZyUInt32 kMaxUnexpected = 21;
// Bounds each wait over all frames, so a module that sends nothing but keep-alives cannot hold the
// loop for good.
constexpr tZyUInt32 kMaxFrames = 101;
// Sends of one packet, the first one included.
constexpr tZyUInt32 kMaxSends = 200;

// The first two payload bytes, high byte first. The top digit gives the direction: 0 command, C
// response, 8 indication, 4 confirm. The other three digits stay the same within an exchange, as
// in 0x0E82 and its response 0xCE82.
enum : tZyUInt16
{
    OP_MODULE_CFG_CMD = 0x0020,
    OP_MODULE_CFG_RESP = 0xC020,
    OP_MODULE_CFG_IND = 0x8020,
    OP_CFG_CFM = 0x4020,
    OP_DISP_ADVISORY_IND = 0x80C0,
    OP_DISP_ADVISORY_CFM = 0x40C0,
    OP_SUB_STATUS_IND = 0x80C1,
    OP_SUB_STATUS_CFM = 0x40C1,
    OP_FWU_CFG_CMD = 0x0E82,
    OP_FWU_CFG_RESP = 0xCE82,
    OP_FWU_ERASE_IND = 0x8E84,
    OP_FWU_ERASE_CFM = 0x4E84,
    OP_FWU_PACKET_CMD = 0x0E83,
    OP_FWU_PACKET_RESP = 0xCE83,
    OP_FWU_PROG_CMD = 0x0E81,
    OP_FWU_PROG_RESP = 0xCE81
};
// Status in payload byte 3 of a response, which is b[9] in a raw frame behind the 6 header bytes.
// Indications use 0 for success instead.
constexpr tZyUInt8 SC_MSG_COMPLETE = 1;
constexpr tZyUInt8 SC_MSG_FAIL = 2;

// Codes handed to finish(); for the steps of an attempt they are picked through kSteps in
// execute().
enum : tZyUInt32
{
    RESULT_OK = 0,
    RESULT_MISSING_FILE = 0x1203,
    RESULT_NOT_REACHABLE = 0x3011,
    RESULT_DEVICE_ANSWER = 0x3012,
    RESULT_FILE_TRANSFER = 0x3014,
    RESULT_DEVICE_FAILURE = 0x3017
};

// Needs two readable bytes at p; 0xCE, 0x83 gives 0xCE83.
tZyUInt16 opOf(tZyUInt8 const* p)
{
    return static_cast<tZyUInt16>(p[0] << 8 | p[1]);
}
} // namespace

CSiriusXMFlashFile::CSiriusXMFlashFile(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle)
{
    CZyTraceScope const scope(sCtor);
    CZyString path;
    // The total is set in bytes, the same unit Flash reports for each acknowledged packet. Without
    // a file no total is set, and execute() deals with that case.
    if (CSiriusXMFileReceive::GetFWFileName(path) && CGSwdlToolbox::fileExists(path))
    {
        setInitialProgress(CGSwdlToolbox::getFileSize(path));
    }
}

CSiriusXMFlashFile::~CSiriusXMFlashFile()
{
    CZyTraceScope(sDtor).sendMessage("[SIRIUS XM] destructor");
}

bool CSiriusXMFlashFile::startInWorkerThread()
{
    CZyTraceScope(sWorker).sendMessage("[SIRIUS XM] startInWorkerThread");
    return true;
}

// ---- messages ----

bool CSiriusXMFlashFile::sendMessage(tZyUInt8 const* payload, tZyUInt16 length, char const* name)
{
    // The name serves only the error trace; the payload starts with the op code, and the link
    // layer adds header and check value.
    if (CSiriusXmLinkLayer::Write(payload, length))
    {
        return true;
    }
    CZyTraceScope(sMessage).sendFormattedError("[SIRIUS XM] Unable to transmit %s", name);
    return false;
}

// Takes exactly one message and demands that it is the expected one: a different op code is a
// failure, and that message is consumed. The link layer refuses payloads longer than capacity, so
// each caller's buffer size is also the longest answer it accepts. On success size is the real
// length, which may be below capacity.
bool CSiriusXMFlashFile::readMessage(tZyUInt8* buffer, tZyUInt32 capacity, tZyUInt32 timeoutMs, tZyUInt16 opCode,
                                     char const* name, tZyUInt32& size)
{
    CZyTraceScope const scope(sMessage);
    size = capacity;
    if (!CSiriusXmLinkLayer::Read(buffer, size, timeoutMs))
    {
        scope.sendFormattedError("[SIRIUS XM] Unable to receive %s within %dms ", name, timeoutMs);
        return false;
    }
    // Callers read the transaction id in byte 2 and the code in byte 3 without checking the length
    // again.
    if (size < 4)
    {
        scope.sendFormattedError("[SIRIUS XM] %s of %u bytes too short", name, size);
        return false;
    }
    if (opOf(buffer) != opCode)
    {
        scope.sendFormattedError("[SIRIUS XM] Unexpexted (0x%X) Opcode received. expected 0x%X", opOf(buffer), opCode);
        return false;
    }
    return true;
}

// A confirm is three bytes: the op code high byte first, then the id of the indication it answers.
// For 0x40C0 and id 5 that is 40 C0 05.
bool CSiriusXMFlashFile::confirm(tZyUInt16 opCode, tZyUInt8 tid, char const* name)
{
    tZyUInt8 const m[3] = {static_cast<tZyUInt8>(opCode >> 8), static_cast<tZyUInt8>(opCode), tid};
    return sendMessage(m, sizeof m, name);
}

bool CSiriusXMFlashFile::ProcessModuleCfgCmd()
{
    // The first two bytes are OP_MODULE_CFG_CMD written out; the third is at the place of the
    // transaction id, fixed to 1 here.
    tZyUInt8 const m[13] = {0x00, 0x20, 0x01, 0x01, 0x02, 0x02, 0x02, 0x00, 0x4C, 0x00, 0x00, 0x00, 0x00};
    return sendMessage(m, sizeof m, "ProcessModuleCfgCmd");
}

bool CSiriusXMFlashFile::ProcessModuleCfgResp()
{
    tZyUInt8 b[4];
    tZyUInt32 n = 0;
    if (!readMessage(b, sizeof b, 200, OP_MODULE_CFG_RESP, "ProcessModuleCfgResp", n))
    {
        return false;
    }
    // This response reports success with 0, unlike the one in ProcessFWUCfgResp, which must carry
    // SC_MSG_COMPLETE.
    if (b[3] != 0)
    {
        CZyTraceScope(sMessage).sendFormattedError("[SIRIUS XM] msgReceiveBuffer[3] (0x%X) != SC_MSG_RECEIVED (0x%X)",
                                                   b[3], 0);
        return false;
    }
    return true;
}

// Reads the module's version block and prints it. tid is written only once the indication is
// accepted, so after a failure it still holds the caller's earlier value.
bool CSiriusXMFlashFile::ProcessModuleCfgInd(tZyUInt8& tid, bool toStdout)
{
    // Zeroed because readMessage accepts anything from 4 bytes up; fields a shorter answer leaves
    // out are printed as 0.
    tZyUInt8 b[34] = {};
    tZyUInt32 n = 0;
    if (!readMessage(b, sizeof b, 200, OP_MODULE_CFG_IND, "ProcessModuleCfgInd", n))
    {
        return false;
    }
    if (b[3] == 3)
    {
        CZyTraceScope(sMessage).sendError(
            "[SIRIUS XM] ind Code of OP_CODE_MODULE_CFG_IND is IC_FAIL ->operation failed");
        return false;
    }
    tid = b[2];
    char line[64];
    printOutVersionTxt("Sirius Module Version:", toStdout);
    static char const* const kTriples[] = {"ModuleType       %d.%d.%d", "ModuleHWRev      %d.%d.%d",
                                           "ModSWRev         %d.%d.%d", "SXIRev           %d.%d.%d",
                                           "BBRev            %d.%d.%d", "HDecRev          %d.%d.%d",
                                           "RFRev            %d.%d.%d"};
    // Seven triples lie back to back from byte 4. The last one, i = 6, takes bytes 22 to 24, so
    // the capability mask starts at 25. The text order must follow the byte order.
    for (int i = 0; i < 7; ++i)
    {
        tZyUInt8 const* p = b + 4 + 3 * i;
        std::snprintf(line, sizeof line, kTriples[i], p[0], p[1], p[2]);
        printOutVersionTxt(line, toStdout);
    }
    // Four bytes, high byte first; the format pads to four digits, and larger values print with
    // more.
    std::snprintf(line, sizeof line, "Capability Mask  0x%.4X",
                  static_cast<unsigned>(b[25] << 24 | b[26] << 16 | b[27] << 8 | b[28]));
    printOutVersionTxt(line, toStdout);
    // 16 bits, high byte first: 0x01, 0x2C prints 300.
    std::snprintf(line, sizeof line, "Buffer Duration  %d", b[29] << 8 | b[30]);
    printOutVersionTxt(line, toStdout);
    std::snprintf(line, sizeof line, "SPLRev           %d.%d.%d", b[31], b[32], b[33]);
    printOutVersionTxt(line, toStdout);
    return true;
}

bool CSiriusXMFlashFile::ProcessModuleCfgCfm(tZyUInt8 tid)
{
    return confirm(OP_CFG_CFM, tid, "ProcessModuleCfgCfm");
}

bool CSiriusXMFlashFile::ProcessDispAdvisoryInd(tZyUInt8& tid)
{
    // As in the configuration indication, a short answer leaves the rest at zero.
    tZyUInt8 b[43] = {};
    tZyUInt32 n = 0;
    if (!readMessage(b, sizeof b, 800, OP_DISP_ADVISORY_IND, "ProcessDispAdvisoryInd", n))
    {
        return false;
    }
    tZyUInt8 const c = b[3];
    // Code 0 and the range 5 to 11 let the handshake go on; 1 to 4 and anything above 11 end it.
    if (!(c == 0 || (c >= 5 && c <= 11)))
    {
        CZyTraceScope(sMessage).sendFormattedError("[SIRIUS XM] IndCode of DispAdvisoryInd is 0x%X -> invalide Value",
                                                   c);
        return false;
    }
    tid = b[2];
    return true;
}

bool CSiriusXMFlashFile::ProcessDispAdvisoryCfm(tZyUInt8 tid)
{
    return confirm(OP_DISP_ADVISORY_CFM, tid, "OP_CODE_DISP_ADVISORY_CFM");
}

bool CSiriusXMFlashFile::ProcessSubStatusInd(tZyUInt8& tid)
{
    tZyUInt8 b[94] = {};
    tZyUInt32 n = 0;
    if (!readMessage(b, sizeof b, 400, OP_SUB_STATUS_IND, "ProcessSubStatusInd", n))
    {
        return false;
    }
    tZyUInt8 const c = b[3];
    // Only these five codes are accepted; the id is then taken for the confirm that must follow.
    if (!(c == 0 || c == 0x18 || c == 0x1A || c == 0x1B || c == 0x1C))
    {
        CZyTraceScope(sMessage).sendFormattedError(
            "[SIRIUS XM] Invalid IndCode (0x%X) for OP_CODE_SUB_STATUS_IND received", c);
        return false;
    }
    tid = b[2];
    // Nine zeroed bytes for eight copied ones, so the text is terminated even when the module
    // fills all eight.
    char id[9] = {};
    std::memcpy(id, b + 4, 8);
    CZyTraceScope(sMessage).sendFormattedMessage("[SIRIUS XM] Radio ID is:     %s", id);
    return true;
}

bool CSiriusXMFlashFile::ProcessSubStatusCfm(tZyUInt8 tid)
{
    return confirm(OP_SUB_STATUS_CFM, tid, "OP_CODE_SUB_STATUS_CFM_CMD");
}

// Announces the number of packets before anything is erased. The count takes the last four bytes,
// high byte first: 0x1234 packets give 00 00 12 34. It must be the same count that Flash runs to.
bool CSiriusXMFlashFile::ProcessFWUCfgCmd(tZyUInt32 packets)
{
    tZyUInt8 const m[11] = {0x0E,
                            0x82,
                            0x01,
                            0x00,
                            0x00,
                            0x01,
                            0x00,
                            static_cast<tZyUInt8>(packets >> 24),
                            static_cast<tZyUInt8>(packets >> 16),
                            static_cast<tZyUInt8>(packets >> 8),
                            static_cast<tZyUInt8>(packets)};
    return sendMessage(m, sizeof m, "OP_CODE_FWU_CFG_CMD");
}

bool CSiriusXMFlashFile::ProcessFWUCfgResp()
{
    tZyUInt8 b[4];
    tZyUInt32 n = 0;
    if (!readMessage(b, sizeof b, 400, OP_FWU_CFG_RESP, "ProcessFWUCfgResp", n))
    {
        return false;
    }
    // Anything but SC_MSG_COMPLETE stops Erase before it waits for the erase indication.
    if (b[3] != SC_MSG_COMPLETE)
    {
        CZyTraceScope(sMessage).sendFormattedError("[SIRIUS XM] msgReceiveBuffer[3] (0x%X) != SC_MSG_COMPLETE (0x%X)",
                                                   b[3], SC_MSG_COMPLETE);
        return false;
    }
    return true;
}

bool CSiriusXMFlashFile::ProcessFWUEraseCfm(tZyUInt8 tid)
{
    return confirm(OP_FWU_ERASE_CFM, tid, "OP_CODE_FWU_ERASE_CFM");
}

// Sends one packet: op code, a fixed third byte, the 16-bit packet id high byte first, then n data
// bytes. Id 0x0102 goes out as 01 02. A resend repeats the packet id, while the link layer gives
// the frame a new sequence number.
bool CSiriusXMFlashFile::ProcessFWUPacketCmd(tZyUInt16 packetId, tZyUInt8 const* data, tZyUInt32 n)
{
    CZyTraceScope const scope(sMessage);
    // m has room for BYTES_IN_PACKET data bytes; a larger n would write past its end.
    if (n > BYTES_IN_PACKET)
    {
        scope.sendError("[SIRIUS XM] size >BYTES_IN_PACKET");
        return false;
    }
    tZyUInt8 m[5 + BYTES_IN_PACKET];
    m[0] = 0x0E;
    m[1] = 0x83;
    m[2] = 0x02;
    m[3] = static_cast<tZyUInt8>(packetId >> 8);
    m[4] = static_cast<tZyUInt8>(packetId);
    std::memcpy(m + 5, data, n);
    // Only the 5 + n filled bytes are sent, so a short last packet goes out without padding.
    if (!CSiriusXmLinkLayer::Write(m, static_cast<tZyUInt16>(5 + n)))
    {
        scope.sendFormattedError("[SIRIUS XM] Unable to send OP_CODE_FWU_PACKET_CMD, packetID = 0x%X", packetId);
        return false;
    }
    return true;
}

bool CSiriusXMFlashFile::ProcessFWUProgCmd()
{
    // OP_FWU_PROG_CMD and a fixed third byte; the outcome comes later and is read by
    // ProcessFWUProgResp.
    tZyUInt8 const m[3] = {0x0E, 0x81, 0x03};
    return sendMessage(m, sizeof m, "OP_CODE_FWU_PROG_CMD");
}

void CSiriusXMFlashFile::printOutVersionTxt(char const* text, bool toStdout)
{
    // A version-only run prints the text to standard output; an update run writes the same lines
    // to the trace. The flush hands each line on at once, even when standard output is a pipe and
    // would be buffered.
    if (toStdout)
    {
        std::printf("%s\n", text);
        std::fflush(stdout);
    }
    else
    {
        CZyTraceScope(sVersion).sendFormattedWarning("[SIRIUS XM] %s", text);
    }
}

// ---- raw frames ----

CSiriusXMFlashFile::ERawResult CSiriusXMFlashFile::readRawFrame(tZyUInt8* buffer, tZyUInt32 headerTimeoutMs,
                                                                tZyUInt32 payloadTimeoutMs)
{
    // Reads one frame without searching for the sync bytes, so the stream has to stand at the
    // start of a frame. The buffer must hold kRawBuffer bytes. RAW_FAILED covers timeouts, read
    // errors and a wrong check value, RAW_DROPPED a frame that was too long, and RAW_FRAME a
    // verified one.
    CZyTraceScope const scope(sRaw);
    // The callers look at fixed offsets and get no length, so bytes of the previous frame must not
    // stay behind.
    std::memset(buffer, 0, kRawBuffer);
    tZyUInt32 n = HEADER_SIZE;
    if (!CSiriusXmSerCom::Read(buffer, n, headerTimeoutMs))
    {
        scope.sendError("[SIRIUS XM] Cannot read...");
        return RAW_FAILED;
    }
    // The length field counts the payload only; the check value adds 2. A length of 00 04 leaves 6
    // bytes to read.
    tZyUInt32 const rest = (static_cast<tZyUInt32>(buffer[4]) << 8 | buffer[5]) + 2;
    if (rest > kRawBuffer - HEADER_SIZE)
    {
        // Longer than the buffer: read off in pieces and dropped.
        scope.sendFormattedError("[SIRIUS XM] frame of %u payload bytes dropped", rest - 2);
        tZyUInt32 left = rest;
        // Taking the whole frame off the line keeps the next call at a frame start. A 600-byte
        // payload leaves 602 bytes, read as 250, 250 and 102.
        while (left > 0)
        {
            tZyUInt32 piece = left < kRawBuffer - HEADER_SIZE ? left : kRawBuffer - HEADER_SIZE;
            if (!CSiriusXmSerCom::Read(buffer + HEADER_SIZE, piece, payloadTimeoutMs))
            {
                scope.sendError("[SIRIUS XM] Cannot read...");
                return RAW_FAILED;
            }
            left -= piece;
        }
        // The pieces overwrote each other and were not checked, so nothing of them is handed to
        // the caller.
        std::memset(buffer, 0, kRawBuffer);
        return RAW_DROPPED;
    }
    n = rest;
    if (!CSiriusXmSerCom::Read(buffer + HEADER_SIZE, n, payloadTimeoutMs))
    {
        scope.sendError("[SIRIUS XM] Cannot read...");
        return RAW_FAILED;
    }
    // Index of the first check byte: with 4 payload bytes end is 10, and the check value sits at
    // 10 and 11.
    tZyUInt32 const end = HEADER_SIZE + rest - 2;
    // Covers the header with its sync bytes as well as the payload, just as the link layer's Write
    // computes it.
    tZyUInt16 const calc = calcCheckValue(buffer, end);
    tZyUInt16 const got = static_cast<tZyUInt16>(buffer[end] << 8 | buffer[end + 1]);
    if (calc != got)
    {
        scope.sendFormattedError("[SIRIUS XM] chekValueCalc (0x%x) != checkValue (0x%x)", calc, got);
        return RAW_FAILED;
    }
    return RAW_FRAME;
}

// Reads raw frames until one carries op, then hands out its transaction id and code; judging the
// code is left to the caller. timeoutMs applies to each read, not to the whole wait, so
// keep-alives or other frames can stretch the total well beyond it. A failed read ends the wait at
// once, without a retry.
bool CSiriusXMFlashFile::awaitRaw(tZyUInt16 op, tZyUInt32 timeoutMs, char const* opName, char const* timeoutText,
                                  tZyUInt8& tid, tZyUInt8& code)
{
    CZyTraceScope const scope(sRaw);
    tZyUInt8 b[kRawBuffer];
    tZyUInt32 unexpected = 0;
    for (tZyUInt32 frame = 0; frame < kMaxFrames; ++frame)
    {
        ERawResult const r = readRawFrame(b, timeoutMs, timeoutMs);
        if (r == RAW_FAILED)
        {
            return false;
        }
        // Byte 3 of the header is the payload type, and 0 marks a keep-alive. It uses up one of
        // the kMaxFrames rounds but does not count as unexpected.
        if (r == RAW_FRAME && b[3] == 0)
        {
            scope.sendMessage("[SIRIUS XM] Keep alive msg...");
            continue;
        }
        if (r == RAW_FRAME)
        {
            scope.sendFormattedMessage("[SIRIUS XM] Indication: OP code=0x%X, TID=0x%X", opOf(b + 6), b[8]);
            // During the erase wait tid follows every frame that is not a keep-alive, so it can
            // change even if the wait fails in the end.
            if (op == OP_FWU_ERASE_IND)
            {
                tid = b[8];
            }
            if (opOf(b + 6) == op)
            {
                tid = b[8];
                code = b[9];
                return true;
            }
            scope.sendFormattedError("[SIRIUS XM] unexpectet opCode received. expected %s = 0x%X but received 0x%X ",
                                     opName, op, opOf(b + 6));
            // The module may send an advisory in the middle of another exchange. It is confirmed
            // here so that the exchange can go on, yet it still counts as unexpected below. The
            // result of the send does not alter the wait.
            if (opOf(b + 6) == OP_DISP_ADVISORY_IND)
            {
                tZyUInt8 const t = op == OP_FWU_ERASE_IND ? tid : b[8];
                scope.sendFormattedWarning("[SIRIUS XM] Got OP_CODE_DISP_ADVISORY_IND with TID 0x%X??? "
                                           "ProcessModuleCfgCfm --> send OP_CODE_DISP_ADVISORY_CFM",
                                           t);
                ProcessDispAdvisoryCfm(t);
            }
        }
        // Reached by dropped frames and by frames with another op code; the 21st of them ends the
        // wait.
        if (++unexpected >= kMaxUnexpected)
        {
            scope.sendError(timeoutText);
            return false;
        }
    }
    return false;
}

bool CSiriusXMFlashFile::ProcessFWUEraseInd(tZyUInt8& tid)
{
    tZyUInt8 code = 0;
    // Erasing takes long, so each read may wait up to 20 seconds. The id found here is what
    // ProcessFWUEraseCfm has to send back.
    if (!awaitRaw(OP_FWU_ERASE_IND, 20000, "OP_CODE_FWU_ERASE_IND", "[SIRIUS XM] Timeout, no FWUEraseInd!", tid, code))
    {
        return false;
    }
    CZyTraceScope const scope(sRaw);
    // An indication, so 0 means success; 3 is the failure code, as in ProcessModuleCfgInd.
    if (code == 0)
    {
        return true;
    }
    if (code == 3)
    {
        scope.sendError("[SIRIUS XM] OP_CODE_FWU_ERASE_IND Failed");
    }
    else
    {
        scope.sendFormattedError("[SIRIUS XM] msgReceiveBuffer[9] (0x%X) != IC_NOMINAL (0x%X)", code, 0);
    }
    return false;
}

bool CSiriusXMFlashFile::ProcessFWUProgResp()
{
    tZyUInt8 tid = 0;
    tZyUInt8 code = 0;
    // Here the code is a response status, so success is SC_MSG_COMPLETE and not 0 as for the
    // erase.
    if (!awaitRaw(OP_FWU_PROG_RESP, 5100, "OP_CODE_FWU_PROG_RESP", "[SIRIUS XM] Timeout, no FWUProgResp!", tid, code))
    {
        return false;
    }
    CZyTraceScope const scope(sRaw);
    if (code == SC_MSG_COMPLETE)
    {
        scope.sendMessage("[SIRIUS XM] OP_CODE_FWU_PROG_RESP Sucessfully processed");
        return true;
    }
    if (code == SC_MSG_FAIL)
    {
        scope.sendError("[SIRIUS XM] StatusCode FWUProgResp: SC_MSG_FAIL");
    }
    else
    {
        scope.sendFormattedError("[SIRIUS XM] StatusCode FWUProgResp: received(0x%X) expected: SC_MSG_COMPLETE (0x%X)",
                                 code, SC_MSG_COMPLETE);
    }
    return false;
}

// Decides what Flash does with the packet just sent. PACKET_DONE moves on to the next one,
// PACKET_RESEND sends the same one again after silence or a damaged frame, and PACKET_ABORT ends
// the attempt because the module refused the packet or kept sending other frames.
CSiriusXMFlashFile::EPacketResult CSiriusXMFlashFile::ProcessFWUPacketResp()
{
    CZyTraceScope const scope(sPacketResp);
    tZyUInt8 b[kRawBuffer];
    tZyUInt32 unexpected = 0;
    tZyUInt32 headerTimeout = 300;
    for (tZyUInt32 frame = 0; frame < kMaxFrames; ++frame)
    {
        tZyUInt64 const start = CGSwdlToolbox::getMonotonicMs();
        // The header may take up to headerTimeout; once it is there, the rest of the frame must
        // follow with waits of at most 10 ms.
        ERawResult const r = readRawFrame(b, headerTimeout, 10);
        if (r == RAW_FAILED)
        {
            return PACKET_RESEND;
        }
        if (r == RAW_FRAME && b[3] == 0)
        {
            // A keep-alive shortens the next wait by the time it took itself: after 120 ms the
            // next header gets 180 ms. The clock restarts with each frame, so this is no overall
            // deadline; kMaxFrames bounds the series.
            tZyUInt64 const took = CGSwdlToolbox::getMonotonicMs() - start;
            scope.sendFormattedMessage("[SIRIUS XM] Keep alive msg retry %d response time is %d ", frame,
                                       static_cast<int>(took));
            // Besides limiting the wait, this keeps the unsigned subtraction below from wrapping
            // round.
            if (took > 300)
            {
                return PACKET_RESEND;
            }
            headerTimeout = 300 - static_cast<tZyUInt32>(took);
            continue;
        }
        if (r == RAW_FRAME)
        {
            scope.sendFormattedMessage("[SIRIUS XM] Indication: OP code=0x%X, TID=0x%X", opOf(b + 6), b[8]);
            if (opOf(b + 6) == OP_FWU_PACKET_RESP)
            {
                if (b[9] == SC_MSG_COMPLETE)
                {
                    return PACKET_DONE;
                }
                if (b[9] == SC_MSG_FAIL)
                {
                    scope.sendError("[SIRIUS XM] FWUPacketResp has sent: SC_MSG_FAIL");
                }
                else
                {
                    scope.sendFormattedError("[SIRIUS XM] FWUPacketResp has sent an unexpected StatusCode: 0x%X", b[9]);
                }
                // A status other than SC_MSG_COMPLETE is not answered with a resend; the whole
                // attempt is given up.
                return PACKET_ABORT;
            }
            scope.sendFormattedError("[SIRIUS XM] unexpectet opCode received. expected OP_CODE_FWU_PACKET_RESP = 0x%X "
                                     "but received 0x%X ",
                                     OP_FWU_PACKET_RESP, opOf(b + 6));
            if (opOf(b + 6) == OP_DISP_ADVISORY_IND)
            {
                scope.sendFormattedWarning("[SIRIUS XM] Got OP_CODE_DISP_ADVISORY_IND with TID 0x%X??? "
                                           "ProcessModuleCfgCfm --> send OP_CODE_DISP_ADVISORY_CFM",
                                           b[8]);
                ProcessDispAdvisoryCfm(b[8]);
            }
        }
        // After a dropped or foreign frame only 10 ms are left for the next header. If nothing
        // comes in that time, the read fails and the packet is sent again.
        headerTimeout = 10;
        if (++unexpected >= kMaxUnexpected)
        {
            scope.sendError("[SIRIUS XM] Timeout, no FWUPacketResp!");
            return PACKET_ABORT;
        }
    }
    return PACKET_RESEND;
}

// ---- steps ----

bool CSiriusXMFlashFile::PrepareModule(bool toStdout)
{
    CZyTraceScope const scope(sPrepare);
    // One variable serves all three exchanges: each indication overwrites it, and the confirm
    // right after sends it back. The calls therefore have to stay in pairs and in this order.
    tZyUInt8 tid = 0;
    if (!ProcessModuleCfgCmd() || !ProcessModuleCfgResp() || !ProcessModuleCfgInd(tid, toStdout) ||
        !ProcessModuleCfgCfm(tid))
    {
        return false;
    }
    // When no valid advisory arrives, the module is expected to repeat its configuration
    // indication. That is confirmed once more and the advisory awaited a second time; another
    // failure ends the step. The versions are printed again in that case.
    if (!ProcessDispAdvisoryInd(tid))
    {
        if (!ProcessModuleCfgInd(tid, toStdout) || !ProcessModuleCfgCfm(tid) || !ProcessDispAdvisoryInd(tid))
        {
            return false;
        }
    }
    if (!ProcessDispAdvisoryCfm(tid) || !ProcessSubStatusInd(tid) || !ProcessSubStatusCfm(tid))
    {
        return false;
    }
    scope.sendMessage("[SIRIUS XM] PrepareModule has been successfully processed");
    return true;
}

bool CSiriusXMFlashFile::Erase(tZyUInt32 packets)
{
    CZyTraceScope(sErase).sendMessage("Starting siriusXM erase procedure");
    tZyUInt8 tid = 0;
    // The chain stops at the first failure, so the erase is confirmed only after the module has
    // reported it as done.
    return ProcessFWUCfgCmd(packets) && ProcessFWUCfgResp() && ProcessFWUEraseInd(tid) && ProcessFWUEraseCfm(tid);
}

// Sends the file packet by packet, with one packet outstanding at a time. Every attempt opens the
// file anew and so begins again at byte 0 and packet id 0, which fits the erase that comes before
// it.
bool CSiriusXMFlashFile::Flash(CZyString const& path, tZyUInt32 packets)
{
    CZyTraceScope const scope(sFlash);
    scope.sendMessage("[SIRIUS XM] Starting siriusXM Flash procedure");
    int const fd = plat_open(CZySWDLFileAccessHelper::mapPath(path.getBuffer()).getBuffer(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        scope.sendFormattedError("[SIRIUS XM] Unable to open %s for siriusXM update", path.getBuffer());
        return false;
    }
    tZyUInt8 buffer[BYTES_IN_PACKET];
    bool ok = true;
    // Ids count from 0, so the last one is packets - 1. The second bound keeps the cast to 16 bits
    // from dropping bits.
    for (tZyUInt32 id = 0; id < packets && id <= 0xFFFF; ++id)
    {
        ssize_t n = 0;
        tZyUInt32 got = 0;
        // A whole packet unless the file ends.
        while (got < BYTES_IN_PACKET)
        {
            n = plat_read(fd, buffer + got, BYTES_IN_PACKET - got);
            // A signal may interrupt the read before it delivers anything; the same piece is then
            // read again.
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                break;
            }
            got += static_cast<tZyUInt32>(n);
        }
        if (got == 0)
        {
            scope.sendMessage("[SIRIUS XM] No more bytes to transmit");
            break;
        }
        tZyUInt32 sends = 0;
        // Repeats the same buffer and id until the packet is acknowledged, refused or sent
        // kMaxSends times. A failed write is not repeated.
        for (;;)
        {
            if (!ProcessFWUPacketCmd(static_cast<tZyUInt16>(id), buffer, got))
            {
                scope.sendFormattedError(
                    "[SIRIUS XM] FWUPacketCmd packetID (0x%X) NoBytes (0x%X) failed, abort siriusXM "
                    "flashing",
                    id, got);
                ok = false;
                break;
            }
            ++sends;
            EPacketResult const r = ProcessFWUPacketResp();
            if (r == PACKET_DONE)
            {
                // Reported only once the module has acknowledged the packet, so resends do not
                // count twice.
                progress(got);
                break;
            }
            if (r == PACKET_ABORT)
            {
                scope.sendFormattedError(
                    "[SIRIUS XM] ProcessFWUPacketResp packetID (0x%X) NoBytes (0x%X) failed, abort "
                    "siriusXM flashing",
                    id, got);
                ok = false;
                break;
            }
            if (sends >= kMaxSends)
            {
                scope.sendFormattedError("[SIRIUS XM] FWUPacketResp packetID (0x%X) failed after %d retryCount ", id,
                                         sends);
                ZySyslog::logMsg(0, ZySyslog::ERROR, "[SIRIUS XM] FWUPacketResp missing");
                ok = false;
                break;
            }
        }
        // The breaks above leave only the send loop; this one ends the packet loop, so the
        // descriptor is still closed below.
        if (!ok)
        {
            break;
        }
    }
    plat_close(fd);
    return ok;
}

// Tells the module to program what it received and waits for its verdict. After a failure the port
// stays open here; execute() closes it before it tries again.
bool CSiriusXMFlashFile::Finalize()
{
    CZyTraceScope const scope(sFinalize);
    scope.sendMessage("[SIRIUS XM] starting siriusXM finalize procedure");
    if (!ProcessFWUProgCmd())
    {
        scope.sendError("[SIRIUS XM] ProcessFWUProgCmd went wrong");
        return false;
    }
    if (!ProcessFWUProgResp())
    {
        scope.sendError("ProcessFWUProgResp went wrong");
        return false;
    }
    // Close also resets the module, which starts it on the new firmware, so it must not come
    // before the response has been read.
    Close();
    return true;
}

// Runs the whole job. Every way out calls finish() once, and update runs also call EndOfRun()
// before it, whether they succeed or fail. A version-only run skips the file checks, Erase, Flash
// and Finalize.
void CSiriusXMFlashFile::execute()
{
    CZyTraceScope const scope(sExecute);
    bool const versionOnly = getDataObject()->hasKey("Version");
    CZyString path;
    tZyUInt32 packets = 0;
    if (!versionOnly)
    {
        CSiriusXMFileReceive::GetFWFileName(path);
        if (!CGSwdlToolbox::fileExists(path))
        {
            scope.sendFormattedError("[SiriusXM] FW File is not available as expected at: %s", path.getBuffer());
            CGSwdlToolbox::deleteFile(path);
            CSiriusXMFileReceive::EndOfRun();
            finish(RESULT_MISSING_FILE);
            return;
        }
        tZyUInt32 const size = CGSwdlToolbox::getFileSize(path);
        // Without this check an empty file would give 0 packets, and the module would be erased
        // with nothing to send.
        if (size == 0)
        {
            scope.sendError("[SiriusXM] fwFileByteSize == 0, nothing to transmit");
            CGSwdlToolbox::deleteFile(path);
            CSiriusXMFileReceive::EndOfRun();
            finish(RESULT_MISSING_FILE);
            return;
        }
        // Rounds up, so a remainder gets a packet of its own: BYTES_IN_PACKET bytes make one
        // packet, one byte more makes two.
        packets = (size + BYTES_IN_PACKET - 1) / BYTES_IN_PACKET;
        scope.sendFormattedMessage("[SIRIUS XM] Number of packets to be transmited: 0x%X", packets);
        // Packet ids are 16 bits: refused before the module is touched.
        if (packets > 0xFFFF)
        {
            scope.sendFormattedError("[SiriusXM] %u packets exceed the 16-bit packet ids", packets);
            CGSwdlToolbox::deleteFile(path);
            CSiriusXMFileReceive::EndOfRun();
            finish(0x1201);
            return;
        }
    }
    // What to trace and report when a step fails. The warning takes the number of the coming
    // attempt as its only argument; the error is also written to the system log.
    struct SStep
    {
        char const* warning;
        char const* error;
        tZyUInt32 code;
    };
    // Indexed by the number set in the loop below: 0 Init, 1 PrepareModule, 2 Erase, 3 Flash, 4
    // Finalize. Entries and numbers must be changed together.
    static SStep const kSteps[] = {
        {"[SiriusXM] Unable to init the Serial Communication for SiriusXM update / reading Version trying again - "
         "attempt %d",
         "[SiriusXM] Unable to init the Serial Communication for SiriusXM update / reading Version",
         RESULT_NOT_REACHABLE},
        {"[SiriusXM] Unable to Prepare Module for Download / reading Version trying again - attempt %d",
         "[SiriusXM] Unable to Prepare Module for Download / reading Version", RESULT_DEVICE_ANSWER},
        {"[SiriusXM] Unable to Erase flash trying again - attempt %d", "[SiriusXM] Unable to Erase flash",
         RESULT_DEVICE_ANSWER},
        {"[SiriusXM] unable to flash device trying again - attempt %d", "[SiriusXM] unable to flash device",
         RESULT_FILE_TRANSFER},
        {"[SiriusXM] unable to finalize device trying again - attempt %d", "[SiriusXM] unable to finalize device",
         RESULT_DEVICE_FAILURE}};
    for (tZyUInt32 a = 0; a < kAttempts; ++a)
    {
        int failed = -1;
        // The chain runs each step only if the one before succeeded, and notes the first that
        // fails. In a version-only run the break leaves the attempt loop as soon as PrepareModule
        // has printed the versions.
        if (!Init())
            failed = 0;
        else if (!PrepareModule(versionOnly))
            failed = 1;
        else if (versionOnly)
            break;
        else if (!Erase(packets))
            failed = 2;
        else if (!Flash(path, packets))
            failed = 3;
        else if (!Finalize())
            failed = 4;
        if (failed < 0)
        {
            break;
        }
        // a counts from 0, so a + 2 names the next attempt: the first failure announces attempt 2.
        // At a = 20 no attempt is left and the error below is final.
        if (a + 1 < kAttempts)
        {
            scope.sendFormattedWarning(kSteps[failed].warning, a + 2);
            // Closes the port so that Init can set it up afresh at the normal speed, and resets
            // the module; Init then cycles its power.
            Close();
            continue;
        }
        scope.sendError(kSteps[failed].error);
        ZySyslog::logMsg(0, ZySyslog::ERROR, "%s", kSteps[failed].error);
        CGSwdlToolbox::deleteFile(path);
        if (!versionOnly)
        {
            CSiriusXMFileReceive::EndOfRun();
        }
        finish(kSteps[failed].code);
        return;
    }
    // A version readout touches neither the firmware file nor the state of the receive job.
    if (!versionOnly)
    {
        CGSwdlToolbox::deleteFile(path);
        CSiriusXMFileReceive::EndOfRun();
    }
    scope.sendWarning("[SIRIUS XM] Firmware Successfully updated");
    finish(RESULT_OK);
}
