#include <someip/Logger.hpp>
#include <someip/SDTimingConfig.hpp>
#include <someip/ServiceConfiguration.hpp>

#include <arpa/inet.h>
#include <cstdio>

namespace SomeIP
{

char* CIPTuple::dump(char* buffer) const
{
    const uint32_t a = ntohl(mIPAddress);
    std::snprintf(buffer, DUMP_SIZE, "%d.%d.%d.%d:%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xFF),
                  static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF), static_cast<int>(ntohs(mPort)));
    return buffer;
}

CDelegateLogger& operator<<(CDelegateLogger& log, const CIPTuple& t)
{
    char text[CIPTuple::DUMP_SIZE];
    return log << t.dump(text);
}

CServiceConfiguration& CServiceConfiguration::operator=(const CServiceConfiguration_8bitvmin& o)
{
    mServiceID = o.mServiceID;
    mInstanceID = o.mInstanceID;
    mMajorVersion = o.mMajorVersion;
    mMinorVersion = o.mMinorVersion;
    mTCPTuple = o.mTCPTuple;
    mUDPTuple = o.mUDPTuple;
    mMulticastTuple = o.mMulticastTuple;
    return *this;
}

CServiceConfiguration_8bitvmin& CServiceConfiguration_8bitvmin::operator=(const CServiceConfiguration& o)
{
    mServiceID = o.mServiceID;
    mInstanceID = o.mInstanceID;
    mMajorVersion = o.mMajorVersion;
    mMinorVersion = static_cast<uint8_t>(o.mMinorVersion);
    mTCPTuple = o.mTCPTuple;
    mUDPTuple = o.mUDPTuple;
    mMulticastTuple = o.mMulticastTuple;
    return *this;
}

bool operator==(const CEventGroupConfiguration& a, const CEventGroupConfiguration& b)
{
    return a.mServiceID == b.mServiceID && a.mInstanceID == b.mInstanceID && a.mEventGroupID == b.mEventGroupID &&
           a.mMajorVersion == b.mMajorVersion;
}

CDelegateLogger& operator<<(CDelegateLogger& log, const CServiceConfiguration& c)
{
    return log << " serviceid: " << static_cast<unsigned short>(c.mServiceID)
               << " instanceid: " << static_cast<unsigned short>(c.mInstanceID)
               << " version: " << static_cast<unsigned int>(c.mMajorVersion) << "."
               << static_cast<unsigned int>(c.mMinorVersion) << " tcp: " << c.mTCPTuple << " udp: " << c.mUDPTuple
               << " mul: " << c.mMulticastTuple;
}

CDelegateLogger& operator<<(CDelegateLogger& log, const CFixedSubscribe& f)
{
    // The major version is decimal whatever base the ids are printed in.
    char major[4];
    std::snprintf(major, sizeof major, "%u", static_cast<unsigned int>(f.mMajorVersion));
    return log << " serviceid: " << static_cast<unsigned short>(f.mServiceID)
               << " instanceid: " << static_cast<unsigned short>(f.mInstanceID)
               << " eventgroupid: " << static_cast<unsigned short>(f.mEventGroupID) << " vMaj: " << major
               << " TCP: " << f.mTCPTuple << " UDP: " << f.mUDPTuple;
}

} // namespace SomeIP

namespace SomeIPSD
{

SomeIP::CDelegateLogger& operator<<(SomeIP::CDelegateLogger& log, const COfferServiceTimingConfig& t)
{
    return log << t.mTTL << " " << t.mInitialDelayMin << " " << t.mInitialDelayMax << " " << t.mRepetitionsBaseDelay
               << " " << t.mRepetitionsMax << " " << t.mCyclicDelay << " " << t.mRequestResponseDelayMin << " "
               << t.mRequestResponseDelayMax;
}

SomeIP::CDelegateLogger& operator<<(SomeIP::CDelegateLogger& log, const CFindServiceTimingConfig& t)
{
    return log << t.mTTL << " " << t.mInitialDelayMin << " " << t.mInitialDelayMax << " " << t.mRepetitionsBaseDelay
               << " " << t.mRepetitionsMax << " " << t.mCyclicDelay;
}

SomeIP::CDelegateLogger& operator<<(SomeIP::CDelegateLogger& log, const CSubscribeTimingConfig& t)
{
    return log << t.mTTL << " " << t.mRequestResponseDelayMin << " " << t.mRequestResponseDelayMax << " " << t.mAckWait
               << " " << t.mRenewalInterval;
}

} // namespace SomeIPSD
