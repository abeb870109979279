// Fuzz target of the bridge's reader of the other processor's messages: the
// 20-byte header (a shorter message padded with zeros, as the stub logs it),
// the payload clipped to what arrived, and the payload's forms the stub
// reads for a request: the client id with a key list, the client id with a
// MOST message.
#include <most_bridge/ZyBridgeMessageHeader.hpp>

#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyByteStream.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SZyBridgeMessageHeader header;
    if (!SZyBridgeMessageHeader::fromBytes(data, size, header))
    {
        tZyUInt8 padded[SZyBridgeMessageHeader::SIZE] = {};
        std::memcpy(padded, data, std::min(size, sizeof padded));
        if (!SZyBridgeMessageHeader::fromBytes(padded, sizeof padded, header))
            __builtin_trap();
        return 0;
    }
    (void)SZyBridgeMessageHeader::restoreUpdateId(header.updateId);
    std::size_t const payload = std::min<std::size_t>(header.length, size - SZyBridgeMessageHeader::SIZE);
    tZyUInt8 const* const body = data + SZyBridgeMessageHeader::SIZE;
    {
        CZyByteStream in(body, static_cast<unsigned>(payload));
        tZyUInt8 skip[6];
        in.read(skip, sizeof skip);
        DSYSMOSTTypes::FBlockKeyVector keys;
        DSYSMOSTTypes::ZyReadFBlockKeyVector(in, keys);
    }
    {
        CZyByteStream in(body, static_cast<unsigned>(payload));
        tZyUInt8 skip[4];
        in.read(skip, sizeof skip);
        DSYSMOSTTypes::MessageType message;
        DSYSMOSTTypes::ZyReadMessageType(in, message);
    }
    return 0;
}
