#include <most/GIpcDecoder.hpp>

#include "NalTrace.hpp"

#include <corekit/ZyAssert.hpp>
#include <plat/fd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>

using nal_trace::sDecoder;
using namespace GNalEventType;

namespace
{
const int kWaitForSideMs = 5000;

uint16_t be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
} // namespace

CGIpcDecoder::CGIpcDecoder(bool version1, bool longHeader, IGIpcDecoderCallback* callback)
    : mCallback(callback), mHeaderLength(longHeader ? 11 : 9), mProtocol(version1 ? 1 : 2, 100)
{
    mPayload.reserve(kMaxPayload);
}

CGIpcDecoder::~CGIpcDecoder()
{
    if (mControlFd >= 0)
        plat_close(mControlFd);
}

int CGIpcDecoder::init(const std::string& base)
{
    std::string control = base + "3";
    CZyTraceScope(sDecoder).sendFormattedMessage("CGIpcDecoder::init() - open '%s'", control.c_str());
    mControlFd = plat_open(control.c_str(), O_RDWR | O_NONBLOCK);
    if (mControlFd < 0)
    {
        CZyTraceScope(sDecoder).sendError("CGIpcDecoder::init - can't open IPC control channel\n");
        return RESULT_ERROR;
    }
    // The other side holds the channel open once it is there.
    struct pollfd p = {mControlFd, POLLPRI, 0};
    int result = RESULT_OK;
    if (plat_poll(&p, 1, kWaitForSideMs) <= 0 || !(p.revents & POLLPRI))
    {
        CZyTraceScope(sDecoder).sendError("CGIpcDecoder::init - error waiting for external clients\n");
        result = RESULT_ERROR;
    }
    if (mProtocol.init(base + "4", 254, this) != 1)
    {
        CZyTraceScope(sDecoder).sendError("CGIpcDecoder::init - can't initialize IPC protocol layer\n");
        return RESULT_ERROR;
    }
    return result;
}

void CGIpcDecoder::processControlChannel()
{
    if (mControlFd < 0)
        return;
    ssize_t n = plat_read(mControlFd, mReadBuffer, sizeof mReadBuffer);
    if (n <= 0)
        return;
    switch (mReadBuffer[0])
    {
    case 0:
        decodeFBlockEvent(mReadBuffer + 1, size_t(n - 1));
        break;
    case 1:
        decodeMostEvent(mReadBuffer + 1, size_t(n - 1));
        break;
    case 2:
        assembleMostEvent(mReadBuffer + 1, size_t(n - 1));
        break;
    default:
        break;
    }
}

void CGIpcDecoder::decodeFBlockEvent(const uint8_t* d, size_t n)
{
    if (n < 1)
        return;
    switch (d[0])
    {
    case 0:
        for (size_t i = 1; i + 1 < n; i += 2)
            mCallback->onIpcDecoderSetEvent(EVENT_RegisterFBlock, d + i, 2);
        break;
    case 1:
    case 4:
        if (n >= 4)
        {
            const uint8_t e[5] = {0x0F, 0xF0, d[1], d[2], d[3]};
            mCallback->onIpcDecoderSetEvent(EVENT_ChangeFBlock, e, sizeof e);
        }
        break;
    case 3:
        if (n >= 3)
            mCallback->onIpcDecoderSetEvent(EVENT_UnregisterFBlock, d + 1, 2);
        break;
    default:
        break;
    }
}

