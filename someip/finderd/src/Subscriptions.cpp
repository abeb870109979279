// Event-group subscriptions: local users' subscriptions (to local services,
// forwarded to their servers, and to other nodes' services, run by a
// subscribe machine), other nodes' subscriptions to local services, the
// fixed subscriptions of the configuration, their counters and clean-ups.
#include "LocalMessages.hpp"

#include <someip/InputDropCounters.hpp>
#include <someip/InterfaceChecks.hpp>
#include <someip/Logger.hpp>
#include <someip/SDTimingConfig.hpp>
#include <someip/ServiceConfigurationManager.hpp>
#include <someip/Socket.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>

using SomeIP::_VERSIONMAJOR_ANY_;
using SomeIP::_VERSIONMINOR_ANY_;
using SomeIP::CEventGroupConfiguration;
using SomeIP::CFixedSubscribe;
using SomeIP::CInputDropCounters;
using SomeIP::CIPTuple;
using SomeIP::CLogger;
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
using Local::put;
using Local::sameConnection;
using Local::unreadable;

namespace
{
// Used when the file names none: the machines keep a reference to it.
const CSubscribeTimingConfig kBuiltInSubscribeTiming = CSubscribeTimingConfig::builtInDefault();
// Period in which a fixed subscription to a local service is sent to its server again, until the
// server's ACK cancels the timer.
const uint32_t kFixedResendMs = 5000;

bool gReservedFieldIncrement = false;

const CSubscribeTimingConfig& subscribeTimingOf(uint16_t service, uint16_t instance, uint16_t group)
{
    const auto* t = CServiceConfigurationManager::getSubscribeTimingConfig(service, instance, group);
    return t ? *t : kBuiltInSubscribeTiming;
}

// Matches on service and instance alone, for lookups in which the version must not decide.
ServiceInstanceMatcher anyVersion(uint16_t service, uint16_t instance)
{
    return ServiceInstanceMatcher(service, instance, _VERSIONMAJOR_ANY_, _VERSIONMINOR_ANY_);
}

// Compares the identity of the event group only. Counter, TTL and options are left out, so callers
// that must tell two subscriptions to one group apart also compare mReserved or the whole entry.
bool sameGroup(const CSDEntry& a, const CSDEntry& b)
{
    return a.mServiceID == b.mServiceID && a.mInstanceID == b.mInstanceID && a.mMajorVersion == b.mMajorVersion &&
           a.eventGroupID() == b.eventGroupID();
}

// The first IPv4 option of the type and protocol; a zero tuple when none.
CIPTuple firstTuple(const CSDEntry& e, OptionType type, uint8_t protocol)
{
    // For a multicast option the protocol argument is ignored, which is why the caller passes 0.
    // If several options fit, the first one wins.
    for (const auto& o : e.mOptions)
        if (o.mType == type && (type == OPTIONTYPE_IPV4_MULTICAST || o.mProtocol == protocol))
            return CIPTuple(o.ipv4(), o.mPort);
    return CIPTuple();
}

// The wanted option is built the same way as in addEndpointOptions(), so a tuple stored from an
// earlier request is found again by address, port and protocol.
bool hasOption(const CSDEntry& e, const CIPTuple& t, uint8_t protocol)
{
    const CSDOption wanted = makeIPv4EndpointOption(t.mIPAddress, t.mPort, protocol);
    return std::any_of(e.mOptions.begin(), e.mOptions.end(), [&](const CSDOption& o) { return o == wanted; });
}

// Port 0 means that the protocol is not used. With a TCP port of 0 and a UDP port set, the entry
// gets a single option, the UDP one.
void addEndpointOptions(CSDEntry& e, const CIPTuple& tcp, const CIPTuple& udp)
{
    if (tcp.mPort != 0)
        e.mOptions.push_back(makeIPv4EndpointOption(tcp.mIPAddress, tcp.mPort, PROTOCOL_TCP));
    if (udp.mPort != 0)
        e.mOptions.push_back(makeIPv4EndpointOption(udp.mIPAddress, udp.mPort, PROTOCOL_UDP));
}

// An endpoint a remote subscriber names must be its own or one this host
// can reach: otherwise it could aim the server's events at any address.
bool endpointAllowed(const CIPTuple& t, const sockaddr_in* source)
{
    // A zero address is what firstTuple() gives for an absent option, so a subscriber may name
    // just one of the two protocols.
    return t.mIPAddress == 0 || (source && t.mIPAddress == source->sin_addr.s_addr) ||
           SomeIP::ipAddressExists(t.mIPAddress);
}
} // namespace

// The result is fixed at the first call; a later change of the variable does not alter it. The
// presence of the variable counts, not its value, so setting it to 0 also enables the behaviour.
bool enableSIP_SD_844()
{
    static const bool enabled = std::getenv("SOMEIP_ENABLE_SIP_SD_844") != nullptr;
    logDebug() << "enableSIP_SD_844: " << (std::getenv("SOMEIP_ENABLE_SIP_SD_844") ? "ENABLE" : "DISABLE")
               << CLogger::_ENDLOG;
    return enabled;
}

// In contrast to enableSIP_SD_844(), the environment is read again on each call. Here too the
// presence of the variable is enough.
bool isReservedFieldIncrementEnabled()
{
    gReservedFieldIncrement = std::getenv("SOMEIP_ENABLE_RESERVED_FIELD_INCREMENT") != nullptr;
    return gReservedFieldIncrement;
}

// The pointer leads into ServerOSHs and holds only while that offer stays there, so the handlers
// look it up anew and do not store it. Null means that no local service offers the instance, which
// is how the subscription code tells a local service from another node's.
ServerOfferServiceHandle* CSDServer::localOffer(uint16_t service, uint16_t instance)
{
    const auto match = anyVersion(service, instance);
    for (auto& o : ServerOSHs)
        if (match(o.mOfferEntry))
            return &o;
    return nullptr;
}

ClientOfferServiceHandle* CSDServer::remoteOffer(uint16_t service, uint16_t instance)
{
    const auto match = anyVersion(service, instance);
    for (auto& r : mClientOSHs)
        if (match(r.mEntry))
            return &r;
    return nullptr;
}

