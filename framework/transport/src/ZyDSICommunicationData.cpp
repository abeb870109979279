#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSISenderThread.hpp>

#include <svclink/DSITCPQueue.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <mutex>

CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSICommunicationData_tcp("sys_orvex_comm_dsi_CZyDSICommunicationData",
                                                                         "tcp");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSICommunicationData_ipc("sys_orvex_comm_dsi_CZyDSICommunicationData",
                                                                         "ipc");

namespace
{
CZyTraceScope const sTcp(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSICommunicationData_tcp);

int const kDefaultSendTimeout = 10000;
int const kDefaultRecvTimeout = 10000;
int const kDefaultSlice = 2000;

std::atomic<int> sSendTimeout(kDefaultSendTimeout);
std::atomic<int> sRecvTimeout(kDefaultRecvTimeout);
std::atomic<int> sSlice(kDefaultSlice);
std::atomic<int> sRetryCount(kDefaultSendTimeout / kDefaultSlice);

std::mutex sInstanceLock;
CZyDSICommunicationData* sInstance = nullptr;

// A variable that is set and holds a decimal number of milliseconds.
bool envMs(char const* name, int& value)
{
    char const* const text = std::getenv(name);
    if (text == nullptr)
        return false;
    char* end = nullptr;
    errno = 0;
    long const v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < 0 || v > 0x7FFFFFFFL)
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "DSI: %s=%s is not a number of milliseconds, ignored", name, text);
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

void readTimeouts()
{
    int send = kDefaultSendTimeout;
    int recv = kDefaultRecvTimeout;
    int slice = kDefaultSlice;
    int retry = send / slice;
    int v = 0;
    if (envMs("DSI_TCP_TIMEOUT", v))
    {
        send = recv = v;
        retry = send / slice;
    }
    if (envMs("DSI_SEND_TIMEOUT", v))
    {
        send = v;
        retry = send / slice;
    }
    if (envMs("DSI_RECV_TIMEOUT", v))
        recv = v;
    if (envMs("DSI_SEND_TIMEOUT_SLICE", v))
    {
        // A slice of 0 would leave no retry count to compute.
        slice = v > 0 ? v : kDefaultSlice;
        retry = send / slice;
    }
    if (slice > send)
    {
        slice = send;
        retry = 1;
    }
    sSendTimeout = send;
    sRecvTimeout = recv;
    sSlice = slice;
    sRetryCount = retry;
}

bool anyParty(SPartyID const& p)
{
    return p.low == 0xFFFFFFFFu;
}
// The first word is the one -1 leaves open.
bool sameFirst(SPartyID const& a, SPartyID const& b)
{
    return a.low == b.low;
}
} // namespace

// ---- records ----

CZyDSICommunicationData::sImportDescription::sImportDescription()
    : sImportDescription(CZyComponentAddress(), CZyProxyAddress(), 0xFFFFFFFFu, 0xFFFFFFFFu)
{
}

CZyDSICommunicationData::sImportDescription::sImportDescription(CZyComponentAddress const& component,
                                                                CZyProxyAddress const& proxy, std::uint32_t serverWord,
                                                                std::uint32_t clientWord)
    : componentAddress(component), proxyAddress(proxy), serverID(), clientID(), masterConnection(-1), subConnection(-1),
      thirdConnection(-1), socket(nullptr), spare1(-1), ipcDescriptor(0), spare2(-1), serverMajor(0), serverMinor(0),
      disconnectNotificationID(0), serverNode(0), tcp(false), ipc(false), rearmedGeneration(0u)
{
    serverID.low = serverWord;
    serverID.high = 0u;
    clientID.low = clientWord;
    clientID.high = 0u;
}

bool CZyDSICommunicationData::sImportDescription::operator==(sImportDescription const& o) const
{
    bool const components = componentAddress.getIndex() == -1 || o.componentAddress.getIndex() == -1 ||
                            componentAddress == o.componentAddress;
    bool const proxies =
        proxyAddress.getIndex() == -1 || o.proxyAddress.getIndex() == -1 || proxyAddress == o.proxyAddress;
    bool const servers = anyParty(serverID) || anyParty(o.serverID) || serverID == o.serverID;
    bool const clients = anyParty(clientID) || anyParty(o.clientID) || sameFirst(clientID, o.clientID);
    return components && proxies && servers && clients;
}

