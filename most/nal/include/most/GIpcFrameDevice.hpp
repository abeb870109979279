#ifndef MOST_GIPCFRAMEDEVICE_HPP
#define MOST_GIPCFRAMEDEVICE_HPP

// Where the INIC IPC frames travel: the IPC message channel, or memory for
// tests and measurements of the framing alone.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class IGIpcFrameDevice
{
public:
    enum
    {
        ERROR_BUSY = 3 // the channel cannot take the frame now: try again
    };
    virtual ~IGIpcFrameDevice() = default;
    virtual bool isOpen() const = 0;
    // One frame of at most size bytes: its length, 0 on time-out or stop,
    // -1 on error.
    virtual long read(uint8_t* buffer, size_t size, int timeoutMs) = 0;
    // One whole frame: true, or false with lastError().
    virtual bool write(const uint8_t* data, size_t length) = 0;
    virtual int lastError() const = 0;
    // Ends a read that waits (the owner shuts down).
    virtual void stop() = 0;
};

// An IPC device of the platform ("/dev/ipc/ipc<N>"), one message per frame.
class CGIpcChannelDevice : public IGIpcFrameDevice
{
public:
    CGIpcChannelDevice(const std::string& path, bool forWriting);
    ~CGIpcChannelDevice() override;
    bool isOpen() const override { return mFd >= 0; }
    long read(uint8_t* buffer, size_t size, int timeoutMs) override;
    bool write(const uint8_t* data, size_t length) override;
    int lastError() const override { return mLastError; }
    void stop() override;

private:
    int mFd = -1;
    int mStop[2] = {-1, -1};
    int mLastError = 0;
};

// Frames kept in memory: what one side writes the other reads.
class CGIpcMemoryFrameDevice : public IGIpcFrameDevice
{
public:
    bool isOpen() const override { return true; }
    long read(uint8_t* buffer, size_t size, int timeoutMs) override;
    bool write(const uint8_t* data, size_t length) override;
    int lastError() const override { return 0; }
    void stop() override {}

    std::vector<std::vector<uint8_t>> takeFrames();
    void put(const std::vector<uint8_t>& frame);
    size_t pending() const;

private:
    mutable std::mutex mMutex;
    std::deque<std::vector<uint8_t>> mFrames;
};

#endif
