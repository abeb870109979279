// The framework's wire streams without a peer, for tests of byte forms:
// CWireCapture keeps the payload of what a CZyDSIOStream would send,
// CWireMessage reads a payload as one received message.
//
//   fwtest::tWire const bytes = fwtest::wireOf([](CZyDSIOStream& s) { s.write(5u); });
//   fwtest::CWireMessage m(bytes);
//   tZyUInt32 v = 0;
//   m.in().read(v);
#pragma once

#include <transport/ZyDSIIStream.hpp>
#include <transport/ZyDSIOStream.hpp>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace fwtest
{
typedef std::vector<unsigned char> tWire;

struct SWireStore
{
    std::uint8_t bytes[4096];
};

// Keeps the payload (the bytes after the message header) of every segment.
class CWireCapture : private SWireStore, public CZyDSIOStream
{
public:
    CWireCapture()
        : CZyDSIOStream(-1, -1, bytes, sizeof bytes, DSI::NULL_PARTY, DSI::NULL_PARTY, 0u, DSI::DataResponse, 0u)
    {
    }
    // The base's flush would no longer reach this class's sendSegment.
    ~CWireCapture() override { flush(); }
    tWire payload()
    {
        flush();
        return mSent;
    }

protected:
    bool sendSegment(bool) override
    {
        mSent.insert(mSent.end(), mBuffer + DSI::HEADER_SIZE, mBuffer + mFill);
        return true;
    }

private:
    tWire mSent;
};

// 32-bit words as their little-endian bytes.
inline tWire wireWords(std::initializer_list<std::uint32_t> words)
{
    tWire b;
    for (std::uint32_t w : words)
    {
        for (int k = 0; k < 4; ++k)
        {
            b.push_back(static_cast<unsigned char>(w >> (8 * k)));
        }
    }
    return b;
}

// What write puts on the wire.
inline tWire wireOf(std::function<void(CZyDSIOStream&)> const& write)
{
    CWireCapture s;
    write(s);
    return s.payload();
}

// A received message of one segment holding payload.
class CWireMessage
{
public:
    explicit CWireMessage(tWire const& payload, std::uint32_t cmd = DSI::DataRequest) : mBytes(DSI::HEADER_SIZE, 0)
    {
        _SZyDSIMessage h;
        h.majorVersion = DSI::PROTOCOL_MAJOR;
        h.minorVersion = DSI::PROTOCOL_MINOR;
        h.cmd = cmd;
        h.packetLength = static_cast<std::uint32_t>(payload.size());
        std::memcpy(mBytes.data(), &h, sizeof h);
        mBytes.insert(mBytes.end(), payload.begin(), payload.end());
        mIn.reset(new CZyDSIIStream(-1, mBytes.data(), static_cast<unsigned>(mBytes.size()), nullptr, nullptr));
    }
    CZyDSIIStream& in() { return *mIn; }

private:
    tWire mBytes;
    std::unique_ptr<CZyDSIIStream> mIn;
};
} // namespace fwtest
