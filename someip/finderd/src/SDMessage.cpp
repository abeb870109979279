#include <finderd/SDMessage.hpp>

#include <someip/InputDropCounters.hpp>
#include <someip/Logger.hpp>
#include <someip/SDTimingConfig.hpp>
#include <someip/ServiceConfiguration.hpp>
#include <someip/SomeIPBuffer.hpp>
#include <someip/SomeIPMessage.hpp>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using SomeIP::CInputDropCounters;
using SomeIP::CLogger;

namespace SomeIPSD
{

namespace
{

const uint32_t kEntrySize = 16;
const unsigned kMaxRunOptions = 15;
const unsigned kMaxOptionPositions = 256;
const uint32_t kMaxWireSecondsInMs = 0xFFFFFFFFu / 1000u; // 4294967

bool readBytes(CSomeIPIStream& is, uint8_t* dst, unsigned n)
{
    return is.read(dst, n) == n;
}

bool readU8(CSomeIPIStream& is, uint8_t& v)
{
    return readBytes(is, &v, 1);
}

bool readBE(CSomeIPIStream& is, unsigned width, uint32_t& v)
{
    uint8_t b[4];
    if (!readBytes(is, b, width))
        return false;
    v = 0;
    for (unsigned i = 0; i < width; ++i)
        v = (v << 8) | b[i];
    return true;
}

bool writeBE(CSomeIPOStream& os, unsigned width, uint32_t v)
{
    uint8_t b[4];
    for (unsigned i = 0; i < width; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
    return os.write(b, width) == width;
}

bool isIPv4Type(uint8_t t)
{
    return t == OPTIONTYPE_IPV4_ENDPOINT || t == OPTIONTYPE_IPV4_MULTICAST;
}

bool isIPv6Type(uint8_t t)
{
    return t == OPTIONTYPE_IPV6_ENDPOINT || t == OPTIONTYPE_IPV6_MULTICAST;
}

uint32_t be(const uint8_t* p, unsigned width)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v = (v << 8) | p[i];
    return v;
}

// One whole entry or nothing: a partial entry is neither read nor consumed.
bool readEntry(CSomeIPIStream& is, CSDEntry& e, uint8_t& index1, uint8_t& index2, uint8_t& counts)
{
    uint8_t b[kEntrySize];
    if (!readBytes(is, b, kEntrySize))
        return false;
    e.mType = static_cast<EntryType>(b[0]);
    index1 = b[1];
    index2 = b[2];
    counts = b[3];
    e.mServiceID = static_cast<uint16_t>(be(b + 4, 2));
    e.mInstanceID = static_cast<uint16_t>(be(b + 6, 2));
    e.mMajorVersion = b[8];
    e.mTTL = ttlFromWire(be(b + 9, 3));
    const uint32_t last = be(b + 12, 4);
    if (isEventGroupEntry(b[0]))
    {
        e.mReserved = static_cast<uint16_t>(last >> 16);
        e.mMinorVersion = last & 0xFFFF;
    }
    else
        e.mMinorVersion = last;
    return true;
}

// One option position of the array: skipped ones keep their place so that
// later indexes stay right, but are never copied into entries.
struct OptionSlot
{
    bool mUsable = false;
    CSDOption mOption;
};

enum class OptionRead
{
    Usable,
    Skipped,
    End
};

// Reads one option that must end by `end`.
OptionRead readOption(CSomeIPIStream& is, uint32_t end, OptionSlot& slot)
{
    const uint32_t start = is.getPos();
    if (end - start < 4)
        return OptionRead::End;
    uint32_t length = 0;
    uint8_t type = 0, reserved = 0;
    if (!readBE(is, 2, length) || !readU8(is, type) || !readU8(is, reserved))
        return OptionRead::End;
    // The length counts the bytes after the length field and the type byte.
    const uint32_t size = length + 3;
    if (size < 4 || size > end - start)
        return OptionRead::End;
    const bool v4 = isIPv4Type(type) && length == 9;
    const bool v6 = isIPv6Type(type) && length == 21;
    if (!v4 && !v6)
    {
        if (is.read(nullptr, size - 4) != size - 4)
            return OptionRead::End;
        return OptionRead::Skipped;
    }
    CSDOption& o = slot.mOption;
    o.mType = static_cast<OptionType>(type);
    uint8_t port[2];
    if (!readBytes(is, o.mAddress, v4 ? 4 : 16) || !readU8(is, reserved) || !readU8(is, o.mProtocol) ||
        !readBytes(is, port, 2))
        return OptionRead::End;
    std::memcpy(&o.mPort, port, 2);
    if (v4 && o.mProtocol != PROTOCOL_TCP && o.mProtocol != PROTOCOL_UDP)
        return OptionRead::End;
    slot.mUsable = true;
    return OptionRead::Usable;
}

struct RawEntry
{
    CSDEntry mEntry;
    uint8_t mIndex1, mIndex2, mCounts;
};

// Copies a run into the entry; false when it lies outside the array.
bool copyRun(const std::vector<OptionSlot>& slots, unsigned index, unsigned count, CSDEntry& e)
{
    if (index + count > slots.size())
        return false;
    for (unsigned i = index; i < index + count; ++i)
        if (slots[i].mUsable)
            e.mOptions.push_back(slots[i].mOption);
    return true;
}

bool writeOption(CSomeIPOStream& os, const CSDOption& o)
{
    const bool v4 = isIPv4Type(o.mType);
    if (!v4 && !isIPv6Type(o.mType))
        return false;
    const uint8_t head[] = {0, static_cast<uint8_t>(v4 ? 0x09 : 0x15), o.mType, 0};
    const uint8_t tail[] = {0, o.mProtocol};
    return os.write(head, 4) == 4 && os.write(o.mAddress, v4 ? 4 : 16) == (v4 ? 4u : 16u) && os.write(tail, 2) == 2 &&
           os.write(reinterpret_cast<const uint8_t*>(&o.mPort), 2) == 2;
}

void logOptions(const char* who, const CSDEntry& e)
{
    SomeIP::logDebug() << who << e << " {" << static_cast<unsigned>(e.mOptions.size()) << "} options"
                       << CLogger::_ENDLOG;
    for (const CSDOption& o : e.mOptions)
        SomeIP::logDebug() << "\toption: " << o << CLogger::_ENDLOG;
}

} // namespace

uint32_t CSDOption::ipv4() const
{
    uint32_t a;
    std::memcpy(&a, mAddress, 4);
    return a;
}

bool isEventGroupEntry(uint8_t type)
{
    return type >= 4 && type <= 7;
}

uint32_t ttlFromWire(uint32_t seconds)
{
    if (seconds == 0xFFFFFF)
        return TTL_INFINITE;
    // 32-bit milliseconds hold 4294967 s: longer lives saturate, never
    // turning infinite or wrapping short.
    if (seconds > kMaxWireSecondsInMs)
        return TTL_MAX_FINITE;
    return seconds * 1000u;
}

uint32_t ttlToWire(uint32_t ms)
{
    if (ms == TTL_INFINITE)
        return 0xFFFFFF;
    if (ms == 0)
        return 0;
    if (ms < 1000)
        return 1;
    return (ms / 1000u) & 0xFFFFFF;
}

int CSDMessageSerializer::deserialize(CSomeIPIStream& is, std::vector<CSDEntry>& good, std::vector<CSDEntry>& bad,
                                      uint8_t& flags)
{
    const uint32_t begin = is.getPos();
    flags = 0;
    uint8_t reserved[3];
    uint32_t entriesLength = 0;
    if (!readU8(is, flags) || !readBytes(is, reserved, 3) || !readBE(is, 4, entriesLength))
        return static_cast<int>(is.getPos() - begin);
    // A length that is not whole entries would read the options length from
    // inside an entry.
    if (entriesLength % kEntrySize != 0)
    {
        SomeIP::logError() << "CSDMessageSerializer: entries length " << entriesLength << " is no multiple of 16"
                           << CLogger::_ENDLOG;
        CInputDropCounters::add(CInputDropCounters::SDPayloadRefused);
        return -1;
    }
    std::vector<RawEntry> raw;
    raw.reserve(16);
    const uint32_t entriesStart = is.getPos();
    bool entriesWhole = true;
    while (is.getPos() - entriesStart < entriesLength)
    {
        RawEntry r{};
        if (!readEntry(is, r.mEntry, r.mIndex1, r.mIndex2, r.mCounts))
        {
            // The options length would be read from the entries' bytes.
            entriesWhole = false;
            break;
        }
        raw.push_back(r);
    }

    std::vector<OptionSlot> slots;
    slots.reserve(16);
    uint32_t optionsLength = 0;
    // The end of the last field read whole: an option that fails is not consumed.
    uint32_t consumedEnd = is.getPos();
    if (entriesWhole && readBE(is, 4, optionsLength))
    {
        consumedEnd = is.getPos();
        const uint32_t start = is.getPos();
        const uint32_t bufferEnd = is.getBuffer().size();
        const uint32_t end = bufferEnd - start < optionsLength ? bufferEnd : start + optionsLength;
        while (is.getPos() < end)
        {
            OptionSlot slot;
            const OptionRead r = readOption(is, end, slot);
            if (r == OptionRead::End)
            {
                SomeIP::logError() << "CSDMessageSerializer: option " << static_cast<unsigned>(slots.size())
                                   << " unreadable, option reading ends" << CLogger::_ENDLOG;
                CInputDropCounters::add(CInputDropCounters::SDBadOption);
                break;
            }
            if (r == OptionRead::Skipped)
            {
                SomeIP::logError() << "CSDMessageSerializer: option " << static_cast<unsigned>(slots.size())
                                   << " of unknown type or length skipped" << CLogger::_ENDLOG;
                CInputDropCounters::add(CInputDropCounters::SDBadOption);
            }
            slots.push_back(slot);
            consumedEnd = is.getPos();
        }
    }

    for (RawEntry& r : raw)
    {
        const unsigned count1 = r.mCounts >> 4, count2 = r.mCounts & 0x0F;
        const unsigned total = static_cast<unsigned>(slots.size());
        bool ok = copyRun(slots, r.mIndex1, count1, r.mEntry);
        if (!ok)
            SomeIP::logError() << "CSDMessageSerializer: invalid first option index("
                               << static_cast<unsigned>(r.mIndex1) << ") or option count(" << count1
                               << "). total options in message: " << total << CLogger::_ENDLOG;
        else if (!(ok = copyRun(slots, r.mIndex2, count2, r.mEntry)))
            SomeIP::logError() << "CSDMessageSerializer: invalid second option index("
                               << static_cast<unsigned>(r.mIndex2) << ") or option count(" << count2
                               << "). total options in message: " << total << CLogger::_ENDLOG;
        if (ok)
            good.push_back(std::move(r.mEntry));
        else
        {
            CInputDropCounters::add(CInputDropCounters::SDBadEntry);
            bad.push_back(std::move(r.mEntry));
        }
    }
    return static_cast<int>(consumedEnd - begin);
}

int CSDMessageSerializer::serialize(CSomeIPOStream& os, const std::vector<CSDEntry>& entries, uint8_t flags)
{
    const uint32_t begin = os.getPos();
    unsigned positions = 0;
    for (const CSDEntry& e : entries)
    {
        // The 4-bit count and the 8-bit index would wrap.
        if (e.mOptions.size() > kMaxRunOptions)
            return -1;
        positions += static_cast<unsigned>(e.mOptions.size());
    }
    if (positions > kMaxOptionPositions || entries.size() > 0x0FFFFFFF)
        return -1;
    const uint8_t head[] = {flags, 0, 0, 0};
    if (os.write(head, 4) != 4 || !writeBE(os, 4, static_cast<uint32_t>(entries.size() * kEntrySize)))
        return -1;
    unsigned running = 0;
    for (const CSDEntry& e : entries)
    {
        const unsigned n = static_cast<unsigned>(e.mOptions.size());
        const uint8_t first[] = {e.mType, static_cast<uint8_t>(n ? running : 0), 0, static_cast<uint8_t>(n << 4)};
        const uint32_t last = isEventGroupEntry(e.mType) ? (static_cast<uint32_t>(e.mReserved) << 16) | e.eventGroupID()
                                                         : e.mMinorVersion;
        if (os.write(first, 4) != 4 || !writeBE(os, 2, e.mServiceID) || !writeBE(os, 2, e.mInstanceID) ||
            !writeBE(os, 1, e.mMajorVersion) || !writeBE(os, 3, ttlToWire(e.mTTL)) || !writeBE(os, 4, last))
            return -1;
        running += n;
    }
    const uint32_t lengthAt = os.getPos();
    if (!writeBE(os, 4, 0))
        return -1;
    for (const CSDEntry& e : entries)
        for (const CSDOption& o : e.mOptions)
            if (!writeOption(os, o))
                return -1;
    const uint32_t end = os.getPos();
    CSomeIPOStream patch(os.getBuffer(), lengthAt);
    if (!writeBE(patch, 4, end - lengthAt - 4))
        return -1;
    return static_cast<int>(end - begin);
}

int writeSDMessage(SomeIP::CSomeIPMessage& msg, uint16_t sessionId, uint8_t flags, const std::vector<CSDEntry>& entries)
{
    msg.setServiceID(0xFFFF);
    msg.setMethodID(0x8100);
    msg.setClientID(0);
    msg.setSessionID(sessionId);
    msg.setProtoVersion(1);
    msg.setInterfaceVersion(1);
    msg.setMessageType(SomeIP::NOTIFICATION);
    msg.setReturnCode(0);
    const int n = CSDMessageSerializer::serialize(msg.getPayLoadOStream(), entries, flags);
    if (n < 0)
        return -1;
    msg.setMessageLength(8u + static_cast<unsigned>(n));
    return n;
}

CSDEntry makeStopEntry(const CSDEntry& e)
{
    CSDEntry s = e;
    s.mTTL = 0;
    if (e.mType != ENTRYTYPE_OFFER_SERVICE && e.mType != ENTRYTYPE_SUBSCRIBE_EVENTGROUP)
        s.mOptions.clear();
    return s;
}

void prepareSubscribeAckEntry(const CSDEntry& subscribe, const SomeIP::CServiceConfiguration& cfg, CSDEntry& out)
{
    prepareSubscribeNackEntry(subscribe, out);
    out.mTTL = subscribe.mTTL;
    if (cfg.mMulticastTuple.mIPAddress != 0 && cfg.mMulticastTuple.mPort != 0)
        out.mOptions.push_back(
            makeIPv4MulticastOption(cfg.mMulticastTuple.mIPAddress, cfg.mMulticastTuple.mPort, PROTOCOL_UDP));
}

void prepareSubscribeNackEntry(const CSDEntry& subscribe, CSDEntry& out)
{
    if (subscribe.mType != ENTRYTYPE_SUBSCRIBE_EVENTGROUP)
    {
        SomeIP::logError() << "assertion failed: ENTRYTYPE_SUBSCRIBE_EVENTGROUP == subsEntry.mType" << CLogger::_ENDLOG;
        std::abort();
    }
    out = subscribe;
    out.mType = ENTRYTYPE_SUBSCRIBE_EVENTGROUP_ACK;
    out.mTTL = 0;
    out.mOptions.clear();
}

CSDEntry makeSubscribeEntry(const SomeIP::CEventGroupConfiguration& group, const CSubscribeTimingConfig& timing,
                            const CSDEntry& base)
{
    CSDEntry e = base;
    e.mType = ENTRYTYPE_SUBSCRIBE_EVENTGROUP;
    e.mServiceID = group.mServiceID;
    e.mInstanceID = group.mInstanceID;
    e.setEventGroupID(group.mEventGroupID);
    e.mMajorVersion = group.mMajorVersion;
    e.mTTL = timing.mTTL;
    return e;
}

namespace
{
CSDOption makeIPv4Option(OptionType type, uint32_t address, uint16_t port, uint8_t protocol)
{
    CSDOption o;
    o.mType = type;
    std::memcpy(o.mAddress, &address, 4);
    o.mPort = port;
    o.mProtocol = protocol;
    return o;
}
} // namespace

CSDOption makeIPv4EndpointOption(uint32_t address, uint16_t port, uint8_t protocol)
{
    return makeIPv4Option(OPTIONTYPE_IPV4_ENDPOINT, address, port, protocol);
}

CSDOption makeIPv4MulticastOption(uint32_t address, uint16_t port, uint8_t protocol)
{
    return makeIPv4Option(OPTIONTYPE_IPV4_MULTICAST, address, port, protocol);
}

bool isValidOfferEntry(const CSDEntry& e)
{
    logOptions("isValidOfferEntry: ", e);
    if (e.mOptions.empty())
    {
        SomeIP::logError() << "isValidOfferEntry: bad number of options in entry" << CLogger::_ENDLOG;
        return false;
    }
    for (const CSDOption& o : e.mOptions)
        if (o.mType == OPTIONTYPE_IPV4_ENDPOINT || o.mType == OPTIONTYPE_IPV6_ENDPOINT)
            return true;
    return false;
}

bool isValidSubscribeEntry(const CSDEntry& e)
{
    logOptions("isValidSubscribeEntry: ", e);
    char unknown[24];
    if (e.mOptions.size() == 1)
    {
        if (e.mOptions[0].mType == OPTIONTYPE_IPV4_ENDPOINT)
            return true;
        SomeIP::logError() << "isValidSubscribeEntry: bad options type" << optionTypeName(e.mOptions[0].mType, unknown)
                           << CLogger::_ENDLOG;
        return false;
    }
    if (e.mOptions.size() != 2)
    {
        SomeIP::logError() << "isValidSubscribeEntry: bad number of options in entry" << CLogger::_ENDLOG;
        return false;
    }
    const CSDOption &a = e.mOptions[0], &b = e.mOptions[1];
    if (a.mType != OPTIONTYPE_IPV4_ENDPOINT)
    {
        SomeIP::logError() << "isValidSubscribeEntry: bad option type" << optionTypeName(a.mType, unknown)
                           << CLogger::_ENDLOG;
        return false;
    }
    if (b.mType != OPTIONTYPE_IPV4_ENDPOINT)
    {
        SomeIP::logError() << "isValidSubscribeEntry: bad options type" << optionTypeName(b.mType, unknown)
                           << CLogger::_ENDLOG;
        return false;
    }
    if (a.mProtocol == b.mProtocol)
    {
        SomeIP::logError() << "isValidSubscribeEntry: repeated option type in entry" << CLogger::_ENDLOG;
        return false;
    }
    if (a.mPort == 0 || b.mPort == 0)
    {
        SomeIP::logError() << "isValidSubscribeEntry: port set to zero" << CLogger::_ENDLOG;
        return false;
    }
    return true;
}

bool operator==(const CSDOption& a, const CSDOption& b)
{
    return a.mType == b.mType && std::memcmp(a.mAddress, b.mAddress, sizeof a.mAddress) == 0 && a.mPort == b.mPort &&
           a.mProtocol == b.mProtocol;
}

bool optionListsEqual(const std::vector<CSDOption>& a, const std::vector<CSDOption>& b)
{
    if (a.size() != b.size())
        return false;
    // Each option of a takes a distinct equal option of b.
    std::vector<bool> taken(b.size(), false);
    for (const CSDOption& o : a)
    {
        bool found = false;
        for (size_t i = 0; i < b.size() && !found; ++i)
            if (!taken[i] && b[i] == o)
                taken[i] = found = true;
        if (!found)
            return false;
    }
    return true;
}

bool operator==(const CSDEntry& a, const CSDEntry& b)
{
    if (a.mType != b.mType || a.mServiceID != b.mServiceID || a.mInstanceID != b.mInstanceID ||
        a.mMajorVersion != b.mMajorVersion || !optionListsEqual(a.mOptions, b.mOptions))
        return false;
    return isEventGroupEntry(a.mType) ? a.eventGroupID() == b.eventGroupID() : a.mMinorVersion == b.mMinorVersion;
}

bool ServiceInstanceMatcher::operator()(uint16_t service, uint16_t instance, uint8_t major, uint32_t minor) const
{
    using namespace SomeIP;
    return service == mService &&
           (instance == mInstance || instance == _INSTANCEID_ANY_ || mInstance == _INSTANCEID_ANY_) &&
           (major == mMajor || major == _VERSIONMAJOR_ANY_ || mMajor == _VERSIONMAJOR_ANY_) &&
           (minor == mMinor || minor == _VERSIONMINOR_ANY_ || mMinor == _VERSIONMINOR_ANY_);
}

const char* entryTypeName(uint8_t type, char (&unknown)[24])
{
    static const char* const names[] = {"FIND_SERVICE",        "OFFER_SERVICE",   "REQUEST_SERVICE",
                                        "REQUEST_SERVICE_ACK", "FIND_EVENTGROUP", "PUBLISH_EVENTGROUP",
                                        "SUBSCRIBE",           "SUBSCRIBE_ACK"};
    if (type < 8)
        return names[type];
    std::snprintf(unknown, sizeof unknown, "Unknown: %u", type);
    return unknown;
}

const char* optionTypeName(uint8_t type, char (&unknown)[24])
{
    switch (type)
    {
    case OPTIONTYPE_CONFIGURATION:
        return "CONFIGURATION_OPTION";
    case OPTIONTYPE_IPV4_ENDPOINT:
        return "IPV4ENDPOINT_OPTION";
    case OPTIONTYPE_IPV6_ENDPOINT:
        return "IPV6ENDPOINT_OPTION";
    case OPTIONTYPE_IPV4_MULTICAST:
        return "IPV4_MULTICAST_OPTION";
    case OPTIONTYPE_IPV6_MULTICAST:
        return "IPV6_MULTICAST_OPTION";
    default:
        std::snprintf(unknown, sizeof unknown, "Unknown: %u", type);
        return unknown;
    }
}

std::string toString(const CSDEntry& e)
{
    char unknown[24];
    char text[160];
    if (isEventGroupEntry(e.mType))
        std::snprintf(
            text, sizeof text, " type: %s serviceid: %u instanceid: %u version: 0x%x eventgroupid: %u ttl: %ums",
            entryTypeName(e.mType, unknown), e.mServiceID, e.mInstanceID, e.mMajorVersion, e.eventGroupID(), e.mTTL);
    else
        std::snprintf(text, sizeof text, " type: %s serviceid: %u instanceid: %u version: 0x%x.0x%x ttl: %ums",
                      entryTypeName(e.mType, unknown), e.mServiceID, e.mInstanceID, e.mMajorVersion, e.mMinorVersion,
                      e.mTTL);
    return text;
}

std::string toString(const CSDOption& o)
{
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u %s", o.mAddress[0], o.mAddress[1], o.mAddress[2], o.mAddress[3],
                  ntohs(o.mPort), o.mProtocol == PROTOCOL_UDP ? "{UDP}" : "{TCP}");
    return text;
}

SomeIP::CDelegateLogger& operator<<(SomeIP::CDelegateLogger& log, const CSDEntry& e)
{
    return log << toString(e).c_str();
}

SomeIP::CDelegateLogger& operator<<(SomeIP::CDelegateLogger& log, const CSDOption& o)
{
    return log << toString(o).c_str();
}

} // namespace SomeIPSD
