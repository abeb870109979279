// The UBX message layer of the GPS update: frames, senders, the receive
// path and the receiver's start.
#include <swdlperiph/GSwdlUbloxLowLovel.hpp>

#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZyScaledClock.hpp>

#include "../common/PeriphTrace.hpp"

#include <plat/fd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
#define UBX_SCOPE SWDLPERIPH_SCOPE("CGSwdlUbloxLowLovel")
CZyTraceScopeDef sCtorDef(UBX_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(UBX_SCOPE, "dtor");
CZyTraceScopeDef sCreateDef(UBX_SCOPE, "UbxCreateMessage");
CZyTraceScopeDef sSendDef(UBX_SCOPE, "Send");
CZyTraceScopeDef sSearchDef(UBX_SCOPE, "UbxSearchMsg");
CZyTraceScopeDef sCheckDef(UBX_SCOPE, "UbxCheckCrc");
CZyTraceScopeDef sCrcDef(UBX_SCOPE, "GetUbxCrc");
CZyTraceScopeDef sReceivedDef(UBX_SCOPE, "ProcessReceived");
CZyTraceScopeDef sInitDef(UBX_SCOPE, "init");
CZyTraceScopeDef sComDef(UBX_SCOPE, "SetComMode");
CZyTraceScopeDef sOpenDef(UBX_SCOPE, "OpenCom");
CZyTraceScopeDef sBufferDef(UBX_SCOPE, "OpenAndBufferFile");

// The driver is waited for at most this long.
constexpr int kSlayWaitMs = 5000;

void put32(tZyUInt8* p, tZyUInt32 v)
{
    p[0] = static_cast<tZyUInt8>(v);
    p[1] = static_cast<tZyUInt8>(v >> 8);
    p[2] = static_cast<tZyUInt8>(v >> 16);
    p[3] = static_cast<tZyUInt8>(v >> 24);
}

void put16(tZyUInt8* p, tZyUInt16 v)
{
    p[0] = static_cast<tZyUInt8>(v);
    p[1] = static_cast<tZyUInt8>(v >> 8);
}

tZyUInt16 le16(tZyUInt8 const* p)
{
    return static_cast<tZyUInt16>(p[0] | p[1] << 8);
}
} // namespace

CGSwdlUbloxLowLovel::CGSwdlUbloxLowLovel(CZyString const& gpsDevice, CZyString const& serialDevice,
                                         IGSwdlUbloxOwner* owner)
    : mGeneration(0), mRomVersion(0), mManId(0), mDevId(0), mFlashMagic(0), mErasesSent(0), mWritesSent(0),
      mEraseTimeouts(0), mWriteTimeouts(0), mCom(gpsDevice, serialDevice), mOwner(owner),
      mRecEnd(0), mAutobaud{9600, 57600, 115200}, mBaudIndex(0), mImage(nullptr), mImageSize(0), mJedec(0), mAttempt(0),
      mSafeBoot(true), mCheckOnly(false), mEraseAll(false), mEraseOnly(false), mStartTime(0), mBase(0), mFlashOffset(0),
      mPacketCount(0), mPendingErases(0), mRetry(0), mSectorCount(0), mFlashSize(0), mProgressMax(0), mProgressStep(0),
      mProgressSum(0), mProgressLast(0)
{
    CZyTraceScope scope(sCtorDef);
    std::memset(mRecBuf, 0, sizeof mRecBuf);
    std::memset(mVersionText, 0, sizeof mVersionText);
}

CGSwdlUbloxLowLovel::~CGSwdlUbloxLowLovel()
{
    CZyTraceScope scope(sDtorDef);
    mOwner = nullptr;
}

tZyUInt64 CGSwdlUbloxLowLovel::get_time()
{
    // Protocol time: the deadlines of the receiver's answers run on the
    // process's time scale, as its sleeps and reads do.
    return ZyOperatingSystem::getScaledMonotonicMs();
}

tZyUInt16 CGSwdlUbloxLowLovel::GetUbxCrc(tZyUInt8 const* data, tZyUInt32 length)
{
    if (data == nullptr && length != 0)
    {
        CZyTraceScope scope(sCrcDef);
        scope.sendFormattedError("[SWDL] UbxLowLevel: GetUbxCrc with NULL-pointer for pData(%p)",
                                 static_cast<void const*>(data));
        return 0;
    }
    tZyUInt8 a = 0, b = 0;
    for (tZyUInt32 i = 0; i < length; ++i)
    {
        a = static_cast<tZyUInt8>(a + data[i]);
        b = static_cast<tZyUInt8>(b + a);
    }
    return static_cast<tZyUInt16>(a | b << 8);
}

