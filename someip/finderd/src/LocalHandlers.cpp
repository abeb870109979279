// The local users' offers, finds and sessions: their records, the announce
// machines they start and stop, the answers to local finders and the
// clean-up when a user clears a session or disconnects.
#include "LocalMessages.hpp"

#include <someip/InputDropCounters.hpp>
#include <someip/LocalSDSerializer.hpp>
#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>

#include <algorithm>
#include <arpa/inet.h>

using SomeIP::_INSTANCEID_ANY_;
using SomeIP::_VERSIONMAJOR_ANY_;
using SomeIP::_VERSIONMINOR_ANY_;
using SomeIP::CInputDropCounters;
using SomeIP::CLogger;
using SomeIP::CServiceConfiguration;
using SomeIP::CServiceConfigurationManager;
using SomeIP::CSomeIPMessage;
using SomeIP::logDebug;
using SomeIP::logError;
using SomeIP::logInfo;
using SomeIP::logWarning;

namespace SomeIPSD
{

using Local::connectionText;
using Local::Fields;
using Local::sameConnection;
using Local::unreadable;

namespace
{
// Used when the file names none: the machines keep a reference to it.
const COfferServiceTimingConfig kBuiltInOfferTiming = COfferServiceTimingConfig::builtInDefault();
const CFindServiceTimingConfig kBuiltInFindTiming = CFindServiceTimingConfig::builtInDefault();

} // namespace

const COfferServiceTimingConfig& offerTimingOf(uint16_t service, uint16_t instance)
{
    const auto* t = CServiceConfigurationManager::getOfferServiceTimingConfig(service, instance);
    return t ? *t : kBuiltInOfferTiming;
}

namespace
{
const CFindServiceTimingConfig& findTiming(uint16_t service, uint16_t instance)
{
    const auto* t = CServiceConfigurationManager::getFindServiceTimingConfig(service, instance);
    return t ? *t : kBuiltInFindTiming;
}

// The four values of a find or stop-find, the minor version in 8 or 32 bits.
struct FindArgs
{
    uint16_t service = 0;
    uint16_t instance = 0;
    uint8_t major = 0;
    uint32_t minor = 0;
};
template <class Minor> bool readFindArgs(CSomeIPMessage& msg, const char* error, FindArgs& a)
{
    Minor minor = 0;
    if (!(Fields(msg) >> a.service >> a.instance >> a.major >> minor).ok)
        return unreadable(error);
    a.minor = minor;
    return true;
}

} // namespace

CSDEntry makeOfferEntry(const CServiceConfiguration& cfg, const CAnnounceDelayConfig& timing)
{
    CSDEntry e;
    e.mType = ENTRYTYPE_OFFER_SERVICE;
    e.mServiceID = cfg.mServiceID;
    e.mInstanceID = cfg.mInstanceID;
    e.mMajorVersion = cfg.mMajorVersion;
    e.mMinorVersion = cfg.mMinorVersion;
    e.mTTL = timing.mTTL;
    if (cfg.mTCPTuple.mPort != 0)
        e.mOptions.push_back(makeIPv4EndpointOption(cfg.mTCPTuple.mIPAddress, cfg.mTCPTuple.mPort, PROTOCOL_TCP));
    if (cfg.mUDPTuple.mPort != 0)
        e.mOptions.push_back(makeIPv4EndpointOption(cfg.mUDPTuple.mIPAddress, cfg.mUDPTuple.mPort, PROTOCOL_UDP));
    return e;
}

bool isLocalOnly(const CSDEntry& offer)
{
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    return std::any_of(offer.mOptions.begin(), offer.mOptions.end(),
                       [&](const CSDOption& o) { return o.mType == OPTIONTYPE_IPV4_ENDPOINT && o.ipv4() == loopback; });
}

bool CSDServer::sendLocal(const connection_t& c, CSomeIPMessage& msg)
{
    return mAdapter.doSendMessage(c, msg) >= 0;
}

// ---- Offers -----------------------------------------------------------------

void CSDServer::handleLocalOfferService(const connection_t& c, CSomeIPMessage& msg)
{
    logDebug() << "CSDServer::handleLocalOfferService" << CLogger::_ENDLOG;
    CServiceConfiguration cfg;
    if (!(Fields(msg) >> cfg).ok)
    {
        unreadable("CSDServer::handleLocalOfferService: error deserializing input params");
        return;
    }
    offerService(c, cfg);
}

void CSDServer::handleLocalOfferService_8bit_vmin(const connection_t& c, CSomeIPMessage& msg)
{
    logDebug() << "CSDServer::handleLocalOfferService_8bit_vmin" << CLogger::_ENDLOG;
    SomeIP::CServiceConfiguration_8bitvmin narrow;
    if (!(Fields(msg) >> narrow).ok)
    {
        unreadable("CSDServer::handleLocalOfferService_8bit_vmin: error deserializing input params");
        return;
    }
    CServiceConfiguration cfg;
    cfg = narrow;
    offerService(c, cfg);
}

void CSDServer::offerService(const connection_t& c, const CServiceConfiguration& cfg)
{
    logDebug() << "CSDServer::handleLocalOfferService" << CLogger::_ENDLOG;
    const ServiceKey key{cfg.mServiceID, cfg.mInstanceID, cfg.mMajorVersion, cfg.mMinorVersion};
    auto known = std::find_if(ServerOSHs.begin(), ServerOSHs.end(),
                              [&](const ServerOfferServiceHandle& o) { return key.matcher()(o.mOfferEntry); });
    if (known != ServerOSHs.end())
    {
        logInfo() << "CSDServer::handleLocalOfferService Service is already known: " << cfg << CLogger::_ENDLOG;
        return;
    }
    logInfo() << "CSDServer::handleLocalOfferService new service: " << cfg << CLogger::_ENDLOG;
    const COfferServiceTimingConfig& timing = offerTimingOf(cfg.mServiceID, cfg.mInstanceID);
    ServerOSHs.emplace_back();
    ServerOfferServiceHandle& record = ServerOSHs.back();
    record.mOfferEntry = makeOfferEntry(cfg, timing);
    record.mConfiguration = cfg;
    record.mOfferingUser = c;
    if (!isLocalOnly(record.mOfferEntry))
    {
        record.mSTM = std::make_shared<COfferServiceAnnounceSTM>(*this, timing, &record.mOfferEntry);
        if (!mStopped)
            record.mSTM->start();
    }
    else
        logInfo() << "Service is local only, will not announce: " << record.mOfferEntry << CLogger::_ENDLOG;
    replyLocalFindService(record.mConfiguration);
    sendFixedSubscribes(record);
}

void CSDServer::handleLocalStopOfferService(const connection_t&, CSomeIPMessage& msg)
{
    logDebug() << "CSDServer::handleLocalStopOfferService" << CLogger::_ENDLOG;
    uint16_t service = 0, instance = 0;
    if (!(Fields(msg) >> service >> instance).ok)
    {
        unreadable("CSDServer:handleLocalStopOfferService error in deserialization");
        return;
    }
    logWarning() << "CSDServer:handleLocalStopOfferService"
                 << " serviceid: " << service << " instanceid: " << instance << CLogger::_ENDLOG;
    const ServiceKey key{service, instance, _VERSIONMAJOR_ANY_, _VERSIONMINOR_ANY_};
    auto it = std::find_if(ServerOSHs.begin(), ServerOSHs.end(),
                           [&](const ServerOfferServiceHandle& o) { return key.matcher()(o.mOfferEntry); });
    if (it == ServerOSHs.end())
    {
        logInfo() << "CSDServer:handleLocalStopOfferService: offer service not found" << CLogger::_ENDLOG;
        return;
    }
    stopLocalOffer(*it);
    ServerOSHs.erase(it);
}

void CSDServer::stopLocalOffer(ServerOfferServiceHandle& record)
{
    if (record.mSTM)
        record.mSTM->stop();
    cleanupService(record.mOfferEntry);
}

// ---- Finds ------------------------------------------------------------------

void CSDServer::handleLocalFindService(const connection_t& c, CSomeIPMessage& msg)
{
    logDebug() << "CSDServer::handleLocalFindService" << CLogger::_ENDLOG;
    FindArgs a;
    if (readFindArgs<uint32_t>(msg, "CSDServer::handleLocalFindService: error deserializing input", a))
        onLocalFindService(c, a.service, a.instance, a.major, a.minor, false, msg.getSessionID());
}

void CSDServer::handleLocalFindService_8bit_vmin(const connection_t& c, CSomeIPMessage& msg)
{
    logDebug() << "CSDServer::handleLocalFindService_8bit_vmin" << CLogger::_ENDLOG;
    FindArgs a;
    if (readFindArgs<uint8_t>(msg, "CSDServer::handleLocalFindService: error deserializing input", a))
        onLocalFindService(c, a.service, a.instance, a.major, a.minor, true, msg.getSessionID());
}

void CSDServer::onLocalFindService(const connection_t& c, uint16_t s, uint16_t i, uint8_t j, uint32_t n, bool u,
                                   uint16_t k)
{
    logDebug() << "CSDServer::onLocalFindService" << CLogger::_ENDLOG;
    logInfo() << "CSDServer::onLocalFindService: "
              << " serviceid: " << s << " instanceid: " << i << " version: " << static_cast<unsigned>(j) << "." << n
              << CLogger::_ENDLOG;
    const ServiceKey key{s, i, j, _VERSIONMINOR_ANY_};
    auto it = std::find_if(mServerFSH.begin(), mServerFSH.end(),
                           [&](const ServerFindServiceHandle& f) { return key.matcher()(f.mFindEntry); });
    if (it == mServerFSH.end())
    {
        const CFindServiceTimingConfig& timing = findTiming(s, i);
        mServerFSH.emplace_back();
        it = std::prev(mServerFSH.end());
        it->mFindEntry.mType = ENTRYTYPE_FIND_SERVICE;
        it->mFindEntry.mServiceID = s;
        it->mFindEntry.mInstanceID = i;
        it->mFindEntry.mMajorVersion = j;
        it->mFindEntry.mMinorVersion = _VERSIONMINOR_ANY_;
        it->mFindEntry.mTTL = timing.mTTL;
        it->mSTM = std::make_shared<CFindServiceAnnounceSTM>(*this, timing, &it->mFindEntry);
    }
    logDebug() << "CSDServer::handleLocalFindService"
               << ":" << static_cast<unsigned>(it->mRequesters.size()) << CLogger::_ENDLOG;
    it->mRequesters.push_back(FindRequester{i, j, n, k, c, true, u});
    logDebug() << "CSDServer::handleLocalFindService"
               << ":" << static_cast<unsigned>(it->mRequesters.size()) << CLogger::_ENDLOG;
    logDebug() << "uses8bitVMin: " << u << CLogger::_ENDLOG;

    // Running remote offers first, then local offers.
    std::vector<std::shared_ptr<CServiceConfiguration>> running, known;
    for (const auto& r : mClientOSHs)
        if (key.matcher()(r.mEntry))
        {
            known.push_back(std::make_shared<CServiceConfiguration>(r.mConfiguration));
            if (r.mState == ClientOfferServiceHandle::eRunning)
                running.push_back(known.back());
        }
    for (const auto& o : ServerOSHs)
        if (key.matcher()(o.mOfferEntry))
        {
            known.push_back(std::make_shared<CServiceConfiguration>(o.mConfiguration));
            running.push_back(known.back());
        }
    if (!running.empty())
    {
        logDebug() << "CSDServer::handleLocalFindService: found " << static_cast<unsigned>(running.size())
                   << " matching services" << CLogger::_ENDLOG;
        replyLocalFindService(running, k, u, c);
    }
    const bool specific = i != _INSTANCEID_ANY_ && j != _VERSIONMAJOR_ANY_ && n != _VERSIONMINOR_ANY_;
    if (!specific || known.empty())
    {
        logInfo() << "CSDServer::handleLocalFindService: announce is required" << CLogger::_ENDLOG;
        if (!it->mSTM->running())
            it->mSTM->start();
    }
    logDebug() << "mServerFSH: " << static_cast<unsigned>(mServerFSH.size()) << CLogger::_ENDLOG;
}

void CSDServer::handleLocalStopFindService(const connection_t& c, CSomeIPMessage& msg)
{
    logDebug() << "CSDServer::handleLocalStopFindService" << CLogger::_ENDLOG;
    FindArgs a;
    if (readFindArgs<uint32_t>(msg, "CSDServer::handleLocalStopFindService: error deserializing input", a))
        stopFindService(c, a.service, a.instance, a.major, a.minor, msg.getSessionID());
}

void CSDServer::handleLocalStopFindService_8bit_vmin(const connection_t& c, CSomeIPMessage& msg)
{
    logDebug() << "CSDServer::handleLocalStopFindService_8bit_vmin" << CLogger::_ENDLOG;
    FindArgs a;
    if (readFindArgs<uint8_t>(msg, "CSDServer::handleLocalFindService: error deserializing input", a))
        stopFindService(c, a.service, a.instance, a.major, a.minor, msg.getSessionID());
}

void CSDServer::stopFindService(const connection_t& c, uint16_t s, uint16_t i, uint8_t j, uint32_t n, uint16_t k)
{
    logDebug() << "CSDServer::handleLocalStopFindService" << CLogger::_ENDLOG;
    logDebug() << "CSDServer::handleLocalStopFindService: sid: " << s << " iid: " << i
               << " vMaj: " << static_cast<unsigned>(j) << " vMin: " << n << CLogger::_ENDLOG;
    const ServiceKey key{s, i, j, _VERSIONMINOR_ANY_};
    auto it = std::find_if(mServerFSH.begin(), mServerFSH.end(),
                           [&](const ServerFindServiceHandle& f) { return key.matcher()(f.mFindEntry); });
    if (it == mServerFSH.end())
    {
        logWarning() << "CSDServer::handleLocalStopFindService: no such find" << CLogger::_ENDLOG;
        return;
    }
    logDebug() << "CSDServer::handleLocalStopFindService"
               << ":" << static_cast<unsigned>(it->mRequesters.size()) << CLogger::_ENDLOG;
    for (auto& r : it->mRequesters)
        if (r.mSessionID == k && sameConnection(r.mConnection, c))
        {
            r.mActive = false;
            break;
        }
    if (std::none_of(it->mRequesters.begin(), it->mRequesters.end(), [](const FindRequester& r) { return r.mActive; }))
        it->mSTM->stop();
}

void CSDServer::replyLocalFindService(const CServiceConfiguration& cfg)
{
    logInfo() << "CSDServer::replyLocalFindService(1): service: " << cfg << CLogger::_ENDLOG;
    const ServiceKey key{cfg.mServiceID, cfg.mInstanceID, cfg.mMajorVersion, _VERSIONMINOR_ANY_};
    const std::vector<std::shared_ptr<CServiceConfiguration>> one{std::make_shared<CServiceConfiguration>(cfg)};
    for (auto& f : mServerFSH)
    {
        if (!key.matcher()(f.mFindEntry))
            continue;
        bool anyActive = false;
        // Sending may not change the requesters, but copy the few values used.
        for (const auto& r : f.mRequesters)
            if (r.mActive)
            {
                anyActive = true;
                replyLocalFindService(one, r.mSessionID, r.mUses8BitMinor, r.mConnection);
            }
        if (anyActive)
            f.mSTM->onOfferRecieved();
    }
}

void CSDServer::replyLocalFindService(const std::vector<std::shared_ptr<CServiceConfiguration>>& configs, uint16_t k,
                                      bool u, const connection_t& c)
{
    logInfo() << "CSDServer::replyLocalFindService(3): service count: " << static_cast<unsigned>(configs.size())
              << " sessionID: " << k << CLogger::_ENDLOG;
    logDebug() << "CSDServer::replyLocalFindService(3) uses8BitVmin: " << u << CLogger::_ENDLOG;
    CSomeIPMessage msg;
    Local::prepare(
        msg, u ? eMethodID_SomeIPLocalSD_FindServiceResponse8BitVMin : eMethodID_SomeIPLocalSD_FindServiceResponse, k);
    int written;
    if (u)
    {
        logDebug() << "replyLocalFindService: finder uses 8 bit vmin" << CLogger::_ENDLOG;
        std::vector<std::shared_ptr<SomeIP::CServiceConfiguration_8bitvmin>> narrow;
        for (const auto& cfg : configs)
        {
            narrow.push_back(std::make_shared<SomeIP::CServiceConfiguration_8bitvmin>());
            *narrow.back() = *cfg;
        }
        written = Private::Config8BitListSerializer::serialize(msg.getPayLoadOStream(), narrow);
    }
    else
        written = Private::ConfigListSerializer::serialize(msg.getPayLoadOStream(), configs);
    if (written < 0 || !sendLocal(c, msg))
        logError() << "CSDServer::replyLocalFindService(3): could not send message" << CLogger::_ENDLOG;
}

void CSDServer::sendStopOfferServiceLocal(const CSDEntry& e)
{
    logInfo() << "CSDServer::sendStopOfferServiceLocal: service " << e << CLogger::_ENDLOG;
    const ServiceKey key{e.mServiceID, e.mInstanceID, e.mMajorVersion, _VERSIONMINOR_ANY_};
    for (const auto& f : mServerFSH)
    {
        if (!key.matcher()(f.mFindEntry))
            continue;
        for (const auto& r : f.mRequesters)
        {
            if (r.mMinorVersion != _VERSIONMINOR_ANY_ && r.mMinorVersion > e.mMinorVersion)
                continue;
            CSomeIPMessage msg;
            Local::prepare(msg, eMethodID_SomeIPLocalSD_StopOfferService, r.mSessionID);
            if (!sendLocal(r.mConnection, msg))
                logError() << "CSDServer::sendStopOfferServiceLocal: error sending to peer at "
                           << connectionText(r.mConnection).c_str() << CLogger::_ENDLOG;
        }
    }
}

// ---- Sessions and disconnects -----------------------------------------------

template <class Pred> void CSDServer::dropRequesters(const char* where, Pred matches)
{
    for (auto& f : mServerFSH)
    {
        logDebug() << where << ":" << static_cast<unsigned>(f.mRequesters.size()) << CLogger::_ENDLOG;
        f.mRequesters.erase(std::remove_if(f.mRequesters.begin(), f.mRequesters.end(), matches), f.mRequesters.end());
        logDebug() << where << ":" << static_cast<unsigned>(f.mRequesters.size()) << CLogger::_ENDLOG;
        if (f.mRequesters.empty())
            f.mSTM->stop();
    }
}

void CSDServer::clearSession(const connection_t& c, uint16_t k)
{
    logWarning() << "CSDServer::clearSession" << CLogger::_ENDLOG;
    dropRequesters("CSDServer::clearSession",
                   [&](const FindRequester& r) { return r.mSessionID == k && sameConnection(r.mConnection, c); });
    clearSubscriptions(c, &k);
}

void CSDServer::handlePeerDisconnect(std::weak_ptr<SomeIP::sender_receiver_t> d)
{
    logDebug() << "CSDServer::handlePeerDisconnect: " << (d.expired() ? 1 : 0) << CLogger::_ENDLOG;
    // The unicast listener only receives: nothing else depends on it.
    const auto closed = d.lock();
    if (closed && closed == mUDPSenderReceiver.lock())
    {
        unicastListenerLost();
        return;
    }
    if (sameConnection(d, mEventSenderReceiver))
    {
        for (auto& f : mServerFSH)
            if (f.mSTM)
                f.mSTM->networkDown();
        for (auto& s : ServerSHs)
            if (s.mSTM)
                s.mSTM->networkDown();
        for (auto& s : mFixedSHs)
            if (s.mSTM)
                s.mSTM->networkDown();
        for (auto& o : ServerOSHs)
            if (o.mSTM)
                o.mSTM->networkDown();
        sdSenderLost();
        return;
    }
    dumpTables();
    dropRequesters("CSDServer::handlePeerDisconnect",
                   [&](const FindRequester& r) { return sameConnection(r.mConnection, d); });
    clearSubscriptions(d, nullptr);
    for (auto it = ServerOSHs.begin(); it != ServerOSHs.end();)
    {
        if (sameConnection(it->mOfferingUser, d))
        {
            stopLocalOffer(*it);
            it = ServerOSHs.erase(it);
        }
        else
            ++it;
    }
    dumpTables();
}

} // namespace SomeIPSD