// Finds the smallest counter from 0 to 15 that no other subscription to the same group carries.
// Callers have already put their record into its list, so self keeps that record from blocking a
// value with its own entry.
uint16_t CSDServer::getNextCounter(const CSDEntry& entry, const void* self)
{
    unsigned used = 0;
    const auto mark = [&](const CSDEntry& e, const void* record)
    {
        // Each counter in use sets one bit. With 0, 1 and 3 taken, used is 1 + 2 + 8 = 11, and the
        // loop below stops at 2, the first clear bit.
        if (record != self && sameGroup(e, entry))
            used |= 1u << (e.mReserved & 0x0F);
    };
    for (const auto& r : ServerSHs)
        mark(r.mEntry, &r);
    for (const auto& r : mFixedSHs)
        mark(r.mEntry, &r);
    for (uint16_t c = 0; c < 16; ++c)
        if (!(used & 1u << c))
            return c;
    // All sixteen values are taken, so this subscription shares counter 0 with another one.
    return 0;
}

// ---- Forwards to local servers ------------------------------------------------

namespace
{
// The session is the key of the exchange: the server's ACK or NACK comes back with it, and the
// handlers find the record by it. The offer must not be null. False means that a field could not
// be written or the send failed.
bool forward(ServerOfferServiceHandle* offer, uint16_t method, uint16_t client, uint16_t session,
             const CEventGroupConfiguration& group, const CIPTuple* udp, const CIPTuple* tcp,
             SomeIP::CSomeIPProtocolAdapter& adapter)
{
    CSomeIPMessage msg;
    Local::prepare(msg, method, session, client);
    // A null tuple is left out, which is how the stop messages carry the group alone. The chain
    // ends at the first field that fails, and then nothing is sent.
    if (!put(msg, group) || (udp && !put(msg, *udp)) || (tcp && !put(msg, *tcp)))
        return false;
    return adapter.doSendMessage(offer->mOfferingUser, msg) >= 0;
}
} // namespace

// For a local user's record mEntry.mReserved holds the forward session, not a counter for the
// network. If the offer is gone there is no server to tell, and the call ends without an error.
void CSDServer::forwardLocalSubscribeEventGroupLocal(const ServerSubscribeHandle& r, const CIPTuple& tcp,
                                                     const CIPTuple& udp)
{
    auto* offer = localOffer(r.mIdentification.mServiceID, r.mIdentification.mInstanceID);
    if (offer && !forward(offer, eMethodID_SomeIPLocalSD_SubscribeEventGroup, r.mClientID, r.mEntry.mReserved,
                          r.mIdentification, &udp, &tcp, mAdapter))
        logError() << "CSDServer::forwardLocalSubscribeEventGroupLocal: error sending msg" << CLogger::_ENDLOG;
}

// Client ID 0 is sent for a subscriber on another node. The session comes from mForwardSession
// because mEntry.mReserved must keep the counter the node sent: its stop entry is matched by that.
void CSDServer::forwardRemoteSubscribeEventGroupLocal(const ClientSubscribeHandle& r, const CIPTuple& tcp,
                                                      const CIPTuple& udp)
{
    auto* offer = localOffer(r.mIdentification.mServiceID, r.mIdentification.mInstanceID);
    if (offer && !forward(offer, eMethodID_SomeIPLocalSD_SubscribeEventGroup, 0, r.mForwardSession, r.mIdentification,
                          &udp, &tcp, mAdapter))
        logError() << "CSDServer::forwardRemoteSubscribeEventGroupLocal: error sending msg" << CLogger::_ENDLOG;
}

// Repeats the session of the earlier subscribe, by which the server knows the subscription. It
// reads the record, so callers erase it only afterwards.
void CSDServer::forwardLocalStopSubscribeEventGroupLocal(const ServerSubscribeHandle& r)
{
    auto* offer = localOffer(r.mIdentification.mServiceID, r.mIdentification.mInstanceID);
    if (offer && !forward(offer, eMethodID_SomeIPLocalSD_StopSubscribeEventGroup, r.mClientID, r.mEntry.mReserved,
                          r.mIdentification, nullptr, nullptr, mAdapter))
        logError() << "CSDServer::forwardLocalStopSubscribeEventGroupLocal: error sending msg" << CLogger::_ENDLOG;
}

void CSDServer::forwardRemoteStopSubscribeEventGroupLocal(const ClientSubscribeHandle& r)
{
    auto* offer = localOffer(r.mIdentification.mServiceID, r.mIdentification.mInstanceID);
    if (offer && !forward(offer, eMethodID_SomeIPLocalSD_StopSubscribeEventGroup, 0, r.mForwardSession,
                          r.mIdentification, nullptr, nullptr, mAdapter))
        logError() << "CSDServer::forwardRemoteStopSubscribeEventGroupLocal: error sending msg" << CLogger::_ENDLOG;
}

// ---- Local requests -----------------------------------------------------------------

