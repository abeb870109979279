#ifndef MOST_GIPCPROTOCOLTXTHREAD_HPP
#define MOST_GIPCPROTOCOLTXTHREAD_HPP

// The transmit side of the IPC frame protocol: packs queued telegrams into
// frames (version 1 or 2) and writes a frame when it is full or the queue
// runs empty.
#include <most/GIpcFrameDevice.hpp>
#include <most/GIpcProtocol.hpp>

#include <atomic>
#include <thread>

class CGIpcProtocolTxThread
{
public:
    CGIpcProtocolTxThread(IGIpcProtocolReceiver* target, CGIpcProtocolQueue& queue, IGIpcFrameDevice& device,
                          uint16_t frameSize, uint8_t version);
    ~CGIpcProtocolTxThread() { stop(); }

    void start();
    void stop();
    // One transmit step; waitMs bounds the wait for a telegram.
    void step(int waitMs = 1000);

private:
    void stepVersion1(int waitMs);
    void stepVersion2(int waitMs);
    bool takeFirst(CGIpcProtocolQueue::Entry& e, int waitMs);
    void transmitFrame();
    void writeDataToFrame(uint8_t flags, uint16_t total, uint16_t length, const uint8_t* data);
    void finish(const CGIpcProtocolQueue::Entry& e);

    IGIpcProtocolReceiver* mTarget;
    CGIpcProtocolQueue& mQueue;
    IGIpcFrameDevice& mDevice;
    uint16_t mFrameSize;
    uint8_t mVersion;
    uint8_t mFrame[254];
    uint16_t mCounter = 0;
    uint16_t mPos = 2;
    uint16_t mRoom;
    uint8_t mCount = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

#endif
