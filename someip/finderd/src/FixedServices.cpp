// The fixed services of the configuration: remote offers that never expire,
// kept up or down by the reachability of their hosts.
#include <finderd/SDServer.hpp>

#include <someip/InterfaceChecks.hpp>
#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>

#include <algorithm>
#include <set>

using SomeIP::CLogger;
using SomeIP::CServiceConfigurationManager;
using SomeIP::logDebug;

namespace SomeIPSD
{

void CSDServer::insertFixedConfigs()
{
    logDebug() << "CSDServer::insertFixedConfigs" << CLogger::_ENDLOG;
    const auto& fixed = CServiceConfigurationManager::getFixedConfigs();
    // Each address is tested once per run, however many services use it.
    std::set<uint32_t> reachable, unreachable{0};
    const auto test = [&](uint32_t address)
    {
        if (reachable.count(address) || unreachable.count(address))
            return;
        (SomeIP::ipAddressExists(address) ? reachable : unreachable).insert(address);
    };
    for (const auto& cfg : fixed)
    {
        test(cfg->mTCPTuple.mIPAddress);
        test(cfg->mUDPTuple.mIPAddress);
    }
    const auto passes = [&](const SomeIP::CIPTuple& t)
    { return t.mIPAddress == 0 || t.mPort == 0 || reachable.count(t.mIPAddress) != 0; };
    for (const auto& cfg : fixed)
    {
        const bool up = passes(cfg->mTCPTuple) && passes(cfg->mUDPTuple);
        logDebug() << "Host is " << (up ? "UP" : "DOWN") << " for service " << *cfg << CLogger::_ENDLOG;
        const int state = up ? ClientOfferServiceHandle::eRunning : ClientOfferServiceHandle::eStopped;
        const ServiceInstanceMatcher match(cfg->mServiceID, cfg->mInstanceID, cfg->mMajorVersion, cfg->mMinorVersion);
        auto it = std::find_if(mClientOSHs.begin(), mClientOSHs.end(),
                               [&](const ClientOfferServiceHandle& r) { return match(r.mEntry); });
        if (it != mClientOSHs.end())
        {
            it->mState = state;
            continue;
        }
        mClientOSHs.emplace_back();
        ClientOfferServiceHandle& r = mClientOSHs.back();
        r.mState = state;
        r.mEntry = makeOfferEntry(*cfg, offerTimingOf(cfg->mServiceID, cfg->mInstanceID));
        r.mEntry.mTTL = TTL_INFINITE;
        r.mConfiguration = *cfg;
        r.mFixed = true;
        replyLocalFindService(r.mConfiguration);
    }
}

} // namespace SomeIPSD
