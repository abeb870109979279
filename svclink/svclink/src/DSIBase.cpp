#include <svclink/DSIBase.hpp>
#include <svclink/DSIConnection.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <cstdio>
#include <cstring>

bool CDSIChannel::create()
{
    mMaster = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    mSub = mMaster >= 0 ? plat_channel_create(PLAT_NTO_CHF_UNBLOCK) : -1;
    if (mMaster < 0 || mSub < 0)
    {
        destroy();
        return false;
    }
    return true;
}

void CDSIChannel::destroy()
{
    if (mMaster >= 0)
        plat_channel_destroy(mMaster);
    if (mSub >= 0)
        plat_channel_destroy(mSub);
    mMaster = -1;
    mSub = -1;
}

bool CDSIChannel::attach(int nd, int pid, int masterChid, int subChid)
{
    bool ok = ZyChannelAccess::attach(mMaster, masterChid, pid, static_cast<unsigned>(nd));
    ok = ok && ZyChannelAccess::attach(mSub, subChid, pid, static_cast<unsigned>(nd));
    if (!ok)
    {
        detach();
        return false;
    }
    return true;
}

void CDSIChannel::detach()
{
    if (mSub >= 0)
        plat_connect_detach(mSub);
    if (mMaster >= 0)
        plat_connect_detach(mMaster);
    mSub = -1;
    mMaster = -1;
}

CDSIBase::CDSIBase(char const* interfaceName, char const* roleName, int major, int minor)
    : mId(DSI::createId()), mMajorVersion(static_cast<std::uint16_t>(major)),
      mMinorVersion(static_cast<std::uint16_t>(minor)), mClientParty(DSI::NULL_PARTY), mServerParty(DSI::NULL_PARTY),
      mConnection(nullptr), mCurrentRequestId(0u), mRegistryGeneration(0u)
{
    std::snprintf(mFullName, sizeof mFullName, "%s.%s", roleName != nullptr ? roleName : "",
                  interfaceName != nullptr ? interfaceName : "");
}

CDSIBase::~CDSIBase()
{
    mConnection = nullptr;
}

char const* CDSIBase::getUpdateIDString(unsigned) const
{
    return "";
}

bool CDSIBase::hasRegistrableName() const
{
    return std::strlen(mFullName) < sizeof(SFNDInterfaceDescription::name);
}

void CDSIBase::getDescription(SFNDInterfaceDescription& d) const
{
    std::memset(&d, 0, sizeof d);
    d.majorVersion = mMajorVersion;
    d.minorVersion = mMinorVersion;
    // Zeroed above, so a name cut to the field keeps its terminator.
    std::memcpy(d.name, mFullName, strnlen(mFullName, sizeof d.name - 1u));
}