bool CGSwdlUbloxLowLovel::UbxCreateMessage(tZyUInt8 cls, tZyUInt8 id, tZyUInt8 const* payload, tZyUInt16 length,
                                           tZyUInt8** msg, tZyUInt32* msgSize)
{
    CZyTraceScope scope(sCreateDef);
    if (msg == nullptr || msgSize == nullptr)
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: UbxCreateMessage with NULL-pointer for Msg(%p) or MsgSize(%p)",
                                 static_cast<void*>(msg), static_cast<void*>(msgSize));
        return false;
    }
    tZyUInt32 const size = tZyUInt32(length) + FRAME_OVERHEAD;
    tZyUInt8* const frame = new (std::nothrow) tZyUInt8[size];
    if (frame == nullptr)
    {
        scope.sendError("[SWDL] UbxLowLevel: Cannot allocate memory in UbxCreateMessage ");
        return false;
    }
    frame[0] = 0xB5;
    frame[1] = 0x62;
    frame[2] = cls;
    frame[3] = id;
    put16(frame + 4, length);
    if (length > 0 && payload != nullptr)
        std::memcpy(frame + HEADER_LEN, payload, length);
    else if (length > 0)
        std::memset(frame + HEADER_LEN, 0, length);
    put16(frame + HEADER_LEN + length, GetUbxCrc(frame + SYNC_LEN, 4u + length));
    *msg = frame;
    *msgSize = size;
    return true;
}

bool CGSwdlUbloxLowLovel::send(tZyUInt8 cls, tZyUInt8 id, tZyUInt8 const* payload, tZyUInt16 length)
{
    tZyUInt8* frame = nullptr;
    tZyUInt32 size = 0;
    if (!UbxCreateMessage(cls, id, payload, length, &frame, &size))
        return false;
    bool const ok = mCom.SER_WRITE(frame, size) == size;
    delete[] frame;
    return ok;
}

bool CGSwdlUbloxLowLovel::sendSetBaudrate(tZyUInt32 rate)
{
    CZyTraceScope scope(sSendDef);
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Sending receiver CFG-PORT for %d baud", static_cast<int>(rate));
    tZyUInt8 p[20] = {0};
    p[0] = 1;
    put32(p + 4, 0x000008C0);
    put32(p + 8, rate);
    put16(p + 12, 0x0001);
    put16(p + 14, 0x0001);
    bool const ok = send(0x06, 0x00, p, sizeof p);
    ZyOperatingSystem::sleepMs(200);
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Sent receiver CFG-PORT for %d baud (%s)", static_cast<int>(rate),
                               ok ? "OK" : "NOK");
    return ok;
}

bool CGSwdlUbloxLowLovel::SendCyclicMsgOff()
{
    CZyTraceScope scope(sSendDef);
    scope.sendMessage("[SWDL] UbxLowLevel: Send 'SendCyclicMsgOff'");
    tZyUInt8 p[20] = {0};
    p[0] = 4;
    put32(p + 4, 0xFFFFFFFE);
    put16(p + 12, 0x0007);
    put16(p + 14, 0x0001);
    return send(0x06, 0x00, p, sizeof p);
}

bool CGSwdlUbloxLowLovel::SendNavMsgOff()
{
    CZyTraceScope scope(sSendDef);
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Send 'NavMsgOff', payload=%02Xh %02Xh %02Xh", 0, 8, 0);
    tZyUInt8 const p[4] = {0x00, 0x00, 0x08, 0x00};
    return send(0x06, 0x04, p, sizeof p);
}

bool CGSwdlUbloxLowLovel::GetVersion()
{
    CZyTraceScope scope(sSendDef);
    scope.sendMessage("[SWDL] UbxLowLevel: Send 'GetVersion'");
    return send(0x0A, 0x04, nullptr, 0);
}

bool CGSwdlUbloxLowLovel::SendPresentMagicRead(tZyUInt32 address)
{
    CZyTraceScope scope(sSendDef);
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Send 'MagicWordRead', addr=%08Xh", address);
    tZyUInt8 p[12] = {0};
    put32(p, address);
    put32(p + 4, 4);
    return send(0x09, 0x02, p, sizeof p);
}

bool CGSwdlUbloxLowLovel::SendRomCrcRead(tZyUInt32 start, tZyUInt32 size)
{
    CZyTraceScope scope(sSendDef);
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Send 'RomCcrRead', addr=%Xh, size=%Xh", start, size);
    tZyUInt8 p[12] = {0};
    put32(p, start + size - 4u);
    put32(p + 4, 4);
    return send(0x09, 0x02, p, sizeof p);
}

