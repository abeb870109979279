// The service-discovery message of the daemon: decoded entries and options,
// the payload reader and writer, the entries derived from others, their
// checks, comparisons, the wildcard match and the printed forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSomeIPIStream;
class CSomeIPOStream;

#include <someip/ServiceConfiguration.hpp>

namespace SomeIP
{
class CDelegateLogger;
class CSomeIPMessage;
} // namespace SomeIP

namespace SomeIPSD
{
class CSubscribeTimingConfig;

enum EntryType : uint8_t
{
    ENTRYTYPE_FIND_SERVICE = 0x00,
    ENTRYTYPE_OFFER_SERVICE = 0x01,
    ENTRYTYPE_REQUEST_SERVICE = 0x02,
    ENTRYTYPE_REQUEST_SERVICE_ACK = 0x03,
    ENTRYTYPE_FIND_EVENTGROUP = 0x04,
    ENTRYTYPE_PUBLISH_EVENTGROUP = 0x05,
    ENTRYTYPE_SUBSCRIBE_EVENTGROUP = 0x06,
    ENTRYTYPE_SUBSCRIBE_EVENTGROUP_ACK = 0x07,
};

enum OptionType : uint8_t
{
    OPTIONTYPE_CONFIGURATION = 0x01,
    OPTIONTYPE_IPV4_ENDPOINT = 0x04,
    OPTIONTYPE_IPV6_ENDPOINT = 0x06,
    OPTIONTYPE_IPV4_MULTICAST = 0x14,
    OPTIONTYPE_IPV6_MULTICAST = 0x16,
};

const uint8_t PROTOCOL_TCP = 0x06;
const uint8_t PROTOCOL_UDP = 0x11;
const uint32_t TTL_INFINITE = 0xFFFFFFFF;
// The largest finite TTL in milliseconds: wire TTLs beyond it saturate here.
const uint32_t TTL_MAX_FINITE = 0xFFFFFFFE;

struct CSDOption
{
    OptionType mType = OPTIONTYPE_IPV4_ENDPOINT;
    // 4 bytes (IPv4) or 16 (IPv6), network order; the rest stays 0.
    uint8_t mAddress[16] = {};
    uint16_t mPort = 0; // network order
    uint8_t mProtocol = 0;

    // The first four address bytes as one network-order word.
    uint32_t ipv4() const;
};

struct CSDEntry
{
    EntryType mType = ENTRYTYPE_FIND_SERVICE;
    uint16_t mServiceID = 0;
    uint16_t mInstanceID = 0;
    uint8_t mMajorVersion = 0;
    uint16_t mReserved = 0;
    // Minor version of service entries; the event-group id is its low half.
    uint32_t mMinorVersion = 0;
    uint32_t mTTL = TTL_INFINITE; // milliseconds
    std::vector<CSDOption> mOptions;

    uint16_t eventGroupID() const { return static_cast<uint16_t>(mMinorVersion); }
    void setEventGroupID(uint16_t id) { mMinorVersion = id; }
};

bool isEventGroupEntry(uint8_t type);

// Wire TTL (24 bits, seconds) to milliseconds and back.
uint32_t ttlFromWire(uint32_t seconds);
uint32_t ttlToWire(uint32_t ms);

class CSDMessageSerializer
{
public:
    // Reads a payload at the stream's position. Bytes consumed, or -1 for an
    // entries length that is not a multiple of 16 (nothing handed out).
    // Arrays are bounded by the stream's buffer, never by a length field.
    static int deserialize(CSomeIPIStream& is, std::vector<CSDEntry>& good, std::vector<CSDEntry>& bad, uint8_t& flags);
    // Bytes written, or -1 on a failed write, an option that cannot be
    // written, more than 15 options on one entry or more than 256 in all.
    static int serialize(CSomeIPOStream& os, const std::vector<CSDEntry>& entries, uint8_t flags);
};

// Fills a fresh message as one SD message: service 0xFFFF, method 0x8100,
// client 0, versions 1, NOTIFICATION, the session id given and the entries
// as payload. The payload's size, or -1 when it could not be written.
int writeSDMessage(SomeIP::CSomeIPMessage& msg, uint16_t sessionId, uint8_t flags,
                   const std::vector<CSDEntry>& entries);

CSDEntry makeStopEntry(const CSDEntry& e);
void prepareSubscribeAckEntry(const CSDEntry& subscribe, const SomeIP::CServiceConfiguration& cfg, CSDEntry& out);
void prepareSubscribeNackEntry(const CSDEntry& subscribe, CSDEntry& out);
CSDEntry makeSubscribeEntry(const SomeIP::CEventGroupConfiguration& group, const CSubscribeTimingConfig& timing,
                            const CSDEntry& base = CSDEntry());
CSDOption makeIPv4EndpointOption(uint32_t address, uint16_t port, uint8_t protocol);
CSDOption makeIPv4MulticastOption(uint32_t address, uint16_t port, uint8_t protocol);

bool isValidOfferEntry(const CSDEntry& e);
bool isValidSubscribeEntry(const CSDEntry& e);

bool operator==(const CSDOption& a, const CSDOption& b);
inline bool operator!=(const CSDOption& a, const CSDOption& b)
{
    return !(a == b);
}
bool optionListsEqual(const std::vector<CSDOption>& a, const std::vector<CSDOption>& b);
bool operator==(const CSDEntry& a, const CSDEntry& b);
inline bool operator!=(const CSDEntry& a, const CSDEntry& b)
{
    return !(a == b);
}

class ServiceInstanceMatcher
{
public:
    ServiceInstanceMatcher(uint16_t service, uint16_t instance, uint8_t major, uint32_t minor)
        : mService(service), mInstance(instance), mMajor(major), mMinor(minor)
    {
    }
    bool operator()(uint16_t service, uint16_t instance, uint8_t major, uint32_t minor) const;
    bool operator()(const CSDEntry& e) const
    {
        return (*this)(e.mServiceID, e.mInstanceID, e.mMajorVersion, e.mMinorVersion);
    }

private:
    uint16_t mService;
    uint16_t mInstance;
    uint8_t mMajor;
    uint32_t mMinor;
};

const char* entryTypeName(uint8_t type, char (&unknown)[24]);
const char* optionTypeName(uint8_t type, char (&unknown)[24]);
// The printed forms of the log lines.
std::string toString(const CSDEntry& e);
std::string toString(const CSDOption& o);

SomeIP::CDelegateLogger& operator<<(SomeIP::CDelegateLogger& log, const CSDEntry& e);
SomeIP::CDelegateLogger& operator<<(SomeIP::CDelegateLogger& log, const CSDOption& o);

} // namespace SomeIPSD