void CGIpcDecoder::decodeMostEvent(const uint8_t* d, size_t n)
{
    if (n < 2)
        return;
    const uint16_t code = be16(d);
    const uint8_t* a = d + 2;
    const size_t len = n - 2;
    // An event shorter than its fields is dropped.
    auto need = [&](size_t k)
    {
        if (len >= k)
            return true;
        CZyTraceScope(sDecoder).sendFormattedError("CGIpcDecoder::decodeMostEvent - event 0x%04X too short (%u bytes)",
                                                   unsigned(code), unsigned(len));
        return false;
    };
    switch (code)
    {
    case 0x0002:
        if (!need(1))
            return;
        if (a[0] == 0)
        {
            if (need(4))
                mCallback->onIpcDecoderSetEvent(EVENT_NetOn, a + 1, 3);
        }
        else if (a[0] == 1)
            mCallback->onIpcDecoderSetEvent(EVENT_NetOff, nullptr, 0);
        else if (a[0] == 3)
            mCallback->onIpcDecoderSetEvent(EVENT_NetInit, nullptr, 0);
        break;
    case 0x0004:
        if (!need(1))
            return;
        if (a[0] == 1)
            mCallback->onIpcDecoderSetEvent(EVENT_LockStable, nullptr, 0);
        else if (a[0] == 2)
            mCallback->onIpcDecoderSetEvent(EVENT_Unlock, nullptr, 0);
        break;
    case 0x0008:
        if (!need(2))
            return;
        mOwnAddress = be16(a);
        mCallback->onIpcDecoderSetEvent(EVENT_DeviceIDChanged, a, 2);
        break;
    case 0x0011:
        mCallback->onIpcDecoderSetEvent2(EVENT_InitResourceComplete, a, len);
        break;
    case 0x0012:
        mCallback->onIpcDecoderSetEvent2(EVENT_DeinitResourceComplete, a, len);
        break;
    case 0x0015:
        if (!need(2) || !need(size_t(a[1]) + 2))
            return;
        mCallback->onIpcDecoderSetEvent(EVENT_AllocTableResult, a, size_t(a[1]) + 2);
        break;
    case 0x0020:
    {
        if (!need(2))
            return;
        const uint8_t mpr[2] = {a[0], mLastMpr};
        mCallback->onIpcDecoderSetEvent(EVENT_MprChanged, mpr, 2);
        mCallback->onIpcDecoderSetEvent(EVENT_NodePosition, a + 1, 1);
        mLastMpr = a[0];
        mLastNpr = a[1];
        break;
    }
    default:
        break;
    }
}

void CGIpcDecoder::assembleMostEvent(const uint8_t* d, size_t n)
{
    if (!ZY_CHEAP_ASSERT(d != nullptr) || n < 2)
        return;
    const uint8_t type = d[0];
    const uint8_t counter = d[1];
    if (mAssemblyFill != 0)
    {
        if (type != 2 && type != 3)
        {
            CZyTraceScope(sDecoder).sendWarning("CGIpcDecoder::assembleMostEvent - incomplete frame\n");
            mLastCounter = counter;
            return;
        }
        if (counter != uint8_t(mLastCounter + 1))
        {
            CZyTraceScope(sDecoder).sendFormattedWarning(
                "CGIpcDecoder::assembleMostEvent - out of order frame (received: %u, expected: %u)\n",
                unsigned(counter), unsigned(uint8_t(mLastCounter + 1)));
            mAssemblyFill = 0;
            mLastCounter = counter;
            return;
        }
    }
    mLastCounter = counter;
    // Appends data; false (assembly discarded) when it would pass the buffer.
    auto append = [&](const uint8_t* p, size_t k)
    {
        if (mAssemblyFill + k > kAssemblySize)
        {
            CZyTraceScope(sDecoder).sendWarning("CGIpcDecoder::assembleMostEvent - incomplete frame\n");
            mAssemblyFill = 0;
            return false;
        }
        memcpy(mAssembly + mAssemblyFill, p, k);
        mAssemblyFill = uint16_t(mAssemblyFill + k);
        return true;
    };
    switch (type)
    {
    case 0:
        decodeMostEvent(d + 2, n - 2);
        mAssemblyFill = 0;
        break;
    case 1:
        mAssemblyFill = 0;
        append(d + 2, n - 2);
        break;
    case 2:
        if (n > 3)
            append(d + 4, n - 4);
        break;
    case 3:
        if (n > 3 && append(d + 4, n - 4))
        {
            decodeMostEvent(mAssembly, mAssemblyFill);
            mAssemblyFill = 0;
        }
        break;
    default:
        CZyTraceScope(sDecoder).sendFormattedWarning(
            "CGIpcDecoder::assembleMostEvent - unknown fragment type received (%u)\n", unsigned(type));
        break;
    }
}