bool CGSwdlUbloxLowLovel::SendIdentify()
{
    CZyTraceScope scope(sSendDef);
    scope.sendMessage("[SWDL] UbxLowLevel: Send 'Identify'");
    return send(0x09, 0x06, nullptr, 0);
}

bool CGSwdlUbloxLowLovel::SendSafeboot()
{
    CZyTraceScope scope(sSendDef);
    scope.sendMessage("[SWDL] UbxLowLevel: Send 'SafeBoot'");
    return send(0x09, 0x07, nullptr, 0);
}

bool CGSwdlUbloxLowLovel::StartLoader()
{
    CZyTraceScope scope(sSendDef);
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Send 'StartLoader', payload=%Xh", 1);
    tZyUInt8 const p[1] = {0x01};
    return send(0x09, 0x07, p, 1);
}

bool CGSwdlUbloxLowLovel::SendFlashIdentify(tZyUInt32 address)
{
    CZyTraceScope scope(sSendDef);
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Send 'FlashIdentify', addr=%Xh", address);
    tZyUInt8 p[4];
    put32(p, address);
    return send(0x09, 0x08, p, sizeof p);
}

bool CGSwdlUbloxLowLovel::SendErase(tZyUInt32 sector)
{
    CZyTraceScope scope(sSendDef);
    int const packet = GetPacketNrForSector(mFlashOffset, sector, &mFlashDef, PACKET_SIZE);
    tZyUInt32 const address = mBase + PACKET_SIZE * static_cast<tZyUInt32>(packet < 0 ? 0 : packet);
    scope.sendFormattedMessage(
        "[SWDL] UbxLowLevel: SendErase for sector %Xh (addr=%06Xh, package=%04Xh, package size=%Xh)", sector, address,
        packet, PACKET_SIZE);
    if (packet < 0)
        return false;
    tZyUInt8 p[4];
    put32(p, address);
    bool const ok = send(0x09, 0x0B, p, sizeof p);
    ++mErasesSent;
    ZyOperatingSystem::sleepMs(50);
    if (mAttempt > 2)
        ZyOperatingSystem::sleepMs(50 * mAttempt);
    return ok;
}

tZyUInt32 CGSwdlUbloxLowLovel::SendWrite(tZyUInt32 packet, tZyUInt8 const* image)
{
    CZyTraceScope scope(sSendDef);
    if (image == nullptr)
    {
        scope.sendError("[SWDL] UbxLowLevel: SendWrite with NULL-pointer for data");
        return 0;
    }
    tZyUInt32 address, size, from;
    if (packet == 0)
    {
        address = mBase + 4;
        size = PACKET_SIZE - 4;
        from = 4;
    }
    else
    {
        address = mBase + PACKET_SIZE * packet;
        from = PACKET_SIZE * packet;
        size = packet + 1 == mPacketCount ? mImageSize - from : static_cast<tZyUInt32>(PACKET_SIZE);
    }
    if (from + size > mImageSize)
        size = from < mImageSize ? mImageSize - from : 0;
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: SendWrite for package %04Xh (addr=%06Xh, size=%Xh)", packet,
                               address, size);
    tZyUInt8 p[8 + PACKET_SIZE];
    std::memset(p, 0xFF, sizeof p);
    put32(p, address);
    put32(p + 4, size);
    std::memcpy(p + 8, image + from, size);
    tZyUInt8* frame = nullptr;
    tZyUInt32 frameSize = 0;
    tZyUInt32 result = 0;
    if (UbxCreateMessage(0x09, 0x0C, p, static_cast<tZyUInt16>(8 + size), &frame, &frameSize))
    {
        if (mCom.SER_WRITE(frame, frameSize) == frameSize)
            result = frameSize;
        delete[] frame;
    }
    ++mWritesSent;
    if (mAttempt > 2)
        ZyOperatingSystem::sleepMs(2);
    return result;
}

bool CGSwdlUbloxLowLovel::SendMagicWrite(tZyUInt8 const* image)
{
    CZyTraceScope scope(sSendDef);
    if (image == nullptr)
        return false;
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Send 'MagicWrite', addr=%06Xh, size=%Xh, crc=%Xh", mBase, 4,
                               imageWord(0));
    tZyUInt8 p[12];
    put32(p, mBase);
    put32(p + 4, 4);
    std::memcpy(p + 8, image, 4);
    bool const ok = send(0x09, 0x0C, p, sizeof p);
    ++mWritesSent;
    return ok;
}

