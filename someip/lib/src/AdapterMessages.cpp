// The adapter's servers, incoming messages, pending requests and sends.
#include "AdapterPrivate.hpp"

#include <someip/InterfaceChecks.hpp>
#include <someip/LocalSDClient.hpp>
#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <netinet/in.h>
#include <tuple>

namespace SomeIP
{

namespace
{
// The endpoint address addServer last reported as not up.
std::atomic<uint32_t> sReportedDownAddress{0};

// Reads a big-endian 16-bit value, the byte order of the message header. The bytes 0x12 0x34 give
// 0x12 << 8 | 0x34 = 0x1234 on a host of either endianness, and p needs no alignment because it is
// read byte by byte.
uint16_t be16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint16_t serviceOf(const unsigned char* h)
{
    return be16(h);
}
uint16_t methodOf(const unsigned char* h)
{
    return be16(h + 2);
}

// Tells whether two headers belong to the same exchange. Bytes 4 to 7 (length) and 12 to 15
// (versions, type, return code) are skipped because an answer may differ from its request there
// while still echoing the four ids. Both pointers must reach at least 12 bytes.
bool sameRequest(const unsigned char* a, const unsigned char* b)
{
    // Service, method, client and session id; the other bytes do not count.
    return std::memcmp(a, b, 4) == 0 && std::memcmp(a + 8, b + 8, 4) == 0;
}

bool isMagicCookie(const unsigned char* h, unsigned int length)
{
    // The length test has to come first: it stops the evaluation before the id bytes, up to offset
    // 11, are read from a shorter buffer.
    if (length < 16 || serviceOf(h) != MAGIC_COOKIE_SERVICEID || be16(h + 8) != 0xDEAD || be16(h + 10) != 0xBEEF)
        return false;
    // Either of two method ids is accepted; the service, client and session values have already
    // matched.
    return methodOf(h) == MAGIC_COOKIE_METHODID || methodOf(h) == 0x8000;
}

void logAddress(const char* what, const sockaddr* a)
{
    (void)what;
    // A null address or one that is not IPv4 is logged as two zeros, so the line keeps its shape.
    // Address and port are printed as stored, in network byte order, and not in dotted or host
    // form.
    if (a && a->sa_family == AF_INET)
    {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a);
        logDebug() << in->sin_addr.s_addr << " " << in->sin_port << " ";
    }
    else
        logDebug() << "0 0 ";
}
} // namespace

// Lexicographic order over ids, versions and all three endpoints. Two configurations are
// equivalent only when every one of these fields agrees, so the same service and instance on
// another port is a different key. A new field that should tell configurations apart must be added
// to both tuples in the same position.
bool ServiceConfigurationLess::operator()(const CServiceConfiguration& a, const CServiceConfiguration& b) const
{
    return std::make_tuple(a.mServiceID, a.mInstanceID, a.mMajorVersion, a.mMinorVersion, a.mTCPTuple, a.mUDPTuple,
                           a.mMulticastTuple) < std::make_tuple(b.mServiceID, b.mInstanceID, b.mMajorVersion,
                                                                b.mMinorVersion, b.mTCPTuple, b.mUDPTuple,
                                                                b.mMulticastTuple);
}

CSomeIPSession::~CSomeIPSession()
{
    // The session owns the address cloned by storeSession and gives it back here.
    releaseClone(mpSourceAddress);
}

// Remembers who sent the request, so that an answer can be addressed later. There is one slot:
// each call overwrites the previous request's ids, connection and address.
void CSomeIPSession::storeSession(const std::weak_ptr<sender_receiver_t>& sr, CSomeIPMessage* msg)
{
    // Held weakly, so a stored session does not keep a closed connection alive; whoever answers
    // has to lock it first.
    mSenderReceiver = sr;
    mMethodID = msg->getMethodID();
    mClientID = msg->getClientID();
    mSessionID = msg->getSessionID();
    // The previous address is released before its pointer is overwritten, otherwise every request
    // after the first would leak one. A copy is needed because the message handed in by the
    // dispatch code is a local object that ends after the handler returns.
    releaseClone(mpSourceAddress);
    mpSourceAddress = clone(msg->getSourceAddress());
}

void CServer::processRequest(const std::weak_ptr<sender_receiver_t>& sr, CSomeIPMessage* msg)
{
    // The session is filled before the handler runs, so a handler that answers at once already
    // finds the current requester in it. A server without a session simply skips this step.
    if (mpSession)
        mpSession->storeSession(sr, msg);
    handleRequest(msg);
}

