#include <most/GIpcProtocolRxThread.hpp>

#include "NalTrace.hpp"

#include <unistd.h>

using nal_trace::sProtocol;

CGIpcProtocolRxThread::CGIpcProtocolRxThread(IGIpcProtocolReceiver* receiver, IGIpcFrameDevice& device, uint8_t version)
    : mReceiver(receiver), mDevice(device), mVersion(version)
{
}

void CGIpcProtocolRxThread::start()
{
    mThread = std::thread(
        [this]
        {
            while (!mStop)
            {
                long n = mDevice.read(mFrame, sizeof mFrame, 10000);
                if (mStop)
                    break;
                if (n < 0)
                {
                    CZyTraceScope(sProtocol).sendError("CGIpcProtocolRxThread::execute - read error");
                    usleep(1000 * 1000);
                    continue;
                }
                if (n > 2)
                    processFrame(mFrame, size_t(n));
            }
        });
}

void CGIpcProtocolRxThread::stop()
{
    mStop = true;
    mDevice.stop();
    if (mThread.joinable())
        mThread.join();
}

void CGIpcProtocolRxThread::processFrame(const uint8_t* frame, size_t n)
{
    if (n <= 2)
        return;
    if (mVersion == 1)
        processVersion1(frame, n);
    else
        processVersion2(frame, n);
}

bool CGIpcProtocolRxThread::checkFrameCounter(uint8_t c)
{
    bool ok = mLastCounter < 0 || c == uint8_t(mLastCounter + 1);
    if (!ok)
        CZyTraceScope(sProtocol).sendFormattedError(
            "CGIpcProtocolRxThread::checkFrameCounter - wrong frame cnt (rcv: %u, exp: %u)", unsigned(c),
            unsigned(uint8_t(mLastCounter + 1)));
    mLastCounter = c;
    return ok;
}

bool CGIpcProtocolRxThread::deliver(int status, uint16_t total, uint16_t length, const uint8_t* data)
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        if (mReceiver->ipcProtocolDataReceived(status, total, length, data))
            return true;
        usleep(1000);
    }
    return false;
}

void CGIpcProtocolRxThread::discard(uint16_t total, const char* failedText)
{
    if (!mReceiver->ipcProtocolDataReceived(IGIpcProtocolReceiver::PIECE_DISCARD, total, 0, nullptr))
        CZyTraceScope(sProtocol).sendError(failedText);
}

void CGIpcProtocolRxThread::processVersion1(const uint8_t* f, size_t n)
{
    checkFrameCounter(f[0]); // a mismatch is only traced here
    int count = f[1] & 0x7F;
    size_t pos = 2;
    while (count > 0 && pos < n)
    {
        size_t len = f[pos];
        // The data and the trailer must lie inside the frame.
        if (pos + 1 + len + 2 > n || f[pos + 1 + len] != 0xFA || f[pos + 2 + len] != 0xDE)
        {
            CZyTraceScope(sProtocol).sendError(
                "CGIpcProtocolRxThread::execute - error (0xFADE expected but not received)");
            discard(0, "CGIpcProtocolRxThread::execute - store error failed");
            return;
        }
        if (!deliver(IGIpcProtocolReceiver::PIECE_LAST, uint16_t(len), uint16_t(len), f + pos + 1))
        {
            CZyTraceScope(sProtocol).sendError("CGIpcProtocolRxThread::execute - error (50 retries failed)");
            discard(0, "CGIpcProtocolRxThread::execute - store error failed");
        }
        pos += len + 3;
        --count;
    }
    if (f[1] & 0x80)
    {
        size_t len = pos < n ? f[pos] : 0;
        if (pos >= n || pos + 1 + len > n)
        {
            CZyTraceScope(sProtocol).sendError(
                "CGIpcProtocolRxThread::execute - error (0xFADE expected but not received)");
            discard(0, "CGIpcProtocolRxThread::execute - store error failed");
            return;
        }
        if (!deliver(IGIpcProtocolReceiver::PIECE_MORE, 0, uint16_t(len), f + pos + 1))
            CZyTraceScope(sProtocol).sendError("CGIpcProtocolRxThread::execute - store incompleted telegram failed");
    }
}

void CGIpcProtocolRxThread::processVersion2(const uint8_t* f, size_t n)
{
    if (!checkFrameCounter(f[0]))
    {
        mFragment = 0;
        return;
    }
    int count = f[1];
    size_t pos = 2;
    while (count > 0 && pos < n)
    {
        size_t len = f[pos];
        if (pos + 2 + len >= n || len < 1)
        {
            CZyTraceScope(sProtocol).sendError("CGIpcProtocolRxThread::processVersion2 - invalid frame length");
            mFragment = 0;
            return;
        }
        if (f[pos + len + 1] != 0xFA || f[pos + len + 2] != 0xDE)
        {
            CZyTraceScope(sProtocol).sendError(
                "CGIpcProtocolRxThread::processVersion2 - 0xFADE expected but not received");
            mFragment = 0;
            return;
        }
        uint8_t flags = f[pos + 1];
        const uint8_t* data = f + pos + 2;
        uint16_t dataLen = uint16_t(len - 1);
        if (mFragment)
        {
            if (flags & 0x01)
            {
                CZyTraceScope(sProtocol).sendError("CGIpcProtocolRxThread::processVersion2 - unexpected START flag");
                discard(mTotal, "CGIpcProtocolRxThread::execute - store error failed");
                mFragment = 0;
            }
            else if (flags & 0x04)
            {
                deliver(IGIpcProtocolReceiver::PIECE_LAST, mTotal, dataLen, data);
                mFragment = 0;
            }
            else
                deliver(IGIpcProtocolReceiver::PIECE_MORE, mTotal, dataLen, data);
        }
        else if ((flags & 0x05) == 0x05)
            deliver(IGIpcProtocolReceiver::PIECE_LAST, dataLen, dataLen, data);
        else if (flags & 0x01)
        {
            if (len < 3)
            {
                CZyTraceScope(sProtocol).sendError("CGIpcProtocolRxThread::processVersion2 - invalid frame length");
                return;
            }
            mTotal = uint16_t(f[pos + 2] << 8 | f[pos + 3]);
            deliver(IGIpcProtocolReceiver::PIECE_MORE, mTotal, uint16_t(len - 3), f + pos + 4);
            mFragment = 1;
        }
        else
            CZyTraceScope(sProtocol).sendError("CGIpcProtocolRxThread::processVersion2 - wrong telegram received");
        --count;
        pos += len + 3;
    }
}
