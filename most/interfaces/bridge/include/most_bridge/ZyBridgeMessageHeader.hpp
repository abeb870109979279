#ifndef MOST_BRIDGE_ZYBRIDGEMESSAGEHEADER_HPP
#define MOST_BRIDGE_ZYBRIDGEMESSAGEHEADER_HPP

// The fixed 20-byte header of every message between the bridge and its peer
// on the other processor, little-endian in both directions, and the 16-bit
// form of the MOST server's 32-bit update ids.
#include <corekit/ZyTypes.hpp>

#include <cstddef>

struct SZyBridgeMessageHeader
{
    enum
    {
        SIZE = 20,
        PROTOCOL = 1,
        IFC_MAJOR = 4,
        IFC_MINOR = 5,
        NO_CFKEY = 0xFFFF
    };

    tZyUInt8 protocol = 0;
    tZyUInt16 handle = 0;
    tZyUInt8 ifcMajor = 0;
    tZyUInt8 ifcMinor = 0;
    tZyUInt16 updateId = 0;
    tZyUInt16 length = 0;
    tZyUInt16 cfKey = 0;

    // An outgoing header: protocol 1, interface 4.5, length 0.
    static SZyBridgeMessageHeader outgoing(tZyUInt16 handle, tZyUInt32 updateId, tZyUInt16 cfKey);
    // The 20 bytes, reserved fields 0.
    void toBytes(tZyUInt8 (&out)[SIZE]) const;
    // False for fewer than SIZE bytes: such a message has no header.
    static bool fromBytes(tZyUInt8 const* bytes, std::size_t count, SZyBridgeMessageHeader& out);

    // Bits 28-31 of the id travel in bits 12-15, bits 0-11 as they are.
    static tZyUInt16 compressUpdateId(tZyUInt32 id)
    {
        return static_cast<tZyUInt16>(((id >> 16) & 0xF000u) | (id & 0x0FFFu));
    }
    static tZyUInt32 restoreUpdateId(tZyUInt16 wire)
    {
        return (static_cast<tZyUInt32>(wire & 0xF000u) << 16) | (wire & 0x0FFFu);
    }
};

#endif