CZyDSICommunicationData::sExportDescription::sExportDescription()
    : sExportDescription(CZyProxyAddress(), 0xFFFFFFFFu, 0xFFFFFFFFu)
{
}

CZyDSICommunicationData::sExportDescription::sExportDescription(CZyProxyAddress const& relay, std::uint32_t serverWord,
                                                                std::uint32_t clientWord)
    : componentAddress(), relayProxyAddress(relay), serverID(), clientID(), clientDetachResult(0),
      clientDetachNotificationID(0), masterConnection(-1), subConnection(-1), thirdConnection(-1), socket(nullptr),
      spare1(-1), ipcDescriptor(0), spare2(-1), tcp(false), ipc(false), clientDetachSecondWord(0), answerSocket(nullptr)
{
    serverID.low = serverWord;
    serverID.high = 0u;
    clientID.low = clientWord;
    clientID.high = 0u;
}

bool CZyDSICommunicationData::sExportDescription::operator==(sExportDescription const& o) const
{
    bool const components = componentAddress.getIndex() == -1 || o.componentAddress.getIndex() == -1 ||
                            componentAddress == o.componentAddress;
    bool const proxies = relayProxyAddress.getIndex() == -1 || o.relayProxyAddress.getIndex() == -1 ||
                         relayProxyAddress == o.relayProxyAddress;
    bool const servers = anyParty(serverID) || anyParty(o.serverID) || sameFirst(serverID, o.serverID);
    bool const clients = anyParty(clientID) || anyParty(o.clientID) || clientID == o.clientID;
    return components && proxies && servers && clients;
}

CZyDSICommunicationData::sExportEntry::sExportEntry() : sExportEntry(nullptr, CZyComponentAddress(), 0, 0, nullptr) {}

CZyDSICommunicationData::sExportEntry::sExportEntry(char const* declared, CZyComponentAddress const& address,
                                                    std::uint16_t majorVersion, std::uint16_t minorVersion,
                                                    char const* effective)
    : name(declared), componentAddress(address), serverID(), major(majorVersion), minor(minorVersion),
      effectiveName(effective), toBeRegistered(true), registered(false), tcpExport(false), ipcExport(false),
      notToBeRegistered(false), hasTCPRow(false), hasIPCRow(false), registryGeneration(0u)
{
    serverID.low = 0xFFFFFFFFu;
    serverID.high = 0u;
}

bool CZyDSICommunicationData::sExportEntry::operator==(sExportEntry const& o) const
{
    return name == o.name && componentAddress == o.componentAddress && sameFirst(serverID, o.serverID);
}

// ---- the instance ----

CZyDSICommunicationData::CZyDSICommunicationData()
    : mMasterChannelID(-1), mSubChannelID(-1), mChannelReceiverContextID(0), mTCPReceiverContextID(0),
      mIPCReceiverContextID(0), mSenderContextID(0), mOwnIPAddress(0), mOwnTCPPort(0), mIPCChannel(-1),
      mIPCDescriptor(-1), mRelayProxyCounter(0), mForceTCP(false), mUseTCP(true), mForceIPC(false), mUseIPC(true),
      mTCPRegistrationPending(false), mTCPServerBound(false), mCommandPipe{-1, -1}, mDispatcher(nullptr),
      mCommandQueue(nullptr), mReferenceCount(0), mNotificationIDCounter(0), mTransportOrder(eTCP)
{
    mImports.reserve(10);
    mWaitImports.reserve(10);
    mDelayedImports.reserve(5);
    mWaitReadyImports.reserve(10);
    mTCPConnectingImports.reserve(10);
    mTCPSocketBusyImports.reserve(10);
    mTCPReconnectingImports.reserve(2);
    mTCPReconnectedImports.reserve(2);
    mTCPAnswerImports.reserve(10);
    mTCPSecondAnswerImports.reserve(2);
    mExports.reserve(10);
    mPendingExports.reserve(2);
    readTimeouts();
    mTransportOrder = resolve(std::getenv("DSI_TRANSPORT_LOAD_ORDER"));
}