bool CGSwdlUbloxLowLovel::SendFlashVerify(tZyUInt32 address, tZyUInt32 size)
{
    CZyTraceScope scope(sSendDef);
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Send 'FlashVerify', base=%06Xh, size=%Xh", address, size);
    tZyUInt8 p[8];
    put32(p, address);
    put32(p + 4, size);
    return send(0x09, 0x0D, p, sizeof p);
}

bool CGSwdlUbloxLowLovel::SendFlashVerifyCompare(tZyUInt32 address, tZyUInt32 size, tZyUInt32 const* crc)
{
    CZyTraceScope scope(sSendDef);
    if (crc == nullptr)
    {
        scope.sendError("[SWDL] UbxLowLevel: SendFlashVerifyCompare with NULL-pointer for crc data");
        return false;
    }
    scope.sendFormattedMessage(
        "[SWDL] UbxLowLevel: Send 'FlashVerifyCompare', addr=%Xh, size=%Xh, crc_a=%08Xh, crc_b=%08Xh", address, size,
        crc[0], crc[1]);
    tZyUInt8 p[16];
    put32(p, address);
    put32(p + 4, size);
    put32(p + 8, crc[0]);
    put32(p + 12, crc[1]);
    return send(0x09, 0x0D, p, sizeof p);
}

bool CGSwdlUbloxLowLovel::SendReboot()
{
    CZyTraceScope scope(sSendDef);
    scope.sendMessage("[SWDL] UbxLowLevel: Send 'Reboot'");
    return send(0x09, 0x0E, nullptr, 0);
}

void CGSwdlUbloxLowLovel::SendBufferFlush(tZyUInt32 n)
{
    CZyTraceScope scope(sSendDef);
    scope.sendMessage("[SWDL] UbxLowLevel: Send 'BufferFlush'");
    std::vector<tZyUInt8> const ff(n, 0xFF);
    if (n > 0)
        mCom.SER_WRITE(ff.data(), n);
}

bool CGSwdlUbloxLowLovel::SetComMode(tZyUInt32 mode, tZyUInt32 rate)
{
    CZyTraceScope scope(sComDef);
    bool const ok = mCom.SER_MODE(mode, rate);
    emptyReceiveBuffer();
    SendNavMsgOff();
    return ok;
}

bool CGSwdlUbloxLowLovel::OpenCom()
{
    CZyTraceScope scope(sOpenDef);
    bool const ok = mCom.SER_OPEN();
    emptyReceiveBuffer();
    SendNavMsgOff();
    return ok;
}

bool CGSwdlUbloxLowLovel::OpenAndBufferFile(char const* name, tZyUInt8 const* data, tZyUInt32 size)
{
    CZyTraceScope scope(sBufferDef);
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Nothing to do in OpenAndBufferFile(name=%s,data=%p,size=%Xh)",
                               name != nullptr ? name : "(none)", static_cast<void const*>(data), size);
    return true;
}

bool CGSwdlUbloxLowLovel::UbxCheckCrc(tZyUInt8 const* msg)
{
    if (msg == nullptr)
    {
        CZyTraceScope scope(sCheckDef);
        scope.sendError("[SWDL] UbxLowLevel: UbxCheckCrc with NULL-pointer");
        return false;
    }
    tZyUInt16 const length = le16(msg + 4);
    return GetUbxCrc(msg + SYNC_LEN, 4u + length) == le16(msg + HEADER_LEN + length);
}

bool CGSwdlUbloxLowLovel::UbxSearchMsg(tZyUInt8* buffer, tZyUInt32 size, tZyUInt8** msg)
{
    CZyTraceScope scope(sSearchDef);
    if (buffer == nullptr || msg == nullptr)
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: UbxSearchMsg with NULL-pointer for buffer(%p) or Msg(%p)",
                                 static_cast<void*>(buffer), static_cast<void*>(msg));
        return false;
    }
    tZyUInt32 at = 0;
    for (;;)
    {
        while (size - at > 2 && !(buffer[at] == 0xB5 && buffer[at + 1] == 0x62))
            ++at;
        if (size - at < 2 || !(buffer[at] == 0xB5 && buffer[at + 1] == 0x62))
        {
            *msg = buffer + at;
            return false;
        }
        *msg = buffer + at;
        if (size - at < FRAME_OVERHEAD)
            return false;
        tZyUInt32 const length = le16(buffer + at + 4);
        if (length + FRAME_OVERHEAD > MAX_FRAME)
        {
            scope.sendFormattedWarning("[SWDL] UbxLowLevel: Corrupt Packet (0x%02X-0x%02X): msg-length %u > 2*8192",
                                       buffer[at + 2], buffer[at + 3], length);
            ++at;
            continue;
        }
        if (size - at < length + FRAME_OVERHEAD)
            return false;
        if (UbxCheckCrc(buffer + at))
            return true;
        scope.sendFormattedWarning("[SWDL] UbxLowLevel: Packet (CLSID %02X-%02X): CRC-error", buffer[at + 2],
                                   buffer[at + 3]);
        ++at;
    }
}

