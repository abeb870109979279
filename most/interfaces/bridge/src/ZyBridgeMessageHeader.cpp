// The bridge's message header.
#include <most_bridge/ZyBridgeMessageHeader.hpp>

#include <cstring>

namespace
{
void put16(tZyUInt8* at, tZyUInt16 v)
{
    at[0] = static_cast<tZyUInt8>(v & 0xFFu);
    at[1] = static_cast<tZyUInt8>(v >> 8);
}
tZyUInt16 get16(tZyUInt8 const* at)
{
    return static_cast<tZyUInt16>(at[0] | (at[1] << 8));
}
} // namespace

SZyBridgeMessageHeader SZyBridgeMessageHeader::outgoing(tZyUInt16 handle, tZyUInt32 updateId, tZyUInt16 cfKey)
{
    SZyBridgeMessageHeader h;
    h.protocol = PROTOCOL;
    h.handle = handle;
    h.ifcMajor = IFC_MAJOR;
    h.ifcMinor = IFC_MINOR;
    h.updateId = compressUpdateId(updateId);
    h.cfKey = cfKey;
    return h;
}

void SZyBridgeMessageHeader::toBytes(tZyUInt8 (&out)[SIZE]) const
{
    std::memset(out, 0, sizeof out);
    out[0] = protocol;
    put16(out + 2, handle);
    out[4] = ifcMajor;
    out[5] = ifcMinor;
    put16(out + 6, updateId);
    put16(out + 8, length);
    put16(out + 16, cfKey);
}

bool SZyBridgeMessageHeader::fromBytes(tZyUInt8 const* bytes, std::size_t count, SZyBridgeMessageHeader& out)
{
    if (bytes == nullptr || count < SIZE)
        return false;
    out.protocol = bytes[0];
    out.handle = get16(bytes + 2);
    out.ifcMajor = bytes[4];
    out.ifcMinor = bytes[5];
    out.updateId = get16(bytes + 6);
    out.length = get16(bytes + 8);
    out.cfKey = get16(bytes + 16);
    return true;
}
