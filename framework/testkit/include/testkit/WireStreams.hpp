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

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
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

// a followed by b.
inline tWire wireCat(tWire a, tWire const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Expected bytes of a byte form; kAnyByte stands for an alignment byte,
// which may hold any value.
typedef std::vector<int> tWirePattern;
int const kAnyByte = -1;

// The pattern's bytes with every free byte set to fill.
inline tWire wireFilled(tWirePattern const& pattern, unsigned char fill = 0xEE)
{
    tWire b;
    for (int v : pattern)
    {
        b.push_back(v == kAnyByte ? fill : static_cast<unsigned char>(v));
    }
    return b;
}

// Whether got has the pattern's bytes; a mismatch shows the bytes got.
inline ::testing::AssertionResult wireMatches(tWirePattern const& expected, tWire const& got)
{
    bool same = expected.size() == got.size();
    for (std::size_t i = 0; same && i < got.size(); ++i)
    {
        same = expected[i] == kAnyByte || expected[i] == got[i];
    }
    if (same)
    {
        return ::testing::AssertionSuccess();
    }
    std::string text;
    char hexByte[4];
    for (unsigned char c : got)
    {
        std::snprintf(hexByte, sizeof hexByte, "%02x ", c);
        text += hexByte;
    }
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes: " << text;
}

// What write puts on the wire.
inline tWire wireOf(std::function<void(CZyDSIOStream&)> const& write)
{
    CWireCapture s;
    write(s);
    return s.payload();
}

// What write puts into a framework stream (the events' own stream form).
inline tWire streamOf(std::function<void(IZyOStream&)> const& write)
{
    CZyByteStream s;
    write(s);
    return tWire(s.getData(), s.getData() + s.getLength());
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
