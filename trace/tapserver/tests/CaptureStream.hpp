// An output stream that keeps what is written and can be read from, for
// driving the packager and the writer.
#pragma once

#include <corekit/ZyStream.hpp>
#include <tapclient/ZyTraceMessageData.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

class CaptureStream : public IZyIOStream
{
public:
    bool waitToRead(int) override
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mReadAt < mIn.size();
    }
    void ready() override {}
    unsigned int doRead(void* destination, unsigned int count) const override
    {
        std::lock_guard<std::mutex> g(mMutex);
        const size_t n = std::min<size_t>(count, mIn.size() - mReadAt);
        memcpy(destination, mIn.data() + mReadAt, n);
        mReadAt += n;
        return static_cast<unsigned>(n);
    }
    void flush() override {}
    bool waitToWrite(int) override { return true; }
    unsigned int doWrite(const void* source, unsigned int count) override
    {
        std::lock_guard<std::mutex> g(mMutex);
        const uint8_t* p = static_cast<const uint8_t*>(source);
        mOut.insert(mOut.end(), p, p + count);
        ++mWrites;
        mCond.notify_all();
        return count;
    }
    // How many writes brought what was written.
    size_t writes()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mWrites;
    }

    void feed(const std::vector<uint8_t>& bytes)
    {
        std::lock_guard<std::mutex> g(mMutex);
        mIn.insert(mIn.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> written()
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mOut;
    }
    // Waits until at least n bytes were written.
    bool waitWritten(size_t n, int ms = 3000)
    {
        std::unique_lock<std::mutex> g(mMutex);
        return mCond.wait_for(g, std::chrono::milliseconds(ms), [&] { return mOut.size() >= n; });
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<uint8_t> mIn;
    mutable size_t mReadAt = 0;
    std::vector<uint8_t> mOut;
    size_t mWrites = 0;
};

struct Frame
{
    uint8_t kind;
    uint8_t value;
    std::vector<uint8_t> body;
};

// Splits well-formed frames (the server's own output).
inline std::vector<Frame> splitFrames(const std::vector<uint8_t>& bytes)
{
    std::vector<Frame> frames;
    size_t at = 0;
    while (at + 3 <= bytes.size() && bytes[at] == 0x80)
    {
        const size_t length = static_cast<size_t>(bytes[at + 1]) << 8 | bytes[at + 2];
        if (length < 4 || at + 3 + length + 2 > bytes.size())
        {
            break;
        }
        Frame f{bytes[at + 3], bytes[at + 4],
                std::vector<uint8_t>(bytes.begin() + static_cast<long>(at + 7),
                                     bytes.begin() + static_cast<long>(at + 3 + length))};
        frames.push_back(f);
        at += 3 + length + 2;
    }
    return frames;
}

// A finished record of kind and value with the given body.
inline CZyTraceMessageData record(uint8_t kind, uint8_t value, const std::vector<uint8_t>& body)
{
    CZyTraceMessageData m(kind, value, static_cast<unsigned short>(body.size()));
    if (!body.empty())
    {
        m.doWrite(body.data(), static_cast<unsigned>(body.size()));
    }
    m.finish();
    return m;
}