int CGIpcDecoder::write(const uint8_t* bytes, size_t length)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(mFullWaitMs);
    bool waited = false;
    for (;;)
    {
        if (plat_write(mControlFd, bytes, length) == ssize_t(length))
            return RESULT_OK;
        const int err = errno;
        // A full channel (the platform says busy where the driver said out
        // of memory) is waited for until it can take again, for a bounded
        // time: NalThread is blocked meanwhile.
        const bool full = err == ENOMEM || err == EBUSY || err == EAGAIN;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
        if (full && left > 0)
        {
            if (!waited)
                CZyTraceScope(sDecoder).sendFormattedWarning(
                    "CGIpcDecoder::write - IPC channel full, waiting up to %d ms", mFullWaitMs);
            waited = true;
            struct pollfd p = {mControlFd, POLLOUT, 0};
            if (plat_poll(&p, 1, int((left + 999) / 1000)) > 0)
                continue;
        }
        CZyTraceScope(sDecoder).sendFormattedError("CGIpcDecoder::write - error writting to IPC driver (%s)",
                                                   strerror(err));
        return RESULT_ERROR;
    }
}

int CGIpcDecoder::requestAddFBlock(uint8_t fblock, uint8_t instance)
{
    const uint8_t r[4] = {0, 0, fblock, instance};
    return write(r, sizeof r);
}

int CGIpcDecoder::requestCommand1(uint8_t a, uint8_t b, uint8_t c)
{
    const uint8_t r[5] = {0, 1, a, b, c};
    return write(r, sizeof r);
}

int CGIpcDecoder::requestRemoveFBlock(uint8_t fblock, uint8_t instance)
{
    const uint8_t r[4] = {0, 3, fblock, instance};
    return write(r, sizeof r);
}

int CGIpcDecoder::requestChangeFBlock(uint8_t fblock, uint8_t instance, uint8_t newInstance)
{
    const uint8_t r[5] = {0, 4, fblock, instance, newInstance};
    return write(r, sizeof r);
}

int CGIpcDecoder::requestValue(uint16_t value)
{
    const uint8_t r[4] = {1, 1, uint8_t(value >> 8), uint8_t(value)};
    return write(r, sizeof r);
}

int CGIpcDecoder::requestInitResource(const char* handle, const uint8_t* channelData, uint8_t channelLength,
                                      const uint8_t* second, size_t secondLength)
{
    if (!handle)
        return RESULT_ERROR;
    std::vector<uint8_t> r = {1, 0x0B};
    r.insert(r.end(), handle, handle + strlen(handle) + 1);
    r.push_back(channelLength);
    if (channelLength && channelData)
        r.insert(r.end(), channelData, channelData + channelLength);
    if (secondLength && second)
        r.insert(r.end(), second, second + secondLength);
    return write(r.data(), r.size());
}

int CGIpcDecoder::requestReleaseResource(const char* handle)
{
    if (!handle)
        return RESULT_ERROR;
    std::vector<uint8_t> r = {1, 0x0C};
    r.insert(r.end(), handle, handle + strlen(handle) + 1);
    return write(r.data(), r.size());
}