CZyDSICommunicationData::tTCPConnectedHook CZyDSICommunicationData::sTCPConnectedHook = nullptr;

CZyDSICommunicationData::~CZyDSICommunicationData()
{
    {
        TZyAutoLock<CZyMutex> guard(mSocketLock);
        while (!mSockets.empty())
        {
            auto last = std::prev(mSockets.end());
            delete last->second.socket;
            mSockets.erase(last);
        }
    }
    if (mCommandQueue != nullptr)
    {
        // Commands nobody ran any more end as without a TCP receiver.
        mCommandQueue->detach();
        while (SocketEvent* e = mCommandQueue->pop())
        {
            IONotifiableEventQueue::finalizeEvent(*e);
            delete e;
        }
    }
    delete mCommandQueue;
}

IONotifiableEventQueue& CZyDSICommunicationData::getCommandQueue()
{
    TZyAutoLock<CZyMutex> guard(mSocketLock);
    if (mCommandQueue == nullptr)
        mCommandQueue = new IONotifiableEventQueue();
    return *mCommandQueue;
}

void CZyDSICommunicationData::setDispatcher(ZyIO::Dispatcher* dispatcher)
{
    mDispatcher = dispatcher;
    if (dispatcher != nullptr)
        return;
    TZyAutoLock<CZyMutex> guard(mSocketLock);
    for (auto& entry : mSockets)
        entry.second.socket->setDispatcher(nullptr);
}

bool CZyDSICommunicationData::addSocket(sSocketKey const& key, ZyPrivate::CZyOrvexTCPSocket*& socket, int& error)
{
    TZyAutoLock<CZyMutex> guard(mSocketLock);
    auto found = mSockets.find(key);
    if (found != mSockets.end())
    {
        ++found->second.referenceCount;
        socket = found->second.socket;
        return true;
    }
    ZyPrivate::CZyOrvexTCPSocket* s = new ZyPrivate::CZyOrvexTCPSocket(&getCommandQueue(), this);
    s->setNoDelay(true);
    s->setRecvTimeout(getClientSetRecvTimeout());
    s->setSendTimeout(getClientSetSendTimeoutSlice());
    if (ZyIO::Dispatcher* d = mDispatcher.load())
        s->setDispatcher(d);
    error = 0;
    in_addr a;
    a.s_addr = htonl(key.address);
    s->connect(ZyPrivate::CZyIPv4Address::fromNetwork(a.s_addr), static_cast<int>(key.port), error);
    if (error != 0 && error != EAGAIN)
        sTcp.sendFormattedError("DSI BASE: AddSockket failed %d %d %d ", static_cast<int>(key.port), 1, error);
    else if (error == EAGAIN)
    {
        s->setNoDelay(true);
        s->setRecvTimeout(getClientSetRecvTimeout());
        s->setSendTimeout(getClientSetSendTimeoutSlice());
    }
    sSocketData data;
    data.socket = s;
    data.referenceCount = 1u;
    mSockets[key] = data;
    socket = s;
    return false;
}

void CZyDSICommunicationData::addSocket(ZyPrivate::CZyOrvexTCPSocket* socket)
{
    TZyAutoLock<CZyMutex> guard(mSocketLock);
    for (auto& entry : mSockets)
        if (entry.second.socket == socket)
        {
            ++entry.second.referenceCount;
            return;
        }
}

void CZyDSICommunicationData::removeSocket(ZyPrivate::CZyOrvexTCPSocket* socket)
{
    TZyAutoLock<CZyMutex> guard(mSocketLock);
    for (auto it = mSockets.begin(); it != mSockets.end(); ++it)
        if (it->second.socket == socket)
        {
            if (--it->second.referenceCount == 0u)
            {
                sTcp.sendFormattedMessage("DSI BASE: removeSocket %p delete ", static_cast<void*>(socket));
                mSockets.erase(it);
                socket->doDelete();
            }
            return;
        }
}

CZyDSICommunicationData::sSocketKey CZyDSICommunicationData::getSocket(ZyPrivate::CZyOrvexTCPSocket const* socket)
{
    TZyAutoLock<CZyMutex> guard(mSocketLock);
    for (auto const& entry : mSockets)
        if (entry.second.socket == socket)
            return entry.first;
    return sSocketKey{0u, 0u};
}