void CSDServer::handleLocalSubscribeEventGroup(const connection_t& c, CSomeIPMessage& msg)
{
    logDebug() << "CSDServer::handleLocalSubscribeEventGroup" << CLogger::_ENDLOG;
    CEventGroupConfiguration group;
    CIPTuple tcp, udp;
    // A message that does not yield all three fields is dropped before any record is touched.
    if (!(Fields(msg) >> group >> tcp >> udp).ok)
    {
        unreadable("CSDServer::handleLocalSubscribeEventGroup: error deserializing input params");
        return;
    }
    logInfo() << "CSDServer::handleLocalSubscribeEventGroup: event: "
              << " serviceid: " << group.mServiceID << " instanceid: " << group.mInstanceID
              << " eventgroupid: " << group.mEventGroupID << " version: " << static_cast<unsigned>(group.mMajorVersion)
              << " udp: " << udp << " tcp: " << tcp << CLogger::_ENDLOG;
    // A local offer takes precedence over another node's offer of the same instance. Past the
    // check below, exactly one of the two pointers is set.
    ServerOfferServiceHandle* local = localOffer(group.mServiceID, group.mInstanceID);
    ClientOfferServiceHandle* remote = local ? nullptr : remoteOffer(group.mServiceID, group.mInstanceID);
    if (!local && !remote)
    {
        logError() << "CSDServer::handleLocalSubscribeEventGroup: service instance unknown" << CLogger::_ENDLOG;
        return;
    }
    logInfo() << (local ? "CSDServer::handleLocalSubscribeEventGroup: event is in a local service instance"
                        : "CSDServer::handleLocalSubscribeEventGroup: event is in a remote service instance")
              << CLogger::_ENDLOG;
    const uint16_t session = msg.getSessionID();
    // A repeat is a request with the same connection, service, instance, group and session. The
    // same user asking with another session gets a second record of its own.
    auto old = std::find_if(ServerSHs.begin(), ServerSHs.end(),
                            [&](const ServerSubscribeHandle& r)
                            {
                                return sameConnection(r.mUser, c) && r.mIdentification.mServiceID == group.mServiceID &&
                                       r.mIdentification.mInstanceID == group.mInstanceID &&
                                       r.mIdentification.mEventGroupID == group.mEventGroupID &&
                                       r.mSessionID == session;
                            });
    if (old == ServerSHs.end())
        logWarning() << "CSDServer::handleLocalSubscribeEventGroup: new subscribe" << CLogger::_ENDLOG;
    else
    {
        // A zero address in the new request counts as unchanged. If the record holds a UDP option
        // and the request brings the same UDP tuple and no TCP address, it is a repeat and ends
        // here. The same request with another UDP port replaces the record.
        const bool same = (tcp.mIPAddress == 0 || hasOption(old->mEntry, tcp, PROTOCOL_TCP)) &&
                          (udp.mIPAddress == 0 || hasOption(old->mEntry, udp, PROTOCOL_UDP));
        if (same)
        {
            logWarning() << (remote
                                 ? "CSDServer::handleLocalSubscribeEventGroup: subscribe repeated, will not start new"
                                 : "CSDServer::handleLocalSubscribeEventGroup: subscribe repeated with same "
                                   "endpoints, will not start new")
                         << CLogger::_ENDLOG;
            return;
        }
        logWarning()
            << "CSDServer::handleLocalSubscribeEventGroup: subscribe repeated with new endpoints, will start new"
            << CLogger::_ENDLOG;
        ServerSHs.erase(old);
    }
    // The record enters the list before it is filled in. ServerSHs is a std::list, so the
    // reference stays valid while other records come and go.
    ServerSHs.emplace_back();
    ServerSubscribeHandle& r = ServerSHs.back();
    // The major version is taken from the offer, and the one in the request is only logged.
    // waitingFor() compares the version of a node's ACK with the entry, so the entry has to carry
    // the one the node offers.
    r.mIdentification.mMajorVersion = local ? local->mOfferEntry.mMajorVersion : remote->mEntry.mMajorVersion;
    logWarning() << "CSDServer::handleLocalSubscribeEventGroup: "
                 << " serviceid: " << group.mServiceID << " instanceid: " << group.mInstanceID
                 << " eventgroupid: " << group.mEventGroupID << " udp: " << udp << " tcp: " << tcp << CLogger::_ENDLOG;
    r.mIdentification.mServiceID = group.mServiceID;
    r.mIdentification.mInstanceID = group.mInstanceID;
    r.mIdentification.mEventGroupID = group.mEventGroupID;
    const CSubscribeTimingConfig& timing = subscribeTimingOf(group.mServiceID, group.mInstanceID, group.mEventGroupID);
    r.mEntry = makeSubscribeEntry(r.mIdentification, timing);
    r.mUser = c;
    // The user's session and client ID are kept apart from the forward session: answers to the
    // user carry them, and the user's stop request is found by this session.
    r.mSessionID = session;
    r.mClientID = msg.getClientID();
    if (local)
    {
        // Kept for the comparison of a repeated request; never sent.
        addEndpointOptions(r.mEntry, tcp, udp);
        // For a local service mReserved is used as the forward session, which forwardedAs() relies
        // on. It has to be set before the forward, which sends it to the server.
        r.mEntry.mReserved = nextForwardSession();
        forwardLocalSubscribeEventGroupLocal(r, tcp, udp);
        return;
    }
    if (isReservedFieldIncrementEnabled())
    {
        // Subscriptions to one group are told apart by this counter when the node's ACK arrives.
        // It must be chosen before serviceUp() below, because the machine works on a copy of the
        // entry.
        r.mEntry.mReserved = getNextCounter(r.mEntry, &r);
        logDebug() << "getNext subscribe " << std::hex << reinterpret_cast<uintptr_t>(&r) << std::dec << " "
                   << ntohs(tcp.mPort) << " " << ntohs(udp.mPort) << " " << session << " " << r.mEntry.mReserved
                   << CLogger::_ENDLOG;
    }
    else
    {
        r.mEntry.mReserved = 0;
        logDebug() << "isReservedFieldIncrementEnabled not enabled" << CLogger::_ENDLOG;
    }
    // No machine is made in these cases and nothing is sent here. The record is kept all the same,
    // so a stop request or a lost connection still finds it, and repeatSubscribes() includes its
    // entry.
    if (remote->mFixed || !remote->mSource)
        return;
    // The options go in before serviceUp() copies the entry; added later they would be missing
    // from the machine's SUBSCRIBE.
    addEndpointOptions(r.mEntry, tcp, udp);
    r.mSTM = std::make_shared<CSubscribeEventAnnounceSTM>(*this, timing);
    // Sender and address are handed over before the request, so with both present the first
    // SUBSCRIBE leaves from within subscribe(). Without a live sender the machine stays in INIT,
    // and networkUpSubscriptions() sets it going later.
    r.mSTM->networkUp(mEventSenderReceiver);
    r.mSTM->serviceUp(reinterpret_cast<const sockaddr*>(remote->mSource.get()), r.mEntry);
    r.mSTM->subscribe(r.mEntry.mReserved);
}

void CSDServer::handleLocalStopSubscribeEventGroup(const connection_t& c, CSomeIPMessage& msg)
{
    const uint16_t session = msg.getSessionID();
    logWarning() << "CSDServer::handleLocalStopSubscribeEventGroup: "
                 << " subscriber: " << connectionText(c).c_str() << " sessionID: " << session << CLogger::_ENDLOG;
    // Connection and session alone identify the subscription; the body of the message is not read.
    // A stop for an unknown one is ignored.
    auto it = std::find_if(ServerSHs.begin(), ServerSHs.end(),
                           [&](const ServerSubscribeHandle& r)
                           { return r.mSessionID == session && sameConnection(r.mUser, c); });
    if (it == ServerSHs.end())
        return;
    // A local server is told by a message, another node by the stop entry its machine sends. Both
    // need the record, so it is erased last.
    if (localOffer(it->mIdentification.mServiceID, it->mIdentification.mInstanceID))
        forwardLocalStopSubscribeEventGroupLocal(*it);
    else if (it->mSTM)
        it->mSTM->stopSubscribe();
    logDebug() << "stop subscribe" << std::hex << reinterpret_cast<uintptr_t>(&*it) << std::dec << " " << session << " "
               << it->mEntry.mReserved << CLogger::_ENDLOG;
    ServerSHs.erase(it);
}