// ---- Servers ---------------------------------------------------------------

int CSomeIPProtocolAdapter::addServer(CServiceConfiguration* cfg, const std::weak_ptr<CServer>& server)
{
    // The checks run in the caller's thread and the sockets are opened in the dispatching thread.
    // When the work is queued, the 0 returned means only that the command was accepted; a later
    // failure in _addServer is not reported through this return value.
    auto s = server.lock();
    if (!cfg || !s)
    {
        logWarning() << "CSomeIPProtocolAdapter::addServer invalid input: pServiceConfig: " << cfg
                     << " pServer: " << s.get() << CLogger::_ENDLOG;
        return -1;
    }
    auto conf = CServiceConfigurationManager::getConfig(cfg->mServiceID, cfg->mInstanceID);
    if (!conf)
    {
        logError() << "CSomeIPProtocolAdapter::addServer: endpoint configuration not found for instance "
                   << cfg->mInstanceID << CLogger::_ENDLOG;
        return -1;
    }
    const uint32_t t = conf->mTCPTuple.mIPAddress;
    const uint32_t u = conf->mUDPTuple.mIPAddress;
    // An address of 0 stands for an endpoint that is not configured and does not block the start.
    // With TCP at 0 and UDP set, only the UDP interface has to be up.
    const bool up = (t == 0 || isInterfaceUp(t)) && (u == 0 || isInterfaceUp(u));
    const uint32_t reported = sReportedDownAddress.load();
    if (!up)
    {
        // Limits the log when a caller keeps retrying. For a server with only a TCP address A, the
        // first failure finds reported = 0, logs and stores A; the next finds t == reported,
        // leaves record at 0 and returns -1 silently.
        uint32_t record = 0;
        if (t != 0 && t != reported)
            record = t;
        else if (u != 0 && u != reported)
            record = u;
        if (record != 0)
        {
            logError() << "CSomeIPProtocolAdapter::addServer: required network is not up " << t << " : " << u << " : "
                       << cfg->mInstanceID << CLogger::_ENDLOG;
            sReportedDownAddress.store(record);
        }
        return -1;
    }
    if (reported != 0 && (t == reported || u == reported))
    {
        logError() << "CSomeIPProtocolAdapter::addServer: required network is not up " << t << " : " << u << " : "
                   << cfg->mInstanceID << CLogger::_ENDLOG;
        // Clearing the record re-arms the report: if the same address goes down again later, it is
        // logged once more.
        sReportedDownAddress.store(0);
    }
    // The caller's object is completed with the configured endpoints. This must happen before
    // _addServer, which opens its listeners from these tuples and uses the whole configuration as
    // the map key.
    cfg->mTCPTuple = conf->mTCPTuple;
    cfg->mUDPTuple = conf->mUDPTuple;
    cfg->mMulticastTuple = conf->mMulticastTuple;
    if (canDispatchInThisThread())
        return _addServer(*cfg, server);
    enqueue(std::make_shared<AddServerCommand>(server, cfg));
    return 0;
}

