// The server core: registration at the adapter, timers, the numbered SD
// messages, the dispatch of requests, stop and resume, the table dump.
#include <finderd/SDServer.hpp>

#include <someip/InputDropCounters.hpp>
#include <someip/LocalSDSerializer.hpp>
#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>

#include <arpa/inet.h>
#include <cstring>
#include <sstream>

using SomeIP::CInputDropCounters;
using SomeIP::CLogger;
using SomeIP::CServiceConfigurationManager;
using SomeIP::CSomeIPMessage;
using SomeIP::logDebug;
using SomeIP::logError;
using SomeIP::logWarning;

namespace SomeIPSD
{

namespace
{
const uint32_t kRevealRetryMs = 123;
const uint16_t kSDMethod = 0x8100;

std::string dotted(uint32_t netAddress)
{
    char b[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = netAddress;
    inet_ntop(AF_INET, &a, b, sizeof b);
    return b;
}

// The header rules a received SD message must meet; the service and method
// were settled by the dispatch.
bool validSDHeader(const CSomeIPMessage& m)
{
    const unsigned char type = m.getMsgType(), code = m.getReturnCode();
    if (!SomeIP::isValidMsgType(type))
        return false;
    if ((type == SomeIP::REQUEST || type == SomeIP::REQUEST_NO_RETURN || type == SomeIP::NOTIFICATION) && code != 0)
        return false;
    if (type == SomeIP::RESPONSE && code >= 0x40)
        return false;
    const unsigned int length = m.getMessageLength();
    return m.getProtoVersion() == SomeIP::VERSION && length >= 8 && length <= 0x0FFFFFFF &&
           m.getInterfaceVersion() == 1;
}
} // namespace

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

CSDServer::CSDServer(protocol_adapter_t& adapter) : mAdapter(adapter), mOwnConfiguration(0xFFFF, 0xFFFF, 1, 0)
{
    logDebug() << "CSDServer::CSDServer(protocol_adapter_t&)" << CLogger::_ENDLOG;
    mpSession = &mSession;
    if (auto own = CServiceConfigurationManager::getConfig(0xFFFF, 0xFFFF))
        mSDPort = own->mMulticastTuple.mPort;
}

std::shared_ptr<CSDServer> CSDServer::create(protocol_adapter_t& adapter)
{
    std::shared_ptr<CSDServer> s(new CSDServer(adapter));
    s->mSelf = s;
    return s;
}

CSDServer::~CSDServer()
{
    logDebug() << "CSDServer::~CSDServer()" << CLogger::_ENDLOG;
    cancelTimer(mLinkCheckTimer);
    cancelTimer(mSenderRecovery.mTimer);
    cancelTimer(mUnicastRecovery.mTimer);
    cancelTimer(mRevealRetryTimer);
    HostHandles.clear();
    for (auto& r : mFixedSHs)
        cancelTimer(r.mResendTimer);
    mFixedSHs.clear();
    for (auto& r : ClientSHs)
        cancelTimer(r.mTTLTimer);
    ClientSHs.clear();
    ServerSHs.clear();
    for (auto& r : mClientOSHs)
        cancelTimer(r.mTTLTimer);
    mServerFSH.clear();
    mClientOSHs.clear();
    ServerOSHs.clear();
}

void CSDServer::revealService()
{
    logDebug() << "CSDServer::revealService" << CLogger::_ENDLOG;
    // Once: the retries of adding the server keep the checks' own rhythm.
    if (!CServiceConfigurationManager::getFixedConfigs().empty() && mLinkCheckTimer == -1)
    {
        insertFixedConfigs();
        startTimer(mLinkCheckTimer, mLinkCheckPeriod, false);
    }
    if (mAdapter.addServer(&mOwnConfiguration, mSelf) != 0)
    {
        logDebug() << "CSDServer::revealService: server add failed, will retry in " << kRevealRetryMs << "ms"
                   << CLogger::_ENDLOG;
        startTimer(mRevealRetryTimer, kRevealRetryMs, false);
        return;
    }
    logDebug() << "CSDServer::revealService: server added" << CLogger::_ENDLOG;
    cancelTimer(mRevealRetryTimer);
}

void CSDServer::listenerLost(ListenerRecovery& r)
{
    if (r.mTimer != -1)
        return;
    logWarning() << "CSDServer::listenerLost: the " << r.mName << " is lost" << CLogger::_ENDLOG;
    r.mFailures = 0;
    startTimer(r.mTimer, kRevealRetryMs, false);
}

bool CSDServer::listenerRestarted(ListenerRecovery& r, bool started)
{
    if (!started)
    {
        if (++r.mFailures == 1)
            logWarning() << "CSDServer::restartListener: the " << r.mName << " did not start, retrying every "
                         << kRevealRetryMs << "ms" << CLogger::_ENDLOG;
        startTimer(r.mTimer, kRevealRetryMs, false);
        return false;
    }
    logWarning() << "CSDServer::restartListener: the " << r.mName << " is restored after " << r.mFailures
                 << " failed attempts" << CLogger::_ENDLOG;
    r.mFailures = 0;
    return true;
}

void CSDServer::sdSenderLost()
{
    listenerLost(mSenderRecovery);
}

void CSDServer::unicastListenerLost()
{
    listenerLost(mUnicastRecovery);
}

void CSDServer::restartSDSender()
{
    // The tuple the adapter completed when it added the server.
    std::shared_ptr<SomeIP::multicast_handler_t> sender;
    {
        SomeIP::CQuietLogs quiet;
        sender = mAdapter.startMulticastHandler(mOwnConfiguration.mMulticastTuple);
    }
    if (!listenerRestarted(mSenderRecovery, sender != nullptr))
        return;
    mEventSenderReceiver = sender;
    // Peers may have let the offers expire meanwhile: they are announced
    // again from the initial wait, with the sessions continuing.
    for (auto& o : ServerOSHs)
        if (o.mSTM && o.mSTM->running())
            o.mSTM->start();
    networkUpSubscriptions();
}

void CSDServer::restartUnicastListener()
{
    std::shared_ptr<SomeIP::udp_listener_t> listener;
    {
        SomeIP::CQuietLogs quiet;
        listener = mAdapter.startUDPAcceptor(mOwnConfiguration.mUDPTuple);
    }
    if (listenerRestarted(mUnicastRecovery, listener != nullptr))
        mUDPSenderReceiver = listener;
}

int CSDServer::startTimer(int& timerId, uint32_t intervalMs, bool cyclic)
{
    cancelTimer(timerId);
    const int id = dispatcher().addTimer(intervalMs, mSelf, cyclic);
    timerId = id > 0 ? id : -1;
    return timerId;
}

void CSDServer::cancelTimer(int& timerId)
{
    if (timerId == -1)
        return;
    dispatcher().deleteTimer(timerId);
    timerId = -1;
}

int CSDServer::exec(int timerId, int flags)
{
    logDebug() << "CSDServer::exec(" << timerId << ", " << flags << "); " << CLogger::_ENDLOG;
    if (timerId == mRevealRetryTimer)
    {
        // One-shot: it is gone once it fired.
        mRevealRetryTimer = -1;
        revealService();
        return 0;
    }
    if (timerId == mLinkCheckTimer)
    {
        mLinkCheckTimer = -1;
        insertFixedConfigs();
        if (mLinkCheckPeriod < 6400)
            mLinkCheckPeriod *= 2;
        startTimer(mLinkCheckTimer, mLinkCheckPeriod, false);
        return 0;
    }
    if (timerId == mSenderRecovery.mTimer)
    {
        mSenderRecovery.mTimer = -1;
        restartSDSender();
        return 0;
    }
    if (timerId == mUnicastRecovery.mTimer)
    {
        mUnicastRecovery.mTimer = -1;
        restartUnicastListener();
        return 0;
    }
    for (auto& r : mClientOSHs)
        if (r.mTTLTimer == timerId)
        {
            r.mTTLTimer = -1;
            logWarning() << "CSDServer::TTL expired: stopping: " << r.mEntry << CLogger::_ENDLOG;
            stopRemoteOffer(r);
            dumpTables();
            return 0;
        }
    if (execSubscriptionTimer(timerId))
        return 0;
    int stray = timerId;
    cancelTimer(stray);
    return 0;
}

void CSDServer::stopRemoteOffer(ClientOfferServiceHandle& record)
{
    cleanupService(record.mEntry);
    cancelTimer(record.mTTLTimer);
    record.mState = ClientOfferServiceHandle::eStopped;
}

SDSession& CSDServer::nextUnicastSession(const sockaddr_in& destination)
{
    for (auto& h : HostHandles)
        if (sameAddress(h.mAddress, destination))
            return h.mOutgoing;
    return mUnicastSession;
}

int CSDServer::sendSDMessage(const std::vector<CSDEntry>& entries, SDSession& session, const sockaddr_in* destination)
{
    const uint16_t id = session.advance();
    CSomeIPMessage msg;
    if (writeSDMessage(msg, id, session.flags(), entries) < 0)
    {
        logError() << "CSDServer::unicastEntries: could not serialize message." << CLogger::_ENDLOG;
        return 0;
    }
    sockaddr_in to{};
    if (destination)
    {
        to = *destination;
        msg.setDestinationAddress(reinterpret_cast<sockaddr*>(&to));
    }
    if (mAdapter.doSendMessage(mEventSenderReceiver, msg) < 0)
    {
        logError() << "CSDServer::unicastEntries: could not send message." << CLogger::_ENDLOG;
        return 0;
    }
    return static_cast<int>(entries.size());
}

int CSDServer::multicastEntries(const std::vector<CSDEntry>& entries)
{
    if (mStopped || entries.empty())
        return 0;
    return sendSDMessage(entries, mMulticastSession, nullptr);
}

int CSDServer::unicastEntries(const std::vector<CSDEntry>& entries, const sockaddr* destination)
{
    if (mStopped || !destination || entries.empty())
        return 0;
    sockaddr_in to;
    std::memcpy(&to, destination, sizeof to);
    return sendSDMessage(entries, nextUnicastSession(to), &to);
}

void CSDServer::handleRequest(CSomeIPMessage* msg)
{
    logDebug() << "CSDServer::handleRequest" << CLogger::_ENDLOG;
    if (!msg)
    {
        logError() << "CSDServer::handleRequest: pMsg is 0" << CLogger::_ENDLOG;
        dumpTables();
        return;
    }
    const auto* from = reinterpret_cast<const sockaddr_in*>(msg->getSourceAddress());
    if (from && from->sin_port != mSDPort)
    {
        CInputDropCounters::add(CInputDropCounters::SDForeignPort);
        logError() << "CSDServer::handleRequest: message is from a different port: " << ntohs(from->sin_port)
                   << CLogger::_ENDLOG;
        dumpTables();
        return;
    }
    const connection_t connection = mSession.mSenderReceiver;
    if (connection.expired())
    {
        logWarning() << "CSDServer::handleRequest: senderreceiver not available anymore: " << CLogger::_ENDLOG;
        dumpTables();
        return;
    }
    dispatchRequest(connection, *msg);
    dumpTables();
}

void CSDServer::dispatchRequest(const connection_t& connection, CSomeIPMessage& msg)
{
    const unsigned short method = msg.getMethodID();
    // Local requests come over the users' TCP connections, which carry no
    // source address; SD messages come as datagrams. Taken from any
    // transport, a node on the network could offer or clear in a local
    // user's name through the daemon's UDP port.
    const bool datagram = msg.getSourceAddress() != nullptr;
    if ((method == kSDMethod) != datagram)
    {
        CInputDropCounters::add(CInputDropCounters::LocalRequestFromNetwork);
        logError() << "CSDServer::handleRequest: method " << method
                   << (datagram ? " not taken from the network" : " not taken from a local connection")
                   << CLogger::_ENDLOG;
        return;
    }
    switch (method)
    {
    case eMethodID_SomeIPLocalSD_OfferService8BitVMin:
        return handleLocalOfferService_8bit_vmin(connection, msg);
    case eMethodID_SomeIPLocalSD_StopOfferService:
        return handleLocalStopOfferService(connection, msg);
    case eMethodID_SomeIPLocalSD_FindService8BitVMin:
        return handleLocalFindService_8bit_vmin(connection, msg);
    case eMethodID_SomeIPLocalSD_StopFindService8BitVMin:
        return handleLocalStopFindService_8bit_vmin(connection, msg);
    case eMethodID_SomeIPLocalSD_SubscribeEventGroup:
        return handleLocalSubscribeEventGroup(connection, msg);
    case eMethodID_SomeIPLocalSD_StopSubscribeEventGroup:
        return handleLocalStopSubscribeEventGroup(connection, msg);
    case eMethodID_SomeIPLocalSD_SubscribeEventGroupAck:
        return handleLocalSubscribeEventGroupAck(connection, msg);
    case eMethodID_SomeIPLocalSD_SubscribeEventGroupNegativeAck:
        return handleLocalSubscribeEventGroupNegativeAck(connection, msg);
    case eMethodID_SomeIPLocalSD_OfferService:
        return handleLocalOfferService(connection, msg);
    case eMethodID_SomeIPLocalSD_FindService:
        return handleLocalFindService(connection, msg);
    case eMethodID_SomeIPLocalSD_StopFindService:
        return handleLocalStopFindService(connection, msg);
    case eMethodID_SomeIPLocalSD_ClearSession:
        return clearSession(connection, msg.getSessionID());
    case eMethodID_SomeIPLocalSD_StopRun:
        return handleStopRun();
    case eMethodID_SomeIPLocalSD_ResumeRun:
        return handleResumeRun();
    case kSDMethod:
        if (!mStopped)
            handleSDMessage(connection, msg);
        return;
    default:
        CInputDropCounters::add(CInputDropCounters::LocalUnknownMethod);
        logError() << "CSDServer::handleRequest: eMsgRetUnkownMethod: " << method << CLogger::_ENDLOG;
    }
}

void CSDServer::handleStopRun()
{
    logWarning() << "----------------------------- CSDServer::handleStopRun -----------------------------"
                 << CLogger::_ENDLOG;
    logWarning() << "CSDServer::handleStopRun_localOffers" << CLogger::_ENDLOG;
    std::vector<CSDEntry> stops;
    for (const auto& o : ServerOSHs)
        stops.push_back(makeStopEntry(o.mOfferEntry));
    logWarning() << "CSDServer::handleStopRun_localOffers" << CLogger::_ENDLOG;
    for (auto& s : ServerSHs)
    {
        const auto* offer = remoteOffer(s.mIdentification.mServiceID, s.mIdentification.mInstanceID);
        if (offer && !offer->mFixed && s.mSTM)
            s.mSTM->stopSubscribe();
    }
    logWarning() << "CSDServer::handleStopRun_remoteOffers" << CLogger::_ENDLOG;
    for (auto& r : mClientOSHs)
        stopRemoteOffer(r);
    handleStopRun_remoteSubscribes();
    multicastEntries(stops);
    mStopped = true;
}

void CSDServer::handleResumeRun()
{
    logWarning() << "----------------------------- CSDServer::handleResumeRun -----------------------------"
                 << CLogger::_ENDLOG;
    mStopped = false;
    logWarning() << "CSDServer::handleResumeRun_localOffers" << CLogger::_ENDLOG;
    for (auto& o : ServerOSHs)
        if (o.mSTM && !o.mSTM->running())
            o.mSTM->start();
}

void CSDServer::handleSDMessage(const connection_t& c, CSomeIPMessage& m)
{
    logDebug() << "CSDServer::handleSDMessage" << CLogger::_ENDLOG;
    auto receiver = c.lock();
    if (!receiver)
        return;
    const unsigned int bytes = m.getBytesWritten();
    // The multicast receiver hands on an SD message whose length field
    // exceeds its datagram with the bytes received; the reader keeps to them.
    if (static_cast<uint64_t>(m.getMessageLength()) + 8 > bytes)
    {
        CInputDropCounters::add(CInputDropCounters::LengthOverrun);
        logWarning() << "CSDServer::handleSDMessage: length field " << m.getMessageLength() << " beyond the " << bytes
                     << " bytes received" << CLogger::_ENDLOG;
    }
    std::vector<CSDEntry> good, bad;
    uint8_t flags = 0;
    // Flags, reserved, entries length and options length: 12 bytes at least.
    if (bytes < SomeIP::HEADER_SIZE + 12)
    {
        CInputDropCounters::add(CInputDropCounters::SDPayloadRefused);
        logError() << "CSDServer::handleSDMessage: payload of " << bytes - SomeIP::HEADER_SIZE
                   << " bytes is shorter than 12" << CLogger::_ENDLOG;
        return;
    }
    CSDMessageSerializer::deserialize(m.getPayLoadIStream(), good, bad, flags);
    const auto* to = reinterpret_cast<const sockaddr_in*>(m.getDestinationAddress());
    // Unicasts mostly reach the daemon's own unicast socket, which names no
    // destination; on the multicast handler only a group address marks a
    // multicast. Taken together, a peer's first unicast (its own session,
    // reboot flag set) after its multicasts would look like a reboot.
    const bool viaMulticastHandler = receiver.get() == mEventSenderReceiver.lock().get();
    const bool unicast = !viaMulticastHandler || (to && !IN_MULTICAST(ntohl(to->sin_addr.s_addr)));
    logDebug() << "CSDServer::handleSDMessage: {good entries: " << static_cast<unsigned>(good.size())
               << "}  {bad entries: " << static_cast<unsigned>(bad.size()) << "}  {flags: 0x" << std::hex
               << static_cast<unsigned>(flags) << std::dec << "}" << (unicast ? " {UNICAST}" : " {MULTICAST}")
               << CLogger::_ENDLOG;
    if (!validSDHeader(m))
    {
        CInputDropCounters::add(CInputDropCounters::SDBadHeader);
        logWarning() << "CSDServer::handleSDMessage : message not valid" << CLogger::_ENDLOG;
        // A subscriber of such a message still learns it was refused.
        bad.insert(bad.end(), good.begin(), good.end());
        sendNegativeAck(bad, m.getSourceAddress());
        return;
    }
    const auto* from = reinterpret_cast<const sockaddr_in*>(m.getSourceAddress());
    if (hasRebooted(from, flags, m.getSessionID(), unicast))
        handleReboot(from);
    handleRemoteEntries(good, m, flags);
    sendNegativeAck(bad, m.getSourceAddress());
}

void CSDServer::dumpTables()
{
    if (CLogger::mLogLevel.load() < 3)
        return;
    logDebug() << "ServerOSHs: " << static_cast<unsigned>(ServerOSHs.size()) << CLogger::_ENDLOG;
    for (const auto& o : ServerOSHs)
        logDebug() << "\t" << o.mOfferEntry << CLogger::_ENDLOG;
    logDebug() << "mClientOSHs: " << static_cast<unsigned>(mClientOSHs.size()) << CLogger::_ENDLOG;
    for (const auto& r : mClientOSHs)
        logDebug() << "\t" << r.mEntry << " source: " << (r.mSource ? dotted(r.mSource->sin_addr.s_addr).c_str() : "0")
                   << " ttl timerid: " << r.mTTLTimer << " state: "
                   << (r.mState == ClientOfferServiceHandle::eRunning   ? "{RUNNING}"
                       : r.mState == ClientOfferServiceHandle::eUnknown ? "{UNKNOWN}"
                                                                        : "{STOPPED}")
                   << CLogger::_ENDLOG;
    logDebug() << "mServerFSH: " << static_cast<unsigned>(mServerFSH.size()) << CLogger::_ENDLOG;
    for (const auto& f : mServerFSH)
        logDebug() << "\t" << f.mFindEntry
                   << CAnnounceSTM::phaseName(f.mSTM ? f.mSTM->phase() : CAnnounceSTM::eNotRunning) << CLogger::_ENDLOG;
    dumpSubscriptions();
    logDebug() << "HostHandles: " << static_cast<unsigned>(HostHandles.size()) << CLogger::_ENDLOG;
    std::ostringstream dropped;
    dropped << "Dropped:";
    const auto counts = CInputDropCounters::snapshot();
    const char* sep = " ";
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i] != 0)
        {
            dropped << sep << CInputDropCounters::name(static_cast<CInputDropCounters::Reason>(i)) << " " << counts[i];
            sep = ", ";
        }
    logDebug() << dropped.str().c_str() << CLogger::_ENDLOG;
}

} // namespace SomeIPSD