// The check for a local offer is needed because mReserved has two meanings. A record for another
// node's service may carry counter 3 while a local one was forwarded as session 3; only the second
// may match the server's answer.
bool CSDServer::forwardedAs(const ServerSubscribeHandle& r, uint16_t session)
{
    return r.mEntry.mReserved == session && localOffer(r.mIdentification.mServiceID, r.mIdentification.mInstanceID);
}

// The server's ACK is traced back by the forward session alone: first among other nodes'
// subscriptions, then local users', then fixed ones. The subscriber is told first and the server
// is answered after that. A session that fits no record, such as one stopped in the meantime, gets
// no answer.
void CSDServer::handleLocalSubscribeEventGroupAck(const connection_t& c, CSomeIPMessage& msg)
{
    const uint16_t s = msg.getSessionID();
    logDebug() << "CSDServer::handleLocalSubscribeEventGroupAck" << CLogger::_ENDLOG;
    logDebug() << "CSDServer::handleLocalSubscribeEventGroupAck: "
               << " publisher: " << connectionText(c).c_str() << " forward sessionID: " << s << CLogger::_ENDLOG;
    auto remote = std::find_if(ClientSHs.begin(), ClientSHs.end(),
                               [&](const ClientSubscribeHandle& r) { return r.mForwardSession == s; });
    auto local = std::find_if(ServerSHs.begin(), ServerSHs.end(),
                              [&](const ServerSubscribeHandle& r) { return forwardedAs(r, s); });
    // Fixed subscriptions with a machine are left out, since they wait for a node's ACK entry and
    // their mReserved may be a counter.
    auto fixed = std::find_if(mFixedSHs.begin(), mFixedSHs.end(),
                              [&](const FixedSubscribeHandle& r) { return !r.mSTM && r.mEntry.mReserved == s; });
    if (remote != ClientSHs.end())
    {
        logDebug() << "CSDServer::handleLocalSubscribeEventGroupAck: subscriber is remote" << CLogger::_ENDLOG;
        auto* offer = localOffer(remote->mIdentification.mServiceID, remote->mIdentification.mInstanceID);
        if (!offer)
        {
            logError() << "CSDServer::handleRemoteSubscribeEventGroup: could not find offer entry" << CLogger::_ENDLOG;
            return;
        }
        // Set before the send, so even if this ACK does not get through, the node's repeated
        // subscribe is answered directly by handleRemoteSubscribeEventGroup().
        remote->mAcknowledged = true;
        CSDEntry ack;
        prepareSubscribeAckEntry(remote->mEntry, offer->mConfiguration, ack);
        if (unicastEntry(ack, reinterpret_cast<const sockaddr*>(&remote->mSubscriber)) != 1)
        {
            logError() << "CSDServer::handleLocalSubscribeEventGroupAck: error sending msg to "
                       << reinterpret_cast<const sockaddr*>(&remote->mSubscriber) << CLogger::_ENDLOG;
            return;
        }
    }
    else if (local != ServerSHs.end())
    {
        logInfo() << "CSDServer::handleLocalSubscribeEventGroupAck: subscriber is local" << CLogger::_ENDLOG;
        auto* offer = localOffer(local->mIdentification.mServiceID, local->mIdentification.mInstanceID);
        CSomeIPMessage toUser;
        // The answer is translated back: the user sees the session and client ID of its own
        // request, while the forward session stays between the daemon and the server.
        Local::prepare(toUser, eMethodID_SomeIPLocalSD_SubscribeEventGroupAck, local->mSessionID, local->mClientID);
        // The multicast tuple of the offer's configuration goes along with the ACK. For another
        // node's service the same field is filled from the multicast option of the node's ACK
        // entry.
        if (!offer || !put(toUser, offer->mConfiguration.mMulticastTuple) || !sendLocal(local->mUser, toUser))
        {
            logError() << "CSDServer::handleLocalSubscribeEventGroupAck: error sending msg to "
                       << connectionText(local->mUser).c_str() << CLogger::_ENDLOG;
            return;
        }
    }
    else if (fixed != mFixedSHs.end())
        cancelTimer(fixed->mResendTimer);
    else
        return;
    // Reached only if a record was found and its subscriber, where there is one to tell, got the
    // message. The response returns the forward session and the client ID that the server used.
    CSomeIPMessage answer;
    Local::prepare(answer, eMethodID_SomeIPLocalSD_SubscribeEventGroupAck, s, msg.getClientID());
    answer.setMessageType(SomeIP::RESPONSE);
    if (msg.getSourceAddress())
        answer.setDestinationAddress(msg.getSourceAddress());
    if (!sendLocal(c, answer))
        logWarning() << "CSDServer::handleLocalSubscribeEventGroupAck: failed to send ACK" << CLogger::_ENDLOG;
}

// A refusal ends the subscription: the subscriber is told and its record is erased, so a later
// attempt starts as a new one. Unlike an ACK, the server's message gets no response.
void CSDServer::handleLocalSubscribeEventGroupNegativeAck(const connection_t& c, CSomeIPMessage& msg)
{
    const uint16_t s = msg.getSessionID();
    logDebug() << "CSDServer::handleLocalSubscribeEventGroupNegativeAck" << CLogger::_ENDLOG;
    logInfo() << "CSDServer::handleLocalSubscribeEventGroupNegativeAck: "
              << " publisher: " << connectionText(c).c_str() << " sessionID: " << s << CLogger::_ENDLOG;
    auto remote = std::find_if(ClientSHs.begin(), ClientSHs.end(),
                               [&](const ClientSubscribeHandle& r) { return r.mForwardSession == s; });
    if (remote != ClientSHs.end())
    {
        logInfo() << "CSDServer::handleLocalSubscribeEventGroupNegativeAck: remote subscriber: "
                  << reinterpret_cast<const sockaddr*>(&remote->mSubscriber) << CLogger::_ENDLOG;
        CSDEntry nack;
        prepareSubscribeNackEntry(remote->mEntry, nack);
        if (unicastEntry(nack, reinterpret_cast<const sockaddr*>(&remote->mSubscriber)) != 1)
            logWarning()
                << "CSDServer::handleLocalSubscribeEventGroupNegativeAck: could not send NACK message to remote"
                << CLogger::_ENDLOG;
        // The record holds the timer's id, so the timer is cancelled before the record goes. The
        // NACK above also had to come first, as it reads the entry and the address from the
        // record.
        cancelTimer(remote->mTTLTimer);
        ClientSHs.erase(remote);
        return;
    }
    auto local = std::find_if(ServerSHs.begin(), ServerSHs.end(),
                              [&](const ServerSubscribeHandle& r) { return forwardedAs(r, s); });
    if (local == ServerSHs.end())
        return; // fixed subscriptions keep resending
    logInfo() << "CSDServer::handleLocalSubscribeEventGroupNegativeAck: local subscriber: "
              << connectionText(local->mUser).c_str() << CLogger::_ENDLOG;
    CSomeIPMessage toUser;
    Local::prepare(toUser, eMethodID_SomeIPLocalSD_SubscribeEventGroupNegativeAck, local->mSessionID, local->mClientID);
    // The connection is copied and the message prepared before the erase, because the iterator is
    // invalid after it. With the record gone first, the send works on nothing that a clean-up of
    // this user could remove.
    const connection_t user = local->mUser;
    ServerSHs.erase(local);
    if (!sendLocal(user, toUser))
        logWarning() << "CSDServer::handleLocalSubscribeEventGroupNegativeAck: could not send NACK message to local"
                     << CLogger::_ENDLOG;
}