// Opens the endpoints, then registers the server, then offers it. Each failing step closes what
// the earlier ones opened, so a return of -1 leaves no listener behind and no entry in mServers.
int CSomeIPProtocolAdapter::_addServer(CServiceConfiguration& cfg, const std::weak_ptr<CServer>& server)
{
    logDebug() << "CSomeIPProtocolAdapter::_addServer pServiceConfig: " << cfg << " " << mServers.size()
               << CLogger::_ENDLOG;
    auto s = server.lock();
    if (!s)
        return -1;
    // Duplicates are refused before anything is opened, so the endpoints of the server already
    // registered are not touched by the failure path.
    if (mServers.count(cfg))
    {
        logError() << "A server with configuration " << cfg << " already exists" << CLogger::_ENDLOG;
        return -1;
    }
    std::shared_ptr<tcp_acceptor_t> tcp;
    // Port 0 means the service has no endpoint of this kind. The same test guards every matching
    // stop call, here and in _removeServer, so starts and stops stay paired.
    if (cfg.mTCPTuple.mPort != 0)
    {
        tcp = startTCPAcceptor(cfg.mTCPTuple);
        logDebug() << "pTCPAcceptor=" << tcp.get() << CLogger::_ENDLOG;
        if (!tcp)
        {
            logDebug() << "CSomeIPProtocolAdapter::addServer could not start tcp listener " << CLogger::_ENDLOG;
            return -1;
        }
    }
    std::shared_ptr<udp_listener_t> udp;
    if (cfg.mUDPTuple.mPort != 0)
    {
        udp = startUDPAcceptor(cfg.mUDPTuple);
        if (!udp)
        {
            logDebug() << "CSomeIPProtocolAdapter::addServer could not start udp listener " << CLogger::_ENDLOG;
            // Undoes the TCP start made above; a new step added after this one needs the same
            // rollback for everything before it.
            if (cfg.mTCPTuple.mPort != 0)
                stopTCPAcceptor(cfg.mTCPTuple);
            return -1;
        }
    }
    std::shared_ptr<sender_receiver_t> events;
    if (cfg.mMulticastTuple.mPort != 0)
    {
        // The discovery service 0xFFFF listens on the multicast group, while other services get a
        // connector used to send their events to it. _removeServer makes the same choice with the
        // same arguments, so the two must change together.
        if (cfg.mServiceID == 0xFFFF)
            events = startMulticastHandler(cfg.mMulticastTuple);
        else
            events = connectUDPConnector(CIPTuple(), cfg.mMulticastTuple);
        if (!events)
        {
            logError() << "CSomeIPProtocolAdapter::addServer could not start multicast listener" << CLogger::_ENDLOG;
            if (cfg.mTCPTuple.mPort != 0)
                stopTCPAcceptor(cfg.mTCPTuple);
            if (cfg.mUDPTuple.mPort != 0)
                stopUDPAcceptor(cfg.mUDPTuple);
            return -1;
        }
    }
    // The server receives its senders only once every endpoint is open. Either pointer may be
    // empty, when the UDP or the multicast port is 0.
    s->mUDPSenderReceiver = udp;
    s->mEventSenderReceiver = events;
    mServers[cfg] = server;
    // Offering comes last: a peer may connect as soon as it sees the offer, and by then the ports
    // are open and findServer can find the entry. The discovery service itself is not offered.
    if (mUseServiceDiscovery && cfg.mServiceID < 0xFFFF)
        getLocalSDClient()->offerService(cfg);
    return 0;
}

int CSomeIPProtocolAdapter::removeServer(unsigned short serviceId, unsigned short instanceId)
{
    if (canDispatchInThisThread())
        return _removeServer(serviceId, instanceId);
    // Unlike addServer, the queued path waits for the command and hands back its result, so the
    // calling thread blocks here until the removal is done or the wait gives up.
    auto cmd = std::make_shared<RemoveServerCommand>(serviceId, instanceId);
    return waitForResult(cmd, cmd->mSem, cmd->mResult, "removeServer 5 seconds expired");
}

int CSomeIPProtocolAdapter::_removeServer(unsigned short serviceId, unsigned short instanceId)
{
    logWarning() << "CSomeIPProtocolAdapter::_removeServer: serviceID: " << serviceId << " instanceID: " << instanceId
                 << CLogger::_ENDLOG;
    auto it = std::find_if(mServers.begin(), mServers.end(), ServerInstanceMatcher(serviceId, instanceId));
    if (it == mServers.end())
    {
        logWarning() << "removerServer: no servers with this configuration:" << mServers.size() << CLogger::_ENDLOG;
        // Removing a server that is not registered counts as success, so a repeated call does no
        // harm to the caller.
        return 0;
    }
    const CServiceConfiguration cfg = it->first;
    // The offer is withdrawn before the endpoints close, the reverse of the order in _addServer,
    // so peers are not invited to ports that are already gone.
    if (mUseServiceDiscovery && serviceId != 0xFFFF)
        getLocalSDClient()->stopOfferService(cfg);
    if (cfg.mTCPTuple.mPort != 0)
        stopTCPAcceptor(cfg.mTCPTuple);
    if (cfg.mUDPTuple.mPort != 0)
        stopUDPAcceptor(cfg.mUDPTuple);
    if (cfg.mMulticastTuple.mPort != 0)
    {
        if (serviceId == 0xFFFF)
            stopMulticastHandler(cfg.mMulticastTuple);
        else
            disconnectUDPConnector(CIPTuple(), cfg.mMulticastTuple);
    }
    // Erased last, by the iterator found above; the steps before it must not change mServers in a
    // way that invalidates that iterator.
    mServers.erase(it);
    return 0;
}