bool CGIpcDecoder::sendMessage(uint16_t target, uint8_t fblock, uint8_t instance, uint16_t function, uint8_t opType,
                               const uint8_t* payload, uint16_t length)
{
    if (length > kMaxPayload)
        return false;
    size_t skip = mHeaderLength - 9;
    size_t total = mHeaderLength + length;
    uint8_t* t = static_cast<uint8_t*>(calloc(1, total));
    if (!t)
        return false;
    uint8_t* h = t + skip;
    h[0] = uint8_t(target >> 8);
    h[1] = uint8_t(target);
    h[2] = fblock;
    h[3] = instance;
    h[4] = uint8_t(function >> 8);
    h[5] = uint8_t(function);
    h[6] = opType;
    h[7] = uint8_t(length >> 8);
    h[8] = uint8_t(length);
    if (length)
        memcpy(t + mHeaderLength, payload, length);
    if (mProtocol.send(t, uint16_t(total)))
        return true;
    free(t);
    return false;
}

void CGIpcDecoder::resetMessage()
{
    mHeaderFill = 0;
    mPayload.clear();
    mPayloadOverrun = false;
}

int CGIpcDecoder::ipcProtocolDataReceived(int status, uint16_t, uint16_t length, const uint8_t* bytes)
{
    if (bytes && length)
    {
        size_t take = mHeaderLength - mHeaderFill;
        if (take > length)
            take = length;
        memcpy(mHeader + mHeaderFill, bytes, take);
        mHeaderFill += take;
        size_t rest = length - take;
        if (mPayload.size() + rest > kMaxPayload)
            mPayloadOverrun = true;
        else
            mPayload.insert(mPayload.end(), bytes + take, bytes + length);
    }
    if (status == PIECE_MORE)
        return 1;
    if (status == PIECE_DISCARD)
    {
        resetMessage();
        return 1;
    }
    if (mHeaderFill == mHeaderLength)
    {
        const uint8_t* h = mHeader + (mHeaderLength - 9);
        const uint16_t announced = be16(h + 7);
        if (!mPayloadOverrun && announced == mPayload.size())
        {
            uint16_t function = be16(h + 4);
            uint32_t info = 0;
            if (function == 0xFFFF)
            {
                // A transmission status of a message this side sent.
                uint8_t st = mPayload.empty() ? 0xFF : mPayload[0];
                if (mPayload.empty())
                {
                    // Nothing says it went out: an error, not a success.
                    info = 6;
                    CZyTraceScope(sDecoder).sendMessage(
                        "CGIpcDecoder::ipcProtocolHandleTxMsgStatus - Control Msg without status !");
                }
                else if (st == 0x00 || st == 0x20 || st == 0x21 || st == 0x80)
                {
                    info = st == 0x00 ? 7 : 6;
                    CZyTraceScope(sDecoder).sendMessage(
                        st == 0x00 ? "CGIpcDecoder::ipcProtocolHandleTxMsgStatus - Control Msg Wrong Target !"
                                   : "CGIpcDecoder::ipcProtocolHandleTxMsgStatus - Control Msg Error Busy (CRC, "
                                     "BUF, TIMEOUT ERROR) !!");
                    if (mPayload.size() >= 3)
                        function = be16(&mPayload[1]);
                }
                else
                    CZyTraceScope(sDecoder).sendFormattedMessage(
                        "CGIpcDecoder::ipcProtocolHandleTxMsgStatus - Unknown XMIT Status: 0x%02X !", unsigned(st));
            }
            CZyBuffer payload(unsigned(mPayload.size()));
            if (!mPayload.empty())
                payload.copyTo(mPayload.data(), unsigned(mPayload.size()), 0);
            CGMOSTRXMessage m(mOwnAddress, be16(h), h[2], h[3], function, h[6], 0, payload,
                              DSYSMOSTTypes::TRANSMISSION_CONTROL, info);
            mCallback->onIpcDecoderMessageReceived(m);
        }
        else
            CZyTraceScope(sDecoder).sendError("CGIpcDecoder::ipcProtocolDataReceived - incomplete message received");
    }
    resetMessage();
    return 1;
}

void CGIpcDecoder::ipcProtocolTransmitDone(int, uint8_t* bytes, uint16_t)
{
    free(bytes);
}