// ---- Other nodes' entries -------------------------------------------------------------

void CSDServer::sendSubscribeNack(const CSDEntry& subscribe, const sockaddr_in* to, const char* failure)
{
    CSDEntry nack;
    prepareSubscribeNackEntry(subscribe, nack);
    // The call reports the number of entries sent, so 1 is success here. The text for a failure
    // comes from the caller, so that the log names the handler.
    if (unicastEntry(nack, reinterpret_cast<const sockaddr*>(to)) != 1)
        logWarning() << failure << CLogger::_ENDLOG;
}

// A refused entry is answered with a NACK and adds no record. A new subscription is recorded and
// forwarded, and its ACK waits for the local server's answer. A known one has its lifetime
// restarted and is acknowledged at once if the server has already agreed.
void CSDServer::handleRemoteSubscribeEventGroup(const CSDEntry& e, const sockaddr_in* source)
{
    logDebug() << "CSDServer::handleRemoteSubscribeEventGroup" << CLogger::_ENDLOG;
    const char* const kNackFailed = "CSDServer::handleRemoteSubscribeEventGroup: failed to send ACK";
    const CIPTuple tcp = firstTuple(e, OPTIONTYPE_IPV4_ENDPOINT, PROTOCOL_TCP);
    const CIPTuple udp = firstTuple(e, OPTIONTYPE_IPV4_ENDPOINT, PROTOCOL_UDP);
    if (!endpointAllowed(tcp, source))
    {
        logError() << "CSDServer::handleRemoteSubscribeEventGroup: invalid address in tcp option: " << tcp
                   << CLogger::_ENDLOG;
        return sendSubscribeNack(e, source, kNackFailed);
    }
    if (!endpointAllowed(udp, source))
    {
        logError() << "CSDServer::handleRemoteSubscribeEventGroup: invalid address in udp option: " << udp
                   << CLogger::_ENDLOG;
        return sendSubscribeNack(e, source, kNackFailed);
    }
    logInfo() << "CSDServer::handleRemoteSubscribeEventGroup: " << e << CLogger::_ENDLOG;
    if (!isValidSubscribeEntry(e))
    {
        logError() << "CSDServer::handleRemoteSubscribeEventGroup: entry is invalid " << CLogger::_ENDLOG;
        return sendSubscribeNack(e, source, kNackFailed);
    }
    // The major version must fit the offer. The minor one is left open, because an event group
    // entry does not carry it.
    const ServiceInstanceMatcher match(e.mServiceID, e.mInstanceID, e.mMajorVersion, _VERSIONMINOR_ANY_);
    if (std::none_of(ServerOSHs.begin(), ServerOSHs.end(),
                     [&](const ServerOfferServiceHandle& o) { return match(o.mOfferEntry); }))
    {
        logError() << "CSDServer::handleRemoteSubscribeEventGroup: service unknown" << CLogger::_ENDLOG;
        return sendSubscribeNack(e, source, kNackFailed);
    }
    // The group first: comparing option lists is the costly part.
    auto it = std::find_if(ClientSHs.begin(), ClientSHs.end(),
                           [&](const ClientSubscribeHandle& r) { return sameGroup(r.mEntry, e) && r.mEntry == e; });
    // Shared by new and repeated subscriptions. The old timer is cancelled first, so a repeat
    // moves the end of the lifetime instead of leaving the earlier expiry in force. An infinite
    // TTL gets no timer: such a record lasts until a stop, a NACK or a clean-up removes it.
    const auto startTTL = [&](ClientSubscribeHandle& r)
    {
        cancelTimer(r.mTTLTimer);
        if (r.mEntry.mTTL != TTL_INFINITE)
            startTimer(r.mTTLTimer, r.mEntry.mTTL, false);
    };
    if (it == ClientSHs.end())
    {
        // The limit concerns new records only. The search comes first, so subscriptions already in
        // the table are still renewed when it is full.
        if (ClientSHs.size() >= kMaxRemoteSubscriptions || !source)
        {
            CInputDropCounters::add(CInputDropCounters::SDTableFull);
            logError() << "CSDServer::handleRemoteSubscribeEventGroup: "
                       << static_cast<unsigned>(kMaxRemoteSubscriptions)
                       << " remote subscriptions known, refused: " << e << CLogger::_ENDLOG;
            return sendSubscribeNack(e, source, kNackFailed);
        }
        ClientSHs.emplace_back();
        ClientSubscribeHandle& r = ClientSHs.back();
        r.mEntry = e;
        r.mIdentification = CEventGroupConfiguration(e.mServiceID, e.mInstanceID, e.eventGroupID(), e.mMajorVersion);
        r.mSubscriber = *source;
        // A session of the daemon's own is needed because nodes choose their counters
        // independently: two of them may both send 0, and the server's answer could not be
        // assigned.
        r.mForwardSession = nextForwardSession();
        startTTL(r);
        // The node gets no ACK yet. The server decides, and its answer arrives under
        // mForwardSession in one of the two local ACK handlers, which then write to mSubscriber.
        forwardRemoteSubscribeEventGroupLocal(r, tcp, udp);
        return;
    }
    logError() << "CSDServer::handleRemoteSubscribeEventGroup: existing subscribe" << CLogger::_ENDLOG;
    startTTL(*it);
    // The server has not answered yet. Its ACK, once it comes, also settles this repeat, so
    // nothing is forwarded a second time.
    if (!it->mAcknowledged)
        return;
    auto* offer = localOffer(e.mServiceID, e.mInstanceID);
    if (!offer)
    {
        logError() << "CSDServer::handleRemoteSubscribeEventGroup: could not find offer entry" << CLogger::_ENDLOG;
        return;
    }
    CSDEntry ack;
    prepareSubscribeAckEntry(e, offer->mConfiguration, ack);
    if (unicastEntry(ack, reinterpret_cast<const sockaddr*>(source)) != 1)
        logWarning() << kNackFailed << CLogger::_ENDLOG;
}

