// The adapter's transports: listeners and connectors shared between servers
// and clients, counted by their users, and the reports they send back.
#include "AdapterPrivate.hpp"

#include <someip/Logger.hpp>

#include <algorithm>
#include <cassert>

namespace SomeIP
{

template <class L>
std::shared_ptr<L> CSomeIPProtocolAdapter::startListener(const CIPTuple& t, std::map<CIPTuple, std::shared_ptr<L>>& m)
{
    logDebug() << "startListener"
               << ":" << t << CLogger::_ENDLOG;
    std::shared_ptr<L> l;
    auto it = m.find(t);
    if (it != m.end() && it->second)
    {
        l = it->second;
        logWarning() << "CSomeIPProtocolAdapter::startListener: using existing listener at " << t << CLogger::_ENDLOG;
    }
    else
    {
        l = std::make_shared<L>(mCommEngine, *this, t.mIPAddress, t.mPort);
        if (l->start() != 0)
            return nullptr;
        logWarning() << "CSomeIPProtocolAdapter::startListener: created listener at " << t << CLogger::_ENDLOG;
        m[t] = l;
    }
    const unsigned int n = l->increaseRef();
    logWarning() << "CSomeIPProtocolAdapter::startListener: listener at " << t << " now has " << n << " users"
                 << CLogger::_ENDLOG;
    return l;
}

template <class L>
int CSomeIPProtocolAdapter::stopListener(const CIPTuple& t, std::map<CIPTuple, std::shared_ptr<L>>& m)
{
    auto it = m.find(t);
    if (it == m.end())
        return 0;
    if (!it->second)
    {
        m.erase(it);
        return 0;
    }
    const unsigned int n = it->second->decreaseRef();
    if (n == 0)
    {
        logWarning() << "CSomeIPProtocolAdapter::stopListener: listener at " << t
                     << " now has 0 reference count, destroying...." << CLogger::_ENDLOG;
        it->second->stop();
        m.erase(it);
    }
    else
        logWarning() << "CSomeIPProtocolAdapter::stopListener: listener at " << t << " still has " << n
                     << " users, will not destroy" << CLogger::_ENDLOG;
    return 0;
}

std::shared_ptr<tcp_acceptor_t> CSomeIPProtocolAdapter::startTCPAcceptor(const CIPTuple& t)
{
    logWarning() << "CSomeIPProtocolAdapter::startTCPAcceptor: " << t << CLogger::_ENDLOG;
    return startListener(t, mTCPAcceptorsByIPTuple);
}

std::shared_ptr<udp_listener_t> CSomeIPProtocolAdapter::startUDPAcceptor(const CIPTuple& t)
{
    logWarning() << "CSomeIPProtocolAdapter::startUDPAcceptor: " << t << CLogger::_ENDLOG;
    return startListener(t, mUDPAcceptorsByIPTuple);
}

std::shared_ptr<multicast_handler_t> CSomeIPProtocolAdapter::startMulticastHandler(const CIPTuple& t)
{
    logWarning() << "CSomeIPProtocolAdapter::startMulticastHandler: " << t << CLogger::_ENDLOG;
    return startListener(t, mMulticastHandlersByIPTuple);
}

int CSomeIPProtocolAdapter::stopTCPAcceptor(const CIPTuple& t)
{
    logWarning() << "CSomeIPProtocolAdapter::stopTCPAcceptor: " << t << CLogger::_ENDLOG;
    return stopListener(t, mTCPAcceptorsByIPTuple);
}

int CSomeIPProtocolAdapter::stopUDPAcceptor(const CIPTuple& t)
{
    logWarning() << "CSomeIPProtocolAdapter::stopUDPAcceptor: " << t << CLogger::_ENDLOG;
    return stopListener(t, mUDPAcceptorsByIPTuple);
}

int CSomeIPProtocolAdapter::stopMulticastHandler(const CIPTuple& t)
{
    logWarning() << "CSomeIPProtocolAdapter::stopMulticastHandler: " << t << CLogger::_ENDLOG;
    return stopListener(t, mMulticastHandlersByIPTuple);
}

namespace
{
// The first listed connector matching (local, peer); an empty entry found
// first is erased and ends the search.
template <class C>
typename std::list<std::shared_ptr<C>>::iterator findConnector(std::list<std::shared_ptr<C>>& l, const CIPTuple& local,
                                                               const CIPTuple& peer, bool& erasedEmpty)
{
    erasedEmpty = false;
    const SocketHandlerMatcher match(local, peer);
    for (auto it = l.begin(); it != l.end(); ++it)
    {
        if (!*it)
        {
            l.erase(it);
            erasedEmpty = true;
            return l.end();
        }
        if (match(*it))
            return it;
    }
    return l.end();
}

// A listed connector for (local, peer) with one user more, or empty.
template <class C>
std::shared_ptr<C> takeListed(std::list<std::shared_ptr<C>>& l, const CIPTuple& local, const CIPTuple& peer)
{
    bool erased = false;
    auto it = findConnector(l, local, peer, erased);
    if (it == l.end())
        return nullptr;
    (*it)->increaseRef();
    return *it;
}

template <class C>
void disconnectConnector(std::list<std::shared_ptr<C>>& l, const CIPTuple& local, const CIPTuple& peer)
{
    bool erased = false;
    auto it = findConnector(l, local, peer, erased);
    if (it == l.end())
        return;
    if ((*it)->decreaseRef() == 0)
    {
        (*it)->disconnect();
        l.erase(it);
    }
}
} // namespace

std::shared_ptr<tcp_connector_t>
CSomeIPProtocolAdapter::connectTCPConnector(const CIPTuple& local, const CIPTuple& peer, bool dropOnFailure, bool async)
{
    assert(canDispatchInThisThread() && "canDispatchInThisThread()");
    logDebug() << "CSomeIPProtocolAdapter::connectTCPConnector " << local << "->" << peer << CLogger::_ENDLOG;
    if (auto listed = takeListed(mTCPConnectorsByPeerIPTuple, local, peer))
        return listed;
    auto c = std::make_shared<tcp_connector_t>(mCommEngine, *this, peer.mIPAddress, peer.mPort, local.mIPAddress,
                                               local.mPort);
    const int r = async ? c->connect() : c->connectBlocking();
    if (r != 0)
    {
        logWarning() << "CSomeIPProtocolAdapter::connectTCPConnector " << local << "->" << peer << " connect failed"
                     << CLogger::_ENDLOG;
        return dropOnFailure ? nullptr : c;
    }
    c->increaseRef();
    mTCPConnectorsByPeerIPTuple.push_back(c);
    return c;
}

std::shared_ptr<tcp_connector_t> CSomeIPProtocolAdapter::reconnectTCPConnector(const CIPTuple& local,
                                                                               const CIPTuple& peer)
{
    logDebug() << "CSomeIPProtocolAdapter::reconnectTCPConnector " << local << "->" << peer << CLogger::_ENDLOG;
    auto it = std::find_if(mTCPConnectorsByPeerIPTuple.begin(), mTCPConnectorsByPeerIPTuple.end(),
                           SocketHandlerMatcher(local, peer));
    if (it == mTCPConnectorsByPeerIPTuple.end())
        return connectTCPConnector(local, peer, true);
    logDebug() << "CSomeIPProtocolAdapter::reconnectTCPConnector exists" << local << "->" << peer << CLogger::_ENDLOG;
    return *it;
}

int CSomeIPProtocolAdapter::disconnectTCPConnector(const CIPTuple& local, const CIPTuple& peer)
{
    disconnectConnector(mTCPConnectorsByPeerIPTuple, local, peer);
    return 0;
}

std::shared_ptr<udp_connector_t> CSomeIPProtocolAdapter::connectUDPConnector(const CIPTuple& local,
                                                                             const CIPTuple& peer)
{
    logDebug() << "CSomeIPProtocolAdapter::connectUDPConnector " << local << "->" << peer << CLogger::_ENDLOG;
    if (auto listed = takeListed(mUDPConnectorsByPeerIPTuple, local, peer))
        return listed;
    auto c = std::make_shared<udp_connector_t>(mCommEngine, *this, peer.mIPAddress, peer.mPort, local.mIPAddress,
                                               local.mPort);
    if (c->connect() != 0)
        return nullptr;
    c->increaseRef();
    mUDPConnectorsByPeerIPTuple.push_back(c);
    return c;
}

int CSomeIPProtocolAdapter::disconnectUDPConnector(const CIPTuple& local, const CIPTuple& peer)
{
    disconnectConnector(mUDPConnectorsByPeerIPTuple, local, peer);
    return 0;
}

std::shared_ptr<tcp_datareceiver_t> CSomeIPProtocolAdapter::findAcceptedHandler(const CIPTuple& peer)
{
    for (auto& e : mTCPAcceptorsByIPTuple)
        if (e.second)
            if (auto r = e.second->findAcceptedHandler(peer.mIPAddress, peer.mPort).lock())
                return r;
    return nullptr;
}

void CSomeIPProtocolAdapter::handleConnected(const std::shared_ptr<sender_receiver_t>& sr)
{
    logDebug() << "CSomeIPProtocolAdapter::handleConnected" << CLogger::_ENDLOG;
    if (canDispatchInThisThread())
        _handleConnected(sr);
    else
        enqueue(std::make_shared<HandleTCPConnectedCommand>(sr));
}

void CSomeIPProtocolAdapter::handleConnectFailed(const std::shared_ptr<sender_receiver_t>& sr)
{
    logDebug() << "CSomeIPProtocolAdapter::handleConnectFailed" << CLogger::_ENDLOG;
    enqueue(std::make_shared<HandleTCPConnectFailedCommand>(sr));
}

int CSomeIPProtocolAdapter::handleSocketError(const std::shared_ptr<sender_receiver_t>& sr, int err)
{
    enqueue(std::make_shared<HandleSocketErrorCommand>(sr, err));
    return 0;
}

// A listening socket that failed is forgotten at once, whatever its users:
// servers on its endpoint are told, and a later stop finds nothing.
int CSomeIPProtocolAdapter::handleSocketError(const std::shared_ptr<tcp_acceptor_t>& acceptor, int err)
{
    auto cmd = std::make_shared<HandleSocketErrorCommand>(nullptr, err);
    cmd->mAcceptor = acceptor;
    cmd->mLocalIP = acceptor ? acceptor->getLocalIP() : 0;
    cmd->mLocalPort = acceptor ? acceptor->getLocalPort() : 0;
    enqueue(cmd);
    return 0;
}

int CSomeIPProtocolAdapter::_handleAcceptorError(const std::shared_ptr<tcp_acceptor_t>& acceptor, int err)
{
    logWarning() << "CSomeIPProtocolAdapter::_handleSocketError(tcp_acceptor_t): " << acceptor.get() << ":" << err
                 << CLogger::_ENDLOG;
    auto it = std::find_if(mTCPAcceptorsByIPTuple.begin(), mTCPAcceptorsByIPTuple.end(),
                           [&](const auto& e) { return e.second == acceptor; });
    if (!acceptor || it == mTCPAcceptorsByIPTuple.end())
        return 0;
    tellServers(acceptor->getLocalIP(), acceptor->getLocalPort(), std::weak_ptr<sender_receiver_t>());
    mTCPAcceptorsByIPTuple.erase(it);
    logWarning() << "CSomeIPProtocolAdapter::mTCPAcceptorsByIPTuple _handleSocketError: " << acceptor.get()
                 << CLogger::_ENDLOG;
    return 0;
}

template <class L>
bool CSomeIPProtocolAdapter::forgetListener(const sender_receiver_t* sr, std::map<CIPTuple, std::shared_ptr<L>>& m)
{
    auto it = std::find_if(m.begin(), m.end(), PairMatcher(PointerMatcher(sr)));
    if (it == m.end())
        return false;
    m.erase(it);
    return true;
}

int CSomeIPProtocolAdapter::_handleSocketError(const std::shared_ptr<sender_receiver_t>& sr, int err,
                                               unsigned int localIP, unsigned short localPort, unsigned int peerIP,
                                               unsigned short peerPort)
{
    logWarning() << "CSomeIPProtocolAdapter::_handleSocketError(senderreceiver_t): " << 2915 << ":"
                 << reinterpret_cast<unsigned long>(sr.get()) << ":" << err << CLogger::_ENDLOG;
    if (!sr)
        return 0;
    const CIPTuple local(localIP, localPort), peer(peerIP, peerPort);
    // A TCP acceptor reports through its own overload (_handleAcceptorError).
    if (forgetListener(sr.get(), mUDPAcceptorsByIPTuple))
    {
        _handlePeerDisconnect(sr);
        logWarning() << "CSomeIPProtocolAdapter::mUDPAcceptorsByIPTuple _handleSocketError: " << sr.get()
                     << CLogger::_ENDLOG;
        return 0;
    }
    if (forgetListener(sr.get(), mMulticastHandlersByIPTuple))
    {
        _handlePeerDisconnect(sr);
        logWarning() << "CSomeIPProtocolAdapter::mMulticastHandlersByIPTuple _handleSocketError: " << sr.get()
                     << CLogger::_ENDLOG;
        return 0;
    }
    const SocketHandlerMatcher match(local, peer);
    for (auto it = mTCPConnectorsByPeerIPTuple.begin(); it != mTCPConnectorsByPeerIPTuple.end(); ++it)
        if (static_cast<const void*>(it->get()) == static_cast<const void*>(sr.get()) || match(*it))
        {
            _handlePeerDisconnect(sr);
            mTCPConnectorsByPeerIPTuple.erase(it);
            return 0;
        }
    for (auto it = mUDPConnectorsByPeerIPTuple.begin(); it != mUDPConnectorsByPeerIPTuple.end(); ++it)
        if (static_cast<const void*>(it->get()) == static_cast<const void*>(sr.get()) || match(*it))
        {
            _handlePeerDisconnect(sr);
            logWarning() << "CSomeIPProtocolAdapter::mUDPConnectorsByPeerIPTuple _handleSocketError: " << sr.get()
                         << CLogger::_ENDLOG;
            mUDPConnectorsByPeerIPTuple.erase(it);
            return 0;
        }
    _handlePeerDisconnect(sr);
    logWarning() << "CSomeIPProtocolAdapter::unknown or deleted senderreceiver  _handleSocketError: " << sr.get() << " "
                 << localIP << " " << localPort << " " << peerIP << " " << peerPort << CLogger::_ENDLOG;
    return 0;
}

int CSomeIPProtocolAdapter::_handlePeerDisconnect(const std::shared_ptr<sender_receiver_t>& sr)
{
    logWarning() << "CSomeIPProtocolAdapter::_handlePeerDisconnect(senderreceiver_t): " << 2995 << ":"
                 << reinterpret_cast<unsigned long>(sr.get()) << CLogger::_ENDLOG;
    if (!sr)
    {
        logError() << "CSomeIPProtocolAdapter::handlePeerDisconnect Cannot find server" << CLogger::_ENDLOG;
        return 0;
    }
    tellServers(sr->getLocalIP(), sr->getLocalPort(), sr);
    return 0;
}

void CSomeIPProtocolAdapter::tellServers(unsigned int localIP, unsigned short localPort,
                                         const std::weak_ptr<sender_receiver_t>& sr)
{
    std::list<std::weak_ptr<CServer>> servers;
    findServers(localIP, localPort, servers);
    logDebug() << "CSomeIPProtocolAdapter::_handlePeerDisconnect there are "
               << static_cast<unsigned long>(servers.size()) << " servers using this pSenderReceiver"
               << CLogger::_ENDLOG;
    for (auto& w : servers)
        if (auto s = w.lock())
            s->handlePeerDisconnect(sr);
}

} // namespace SomeIP