void CZyDSICommunicationData::sendSocketEvent(ZyPrivate::CZyOrvexTCPSocket& socket, std::uint32_t command,
                                              bool response)
{
    sSocketKey const key = getSocket(&socket);
    STCPSocketInfo const address = {key.address, key.port};
    (new CZyDSISendEvent(command, address, &socket, response))->send(mSenderContextID.load());
}

void CZyDSICommunicationData::handleConnectSucceeded(ZyPrivate::CZyOrvexTCPSocket& socket)
{
    sSocketKey const key = getSocket(&socket);
    sTcp.sendFormattedMessage("DSI TCP RECV: handleConnectSucceeded aSocket.port %x %d %d\n", key.address,
                              static_cast<int>(key.port), 0);
    sendSocketEvent(socket, _SZyDSIMessage::ConnectRequest, false);
    TZyAutoLock<CZyMutex> guard(mExportLock);
    for (std::size_t i = 0; i < mPendingExports.size();)
    {
        if (mPendingExports[i].socket != &socket)
        {
            ++i;
            continue;
        }
        sExportDescription const record = mPendingExports[i];
        mPendingExports.erase(mPendingExports.begin() + static_cast<long>(i));
        if (sTCPConnectedHook != nullptr)
            sTCPConnectedHook(record, socket);
    }
}

void CZyDSICommunicationData::handleConnectFailed(ZyPrivate::CZyOrvexTCPSocket& socket, int error)
{
    sSocketKey const key = getSocket(&socket);
    sTcp.sendFormattedError("DSI TCP RECV: connect failed aSocket.port %d %d failed %d\n", key.address,
                            static_cast<int>(key.port), error);
    sendSocketEvent(socket, _SZyDSIMessage::DisconnectRequest, false);
    TZyAutoLock<CZyMutex> guard(mExportLock);
    for (std::size_t i = 0; i < mPendingExports.size();)
    {
        if (mPendingExports[i].socket != &socket)
        {
            ++i;
            continue;
        }
        mPendingExports.erase(mPendingExports.begin() + static_cast<long>(i));
        removeSocket(&socket);
    }
}

void CZyDSICommunicationData::handleReadRequestResponseSucceeded(ZyPrivate::CZyOrvexTCPSocket& socket)
{
    sSocketKey const key = getSocket(&socket);
    sTcp.sendFormattedMessage("DSI TCP RECV: handleReadRequestResponseSucceeded aSocket.port %x %d %d\n", key.address,
                              static_cast<int>(key.port), 0);
    sendSocketEvent(socket, _SZyDSIMessage::ConnectRequest, true);
}

void CZyDSICommunicationData::handleReadRequestResponseFailed(ZyPrivate::CZyOrvexTCPSocket& socket, int error)
{
    sSocketKey const key = getSocket(&socket);
    sTcp.sendFormattedError("DSI TCP RECV: handleReadRequestResponseFailed aSocket.port %d %d failed %d\n", key.address,
                            static_cast<int>(key.port), error);
    sendSocketEvent(socket, _SZyDSIMessage::DisconnectRequest, true);
}

CZyDSICommunicationData* CZyDSICommunicationData::getInstance()
{
    std::lock_guard<std::mutex> guard(sInstanceLock);
    if (sInstance == nullptr)
        sInstance = new CZyDSICommunicationData();
    sInstance->mReferenceCount.fetch_add(1u);
    return sInstance;
}

void CZyDSICommunicationData::releaseInstance()
{
    CZyDSICommunicationData* gone = nullptr;
    {
        std::lock_guard<std::mutex> guard(sInstanceLock);
        if (sInstance == nullptr)
            return;
        if (sInstance->mReferenceCount.fetch_sub(1u) == 1u)
        {
            gone = sInstance;
            sInstance = nullptr;
        }
    }
    delete gone;
}