void CSDServer::handleRemoteStopSubscribeEventGroup(const CSDEntry& e, const sockaddr_in* source)
{
    logDebug() << "CSDServer::handleRemoteStopSubscribeEventGroup" << CLogger::_ENDLOG;
    // Here options and TTL do not take part, whereas a subscribe is compared by its whole entry.
    // Group, counter and the sender's address must agree, so a node ends only a subscription
    // recorded for its own address. Without a source nothing matches.
    auto it = std::find_if(ClientSHs.begin(), ClientSHs.end(),
                           [&](const ClientSubscribeHandle& r)
                           {
                               return source && r.mEntry.mReserved == e.mReserved &&
                                      SomeIP::equal(&r.mSubscriber, source) && sameGroup(r.mEntry, e);
                           });
    if (it == ClientSHs.end())
        return;
    logDebug() << "found matching subscribe...." << CLogger::_ENDLOG;
    // The timer is cancelled first and the server told second, while the record with its forward
    // session still exists; erasing comes last.
    cancelTimer(it->mTTLTimer);
    forwardRemoteStopSubscribeEventGroupLocal(*it);
    ClientSHs.erase(it);
}

namespace
{
// Finds the first record of the group and counter whose machine awaits an ACK. An ACK for a
// renewal finds none, as the machine stays ACKNOWLEDGED then, and is ignored. If two records share
// group and counter 0 and both wait, the first ACK goes to the first record and the next ACK to
// the second. Records without a machine are passed over.
template <class List> auto waitingFor(List& list, const CSDEntry& ack) -> decltype(&*list.begin())
{
    for (auto& r : list)
        if (sameGroup(r.mEntry, ack) && r.mEntry.mReserved == ack.mReserved && r.mSTM &&
            r.mSTM->state() == CSubscribeEventAnnounceSTM::WAITING_ACK)
            return &r;
    return nullptr;
}
} // namespace

void CSDServer::handleRemoteSubscribeEventGroupAck(const CSDEntry& e, const sockaddr_in*)
{
    logDebug() << "CSDServer::handleRemoteSubscribeEventGroupAck" << CLogger::_ENDLOG;
    // Local users' records are searched before the fixed ones, and one ACK entry serves one record
    // only.
    if (auto* r = waitingFor(ServerSHs, e))
    {
        // Told first, the user may be gone with its record after the send.
        const auto machine = r->mSTM;
        CSomeIPMessage toUser;
        Local::prepare(toUser, eMethodID_SomeIPLocalSD_SubscribeEventGroupAck, r->mSessionID, r->mClientID);
        // An ACK without a multicast option is passed on with a zero tuple, so the message to the
        // user has the same fields either way.
        if (!put(toUser, firstTuple(e, OPTIONTYPE_IPV4_MULTICAST, 0)) || !sendLocal(r->mUser, toUser))
            logError() << "CSDServer::handleRemoteSubscribeEventGroupAck Failed" << connectionText(r->mUser).c_str()
                       << CLogger::_ENDLOG;
        machine->acknowledged();
    }
    else if (auto* f = waitingFor(mFixedSHs, e))
        f->mSTM->acknowledged();
}

void CSDServer::handleRemoteSubscribeEventGroupNegativeAck(const CSDEntry& e, const sockaddr_in*)
{
    logWarning() << "CSDServer::handleRemoteSubscribeEventGroupNegativeAck: " << e << CLogger::_ENDLOG;
    if (auto* r = waitingFor(ServerSHs, e))
    {
        logInfo() << "CSDServer::handleRemoteSubscribeEventGroupNegativeAck: negativeAcknowledged" << CLogger::_ENDLOG;
        // The machine is told before the user, so its repeat timer is stopped whatever becomes of
        // the send that follows.
        r->mSTM->negativeAcknowledged();
        // The record stays: the node's next offer repeats the subscription.
        CSomeIPMessage toUser;
        Local::prepare(toUser, eMethodID_SomeIPLocalSD_SubscribeEventGroupNegativeAck, r->mSessionID, r->mClientID);
        if (!sendLocal(r->mUser, toUser))
            logWarning() << "CSDServer::handleRemoteSubscribeEventGroupNegativeAck: doSendMessage failed"
                         << CLogger::_ENDLOG;
    }
    logInfo() << "CSDServer::handleRemoteSubscribeEventGroupNegativeAck: done" << e << CLogger::_ENDLOG;
}

// ---- Repetition and fixed subscriptions -----------------------------------------------

