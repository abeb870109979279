// The configuration records of the library: where a service instance is
// reachable, which local endpoints a client uses, which event group is meant
// and which subscriptions the discovery daemon makes by itself. Plain,
// copyable values; the configuration manager owns the ones it reads.
#pragma once

#include <someip/IPTuple.hpp>

#include <cstdint>

namespace SomeIP
{

// Wildcards: a field equal to one of these means "any" only where a lookup
// says so (CServiceConfigurationManager::getConfigs).
const uint16_t _INSTANCEID_ANY_ = 0xFFFF;
const uint8_t _VERSIONMAJOR_ANY_ = 0xFF;
const uint32_t _VERSIONMINOR_ANY_ = 0xFFFFFFFF;

class CServiceConfiguration_8bitvmin;

// One service instance.
class CServiceConfiguration
{
public:
    CServiceConfiguration() : CServiceConfiguration(0, 0, 0, 0) {}
    CServiceConfiguration(unsigned short service, unsigned short instance, unsigned char major, unsigned int minor)
        : mServiceID(service), mInstanceID(instance), mMajorVersion(major), mMinorVersion(minor)
    {
    }
    CServiceConfiguration(const CServiceConfiguration&) = default;
    CServiceConfiguration& operator=(const CServiceConfiguration&) = default;
    // Every field; the minor version widened to 32 bits.
    CServiceConfiguration& operator=(const CServiceConfiguration_8bitvmin& o);

    uint16_t mServiceID;
    uint16_t mInstanceID;
    uint8_t mMajorVersion;
    uint32_t mMinorVersion;
    CIPTuple mTCPTuple;       // not announced when its port is 0
    CIPTuple mUDPTuple;       // likewise
    CIPTuple mMulticastTuple; // group and port of the instance
};

// The same description with an 8-bit minor version (older discovery messages).
class CServiceConfiguration_8bitvmin
{
public:
    CServiceConfiguration_8bitvmin() : CServiceConfiguration_8bitvmin(0, 0, 0, 0) {}
    CServiceConfiguration_8bitvmin(unsigned short service, unsigned short instance, unsigned char major,
                                   unsigned char minor)
        : mServiceID(service), mInstanceID(instance), mMajorVersion(major), mMinorVersion(minor)
    {
    }
    CServiceConfiguration_8bitvmin(const CServiceConfiguration_8bitvmin&) = default;
    CServiceConfiguration_8bitvmin& operator=(const CServiceConfiguration_8bitvmin&) = default;
    // Every field; the minor version keeps its low 8 bits.
    CServiceConfiguration_8bitvmin& operator=(const CServiceConfiguration& o);

    uint16_t mServiceID;
    uint16_t mInstanceID;
    uint8_t mMajorVersion;
    uint8_t mMinorVersion;
    CIPTuple mTCPTuple;
    CIPTuple mUDPTuple;
    CIPTuple mMulticastTuple;
};

// The local side of one client of a service. The adapter pairs the local TCP
// and UDP tuples with the found service's TCP and UDP endpoints.
class CServiceClientConfiguration
{
public:
    CServiceClientConfiguration() : CServiceClientConfiguration(0, 0, 0, 0, 0) {}
    CServiceClientConfiguration(unsigned short service, unsigned short clientId, unsigned short instance,
                                unsigned char major, unsigned int minor)
        : mServiceID(service), mClientID(clientId), mInstanceID(instance), mMajorVersion(major), mMinorVersion(minor)
    {
    }
    CServiceClientConfiguration(unsigned short service, unsigned short clientId, const CIPTuple& localTcp,
                                const CIPTuple& localUdp, unsigned short instance, unsigned char major,
                                unsigned int minor)
        : mServiceID(service), mClientID(clientId), mInstanceID(instance), mMajorVersion(major), mMinorVersion(minor),
          mLocalTCPTuple(localTcp), mLocalUDPTuple(localUdp)
    {
    }

    uint16_t mServiceID;
    uint16_t mClientID;
    uint16_t mInstanceID;
    uint8_t mMajorVersion;
    uint32_t mMinorVersion;
    CIPTuple mLocalTCPTuple;
    CIPTuple mLocalUDPTuple;
};

// One event group of one service instance.
class CEventGroupConfiguration
{
public:
    CEventGroupConfiguration() : CEventGroupConfiguration(0, 0, 0, 0) {}
    CEventGroupConfiguration(unsigned short service, unsigned short instance, unsigned short eventGroup,
                             unsigned char major)
        : mServiceID(service), mInstanceID(instance), mEventGroupID(eventGroup), mMajorVersion(major)
    {
    }

    uint16_t mServiceID;
    uint16_t mInstanceID;
    uint16_t mEventGroupID;
    uint8_t mMajorVersion;
};

// Equal when all four fields are equal (the major version included).
bool operator==(const CEventGroupConfiguration& a, const CEventGroupConfiguration& b);
inline bool operator!=(const CEventGroupConfiguration& a, const CEventGroupConfiguration& b)
{
    return !(a == b);
}

// A subscription the discovery daemon makes on its own, with the
// subscriber's endpoints.
class CFixedSubscribe : public CEventGroupConfiguration
{
public:
    CFixedSubscribe() = default;
    CFixedSubscribe(const CEventGroupConfiguration& group, const CIPTuple& tcp, const CIPTuple& udp)
        : CEventGroupConfiguration(group), mTCPTuple(tcp), mUDPTuple(udp)
    {
    }

    CIPTuple mTCPTuple;
    CIPTuple mUDPTuple;
};

// Printed forms for the loggers; ids in the logger's current base.
// " serviceid: 4660 instanceid: 1 version: 1.0 tcp: a.b.c.d:p udp: ... mul: ..."
CDelegateLogger& operator<<(CDelegateLogger& log, const CServiceConfiguration& c);
// " serviceid: S instanceid: I eventgroupid: E vMaj: M TCP: tuple UDP: tuple"
CDelegateLogger& operator<<(CDelegateLogger& log, const CFixedSubscribe& f);

} // namespace SomeIP