// Looks a server up by service and local endpoint. The result is empty when nothing matches, and a
// found entry may have expired since the map holds weak pointers, so callers lock it and test the
// outcome.
std::weak_ptr<CServer> CSomeIPProtocolAdapter::findServer(unsigned short serviceId, unsigned int ip,
                                                          unsigned short port)
{
    auto it = std::find_if(mServers.begin(), mServers.end(), ServerMatcher(serviceId, ip, port));
    return it == mServers.end() ? std::weak_ptr<CServer>() : it->second;
}

std::weak_ptr<CServer> CSomeIPProtocolAdapter::findServer(unsigned short serviceId, unsigned short instanceId)
{
    auto it = std::find_if(mServers.begin(), mServers.end(), ServerInstanceMatcher(serviceId, instanceId));
    return it == mServers.end() ? std::weak_ptr<CServer>() : it->second;
}

void CSomeIPProtocolAdapter::findServers(unsigned int ip, unsigned short port, std::list<std::weak_ptr<CServer>>& out)
{
    // Matching servers are appended and out is not cleared first. A server whose several tuples
    // equal the endpoint is still added once, as the three comparisons form one condition.
    const CIPTuple t(ip, port);
    for (const auto& e : mServers)
        if (e.first.mTCPTuple == t || e.first.mUDPTuple == t || e.first.mMulticastTuple == t)
            out.push_back(e.second);
}

std::weak_ptr<CClient> CSomeIPProtocolAdapter::findClient(unsigned short serviceId, unsigned short clientId)
{
    // Clients are keyed by service and client id together, so the same client id may appear under
    // several services.
    auto it = mspPrivate->mClients.find(std::make_pair(serviceId, clientId));
    return it == mspPrivate->mClients.end() ? std::weak_ptr<CClient>() : it->second;
}

// ---- Incoming messages ------------------------------------------------------

int CSomeIPProtocolAdapter::handleData(const std::shared_ptr<sender_receiver_t>& sr, sockaddr* sender,
                                       sockaddr* receiver, unsigned char* data, unsigned int length)
{
    logDebug() << "CSomeIPProtocolAdapter::handleData: "
               << " pSenderReceiver: " << sr.get() << " pSenderAddr: " << sender << " pRecvAddr: " << receiver
               << " msg_buff: " << data << " msg_buff_len: " << length << CLogger::_ENDLOG;
    // This method takes ownership of data, which must come from new[]. Each path either frees it
    // here or passes it on to _handleData or the queued command, so the caller must not touch it
    // afterwards.
    if (!sr)
    {
        logError() << "CSomeIPProtocolAdapter::handleData: invalid pSenderReceiver" << CLogger::_ENDLOG;
        delete[] data;
        return 0;
    }
    // Magic cookies carry nothing for a server or client, so they are dropped before they cost a
    // queue entry.
    if (isMagicCookie(data, length))
    {
        delete[] data;
        return 0;
    }
    if (canDispatchInThisThread())
    {
        _handleData(sr, data, length, sender, receiver);
        return 0;
    }
    enqueue(std::make_shared<HandleDataCommand>(sr, data, length, sender, receiver));
    return 0;
}

int CSomeIPProtocolAdapter::_handleData(const std::shared_ptr<sender_receiver_t>& sr, unsigned char* data,
                                        unsigned int length, sockaddr* sender, sockaddr* receiver)
{
    if (gShowInput && CLogger::mLogLevel.load() >= 3)
    {
        logDebug() << "Rec: from: ";
        logAddress("to", receiver);
        logAddress("from", sender);
        logDebug() << CLogger::_ENDLOG;
        dumpMessage("Input Message:", data, length);
    }
    // Byte 14 is the message type. An ordinary response stops its time-out before it is
    // dispatched; one without a pending entry is logged but still delivered. Time-outs made by
    // exec pass here too, and this is where their entry is removed. Discovery messages are left
    // out because sendBytes does not record them.
    if (serviceOf(data) < 0xFFFF && data[14] == RESPONSE)
    {
        if (mspPrivate->hasPendingRequest(data))
            mspPrivate->clearPendingRequest(data);
        else
            logWarning() << "CSomeIPProtocolAdapter::no pending request available service id: " << serviceOf(data)
                         << " method id: " << methodOf(data) << " " << CLogger::_ENDLOG;
    }
    CSomeIPMessage msg(data, length, sender, receiver);
    // The raw buffer ends here, before the message is handled, so the code below must work from
    // msg and no longer from data.
    delete[] data;
    return handleMessage(sr, msg);
}