void CSDServer::repeatSubscribes(const ClientOfferServiceHandle& o)
{
    // Renews the subscriptions to one offered instance in a joint message instead of one per
    // machine. It collects the entries first, sends them, and only then moves the machines on, so
    // these do not send by themselves.
    logInfo() << "CSDServer::repeatSubscribes: " << o.mEntry << CLogger::_ENDLOG;
    const auto match = anyVersion(o.mEntry.mServiceID, o.mEntry.mInstanceID);
    std::vector<CSDEntry> entries;
    // A stop is put before an entry only if its machine still waits and an earlier round already
    // repeated it. With A in that condition and B acknowledged, the list becomes stop A, A, B, and
    // the send must report 3. Records without a machine are included as well.
    const auto collect =
        [&](const CSDEntry& entry, const std::shared_ptr<CSubscribeEventAnnounceSTM>& stm, bool repeated)
    {
        if (!match(entry))
            return;
        if (stm && stm->state() == CSubscribeEventAnnounceSTM::WAITING_ACK && repeated && enableSIP_SD_844())
        {
            logWarning() << "CSDServer::repeatSubscribes: adding stop subscribe for unacknowledged subscribe: " << entry
                         << CLogger::_ENDLOG;
            entries.push_back(makeStopEntry(entry));
        }
        entries.push_back(entry);
    };
    for (const auto& r : ServerSHs)
        collect(r.mEntry, r.mSTM, r.mRepeated);
    for (const auto& r : mFixedSHs)
        collect(r.mEntry, r.mSTM, r.mRepeated);
    if (entries.empty())
        return;
    // A count below the number of entries is a failure. The machines and mRepeated are then left
    // alone, so running ACK waits and renewals go on as before.
    if (unicastEntries(entries, reinterpret_cast<const sockaddr*>(o.mSource.get())) != static_cast<int>(entries.size()))
    {
        logError() << "CSDServer::repeatSubscribes(): could not send message." << CLogger::_ENDLOG;
        return;
    }
    // subscribeRepeated() sends nothing; it puts the machine in WAITING_ACK with a new ACK timer.
    // mRepeated is set after the entries were collected, so it affects the next round and not this
    // one.
    for (auto& r : mFixedSHs)
        if (match(r.mEntry))
        {
            r.mRepeated = true;
            if (r.mSTM)
                r.mSTM->subscribeRepeated();
        }
    for (auto& r : ServerSHs)
        if (match(r.mEntry))
        {
            r.mRepeated = true;
            if (r.mSTM)
                r.mSTM->subscribeRepeated();
        }
}

void CSDServer::sendFixedSubscribes(const ClientOfferServiceHandle& o)
{
    logDebug() << "CSDServer::sendFixedSubscribes(const ClientOfferServiceHandle& osh)" << o.mEntry << CLogger::_ENDLOG;
    for (const auto& cfg : CServiceConfigurationManager::getFixedSubscribes(o.mEntry.mServiceID, o.mEntry.mInstanceID))
        sendFixedSubscribe(o, *cfg);
}

void CSDServer::sendFixedSubscribe(const ClientOfferServiceHandle& o, const CFixedSubscribe& cfg)
{
    // A fixed subscription is recognised by the address of its configuration object, not by its
    // contents. That object must therefore stay in place for as long as the record points to it.
    auto it = std::find_if(mFixedSHs.begin(), mFixedSHs.end(),
                           [&](const FixedSubscribeHandle& r) { return r.mConfiguration == &cfg; });
    if (it != mFixedSHs.end())
    {
        // On a further offer the existing machine sends the subscribe again and waits for a new
        // ACK; a second record would double the subscription.
        if (it->mSTM)
            it->mSTM->repeatSubscribe(it->mEntry.mReserved);
        return;
    }
    mFixedSHs.emplace_back();
    FixedSubscribeHandle& r = mFixedSHs.back();
    const CSubscribeTimingConfig& timing = subscribeTimingOf(cfg.mServiceID, cfg.mInstanceID, cfg.mEventGroupID);
    r.mEntry = makeSubscribeEntry(cfg, timing);
    r.mConfiguration = &cfg;
    if (localOffer(cfg.mServiceID, cfg.mInstanceID))
        r.mEntry.mReserved = nextForwardSession();
    else if (isReservedFieldIncrementEnabled())
    {
        // The new record is already in mFixedSHs, so it is passed as self and its own entry is not
        // counted as a user of the value.
        r.mEntry.mReserved = getNextCounter(r.mEntry, &r);
        logDebug() << "getNext fix subscribe"
                   << " " << r.mEntry.mReserved << CLogger::_ENDLOG;
    }
    else
    {
        r.mEntry.mReserved = 0;
        logDebug() << "isReservedFieldIncrementEnabled not enabled" << CLogger::_ENDLOG;
    }
    // Counter and options must be complete here, because serviceUp() below copies the entry into
    // the machine.
    addEndpointOptions(r.mEntry, cfg.mTCPTuple, cfg.mUDPTuple);
    r.mSTM = std::make_shared<CSubscribeEventAnnounceSTM>(*this, timing);
    r.mSTM->networkUp(mEventSenderReceiver);
    r.mSTM->serviceUp(reinterpret_cast<const sockaddr*>(o.mSource.get()), r.mEntry);
    r.mSTM->subscribe(r.mEntry.mReserved);
}

void CSDServer::sendFixedSubscribes(const ServerOfferServiceHandle& h)
{
    logDebug() << "CSDServer::sendFixedSubscribes(const ClientOfferServiceHandle& osh)" << h.mOfferEntry
               << CLogger::_ENDLOG;
    for (const auto& cfg :
         CServiceConfigurationManager::getFixedSubscribes(h.mOfferEntry.mServiceID, h.mOfferEntry.mInstanceID))
    {
        // Offers may be repeated, and a configuration that already has a record is skipped.
        // Otherwise each offer would add another record with its own resend timer.
        if (std::any_of(mFixedSHs.begin(), mFixedSHs.end(),
                        [&](const FixedSubscribeHandle& r) { return r.mConfiguration == cfg.get(); }))
            continue;
        mFixedSHs.emplace_back();
        FixedSubscribeHandle& r = mFixedSHs.back();
        r.mEntry = makeSubscribeEntry(*cfg, subscribeTimingOf(cfg->mServiceID, cfg->mInstanceID, cfg->mEventGroupID));
        // The record gets no machine, and mReserved holds the forward session. The local ACK
        // handler looks for just this pair when it searches for the fixed subscription to confirm.
        r.mEntry.mReserved = nextForwardSession();
        r.mConfiguration = cfg.get();
        // The timer repeats, and the first request is sent right below instead of 5000 ms later.
        // It is running before that send, so the server's ACK finds a timer to cancel.
        startTimer(r.mResendTimer, kFixedResendMs, true);
        sendFixedSubscribeLocal(r);
    }
}

// Used for the first request and for each resend. The session is the same every time, so an ACK to
// any of them finds the record. Client ID 0 is sent because no local user stands behind it.
void CSDServer::sendFixedSubscribeLocal(const FixedSubscribeHandle& r)
{
    const CFixedSubscribe& cfg = *r.mConfiguration;
    auto* offer = localOffer(cfg.mServiceID, cfg.mInstanceID);
    if (!offer || !forward(offer, eMethodID_SomeIPLocalSD_SubscribeEventGroup, 0, r.mEntry.mReserved, cfg,
                           &cfg.mUDPTuple, &cfg.mTCPTuple, mAdapter))
        logError() << "CSDServer::sendFixedSubscribes: error sending msg" << CLogger::_ENDLOG;
}

