// The records of the local discovery protocol between a program and the
// unit's discovery daemon, written and read field by field: numbers
// little-endian, address and port of an endpoint in network order, padding
// written as 0 and ignored on reading. A record is read only when the rest
// of the stream holds it whole; otherwise nothing moves. The daemon uses
// the same coder.
#pragma once

#include <someip/IPTuple.hpp>
#include <someip/ServiceConfiguration.hpp>
#include <someip/serialization/TPODSerializer.hpp>
#include <someip/serialization/TVariableLengthArraySerializer.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace SomeIPSD
{

// Method ids of the local protocol (service 0xFFFF).
enum
{
    // These numbers are what program and daemon exchange as the method id, so a value in use must
    // keep its number; a new method takes a free one.
    eMethodID_SomeIPLocalSD_OfferService8BitVMin = 1,
    eMethodID_SomeIPLocalSD_StopOfferService = 2,
    eMethodID_SomeIPLocalSD_FindService8BitVMin = 3,
    eMethodID_SomeIPLocalSD_FindServiceResponse8BitVMin = 4,
    eMethodID_SomeIPLocalSD_StopFindService8BitVMin = 5,
    eMethodID_SomeIPLocalSD_SubscribeEventGroup = 15,
    eMethodID_SomeIPLocalSD_StopSubscribeEventGroup = 16,
    eMethodID_SomeIPLocalSD_SubscribeEventGroupAck = 17,
    eMethodID_SomeIPLocalSD_SubscribeEventGroupNegativeAck = 18,
    eMethodID_SomeIPLocalSD_OfferService = 19,
    eMethodID_SomeIPLocalSD_FindService = 20,
    eMethodID_SomeIPLocalSD_StopFindService = 21,
    eMethodID_SomeIPLocalSD_FindServiceResponse = 22,
    eMethodID_SomeIPLocalSD_ClearSession = 0x1001,
    eMethodID_SomeIPLocalSD_StopRun = 0x1002,
    eMethodID_SomeIPLocalSD_ResumeRun = 0x1003,
};

namespace Private
{

// Little-endian and network-order stores and loads on a record's bytes.
struct LocalSDBytes
{
    // Built by shifts rather than by copying memory, so the bytes are the same on any host: 0x1234
    // becomes 34 12. The overloads with a second argument store; those with the pointer alone
    // load.
    static void le16(unsigned char* p, uint16_t v)
    {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    }
    static void le32(unsigned char* p, uint32_t v)
    {
        // Lowest byte first: i = 0 stores bits 0 to 7 and i = 3 stores bits 24 to 31, so
        // 0x00012345 becomes 45 23 01 00.
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    static uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
    static uint32_t le32(const unsigned char* p)
    {
        // Each byte is widened to 32 unsigned bits before its shift. Without the cast it would be
        // shifted as a signed int, and a top byte of 0x80 or more would not fit after the shift by
        // 24.
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    // The tuple keeps both in network order: its first address byte is the
    // dotted form's first number on any host.
    static void endpoint(unsigned char* p, const SomeIP::CIPTuple& t)
    {
        const auto* a = reinterpret_cast<const unsigned char*>(&t.mIPAddress);
        const auto* port = reinterpret_cast<const unsigned char*>(&t.mPort);
        p[0] = a[0];
        p[1] = a[1];
        p[2] = a[2];
        p[3] = a[3];
        p[4] = port[0];
        p[5] = port[1];
        // The two padding bytes are cleared here as well, so the result does not depend on what
        // the caller's buffer held.
        p[6] = p[7] = 0;
    }
    static void endpoint(const unsigned char* p, SomeIP::CIPTuple& t)
    {
        // The load counterpart, chosen by constness: a const byte pointer with a modifiable tuple
        // loads, a modifiable pointer with a const tuple stores. With both modifiable the call
        // would be ambiguous. Bytes 6 and 7 are not looked at.
        auto* a = reinterpret_cast<unsigned char*>(&t.mIPAddress);
        auto* port = reinterpret_cast<unsigned char*>(&t.mPort);
        a[0] = p[0];
        a[1] = p[1];
        a[2] = p[2];
        a[3] = p[3];
        port[0] = p[4];
        port[1] = p[5];
    }
};

// A record of SIZE bytes: encode(bytes, value) and decode(bytes, value).
template <class Codec> struct LocalSDRecord
{
    template <class OS, class T> static int serialize(OS& os, const T& v)
    {
        // Zeroed first because the codecs leave padding bytes unwritten, such as bytes 5 to 7 of a
        // configuration; without this, stray stack content would go out in them.
        unsigned char b[Codec::SIZE] = {};
        Codec::encode(b, v);
        // The result is the number of bytes written, or -1 when the stream took anything other
        // than the whole record.
        return os.write(b, Codec::SIZE) == Codec::SIZE ? static_cast<int>(Codec::SIZE) : -1;
    }
    template <class IS, class T> static int deserialize(IS& is, T& v)
    {
        // May stay uninitialised: it is decoded only after a read that filled all of it. On a
        // short read v keeps its previous value.
        unsigned char b[Codec::SIZE];
        if (is.read(b, Codec::SIZE) != Codec::SIZE)
            return -1;
        // Decoding has no failure of its own: every byte pattern yields a value, so range checks
        // on ids or endpoints are up to the caller.
        Codec::decode(b, v);
        return static_cast<int>(Codec::SIZE);
    }
    // Configuration lists hold shared records: a new one per element read.
    template <class OS, class T> static int serialize(OS& os, const std::shared_ptr<T>& v)
    {
        // A null element writes nothing and gives -1. Otherwise the record itself is written by
        // the overload above, so the pointer leaves no trace in the stream.
        return v ? serialize(os, *v) : -1;
    }
    template <class IS, class T> static int deserialize(IS& is, std::shared_ptr<T>& v)
    {
        // Decoded into a fresh object and handed over only on success. After a failure v still
        // points to what it had, and other holders of the old record never see it change. T must
        // be default constructible.
        auto r = std::make_shared<T>();
        const int n = deserialize(is, *r);
        if (n >= 0)
            v = std::move(r);
        return n;
    }
};

// Declared without a definition, so using a type that has no record layout below fails at compile
// time.
template <class T> struct LocalSDSerializer;

struct U8Codec
{
    static constexpr unsigned int SIZE = 1;
    static void encode(unsigned char* p, uint8_t v) { p[0] = v; }
    static void decode(const unsigned char* p, uint8_t& v) { v = p[0]; }
};
struct U16Codec
{
    static constexpr unsigned int SIZE = 2;
    static void encode(unsigned char* p, uint16_t v) { LocalSDBytes::le16(p, v); }
    static void decode(const unsigned char* p, uint16_t& v) { v = LocalSDBytes::le16(p); }
};
struct U32Codec
{
    static constexpr unsigned int SIZE = 4;
    static void encode(unsigned char* p, uint32_t v) { LocalSDBytes::le32(p, v); }
    static void decode(const unsigned char* p, uint32_t& v) { v = LocalSDBytes::le32(p); }
};
// Four address bytes, two port bytes and two of padding. The configuration codecs place three of
// these 8-byte blocks in a row.
struct EndpointCodec
{
    static constexpr unsigned int SIZE = 8;
    static void encode(unsigned char* p, const SomeIP::CIPTuple& t) { LocalSDBytes::endpoint(p, t); }
    static void decode(const unsigned char* p, SomeIP::CIPTuple& t) { LocalSDBytes::endpoint(p, t); }
};
// Service at 0, instance at 2, event group at 4 and major version at 6. Byte 7 is padding that
// encode does not write, so it relies on the zeroed buffer of LocalSDRecord.
struct EventGroupCodec
{
    static constexpr unsigned int SIZE = 8;
    static void encode(unsigned char* p, const SomeIP::CEventGroupConfiguration& g)
    {
        LocalSDBytes::le16(p, g.mServiceID);
        LocalSDBytes::le16(p + 2, g.mInstanceID);
        LocalSDBytes::le16(p + 4, g.mEventGroupID);
        p[6] = g.mMajorVersion;
    }
    static void decode(const unsigned char* p, SomeIP::CEventGroupConfiguration& g)
    {
        g.mServiceID = LocalSDBytes::le16(p);
        g.mInstanceID = LocalSDBytes::le16(p + 2);
        g.mEventGroupID = LocalSDBytes::le16(p + 4);
        g.mMajorVersion = p[6];
    }
};
// Bytes 5 to 7 are padding that puts the 32-bit minor version at offset 8. The TCP, UDP and
// multicast endpoints follow at 12, 20 and 28, and 28 + 8 gives the SIZE of 36. A changed offset
// must be changed in encode and decode alike, and SIZE with it.
struct ConfigurationCodec
{
    static constexpr unsigned int SIZE = 36;
    static void encode(unsigned char* p, const SomeIP::CServiceConfiguration& c)
    {
        LocalSDBytes::le16(p, c.mServiceID);
        LocalSDBytes::le16(p + 2, c.mInstanceID);
        p[4] = c.mMajorVersion;
        LocalSDBytes::le32(p + 8, c.mMinorVersion);
        LocalSDBytes::endpoint(p + 12, c.mTCPTuple);
        LocalSDBytes::endpoint(p + 20, c.mUDPTuple);
        LocalSDBytes::endpoint(p + 28, c.mMulticastTuple);
    }
    static void decode(const unsigned char* p, SomeIP::CServiceConfiguration& c)
    {
        // Only the fields of the record are assigned; anything else the object holds stays as it
        // was.
        c.mServiceID = LocalSDBytes::le16(p);
        c.mInstanceID = LocalSDBytes::le16(p + 2);
        c.mMajorVersion = p[4];
        c.mMinorVersion = LocalSDBytes::le32(p + 8);
        LocalSDBytes::endpoint(p + 12, c.mTCPTuple);
        LocalSDBytes::endpoint(p + 20, c.mUDPTuple);
        LocalSDBytes::endpoint(p + 28, c.mMulticastTuple);
    }
};
// The minor version takes one byte at offset 5, so only 6 and 7 are padding and the endpoints move
// up to 8, 16 and 24. The bytes do not tell the two layouts apart: a list of 288 bytes fits eight
// records of 36 as well as nine of 32, so the reader must know beforehand which one to expect.
struct Configuration8BitCodec
{
    static constexpr unsigned int SIZE = 32;
    static void encode(unsigned char* p, const SomeIP::CServiceConfiguration_8bitvmin& c)
    {
        LocalSDBytes::le16(p, c.mServiceID);
        LocalSDBytes::le16(p + 2, c.mInstanceID);
        p[4] = c.mMajorVersion;
        p[5] = c.mMinorVersion;
        LocalSDBytes::endpoint(p + 8, c.mTCPTuple);
        LocalSDBytes::endpoint(p + 16, c.mUDPTuple);
        LocalSDBytes::endpoint(p + 24, c.mMulticastTuple);
    }
    static void decode(const unsigned char* p, SomeIP::CServiceConfiguration_8bitvmin& c)
    {
        c.mServiceID = LocalSDBytes::le16(p);
        c.mInstanceID = LocalSDBytes::le16(p + 2);
        c.mMajorVersion = p[4];
        c.mMinorVersion = p[5];
        LocalSDBytes::endpoint(p + 8, c.mTCPTuple);
        LocalSDBytes::endpoint(p + 16, c.mUDPTuple);
        LocalSDBytes::endpoint(p + 24, c.mMulticastTuple);
    }
};

// The specialisations tie a value type to its layout and inherit the static functions of
// LocalSDRecord. The static type of the field therefore decides its width on the wire: changing a
// uint16_t to a uint32_t changes the message.
template <> struct LocalSDSerializer<uint8_t> : LocalSDRecord<U8Codec>
{
};
template <> struct LocalSDSerializer<uint16_t> : LocalSDRecord<U16Codec>
{
};
template <> struct LocalSDSerializer<uint32_t> : LocalSDRecord<U32Codec>
{
};
template <> struct LocalSDSerializer<SomeIP::CIPTuple> : LocalSDRecord<EndpointCodec>
{
};
template <> struct LocalSDSerializer<SomeIP::CEventGroupConfiguration> : LocalSDRecord<EventGroupCodec>
{
};
template <> struct LocalSDSerializer<SomeIP::CServiceConfiguration> : LocalSDRecord<ConfigurationCodec>
{
};
// A separate type, not a flag, selects the 32-byte layout, so the two configuration forms cannot
// be mixed within one list.
template <> struct LocalSDSerializer<SomeIP::CServiceConfiguration_8bitvmin> : LocalSDRecord<Configuration8BitCodec>
{
};

// Lists of records behind a big-endian u32 that counts their bytes.
using ConfigListLength = SomeIP::TPODSerializer<unsigned int, SomeIP::EBigEndian, SomeIP::Alignment<1u>>;
using ConfigListSerializer = SomeIP::TVariableLengthArraySerializer<LocalSDSerializer<SomeIP::CServiceConfiguration>,
                                                                    ConfigListLength, 1u, 100u>;
using Config8BitListSerializer =
    SomeIP::TVariableLengthArraySerializer<LocalSDSerializer<SomeIP::CServiceConfiguration_8bitvmin>, ConfigListLength,
                                           1u, 100u>;

} // namespace Private
} // namespace SomeIPSD