void CGSwdlUbloxLowLovel::ProcessReceived(tZyUInt32* state)
{
    CZyTraceScope scope(sReceivedDef);
    tZyUInt32 const n = mCom.SER_READ(mRecBuf + mRecEnd, REC_BUF_SIZE - mRecEnd);
    if (n == 0)
        return;
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: Received %Xh bytes", n);
    mRecEnd += n;
    tZyUInt8* current = mRecBuf;
    tZyUInt8* msg = nullptr;
    while (UbxSearchMsg(current, static_cast<tZyUInt32>(mRecBuf + mRecEnd - current), &msg))
    {
        tZyUInt16 const length = le16(msg + 4);
        scope.sendFormattedMessage("[SWDL] UbxLowLevel: Prefix=%02Xh, CID=%02Xh,MID=%02Xh,Size=%Xh", le16(msg), msg[2],
                                   msg[3], length);
        switch (msg[2])
        {
        case 0x09:
            ProcessUpdMsg(msg, state);
            break;
        case 0x05:
            ProcessAckMsg(msg, state);
            break;
        default:
            ProcessUbxMsg(msg, state);
            break;
        }
        current = msg + length + FRAME_OVERHEAD;
    }
    if (msg != nullptr)
        current = msg;
    tZyUInt32 const left = static_cast<tZyUInt32>(mRecBuf + mRecEnd - current);
    std::memmove(mRecBuf, current, left);
    mRecEnd = left;
}

void CGSwdlUbloxLowLovel::stopGpsDriver()
{
    CZyTraceScope scope(sInitDef);
    // An argument vector, no shell; waited for here, since the toolbox's
    // reaper would take the child of a plain spawn.
    char const* const argv[] = {"slay", "-Q", "dev-navsens", nullptr};
    pid_t pid = -1;
    int status = -1;
    int rc = posix_spawnp(&pid, "slay", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (rc == 0)
    {
        int waited = 0;
        pid_t r = 0;
        // A bound of this process's own work: real time, off the time scale.
        while ((r = waitpid(pid, &status, WNOHANG)) == 0 && waited < kSlayWaitMs)
        {
            usleep(10 * 1000);
            waited += 10;
        }
        if (r == 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
        }
        else if (r < 0)
            status = -1;
        else
            status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    else
        status = -1;
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: kill GPS driver, %d=spawn(%s)", status, "slay -Q dev-navsens");
    ZyOperatingSystem::sleepMs(200);
}

void CGSwdlUbloxLowLovel::resetPulse()
{
    CZyTraceScope scope(sInitDef);
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: resetting uBlox GPS using %s, write %d 1st and %d 2nd..",
                               RESET_DEVICE, 1, 0);
    CZyIODevice reset;
    if (!reset.open(RESET_DEVICE, CZyIODevice::ACCESS_READ_WRITE))
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: couldn't open %s", RESET_DEVICE);
        return;
    }
    auto level = [&](tZyUInt8 value, char const* failText)
    {
        if (reset.write(&value, 1, 2000) < 0)
            scope.sendFormattedError(failText, errno, strerror(errno));
    };
    auto check = [&](tZyUInt8 expected)
    {
        tZyUInt8 got = 0xFF;
        reset.read(&got, 1, 2000);
        if (got != expected)
            scope.sendFormattedError("[SWDL] UbxLowLevel: error with reset, level: SOLL=%d, IST=%d", expected, got);
    };
    level(1, "[SWDL] UbxLowLevel: error resetting uBlox GPS, errno=%d(%s)");
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: reset active (%d) for %dms", 1, 200);
    ZyOperatingSystem::sleepMs(200);
    check(1);
    level(0, "reset Reset: error releasing uBlox GPS reset, errno=%d(%s)");
    check(0);
    reset.close();
    scope.sendFormattedMessage("[SWDL] UbxLowLevel: reset de-activated (%d), waiting %dms for module to startup...", 0,
                               200);
    ZyOperatingSystem::sleepMs(200);
}

void CGSwdlUbloxLowLovel::init()
{
    CZyTraceScope scope(sInitDef);
    stopGpsDriver();
    resetPulse();
    for (tZyUInt32 const rate : mAutobaud)
    {
        scope.sendFormattedMessage("[SWDL] UbxLowLevel: Autobaud to %d", static_cast<int>(rate));
        sendSetBaudrate(rate);
        SetComMode(2, rate);
    }
}
