#include <most/GIpcProtocolTxThread.hpp>

#include "NalTrace.hpp"

#include <algorithm>
#include <cstring>
#include <unistd.h>

using nal_trace::sProtocol;

namespace
{
// A channel that stays busy this long (1 ms a try) loses the frame rather
// than stopping the transmit side for good.
const int kBusyRetries = 1000;
} // namespace

CGIpcProtocolTxThread::CGIpcProtocolTxThread(IGIpcProtocolReceiver* target, CGIpcProtocolQueue& queue,
                                             IGIpcFrameDevice& device, uint16_t frameSize, uint8_t version)
    : mTarget(target), mQueue(queue), mDevice(device), mFrameSize(std::min<uint16_t>(frameSize, 254)),
      mVersion(version), mRoom(uint16_t(mFrameSize - 2))
{
}

void CGIpcProtocolTxThread::start()
{
    mThread = std::thread(
        [this]
        {
            while (!mStop)
                step();
        });
}

void CGIpcProtocolTxThread::stop()
{
    mStop = true;
    mQueue.wake();
    if (mThread.joinable())
        mThread.join();
}

void CGIpcProtocolTxThread::transmitFrame()
{
    if (mPos > 2)
    {
        mFrame[0] = uint8_t(mCounter);
        ++mCounter;
        mFrame[1] = mCount;
        int tries = 0;
        while (!mDevice.write(mFrame, mPos))
        {
            if (mDevice.lastError() != IGIpcFrameDevice::ERROR_BUSY || ++tries > kBusyRetries || mStop)
            {
                CZyTraceScope(sProtocol).sendError("CGIpcProtocolTxThread::transmitFrame - write error");
                break;
            }
            usleep(1000);
        }
    }
    mCount = 0;
    mPos = 2;
    mRoom = uint16_t(mFrameSize - 2);
}

void CGIpcProtocolTxThread::writeDataToFrame(uint8_t flags, uint16_t total, uint16_t length, const uint8_t* data)
{
    if (!data)
    {
        CZyTraceScope(sProtocol).sendError("[IPCP-TX] writeDataToFrame - data ptr is 0 !");
        return;
    }
    mFrame[mPos++] = uint8_t(1 + (total ? 2 : 0) + length);
    mFrame[mPos++] = flags;
    if (total)
    {
        mFrame[mPos++] = uint8_t(total >> 8);
        mFrame[mPos++] = uint8_t(total);
    }
    memcpy(mFrame + mPos, data, length);
    mPos = uint16_t(mPos + length);
    mFrame[mPos++] = 0xFA;
    mFrame[mPos++] = 0xDE;
    ++mCount;
}

void CGIpcProtocolTxThread::finish(const CGIpcProtocolQueue::Entry& e)
{
    mQueue.removeFirst();
    if (mTarget)
        mTarget->ipcProtocolTransmitDone(0, e.bytes, e.length);
}

bool CGIpcProtocolTxThread::takeFirst(CGIpcProtocolQueue::Entry& e, int waitMs)
{
    if (mQueue.getFirst(e))
        return true;
    transmitFrame(); // the queue ran empty: out with what there is
    return mQueue.getFirst(e, waitMs);
}

void CGIpcProtocolTxThread::step(int waitMs)
{
    if (mVersion == 1)
        stepVersion1(waitMs);
    else
        stepVersion2(waitMs);
}

void CGIpcProtocolTxThread::stepVersion2(int waitMs)
{
    CGIpcProtocolQueue::Entry e;
    if (!takeFirst(e, waitMs))
        return;
    if (mFrameSize - mPos <= 6)
        transmitFrame();
    int free = mFrameSize - mPos;
    if (e.length + 5 < free)
    {
        writeDataToFrame(0x05, 0, e.length, e.bytes);
        finish(e);
        return;
    }
    uint16_t done = uint16_t(free - 6);
    writeDataToFrame(0x01, e.length, done, e.bytes);
    transmitFrame();
    while (done < e.length)
    {
        uint16_t c = uint16_t(mFrameSize - mPos - 4);
        uint16_t rest = uint16_t(e.length - done);
        if (c >= rest)
        {
            writeDataToFrame(0x04, 0, rest, e.bytes + done);
            break;
        }
        writeDataToFrame(0x02, 0, c, e.bytes + done);
        done = uint16_t(done + c);
        transmitFrame();
    }
    finish(e);
}

void CGIpcProtocolTxThread::stepVersion1(int waitMs)
{
    CGIpcProtocolQueue::Entry e;
    if (!takeFirst(e, waitMs))
        return;
    uint16_t done = 0;
    for (;;)
    {
        if (mRoom <= 1)
        {
            transmitFrame(); // the telegram stays first in the queue
            if (done == 0)
                return;
        }
        uint16_t rest = uint16_t(e.length - done);
        if (rest + 2 < mRoom)
        {
            mFrame[mPos++] = uint8_t(rest);
            memcpy(mFrame + mPos, e.bytes + done, rest);
            mPos = uint16_t(mPos + rest);
            mFrame[mPos++] = 0xFA;
            mFrame[mPos++] = 0xDE;
            ++mCount;
            mRoom = uint16_t(mRoom - rest - 3);
            finish(e);
            return;
        }
        uint16_t k = std::min<uint16_t>(rest, uint16_t(mRoom - 1));
        mFrame[mPos++] = uint8_t(k);
        memcpy(mFrame + mPos, e.bytes + done, k);
        mPos = uint16_t(mPos + k);
        mRoom = uint16_t(mRoom - k - 1);
        mCount ^= 0x80;
        done = uint16_t(done + k);
        transmitFrame();
        if (done == e.length)
        {
            finish(e);
            // The part filled its frame: the next frame closes the message.
            mFrame[mPos++] = 0;
            mFrame[mPos++] = 0xFA;
            mFrame[mPos++] = 0xDE;
            ++mCount;
            mRoom = uint16_t(mRoom - 3);
            return;
        }
    }
}
