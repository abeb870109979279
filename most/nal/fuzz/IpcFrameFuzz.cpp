// Fuzz target of the INIC IPC frame decoder: frames of the IPC message
// channel through the receive side of the frame protocol into the IPC
// decoder, which makes MOST messages of them. The first byte picks the
// protocol version (bit 0: version 1) and the header form (bit 1: the long
// header); then frames {u8 size, bytes}, as the channel delivers them.
#include <most/GIpcDecoder.hpp>
#include <most/GIpcFrameDevice.hpp>
#include <most/GIpcProtocolRxThread.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace
{
// The frames come from the input: the device is never read.
class CNoDevice : public IGIpcFrameDevice
{
public:
    bool isOpen() const override { return true; }
    long read(uint8_t*, size_t, int) override { return -1; }
    bool write(const uint8_t*, size_t) override { return true; }
    int lastError() const override { return 0; }
    void stop() override {}
};

class CCallback : public IGIpcDecoderCallback
{
public:
    void onIpcDecoderSetEvent(int, const uint8_t*, size_t) override {}
    void onIpcDecoderSetEvent2(int, const uint8_t*, size_t) override {}
    void onIpcDecoderMessageReceived(const CGMOSTRXMessage&) override {}
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    bool const version1 = (data[0] & 1) != 0;
    CCallback callback;
    CGIpcDecoder decoder(version1, (data[0] & 2) != 0, &callback);
    CNoDevice device;
    CGIpcProtocolRxThread rx(&decoder, device, version1 ? 1 : 2);
    for (std::size_t at = 1; at < size;)
    {
        std::size_t const n = std::min<std::size_t>(data[at], size - at - 1);
        // A frame of the channel holds at most 254 bytes.
        uint8_t frame[254];
        std::size_t const take = std::min(n, sizeof frame);
        std::copy(data + at + 1, data + at + 1 + take, frame);
        rx.processFrame(frame, take);
        at += 1 + n;
    }
    return 0;
}