// Passes on the result of checkHeader and, for two of its codes, also answers the sender with the
// return code it filled in. A request that wants no reply gets none, even when its header is
// rejected.
int CSomeIPProtocolAdapter::validateHeader(const std::shared_ptr<sender_receiver_t>& sr, unsigned char* header,
                                           sockaddr* address, bool shortLimit)
{
    unsigned char code = 0;
    const int result = checkHeader(header, shortLimit, code);
    if ((result == 1 || result == 7) && header[14] != REQUEST_NO_RETURN)
    {
        logDebug() << "CSomeIPProtocolAdapter::validateHeader: result: " << result << CLogger::_ENDLOG;
        sendErrorHeader(sr, header, code, address);
    }
    return result;
}

int CSomeIPProtocolAdapter::sendErrorHeader(const std::shared_ptr<sender_receiver_t>& sr, unsigned char* header,
                                            unsigned char returnCode, sockaddr* destination)
{
    // Echoes the versions and the four ids of the received header, so the requester can match the
    // answer to its request. The type is RESPONSE and the failure is carried by the return code
    // alone. It leaves through doSend, which records no pending request.
    CSomeIPMessage answer;
    answer.setProtoVersion(header[12]);
    answer.setInterfaceVersion(header[13]);
    answer.setServiceID(serviceOf(header));
    answer.setClientID(be16(header + 8));
    answer.setSessionID(be16(header + 10));
    answer.setMethodID(methodOf(header));
    answer.setMessageType(RESPONSE);
    answer.setReturnCode(returnCode);
    answer.setDestinationAddress(destination);
    return doSend(sr, answer);
}

int CSomeIPProtocolAdapter::handleMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPProtocolAdapter::handleMessage" << CLogger::_ENDLOG;
    // Dispatch is by message type only; the service id is examined in the handlers. Their results
    // are not used, and an unknown type is logged and dropped, so the return value is 0 in every
    // case.
    switch (msg.getMsgType())
    {
    case NOTIFICATION:
        handleNotificationMessage(sr, msg);
        break;
    case REQUEST:
    case REQUEST_NO_RETURN:
        handleRequestMessage(sr, msg);
        break;
    case RESPONSE:
        handleResponseMessage(sr, msg);
        break;
    case ERROR:
        handleErrorMessage(sr, msg);
        break;
    default:
        logWarning() << "CSomeIPProtocolAdapter::handleMessage: unhandled message type: "
                     << static_cast<int>(msg.getMsgType()) << CLogger::_ENDLOG;
    }
    return 0;
}

int CSomeIPProtocolAdapter::handleRequestMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPProtocolAdapter::handleRequestMessage" << CLogger::_ENDLOG;
    // The local address and port of the connection take part in the search, so the same service
    // offered on two endpoints reaches the server that owns the one the request came in on.
    if (auto s = findServer(msg.getServiceID(), sr->getLocalIP(), sr->getLocalPort()).lock())
    {
        s->processRequest(sr, &msg);
        return 0;
    }
    CInputDropCounters::add(CInputDropCounters::NoServer);
    logError() << "CSomeIPProtocolAdapter::handleMessage: eMsgRetNotReady service id: " << msg.getServiceID()
               << CLogger::_ENDLOG;
    // The drop is counted and logged for both request types, but only a request that expects an
    // answer is told that the service is unknown.
    if (msg.getMsgType() != REQUEST_NO_RETURN)
        sendErrorHeader(sr, msg.getBytes(), RC_UNKNOWN_SERVICE, msg.getSourceAddress());
    return 0;
}

void CSomeIPProtocolAdapter::dropDiscoveryMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg)
{
    CInputDropCounters::add(CInputDropCounters::NotFromDaemon);
    logWarning() << "CSomeIPProtocolAdapter: service discovery message not from the daemon dropped: type: "
                 << static_cast<int>(msg.getMsgType()) << " method id: " << msg.getMethodID()
                 << " pSenderReceiver: " << sr.get() << CLogger::_ENDLOG;
}

std::shared_ptr<CClient> CSomeIPProtocolAdapter::clientOf(CSomeIPMessage& msg)
{
    // A client that was never registered and one that has since been destroyed end the same way:
    // lock gives null, the drop is counted, and the caller must skip the delivery.
    auto c = findClient(msg.getServiceID(), msg.getClientID()).lock();
    if (!c)
    {
        CInputDropCounters::add(CInputDropCounters::NoClient);
        logError() << "CSomeIPProtocolAdapter::handleMessage: eMsgRetNotReady client id: " << msg.getClientID()
                   << CLogger::_ENDLOG;
    }
    return c;
}

