// Other nodes' SD messages: the reboot detection per peer and channel, the
// remote offers (learnt, renewed, expired, stopped) and the answers to
// remote finds for local offers.
#include <finderd/SDServer.hpp>

#include <someip/InputDropCounters.hpp>
#include <someip/Logger.hpp>

#include <algorithm>
#include <cstring>

using SomeIP::CInputDropCounters;
using SomeIP::CLogger;
using SomeIP::CServiceConfiguration;
using SomeIP::CSomeIPMessage;
using SomeIP::logDebug;
using SomeIP::logError;
using SomeIP::logInfo;
using SomeIP::logWarning;

namespace SomeIPSD
{

namespace
{
ServiceKey keyOf(const CSDEntry& e)
{
    return ServiceKey{e.mServiceID, e.mInstanceID, e.mMajorVersion, e.mMinorVersion};
}

bool sameKey(const CSDEntry& a, const CSDEntry& b)
{
    return a.mServiceID == b.mServiceID && a.mInstanceID == b.mInstanceID && a.mMajorVersion == b.mMajorVersion &&
           a.mMinorVersion == b.mMinorVersion;
}
} // namespace

CServiceConfiguration configFromOfferEntry(const CSDEntry& e)
{
    CServiceConfiguration cfg(e.mServiceID, e.mInstanceID, e.mMajorVersion, e.mMinorVersion);
    bool tcp = false, udp = false;
    for (const auto& o : e.mOptions)
    {
        if (o.mType != OPTIONTYPE_IPV4_ENDPOINT)
            continue;
        if (o.mProtocol == PROTOCOL_TCP && !tcp)
        {
            tcp = true;
            cfg.mTCPTuple = SomeIP::CIPTuple(o.ipv4(), o.mPort);
        }
        else if (o.mProtocol == PROTOCOL_UDP && !udp)
        {
            udp = true;
            cfg.mUDPTuple = SomeIP::CIPTuple(o.ipv4(), o.mPort);
        }
    }
    return cfg;
}

void CSDServer::handleRemoteEntries(const std::vector<CSDEntry>& good, const CSomeIPMessage& m, uint8_t flags)
{
    const auto* from = reinterpret_cast<const sockaddr_in*>(m.getSourceAddress());
    char unknown[24];
    for (size_t i = 0; i < good.size(); ++i)
    {
        const CSDEntry& e = good[i];
        logDebug() << "CSDServer::handleSDMessage: good entries: " << static_cast<unsigned>(i) << " is of type "
                   << entryTypeName(e.mType, unknown) << CLogger::_ENDLOG;
        switch (e.mType)
        {
        case ENTRYTYPE_FIND_SERVICE:
            if (e.mTTL != 0)
                handleRemoteFindService(e, m.getSessionID(), from, (flags & 0x40) != 0);
            break;
        case ENTRYTYPE_OFFER_SERVICE:
            if (e.mTTL == 0)
                handleRemoteStopOfferService(e, from);
            else if (isValidOfferEntry(e))
                handleRemoteOfferService(e, from);
            else
                logWarning() << "Invalid offer service goodEntry: " << e << CLogger::_ENDLOG;
            break;
        case ENTRYTYPE_SUBSCRIBE_EVENTGROUP:
            if (e.mTTL != 0)
                handleRemoteSubscribeEventGroup(e, from);
            else
                handleRemoteStopSubscribeEventGroup(e, from);
            break;
        case ENTRYTYPE_SUBSCRIBE_EVENTGROUP_ACK:
            if (e.mTTL != 0)
                handleRemoteSubscribeEventGroupAck(e, from);
            else
                handleRemoteSubscribeEventGroupNegativeAck(e, from);
            break;
        default:
            logError() << "Unknown entry type: " << entryTypeName(e.mType, unknown) << CLogger::_ENDLOG;
        }
    }
}

void CSDServer::sendNegativeAck(const std::vector<CSDEntry>& bad, const sockaddr* source)
{
    // Only a subscriber waits for an answer; other bad entries get none.
    std::vector<CSDEntry> nacks;
    for (const auto& e : bad)
        if (e.mType == ENTRYTYPE_SUBSCRIBE_EVENTGROUP)
        {
            nacks.emplace_back();
            prepareSubscribeNackEntry(e, nacks.back());
        }
    if (nacks.empty())
        return;
    if (unicastEntries(nacks, source) < static_cast<int>(nacks.size()))
        logWarning() << "CSDServer::sendNegativeAck: unicast failed" << CLogger::_ENDLOG;
}

bool CSDServer::hasRebooted(const sockaddr_in* a, uint8_t f, uint16_t k, bool unicast)
{
    logDebug() << "CSDServer::hasRebooted" << CLogger::_ENDLOG;
    bool rebooted = false;
    if (k != 0 && a)
    {
        const uint8_t r = (f & 0x80) ? 1 : 0;
        auto h = std::find_if(HostHandles.begin(), HostHandles.end(),
                              [&](const HostHandle& x) { return sameAddress(x.mAddress, *a); });
        auto record = [&](HostHandle& x, bool uni)
        {
            (uni ? x.mLastUnicastRebootFlag : x.mLastMulticastRebootFlag) = r;
            (uni ? x.mLastUnicastSessionId : x.mLastMulticastSessionId) = k;
            (uni ? x.mUnicastSeen : x.mMulticastSeen) = true;
        };
        if (h == HostHandles.end())
        {
            if (HostHandles.size() >= kMaxHostHandles)
            {
                CInputDropCounters::add(CInputDropCounters::SDTableFull);
                logError() << "CSDServer::hasRebooted: " << static_cast<unsigned>(kMaxHostHandles)
                           << " SD peers known, this one is not recorded" << CLogger::_ENDLOG;
            }
            else
            {
                HostHandles.emplace_back();
                HostHandles.back().mAddress = *a;
                record(HostHandles.back(), unicast);
            }
        }
        else
        {
            const bool seen = unicast ? h->mUnicastSeen : h->mMulticastSeen;
            const uint8_t lastFlag = unicast ? h->mLastUnicastRebootFlag : h->mLastMulticastRebootFlag;
            const uint16_t lastSession = unicast ? h->mLastUnicastSessionId : h->mLastMulticastSessionId;
            rebooted = seen && r == 1 && (lastFlag == 0 || lastSession >= k);
            record(*h, unicast);
            if (rebooted)
            {
                (unicast ? h->mLastMulticastRebootFlag : h->mLastUnicastRebootFlag) = 1;
                (unicast ? h->mLastMulticastSessionId : h->mLastUnicastSessionId) = 0;
                (unicast ? h->mMulticastSeen : h->mUnicastSeen) = false;
            }
        }
    }
    logDebug() << "CSDServer::hasRebooted flags: " << std::hex << static_cast<unsigned>(f) << std::dec
               << " sessionID: " << k << " unicast: " << unicast << " rebooted: " << rebooted << CLogger::_ENDLOG;
    return rebooted;
}

void CSDServer::handleReboot(const sockaddr_in* a)
{
    logWarning() << "CSDServer::handleReboot" << CLogger::_ENDLOG;
    if (!a)
        return;
    for (auto& r : mClientOSHs)
        if (r.mSource && sameAddress(*r.mSource, *a))
            stopRemoteOffer(r);
    for (auto it = ClientSHs.begin(); it != ClientSHs.end();)
    {
        if (!sameAddress(it->mSubscriber, *a))
        {
            ++it;
            continue;
        }
        forwardRemoteStopSubscribeEventGroupLocal(*it);
        cancelTimer(it->mTTLTimer);
        it = ClientSHs.erase(it);
    }
}

void CSDServer::handleRemoteOfferService(const CSDEntry& e, const sockaddr_in* a)
{
    logInfo() << "CSDServer::handleRemoteOfferService: " << e << CLogger::_ENDLOG;
    logInfo() << "CSDServer::handleRemoteOfferService: indside do " << CLogger::_ENDLOG;
    auto it = std::find_if(mClientOSHs.begin(), mClientOSHs.end(),
                           [&](const ClientOfferServiceHandle& r) { return sameKey(r.mEntry, e); });
    const auto startTTL = [&](ClientOfferServiceHandle& r)
    {
        cancelTimer(r.mTTLTimer);
        if (r.mEntry.mTTL != TTL_INFINITE)
            startTimer(r.mTTLTimer, r.mEntry.mTTL, false);
    };
    const auto takeOffer = [&](ClientOfferServiceHandle& r)
    {
        r.mEntry = e;
        r.mConfiguration = configFromOfferEntry(e);
        r.mSource.reset(a ? new sockaddr_in(*a) : nullptr);
    };
    if (it == mClientOSHs.end())
    {
        if (mClientOSHs.size() >= kMaxRemoteOffers)
        {
            CInputDropCounters::add(CInputDropCounters::SDTableFull);
            logError() << "CSDServer::handleRemoteOfferService: " << static_cast<unsigned>(kMaxRemoteOffers)
                       << " remote offers known, refused: " << e << CLogger::_ENDLOG;
            return;
        }
        mClientOSHs.emplace_back();
        ClientOfferServiceHandle& r = mClientOSHs.back();
        r.mState = ClientOfferServiceHandle::eRunning;
        takeOffer(r);
        startTTL(r);
        replyLocalFindService(r.mConfiguration);
        sendFixedSubscribes(r);
        return;
    }
    logInfo() << "CSDServer::handleRemoteOfferService: Known entry, updating ttl only " << e << CLogger::_ENDLOG;
    const bool wasRunning = it->mState == ClientOfferServiceHandle::eRunning;
    it->mState = ClientOfferServiceHandle::eRunning;
    if (wasRunning)
        it->mEntry.mTTL = e.mTTL;
    else
        // A peer that comes back (a reboot onto new ports) is reached at
        // what it offers now, not at what it offered first.
        takeOffer(*it);
    startTTL(*it);
    if (!wasRunning)
    {
        replyLocalFindService(it->mConfiguration);
        sendFixedSubscribes(*it);
    }
    else
        repeatSubscribes(*it);
}

void CSDServer::handleRemoteStopOfferService(const CSDEntry& e, const sockaddr_in*)
{
    logWarning() << "CSDServer::handleRemoteStopOfferService: " << e << CLogger::_ENDLOG;
    auto it = std::find_if(mClientOSHs.begin(), mClientOSHs.end(),
                           [&](const ClientOfferServiceHandle& r) { return sameKey(r.mEntry, e); });
    if (it != mClientOSHs.end())
        stopRemoteOffer(*it);
    dumpTables();
}

void CSDServer::handleRemoteFindService(const CSDEntry& e, uint16_t k, const sockaddr_in* a, bool w)
{
    logInfo() << "CSDServer::handleRemoteFindService: " << e << " unicast: " << w << CLogger::_ENDLOG;
    const auto match = keyOf(e).matcher();
    std::vector<ServerOfferServiceHandle*> found;
    for (auto& o : ServerOSHs)
        if (o.mSTM && match(o.mOfferEntry))
            found.push_back(&o);
    logInfo() << "CSDServer::handleRemoteFindService: found " << static_cast<unsigned>(found.size())
              << " matching services" << CLogger::_ENDLOG;
    if (found.size() == 1)
    {
        logDebug() << " matching entry: " << found[0]->mOfferEntry << CLogger::_ENDLOG;
        if (w && a)
            found[0]->mSTM->unicast(k, reinterpret_cast<const sockaddr*>(a));
        else
            found[0]->mSTM->broadcast();
    }
    else if (found.size() > 1)
        replyRemoteFindService(found, k, a, w);
}

void CSDServer::replyRemoteFindService(const std::vector<ServerOfferServiceHandle*>& offers, uint16_t k,
                                       const sockaddr_in* a, bool w)
{
    logInfo() << "CSDServer::replyRemoteFindService: service count: " << static_cast<unsigned>(offers.size())
              << " sessionID: " << k << " finder address: " << reinterpret_cast<const sockaddr*>(a) << CLogger::_ENDLOG;
    std::vector<CSDEntry> entries;
    for (const auto* o : offers)
        entries.push_back(o->mOfferEntry);
    const int sent = w ? unicastEntries(entries, reinterpret_cast<const sockaddr*>(a)) : multicastEntries(entries);
    if (sent != static_cast<int>(entries.size()))
        logError() << "CSDServer::replyRemoteFindService: could not send offers" << CLogger::_ENDLOG;
}

} // namespace SomeIPSD
