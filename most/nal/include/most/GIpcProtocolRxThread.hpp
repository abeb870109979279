#ifndef MOST_GIPCPROTOCOLRXTHREAD_HPP
#define MOST_GIPCPROTOCOLRXTHREAD_HPP

// The receive side of the IPC frame protocol: reads frames, checks their
// counters and hands the telegrams' pieces to the receiver.
#include <most/GIpcFrameDevice.hpp>
#include <most/GIpcProtocol.hpp>

#include <atomic>
#include <thread>

class CGIpcProtocolRxThread
{
public:
    CGIpcProtocolRxThread(IGIpcProtocolReceiver* receiver, IGIpcFrameDevice& device, uint8_t version);
    ~CGIpcProtocolRxThread() { stop(); }

    void start();
    void stop();
    // One frame as read from the device.
    void processFrame(const uint8_t* frame, size_t n);

private:
    void processVersion1(const uint8_t* f, size_t n);
    void processVersion2(const uint8_t* f, size_t n);
    bool checkFrameCounter(uint8_t c);
    bool deliver(int status, uint16_t total, uint16_t length, const uint8_t* data);
    void discard(uint16_t total, const char* failedText);

    IGIpcProtocolReceiver* mReceiver;
    IGIpcFrameDevice& mDevice;
    uint8_t mVersion;
    uint8_t mFrame[254];
    int16_t mLastCounter = -1;
    int32_t mFragment = 0;
    uint16_t mTotal = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

#endif