int CSomeIPProtocolAdapter::handleResponseMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPProtocolAdapter::handleResponseMessage" << CLogger::_ENDLOG;
    // Discovery answers do not go through the client map; daemonClientFor decides whether there is
    // a receiver for this connection and message, and without one the message goes no further.
    if (msg.getServiceID() == 0xFFFF)
    {
        if (auto sd = daemonClientFor(sr, msg))
            sd->handleResponse(&msg);
        return 0;
    }
    if (auto c = clientOf(msg))
        c->handleResponse(&msg);
    return 0;
}

int CSomeIPProtocolAdapter::handleErrorMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPProtocolAdapter::handleErrorMessage" << CLogger::_ENDLOG;
    if (msg.getServiceID() == 0xFFFF)
    {
        // The daemon sends no errors; one is handled as its responses are.
        if (auto sd = daemonClientFor(sr, msg))
            sd->handleResponse(&msg);
        return 0;
    }
    // An error answers its request as a response does: no time-out follows.
    if (mspPrivate->hasPendingRequest(msg.getBytes()))
        mspPrivate->clearPendingRequest(msg.getBytes());
    if (auto c = clientOf(msg))
        c->handleErrorResponse(&msg);
    // Logged whether or not a client was found, so the ids and return code appear in the log even
    // for an error nobody received.
    logInfo() << "Received error msg: serviceid: " << msg.getServiceID() << "methodid: " << msg.getMethodID()
              << "clientid: " << msg.getClientID() << "sessionID: " << msg.getSessionID()
              << "errno: " << static_cast<int>(msg.getReturnCode()) << CLogger::_ENDLOG;
    return 0;
}

int CSomeIPProtocolAdapter::handleNotificationMessage(const std::shared_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPProtocolAdapter::handleNotificationMessage" << CLogger::_ENDLOG;
    const unsigned short service = msg.getServiceID();
    if (service == 0xFFFF)
    {
        // A registered discovery server takes precedence; the daemon's client is tried only when
        // there is no such server or it has expired.
        if (auto s = findServer(service).lock())
            s->processRequest(sr, &msg);
        else if (auto sd = daemonClientFor(sr, msg))
            sd->handleNotification(&msg);
        return 0;
    }
    // A client id other than 0 addresses one client. If its entry exists, the message ends there
    // even when the client has expired; only an id with no entry falls through to the loop that
    // tells every client of the service. An id of 0 goes straight to that loop.
    const unsigned short client = msg.getClientID();
    if (client != 0)
    {
        logDebug() << "CSomeIPProtocolAdapter::handleNotificationMessage: clientID is " << client << CLogger::_ENDLOG;
        auto it = mspPrivate->mClients.find(std::make_pair(service, client));
        if (it != mspPrivate->mClients.end())
        {
            if (auto c = it->second.lock())
                c->handleNotification(&msg);
            return 0;
        }
        logWarning() << "CSomeIPProtocolAdapter::handleNotificationMessage: client not found: clientid: " << client
                     << " serviceid: " << service << " . notifying all clients of this service" << CLogger::_ENDLOG;
    }
    else
        logDebug() << "CSomeIPProtocolAdapter::handleNotificationMessage: clientID is 0" << CLogger::_ENDLOG;
    for (const auto& e : mspPrivate->mClients)
    {
        if (e.first.first != service)
            continue;
        if (auto c = e.second.lock())
        {
            // Each its own copy, with the addresses it came with: a client
            // tells a datagram from a stream by its sender.
            CSomeIPMessage own(msg.getBytes(), msg.getBytesWritten(), msg.getSourceAddress(),
                               msg.getDestinationAddress());
            c->handleNotification(&own);
        }
    }
    return 0;
}

// ---- Sending ----------------------------------------------------------------