// ---- Clean-ups ----------------------------------------------------------------------------

void CSDServer::cleanupService(const CSDEntry& offer)
{
    sendStopOfferServiceLocal(offer);
    stopFixedSubscribes(offer);
    cleanupSubscribers(offer);
}

void CSDServer::stopFixedSubscribes(const CSDEntry& e)
{
    logDebug() << "CSDServer::stopFixedSubscribes: " << e << CLogger::_ENDLOG;
    for (auto it = mFixedSHs.begin(); it != mFixedSHs.end();)
    {
        logDebug() << "CSDServer::stopFixedSubscribes: " << it->mEntry << CLogger::_ENDLOG;
        if (it->mEntry.mServiceID != e.mServiceID || it->mEntry.mInstanceID != e.mInstanceID)
        {
            ++it;
            continue;
        }
        // The machine is shut down explicitly, and not just dropped with the record, since a
        // shared_ptr elsewhere may keep it alive for a while. serviceDown() sends nothing to the
        // node.
        if (it->mSTM)
            it->mSTM->serviceDown();
        cancelTimer(it->mResendTimer);
        it = mFixedSHs.erase(it);
    }
}

void CSDServer::cleanupSubscribers(const CSDEntry& e)
{
    logInfo() << "CSDServer::cleanupSubscribers: " << e << CLogger::_ENDLOG;
    const auto match = anyVersion(e.mServiceID, e.mInstanceID);
    // Dropping a record releases its machine, whose destructor cancels both timers once the last
    // owner is gone. No stop is sent to a node.
    ServerSHs.remove_if([&](const ServerSubscribeHandle& r) { return match(r.mEntry); });
    // Other nodes' records own plain timer ids that no destructor cancels, so each one is
    // cancelled by hand before the erase. No stop is forwarded to the local server.
    for (auto it = ClientSHs.begin(); it != ClientSHs.end();)
        if (match(it->mEntry))
        {
            cancelTimer(it->mTTLTimer);
            it = ClientSHs.erase(it);
        }
        else
            ++it;
}

void CSDServer::handleStopRun_remoteSubscribes()
{
    logWarning() << "CSDServer::handleStopRun_remoteSubscribes" << CLogger::_ENDLOG;
    // Each server is told while the record still exists, as the forward needs its session and
    // group. The timers are cancelled here because clear() would leave them running.
    for (auto& r : ClientSHs)
    {
        cancelTimer(r.mTTLTimer);
        forwardRemoteStopSubscribeEventGroupLocal(r);
    }
    ClientSHs.clear();
}

template <class Pred> void CSDServer::stopLocalSubscriptions(Pred matches)
{
    // The records are gathered before any is ended. ServerSHs is a std::list, so erasing one
    // leaves the iterators to the others valid, and the count can be logged in advance.
    std::vector<std::list<ServerSubscribeHandle>::iterator> ending;
    for (auto it = ServerSHs.begin(); it != ServerSHs.end(); ++it)
        if (matches(*it))
            ending.push_back(it);
    logWarning() << "CSDServer::handlePeerDisconnect: peer's subscribes: " << static_cast<unsigned>(ending.size())
                 << CLogger::_ENDLOG;
    for (auto it : ending)
    {
        logWarning() << "CSDServer::handlePeerDisconnect: stopping: " << it->mEntry << CLogger::_ENDLOG;
        if (localOffer(it->mIdentification.mServiceID, it->mIdentification.mInstanceID))
            forwardLocalStopSubscribeEventGroupLocal(*it);
        else if (remoteOffer(it->mIdentification.mServiceID, it->mIdentification.mInstanceID) && it->mSTM)
            it->mSTM->serviceDown();
        ServerSHs.erase(it);
    }
}

// A null session selects all subscriptions of the connection, as when the peer has gone; otherwise
// only those made with that session end.
void CSDServer::clearSubscriptions(const connection_t& c, const uint16_t* session)
{
    stopLocalSubscriptions([&](const ServerSubscribeHandle& r)
                           { return sameConnection(r.mUser, c) && (!session || r.mSessionID == *session); });
}

void CSDServer::networkUpSubscriptions()
{
    // Records without a machine have nothing to start. Of the machines, those still in INIT with
    // an address and a request send their SUBSCRIBE now; the others just take over the sender.
    for (auto& r : ServerSHs)
        if (r.mSTM)
            r.mSTM->networkUp(mEventSenderReceiver);
    for (auto& r : mFixedSHs)
        if (r.mSTM)
            r.mSTM->networkUp(mEventSenderReceiver);
}

// Covers the timers held in the records: the lifetimes of other nodes' subscriptions and the
// resends of fixed ones. False means the id is neither. The machines are not asked here, as they
// register their own timers with the dispatcher.
bool CSDServer::execSubscriptionTimer(int timerId)
{
    for (auto it = ClientSHs.begin(); it != ClientSHs.end(); ++it)
        if (it->mTTLTimer == timerId)
        {
            // This timer fires once, so its id is spent and is cleared, not cancelled. The
            // subscription has run out, and the local server is told as if the node had sent a
            // stop. The return after the erase is needed, because the loop could not advance the
            // erased iterator.
            it->mTTLTimer = -1;
            forwardRemoteStopSubscribeEventGroupLocal(*it);
            ClientSHs.erase(it);
            return true;
        }
    for (auto& r : mFixedSHs)
        if (r.mResendTimer == timerId)
        {
            // The resend timer repeats, so its id stays in the record and the next round comes by
            // itself until an ACK or a clean-up cancels it.
            sendFixedSubscribeLocal(r);
            return true;
        }
    return false;
}

void CSDServer::dumpSubscriptions()
{
    logDebug() << "ServerSHs: " << static_cast<unsigned>(ServerSHs.size()) << CLogger::_ENDLOG;
    // stateName() begins its text with a space, so it can follow the entry directly. Records
    // without a machine, such as those for local services, show no state.
    for (const auto& r : ServerSHs)
        logDebug() << "\t" << r.mEntry << (r.mSTM ? CSubscribeEventAnnounceSTM::stateName(r.mSTM->state()) : "")
                   << CLogger::_ENDLOG;
    logDebug() << "ClientSHs: " << static_cast<unsigned>(ClientSHs.size()) << CLogger::_ENDLOG;
    for (const auto& r : ClientSHs)
        logDebug() << "\t" << r.mEntry << CLogger::_ENDLOG;
}

} // namespace SomeIPSD
