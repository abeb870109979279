// A channel that keeps every record written to it, for tests of what the
// client builds (the device path itself is tested with real processes).
#pragma once

#include "TestRecords.hpp"

#include <tapclient/ZyTraceChannel.hpp>

#include <cerrno>
#include <mutex>

namespace tctest
{
class CaptureChannel : public IZyTraceChannel
{
public:
    bool writeMessage(const CZyTraceMessageData& msg) override
    {
        std::lock_guard<std::mutex> g(mu);
        raw.append(reinterpret_cast<const char*>(msg.getStreamPtr()), msg.getStreamLength());
        errno = EIO; // as a device write may leave it
        return true;
    }
    bool connect() override { return true; }
    void disconnect() override {}
    bool getTraceServerVersion(CZyVersion& out) override
    {
        out = version;
        return reachable;
    }

    std::vector<Record> records()
    {
        std::lock_guard<std::mutex> g(mu);
        return parse(raw);
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mu);
        raw.clear();
    }

    std::mutex mu;
    std::string raw;
    CZyVersion version{0, 0, 0};
    bool reachable = true;
    unsigned bufferSize = 0;
    unsigned cacheSize = 0;
    bool ring = false;
    void setBufferSize(unsigned n) override { bufferSize = n; }
    void setCacheSize(unsigned n) override { cacheSize = n; }
    void setRingBufferingMode(bool b) override { ring = b; }
};
} // namespace tctest