int CSomeIPProtocolAdapter::sendBytes(const std::weak_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg,
                                      bool recordRequest)
{
    // The length field counts what follows its own position, so the first 8 bytes are left out. A
    // 16-byte header with 4 bytes of payload is 20 bytes written and gives 12; a bare header gives
    // 8. It is set before the dump and the send, so both show the final bytes.
    msg.setMessageLength(msg.getBytesWritten() - 8);
    if (gShowOutput && CLogger::mLogLevel.load() >= 3)
        dumpMessage(recordRequest ? "doSendMessage: Output Message:" : "Output Message:", msg.getBytes(),
                    msg.getBytesWritten());
    auto s = sr.lock();
    if (!s)
    {
        logWarning() << (recordRequest ? " CSomeIPProtocolAdapter::doSendMessage: SenderReceiver expired "
                                       : " CSomeIPProtocolAdapter::doSend:pSenderReceiver expired ")
                     << CLogger::_ENDLOG;
        return -1;
    }
    // Recorded before sending, because the response may arrive on another thread before send
    // returns and must find its entry. Other message types get no response to wait for, and
    // discovery traffic is not tracked.
    if (recordRequest && msg.getServiceID() != 0xFFFF && msg.getMsgType() == REQUEST)
        mspPrivate->addPendingRequest(s, msg.getBytes());
    return s->send(msg.getDestinationAddress(), msg.getBytes(), msg.getBytesWritten());
}

// For answers and other messages that need no time-out; a REQUEST sent this way is not recorded.
int CSomeIPProtocolAdapter::doSend(const std::weak_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg)
{
    return sendBytes(sr, msg, false);
}

// For messages whose answer is awaited: a REQUEST sent this way either gets its response or, after
// the time-out, one made up by exec.
int CSomeIPProtocolAdapter::doSendMessage(const std::weak_ptr<sender_receiver_t>& sr, CSomeIPMessage& msg)
{
    logDebug() << "CSomeIPProtocolAdapter::doSendMessage" << CLogger::_ENDLOG;
    return sendBytes(sr, msg, true);
}

void CSomeIPProtocolAdapter::dumpMessage(const char* title, const unsigned char* bytes, unsigned int length)
{
    if (!bytes)
        return;
    logDebug() << title << CLogger::_ENDLOG;
    CMsgLogger* out = CMsgLogger::_msgLog;
    if (!out || CLogger::mLogLevel.load() < 3)
        return;
    // Long messages are cut at 1024 bytes to bound the log output; the full length is still
    // printed in the closing note.
    const unsigned int shown = length > 1024 ? 1024 : length;
    for (unsigned int i = 0; i < shown; ++i)
    {
        // Sixteen bytes to a row, each row led by its offset. A message of 40 bytes gives rows 0,
        // 16 and 32. The offset is decimal because every byte switches the stream back from hex
        // after itself.
        if (i % 16 == 0)
            *out << '\n' << std::setw(4) << i << ':' << ' ' << ' ';
        *out << std::hex << std::setw(3) << static_cast<unsigned int>(bytes[i]) << std::dec;
    }
    if (length > 1024)
    {
        const char* a = "......(message truncated, showing ";
        for (const char* p = a; *p; ++p)
            *out << *p;
        *out << 1024u;
        for (const char* p = " of "; *p; ++p)
            *out << *p;
        *out << length;
        for (const char* p = "bytes)"; *p; ++p)
            *out << *p;
    }
    *out << CLogger::_ENDLOG;
}

// ---- Pending requests ---------------------------------------------------------

CSomeIPProtocolAdapter::CZyPrivate::CZyPrivate(CSomeIPProtocolAdapter& adapter)
    : mAdapter(adapter), mResponseTimeoutMs(10000)
{
    // The variable replaces the default of 10000 ms when it is set. Text that does not start with
    // a number makes atoi return 0, and that 0 then becomes the time-out.
    if (const char* v = std::getenv("SOMEIP_RESPONSE_TIMEOUT_MILLIS"))
        mResponseTimeoutMs = static_cast<unsigned int>(std::atoi(v));
}

CSomeIPProtocolAdapter::CZyPrivate::~CZyPrivate()
{
    clearAll();
}

void CSomeIPProtocolAdapter::CZyPrivate::clearAll()
{
    TLockGuard<CRecursiveMutex> g(mPendingMutex);
    if (!mPendingRequests.empty())
        logWarning() << "PendingRequest::CZyPrivate deleted " << CLogger::_ENDLOG;
    // The timers go together with their entries, since a timer left running would fire for a
    // request that is no longer known.
    for (auto& e : mPendingRequests)
        mAdapter.mCommEngine.deleteTimer(e.first);
    mPendingRequests.clear();
}

