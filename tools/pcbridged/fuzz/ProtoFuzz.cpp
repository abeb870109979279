// Fuzz target of the wire decoders: the input is read as the daemon reads a
// stream, a frame header and then, within the frame's length, an opening
// or a message header with its lengths checked, and a command request.
#include <pcbridged/PcBridgeProto.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace pcbridge;
    std::size_t pos = 0;
    while (pos < size)
    {
        std::uint32_t length = 0;
        if (decodeFrameHeader(data + pos, size - pos, &length) != FrameCheck::OK)
        {
            break;
        }
        pos += kFrameHeaderSize;
        std::size_t const have = length < size - pos ? length : size - pos;
        Opening o;
        if (decodeOpening(data + pos, have, &o))
        {
            (void)o.nodeDescriptor();
        }
        MsgHeader h;
        if (decodeMsgHeader(data + pos, have, &h))
        {
            (void)msgLengthsValid(h, have - kMsgHeaderSize);
        }
        PulseRecord r;
        if (have >= kMsgHeaderSize)
        {
            (void)decodePulseRecord(data + pos + kMsgHeaderSize, have - kMsgHeaderSize, &r);
        }
        IoRequest io;
        (void)decodeIoRequest(data + pos, have, &io);
        pos += have;
    }
    CommandRequest q;
    std::size_t used = 0;
    (void)parseCommandRequest(reinterpret_cast<char const*>(data), size, &q, &used);
    return 0;
}