int CZyDSICommunicationData::getClientSetSendTimeout()
{
    return sSendTimeout.load();
}
int CZyDSICommunicationData::getClientSetRecvTimeout()
{
    return sRecvTimeout.load();
}
int CZyDSICommunicationData::getClientSetSendTimeoutSlice()
{
    return sSlice.load();
}
int CZyDSICommunicationData::getClientSetSendTimeoutRetryCount()
{
    return sRetryCount.load();
}

CZyDSICommunicationData::eDSITransportOrder CZyDSICommunicationData::resolve(char const* text)
{
    static char const* const kNames[] = {"mp", "tcp", "ipc", "tcp,ipc", "ipc,tcp"};
    eDSITransportOrder order = eTCP;
    if (text != nullptr)
    {
        for (unsigned i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
        {
            if (std::strcmp(text, kNames[i]) == 0)
            {
                order = static_cast<eDSITransportOrder>(i);
                break;
            }
        }
    }
    sTcp.sendFormattedMessage("eDSITransportOrder : %d %s", static_cast<int>(order), kNames[order]);
    ZySyslog::logMsg(0, ZySyslog::INFO, "eDSITransportOrder : %d %s", static_cast<int>(order), kNames[order]);
    return order;
}

std::uint32_t CZyDSICommunicationData::getNextNotificationID()
{
    return mNotificationIDCounter.fetch_add(1u) + 1u;
}

int CZyDSICommunicationData::findExportDescription(tExports const& list, SPartyID const& server, SPartyID const& client)
{
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        sExportDescription const& e = list[i];
        if (sameFirst(e.serverID, server) && (anyParty(client) || e.clientID == client))
            return static_cast<int>(i);
    }
    return -1;
}

int CZyDSICommunicationData::findExportDescription(SPartyID const& server, SPartyID const& client) const
{
    return findExportDescription(mExports, server, client);
}

int CZyDSICommunicationData::findExportDescription(CZyProxyAddress const& relay) const
{
    for (std::size_t i = 0; i < mExports.size(); ++i)
        if (mExports[i].relayProxyAddress == relay)
            return static_cast<int>(i);
    return -1;
}

int CZyDSICommunicationData::findClientExportDescription(std::uint32_t notificationID) const
{
    for (std::size_t i = 0; i < mExports.size(); ++i)
        if (mExports[i].clientDetachNotificationID == notificationID)
            return static_cast<int>(i);
    return -1;
}

int CZyDSICommunicationData::findImportDescription(tImports const& list, std::uint32_t notificationID, int start)
{
    for (std::size_t i = start < 0 ? 0u : static_cast<std::size_t>(start); i < list.size(); ++i)
        if (list[i].disconnectNotificationID == notificationID)
            return static_cast<int>(i);
    return -1;
}

int CZyDSICommunicationData::findImportDescription(tImports const& list, SPartyID const& server)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].serverID == server)
            return static_cast<int>(i);
    return -1;
}

int CZyDSICommunicationData::findImportDescription(tImports const& list, SPartyID const& server, SPartyID const& client)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].serverID == server && (anyParty(client) || sameFirst(list[i].clientID, client)))
            return static_cast<int>(i);
    return -1;
}

int CZyDSICommunicationData::findImportDescription(tImports const& list, CZyComponentAddress const& component,
                                                   CZyProxyAddress const& proxy)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].componentAddress == component && (proxy.getIndex() == -1 || list[i].proxyAddress == proxy))
            return static_cast<int>(i);
    return -1;
}

int CZyDSICommunicationData::findExportTableEntry(CZyComponentAddress const& address) const
{
    for (std::size_t i = 0; i < mExportEntries.size(); ++i)
        if (mExportEntries[i].componentAddress == address)
            return static_cast<int>(i);
    return -1;
}

int CZyDSICommunicationData::findExportTableEntry(CZyComponentAddress const& address, bool tcp) const
{
    for (std::size_t i = 0; i < mExportEntries.size(); ++i)
        if (mExportEntries[i].componentAddress == address && mExportEntries[i].tcpExport == tcp)
            return static_cast<int>(i);
    return -1;
}

bool CZyDSICommunicationData::isStarImport(CZyComponentAddress const& address)
{
    TZyAutoLock<CZyMutex> guard(mImportLock);
    for (CZyEntry const& e : mStarImports)
        if (e.componentAddress == address)
            return true;
    return false;
}