void CSomeIPProtocolAdapter::CZyPrivate::addPendingRequest(const std::shared_ptr<sender_receiver_t>& sr,
                                                           const unsigned char* header, unsigned int timeoutMs)
{
    // The timer id becomes the map key, which lets exec find the request from the id alone.
    // shared_from_this requires that this object is already owned by a shared_ptr, so requests
    // cannot be added from its constructor.
    const int timer = mAdapter.mCommEngine.addTimer(timeoutMs, shared_from_this(), false);
    auto h = std::make_unique<PendingRequestHandle>(sr, header);
    logDebug() << "add PendingRequest : " << timer << " " << serviceOf(header) << " " << methodOf(header) << " "
               << static_cast<const void*>(h.get()) << CLogger::_ENDLOG;
    TLockGuard<CRecursiveMutex> g(mPendingMutex);
    mPendingRequests[timer] = std::move(h);
}

// Searches all entries, because the map is keyed by timer and not by request. The lock is released
// on return, so the answer may be out of date by the time the caller acts on it;
// clearPendingRequest therefore accepts finding nothing.
bool CSomeIPProtocolAdapter::CZyPrivate::hasPendingRequest(const unsigned char* header)
{
    TLockGuard<CRecursiveMutex> g(mPendingMutex);
    for (const auto& e : mPendingRequests)
        if (e.second && sameRequest(e.second->mpHeader, header))
            return true;
    return false;
}

void CSomeIPProtocolAdapter::CZyPrivate::clearPendingRequest(const unsigned char* header)
{
    // Stays -1 when no entry matches, and then no timer is deleted. At most one entry is removed
    // per call, so two requests with equal ids need two answers.
    int timer = -1;
    {
        TLockGuard<CRecursiveMutex> g(mPendingMutex);
        for (auto it = mPendingRequests.begin(); it != mPendingRequests.end(); ++it)
            if (it->second && sameRequest(it->second->mpHeader, header))
            {
                timer = it->first;
                logDebug() << "remove PendingRequest : " << timer << " " << serviceOf(header) << " " << methodOf(header)
                           << " " << static_cast<const void*>(it->second.get()) << CLogger::_ENDLOG;
                mPendingRequests.erase(it);
                break;
            }
    }
    // Done after the inner block has released the mutex, so the engine is not called from here
    // with this method's lock held.
    if (timer != -1)
        mAdapter.mCommEngine.deleteTimer(timer);
}

// Runs when a request's time-out expires. It turns the stored request header into a response with
// RC_TIMEOUT and feeds it through handleData, so the client learns of the time-out on the same
// path as of a real answer.
int CSomeIPProtocolAdapter::CZyPrivate::exec(int timerId, int)
{
    std::shared_ptr<sender_receiver_t> sr;
    unsigned char* made = nullptr;
    {
        TLockGuard<CRecursiveMutex> g(mPendingMutex);
        auto it = mPendingRequests.find(timerId);
        // The answer may have arrived just as the timer fired and removed the entry already; there
        // is nothing left to report then.
        if (it == mPendingRequests.end())
        {
            logWarning() << "PendingRequest::exec not found" << timerId << CLogger::_ENDLOG;
            return 0;
        }
        if (!it->second)
        {
            logWarning() << "PendingReques::exec no pPR" << timerId << CLogger::_ENDLOG;
            return 0;
        }
        unsigned char* h = it->second->mpHeader;
        logWarning() << "PendingRequest expired: " << timerId << " " << serviceOf(h) << " " << methodOf(h)
                     << CLogger::_ENDLOG;
        // Only the type, return code and length are rewritten. The service, method, client and
        // session ids stay, so sameRequest still matches this entry and the right client is found.
        h[14] = RESPONSE;
        h[15] = RC_TIMEOUT;
        // A bare header: its length field says 8.
        h[4] = h[5] = h[6] = 0;
        h[7] = 8;
        // handleData frees the buffer it is given with delete[], while h belongs to the entry,
        // which is erased during the handling. A separate 16-byte copy keeps the two lifetimes
        // apart.
        made = new unsigned char[16];
        std::memcpy(made, h, 16);
        // Taken while the lock is held, so the connection stays alive for the call below even
        // after the entry is gone.
        sr = it->second->mSenderReceiver;
    }
    // Called outside the lock with the entry still in the map: _handleData finds it as pending and
    // erases it there, timer included. Erasing it here would make the made-up response look like
    // one without a request. The addresses are null because no packet was received.
    mAdapter.handleData(sr, nullptr, nullptr, made, 16);
    return 0;
}

} // namespace SomeIP
