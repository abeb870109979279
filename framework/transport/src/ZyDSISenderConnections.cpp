// The sender thread's connection build-up, with the server-available and disconnect notifications.
#include <transport/ZyDSIOFStream.hpp>
#include <transport/ZyDSIOStream.hpp>
#include <transport/ZyDSIIPCReceiverThread.hpp>
#include <transport/ZyDSIReceiverThread.hpp>
#include <transport/ZyDSISenderThread.hpp>
#include <transport/ZyDSITCPIPReceiverThread.hpp>
#include <transport/ZyOrvexIPC.hpp>

#include "ZyDSISenderInternal.hpp"

#include <model/ZyComponent.hpp>
#include <model/ZyDSIRemoteSender.hpp>
#include <model/ZyDSIStartupOptions.hpp>
#include <model/ZyServiceEvents.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyKernelTrace.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <plat/neutrino.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Takes a proxy's request for a service through to a connection, and starts over when a server
// appears or goes away. An import moves between lists in the shared communication data: delayed
// while the registry is out of reach, waiting for a server, waiting ready once attached, and
// connected. Transports are tried in the configured order, with the message channel as the
// fallback. The import lock guards these lists but is released around many registry and connection
// calls, so list positions do not stay valid across them. TCP imports also pass through lists of
// their own, driven by socket events.
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_handleServerAvailableNotification(
    "sys_orvex_comm_dsi_CZyDSISenderThread", "handleServerAvailableNotification");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_handleServerDisconnectNotification(
    "sys_orvex_comm_dsi_CZyDSISenderThread", "handleServerDisconnectNotification");

using namespace ZyDSISender;

namespace
{
CZyTraceScope const
    sAvailable(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_handleServerAvailableNotification);
CZyTraceScope const
    sDisconnect(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_handleServerDisconnectNotification);
} // namespace

// ---- connection build-up ----

void CZyDSISenderThread::buildupConnection(CZyServiceRequestEvent const& event)
{
    sBuildup.sendFormattedMessage("DSI SEND: buildupConnection() - %s ", event.getClassName());
    tData& data = *mpCommunicationData;
    CZyComponentAddress address = event.getTarget();
    CZyProxyAddress const proxy = event.getSource();
    // The lock is handed over: the other overload, called with false, is entered with it held and
    // releases it before returning. Only the delayed path below unlocks here.
    data.mImportLock.lock();
    CZyDSIImportRequestEvent const* const star =
        runtime_cast<CZyDSIImportRequestEvent>(const_cast<CZyServiceRequestEvent*>(&event));
    // A star request brings the interface name with it. Each new name is given a component index
    // of its own, and a later request for the same name gets that index again.
    if (star != nullptr)
    {
        CZyString const& name = star->getRequest().mInterfaceName;
        sBuildup.sendFormattedMessage("DSI SEND: buildupConnection() to  %s ", name.getBuffer());
        // Only used when the name is new. With a request index of 5 and star imports at 7 and 9,
        // the search ends with 9 and the new name gets 10.
        int highest = address.getIndex();
        bool found = false;
        for (std::size_t i = data.mStarImports.size(); i-- > 0;)
        {
            tData::CZyEntry const& e = data.mStarImports[i];
            if (e.componentAddress.getIndex() > highest)
                highest = e.componentAddress.getIndex();
            if (e.interfaceName == name)
            {
                address = e.componentAddress;
                found = true;
                break;
            }
        }
        if (!found)
        {
            // Without star imports the configured table sets the lower bound, so that a new index
            // cannot collide with a configured one: a highest configured index of 12 makes the
            // first star import 13. Once there is an entry, its index already lies above the
            // table.
            if (data.mStarImports.empty())
                for (std::uint32_t k = 0; mpConfig->imports != nullptr && k < mpConfig->importCount; ++k)
                    if (mpConfig->imports[k].index > highest)
                        highest = mpConfig->imports[k].index;
            CZyComponentAddress const fresh(address.getContextID(), highest + 1);
            // The row of the requested index is the template: the dynamic row takes its versions
            // and serializer functions, under the new name and index. If there is no such row, the
            // name still gets its index, but no dynamic row.
            SZyDSIImportEntry const* const row = getImportDescription(address.getIndex());
            if (row != nullptr)
            {
                data.mDynamicImportRows.push_back(SZyDSIImportEntry(name.getBuffer(), fresh.getIndex(), row->major,
                                                                    row->minor, row->responseDeserializer,
                                                                    row->requestSerializer));
            }
            data.mStarImports.push_back(tData::CZyEntry{name, fresh});
            address = fresh;
        }
        // The proxy learns its index before this thread starts to connect under it.
        sendConnectStarResponse(proxy, address, name);
    }
    tImport description(address, proxy, 0xFFFFFFFFu, 0xFFFFFFFFu);
    if (!mWaitingForRegistry && isRegistryReachable())
    {
        buildupConnection(description, false);
        return;
    }
    sBuildup.sendFormattedWarning("DSI SEND : buildupConnection waiting for nameregistry %d",
                                  static_cast<int>(mWaitingForRegistry));
    // A repeated request while the registry is out of reach must not file the same address and
    // proxy twice. The proxy is told right away that it is not connected.
    if (tData::findImportDescription(data.mDelayedImports, address, proxy) < 0)
        data.mDelayedImports.push_back(description);
    data.mImportLock.unlock();
    sendConnectInformation(false, proxy);
}

void CZyDSISenderThread::buildupConnection(tImport& description, bool fromResume)
{
    tData& data = *mpCommunicationData;
    // With fromResume false the caller already holds the lock. In both cases it has been released
    // by the time this method returns, so each early return has to unlock first.
    if (fromResume)
        data.mImportLock.lock();
    CZyComponentAddress const address = description.componentAddress;
    CZyProxyAddress const proxy = description.proxyAddress;
    bool connected = false;
    int i = -1;
    // The order of the searches matters. Exact matches of address and proxy come first; only then
    // is the service looked up with an empty proxy address, which finds a connection made for
    // another client.
    if ((i = tData::findImportDescription(data.mImports, address, proxy)) >= 0)
    {
        sBuildup.sendMessage("DSI SEND: connection already exists");
        connected = true;
    }
    else if ((i = tData::findImportDescription(data.mWaitImports, address, proxy)) >= 0)
    {
        sBuildup.sendMessage("DSI SEND: waiting connection already exists");
    }
    else if ((i = tData::findImportDescription(data.mWaitReadyImports, address, proxy)) >= 0)
    {
        sBuildup.sendMessage("DSI SEND: waiting ready connection already exists");
        // An attempt for this very import is under way, so neither a second request nor an answer
        // goes out from here.
        data.mImportLock.unlock();
        return;
    }
    else if ((i = tData::findImportDescription(data.mImports, address, CZyProxyAddress())) >= 0)
    {
        sBuildup.sendMessage("DSI SEND: connection to service already exists");
        // This refers into the vector and may dangle once the lock is released, which is why
        // everything needed, the IPC flag included, is copied before the unlock below.
        tImport const& existing = data.mImports[static_cast<std::size_t>(i)];
        description.serverID = existing.serverID;
        description.masterConnection = existing.masterConnection;
        description.subConnection = existing.subConnection;
        description.thirdConnection = existing.thirdConnection;
        description.disconnectNotificationID = existing.disconnectNotificationID;
        description.serverNode = existing.serverNode;
        description.spare1 = existing.spare1;
        description.socket = existing.socket;
        description.tcp = existing.tcp;
        // An IPC connection writes on a descriptor of its own.
        bool const ipc = existing.ipc;
        data.mImportLock.unlock();
        // The server side is shared, but each client needs an ID of its own. This asks the
        // registry, so it runs without the lock.
        description.clientID = getNewClientID(description);
        if (DSI::isNull(description.clientID) || description.clientID.low == 0xFFFFFFFFu)
        {
            sendConnectInformation(false, proxy);
            return;
        }
        if (description.tcp)
        {
            // The socket now serves one more import. Each use added here is matched by a
            // removeSocket() when an import gives the socket up.
            data.addSocket(description.socket);
            sendConnectTCPRequest(description);
        }
        else if (ipc)
        {
            SIPCChannelInfo server = {0u};
            // The IPC attach works on a copy and yields another client ID. After success the one
            // from getNewClientID() is detached, so that the registry does not keep two IDs for
            // one import.
            tImport fresh = description;
            if (attachToImportedIPCInterface(address, fresh, server))
            {
                sNameregistry.detachInterface(description.clientID);
                description.clientID = fresh.clientID;
                description.serverID = fresh.serverID;
                description.ipc = true;
                {
                    TZyAutoLock<CZyMutex> guard(data.mImportLock);
                    // Filed before the request is sent, so that the import can already be found
                    // when the answer arrives.
                    data.mWaitReadyImports.push_back(description);
                }
                sendConnectIPCRequest(description, server, false);
            }
            else
                sendConnectInformation(false, proxy);
        }
        else
            sendConnectRequest(description);
        return;
    }
    else
    {
        // Attaching calls the registry, so the lock is dropped for it and taken again before the
        // lists are used.
        data.mImportLock.unlock();
        int chid = -1;
        int pid = 0;
        unsigned int nd = 0u;
        bool const attached = attachToImportedInterface(address, description, chid, pid, nd);
        data.mImportLock.lock();
        // Entered and left with the lock held. If it returns false, the client ID of the attach
        // above is still valid and the message channel is used with it.
        if (attached && connectInOrder(description, address, nd))
        {
            data.mImportLock.unlock();
            return;
        }
        if (attached)
        {
            description.serverNode = nd;
            data.mWaitReadyImports.push_back(description);
            data.mImportLock.unlock();
            connectOverChannel(description, chid, pid, nd);
            return;
        }
        sBuildup.sendMessage("DSI SEND: set server Notification");
        data.mImportLock.unlock();
        bool const set = setServerAvailableNotification(address);
        data.mImportLock.lock();
        if (!set)
        {
            data.mImportLock.unlock();
            return;
        }
        // The lock was free during the registry call, so the list is searched again to avoid a
        // duplicate.
        if (tData::findImportDescription(data.mWaitImports, address, proxy) < 0)
            data.mWaitImports.push_back(description);
        // An import that waits for its server must not stay in the ready list too, or the next
        // request for it would look like an attempt under way.
        int const ready = tData::findImportDescription(data.mWaitReadyImports, address, proxy);
        if (ready >= 0)
            data.mWaitReadyImports.erase(data.mWaitReadyImports.begin() + ready);
    }
    data.mImportLock.unlock();
    // A resumed import that is still not connected gets no message, because its proxy was told so
    // when the request was delayed. A resumed import that is connected is reported.
    if (!(fromResume && !connected))
    {
        sBuildup.sendFormattedMessage("DSI SEND: sendConnectInformation %d", static_cast<int>(connected));
        sendConnectInformation(connected, proxy);
    }
}

void CZyDSISenderThread::connectOverChannel(tImport& description, int chid, int pid, unsigned int nd)
{
    tData& data = *mpCommunicationData;
    CZyComponentAddress const address = description.componentAddress;
    CZyProxyAddress const proxy = description.proxyAddress;
    // To be called without the lock and with the import already in the ready list, where the
    // failure path below looks for it.
    if (sendConnectRequest(description, chid, pid, nd, false))
    {
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        int const i = tData::findImportDescription(data.mImports, address, proxy);
        // A zero ID means that no disconnect notification is registered yet.
        // handleServerAvailableNotification() may have set one beforehand, and then nothing is
        // registered here.
        if (i >= 0 && data.mImports[static_cast<std::size_t>(i)].disconnectNotificationID == 0u)
        {
            sBuildup.sendMessage("DSI SEND: connection not yet possible");
            tImport& entry = data.mImports[static_cast<std::size_t>(i)];
            std::uint32_t const id = data.getNextNotificationID();
            sBuildup.sendFormattedMessage("DSI SEND: setServerDisconnectNotification %x ", id);
            SPartyID const server = entry.serverID;
            // Stored before the lock is released: the entry is a reference into the vector and
            // must not be touched afterwards, and another pass over the list sees that the import
            // is taken care of.
            entry.disconnectNotificationID = id;
            data.mImportLock.unlock();
            setServerDisconnectNotification(address, server, id);
            // The guard unlocks when it goes out of scope, so the lock has to be held again by
            // then.
            data.mImportLock.lock();
        }
        return;
    }
    // No answer: instead of staying requested for ever the import waits for
    // the server to be available again, under a client id it no longer holds.
    tImport waiting;
    {
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        // If the entry has gone, for example because a disconnect notification removed it
        // meanwhile, its client ID was dealt with there and must not be detached a second time.
        int const i = tData::findImportDescription(data.mWaitReadyImports, address, proxy);
        if (i < 0)
            return;
        waiting = data.mWaitReadyImports[static_cast<std::size_t>(i)];
        data.mWaitReadyImports.erase(data.mWaitReadyImports.begin() + i);
    }
    sNameregistry.detachInterface(waiting.clientID);
    if (!setServerAvailableNotification(address))
    {
        sBuildup.sendFormattedWarning("DSI SEND: set server Notification %d failed", address.getIndex());
        return;
    }
    // Keeps only the component and proxy address; the IDs and connections of the failed attempt
    // are dropped. fileNotConnected() is called with the lock held, here as in the disconnect
    // handler.
    tImport const reset(address, proxy, 0xFFFFFFFFu, 0xFFFFFFFFu);
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    fileNotConnected(reset);
}

bool CZyDSISenderThread::connectInOrder(tImport& description, CZyComponentAddress const& address, unsigned int nd)
{
    // Tries up to two transports and returns true once a request has gone out over one of them.
    // The caller holds the lock on entry and on return, but it is released in between, so list
    // positions found before the call are stale after it.
    tData& data = *mpCommunicationData;
    enum Step
    {
        NONE,
        TCP,
        IPC
    };
    // Worked out once, from the order at the first build-up.
    static Step const* const steps = []() -> Step const*
    {
        // The table is static, so a transport order changed after the first call has no effect.
        // With eTCP_IPC it reads TCP, IPC: if the TCP attach fails, the second round tries IPC,
        // and if that fails too the result is false.
        static Step table[2] = {NONE, NONE};
        switch (CZyDSICommunicationData::getInstance()->getTransportOrder())
        {
        case tData::eTCP:
            table[0] = TCP;
            break;
        case tData::eIPC:
            table[0] = IPC;
            break;
        case tData::eTCP_IPC:
            table[0] = TCP;
            table[1] = IPC;
            break;
        case tData::eIPC_TCP:
            table[0] = IPC;
            table[1] = TCP;
            break;
        // Both steps stay NONE, so the function returns false and the caller goes over the message
        // channel.
        case tData::eMP:
            break;
        }
        CZyDSICommunicationData::releaseInstance();
        return table;
    }();
    CZyProxyAddress const proxy = description.proxyAddress;
    // The ID from the channel attach. It is detached only after another transport has attached
    // with an ID of its own; after a failure it must survive, since the channel fallback needs it.
    SPartyID const channelClient = description.clientID;
    for (int k = 0; k < 2; ++k)
    {
        // A new copy for each round, so that a failed attach leaves nothing behind for the next
        // transport or for the caller's description.
        tImport copy = description;
        copy.serverNode = nd;
        // Node descriptor 0 is the local node. TCP is used there only when it is forced, whereas
        // IPC below is never used for it.
        if (steps[k] == TCP && data.mUseTCP.load() && (nd != 0u || data.mForceTCP.load()))
        {
            STCPSocketInfo tcp = {0u, 0u};
            data.mImportLock.unlock();
            bool const attached = attachToImportedTCPInterface(address, copy, tcp);
            if (attached)
                sNameregistry.detachInterface(channelClient);
            data.mImportLock.lock();
            if (!attached)
                continue;
            copy.tcp = true;
            // The import has to be in the ready list before the request goes out, because
            // isValidEntry() looks there to decide whether the later TCP steps still make sense.
            data.mWaitReadyImports.push_back(copy);
            data.mImportLock.unlock();
            sendConnectTCPRequest(copy, tcp, false);
            // Takes the lock itself, so it is called while the lock is free.
            watchNewConnections();
            data.mImportLock.lock();
            return true;
        }
        if (steps[k] == IPC && data.mUseIPC.load() && nd != 0u)
        {
            SIPCChannelInfo ipc = {0u};
            data.mImportLock.unlock();
            bool const attached = attachToImportedIPCInterface(address, copy, ipc);
            if (attached)
                sNameregistry.detachInterface(channelClient);
            data.mImportLock.lock();
            if (!attached)
                continue;
            copy.ipc = true;
            data.mWaitReadyImports.push_back(copy);
            data.mImportLock.unlock();
            sendConnectIPCRequest(copy, ipc, false);
            data.mImportLock.lock();
            return true;
        }
    }
    (void)proxy;
    return false;
}

void CZyDSISenderThread::watchNewConnections()
{
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    // Runs by index and reads the size anew each time, because the lock is released inside the
    // loop and the vector may change.
    for (std::size_t i = 0; i < data.mImports.size(); ++i)
    {
        tImport& entry = data.mImports[i];
        // Leaves out entries that have a notification already, and channel connections, for which
        // connectOverChannel() registers one.
        if (entry.disconnectNotificationID != 0u || !(entry.tcp || entry.ipc))
            continue;
        // Imports of one server share its notification.
        std::uint32_t shared = 0u;
        for (tImport const& other : data.mImports)
            if (other.serverID == entry.serverID && other.disconnectNotificationID != 0u)
                shared = other.disconnectNotificationID;
        if (shared != 0u)
        {
            // If one import of a server has ID 0x11 and a second has 0, the second takes over 0x11
            // without a new registration. When 0x11 fires, the disconnect handler finds both by
            // that ID.
            entry.disconnectNotificationID = shared;
            continue;
        }
        std::uint32_t const id = data.getNextNotificationID();
        sBuildup.sendFormattedMessage("DSI SEND: setServerDisconnectNotification %x ", id);
        // Stored before unlocking, since the reference may not be used after it. Address and
        // server ID are copied for the same reason.
        entry.disconnectNotificationID = id;
        CZyComponentAddress const address = entry.componentAddress;
        SPartyID const server = entry.serverID;
        data.mImportLock.unlock();
        bool const set = setServerDisconnectNotification(address, server, id);
        data.mImportLock.lock();
        if (!set)
            sBuildup.sendFormattedWarning("DSI SEND: setServerDisconnectNotification %x failed", id);
    }
}

bool CZyDSISenderThread::isValidEntry(tImport const& description)
{
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    // Server and client ID together identify the attempt. An entry removed by a disconnect while
    // TCP steps were running is no longer found, and callers then give up the socket. The lock is
    // taken here, so callers release it first.
    int const i = tData::findImportDescription(data.mWaitReadyImports, description.serverID, description.clientID);
    sBuildup.sendFormattedMessage("DSI SEND:isValid %d", i);
    return i >= 0;
}

void CZyDSISenderThread::handleNextConnect()
{
    tData& data = *mpCommunicationData;
    data.mImportLock.lock();
    sBuildup.sendFormattedMessage("handleNextConnect %d %d %d %d", static_cast<int>(data.mTCPConnectingImports.size()),
                                  static_cast<int>(data.mTCPSocketBusyImports.size()),
                                  static_cast<int>(data.mTCPReconnectingImports.size()),
                                  static_cast<int>(data.mTCPReconnectedImports.size()));
    // Tells whether an import on this socket is still in the given list. Both loops below use it
    // to hold back a request while an earlier one on the same socket is unfinished.
    auto const holds = [](tData::tImports const& list, ZyPrivate::CZyOrvexTCPSocket const* socket)
    {
        for (tImport const& d : list)
            if (d.socket == socket)
                return true;
        return false;
    };
    // Reconnected imports go before the busy ones. Only the front entry is examined, so the order
    // is kept and a blocked front entry also holds back those behind it until handleNextConnect()
    // runs again.
    while (!data.mTCPReconnectedImports.empty())
    {
        tImport d = data.mTCPReconnectedImports.front();
        if (holds(data.mTCPAnswerImports, d.socket) || holds(data.mTCPSecondAnswerImports, d.socket))
            break;
        // Copied and taken off the list before unlocking, so that no other pass can send the same
        // request.
        data.mTCPReconnectedImports.erase(data.mTCPReconnectedImports.begin());
        data.mImportLock.unlock();
        if (isValidEntry(d))
            sendConnectTCPRequestAfterSecondConnect(d, d.socket, true);
        else
            data.removeSocket(d.socket);
        data.mImportLock.lock();
    }
    while (!data.mTCPSocketBusyImports.empty())
    {
        tImport d = data.mTCPSocketBusyImports.front();
        // A busy import also waits for a reconnect on its socket. With two imports queued on one
        // socket, the second stays queued if sending the first has put it in one of these three
        // lists.
        if (holds(data.mTCPReconnectingImports, d.socket) || holds(data.mTCPAnswerImports, d.socket) ||
            holds(data.mTCPSecondAnswerImports, d.socket))
            break;
        data.mTCPSocketBusyImports.erase(data.mTCPSocketBusyImports.begin());
        data.mImportLock.unlock();
        if (isValidEntry(d))
            sendConnectTCPRequestAfterFirstConnect(d, d.socket);
        else
            data.removeSocket(d.socket);
        data.mImportLock.lock();
    }
    data.mImportLock.unlock();
}

void CZyDSISenderThread::handleSocketEvent(CZyDSISendEvent const& event)
{
    tData& data = *mpCommunicationData;
    ZyPrivate::CZyOrvexTCPSocket* const socket = event.mSocket;
    // Moves the first import on the event's socket out of the list. Called in a loop it collects
    // all of them, called once just one. The lock must be held.
    auto const take = [&](tData::tImports& list, tImport& out) -> bool
    {
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            if (list[i].socket == socket)
            {
                out = list[i];
                list.erase(list.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    };
    if (event.mCommand == _SZyDSIMessage::ConnectRequest && event.mResponse)
    {
        tImport d;
        bool found = false;
        {
            TZyAutoLock<CZyMutex> guard(data.mImportLock);
            // One response answers one request, so a single import is taken. The second list is
            // searched only if the first has no match.
            found = take(data.mTCPAnswerImports, d) || take(data.mTCPSecondAnswerImports, d);
        }
        if (!found)
            return;
        if (isValidEntry(d))
            receivedConnectTCPRequestResponseAfterFirstConnect(d, socket);
        else
            data.removeSocket(socket);
        // The answered import no longer blocks its socket, so the next queued one may now be sent.
        // Without this call it would stay queued until another event came.
        handleNextConnect();
        return;
    }
    if (event.mCommand == _SZyDSIMessage::ConnectRequest)
    {
        {
            TZyAutoLock<CZyMutex> guard(data.mImportLock);
            sBuildup.sendFormattedMessage("DSI SEND: Connectrequest received aSocket.port %d %d",
                                          static_cast<int>(event.mTCPAddress.port),
                                          static_cast<int>(data.mTCPConnectingImports.size()));
            tImport d;
            // One connect event serves all imports waiting on this socket. They only change lists
            // here; handleNextConnect() sends their requests one after another, after the guard
            // has released the lock.
            while (take(data.mTCPConnectingImports, d))
                data.mTCPSocketBusyImports.push_back(d);
            while (take(data.mTCPReconnectingImports, d))
                data.mTCPReconnectedImports.push_back(d);
        }
        handleNextConnect();
        return;
    }
    if (event.mCommand == _SZyDSIMessage::DisconnectRequest)
    {
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        sBuildup.sendFormattedWarning(
            "DSI SEND: DisconnectRequest received aSocket.port %d %d %d", static_cast<int>(event.mTCPAddress.port),
            static_cast<int>(data.mTCPConnectingImports.size()), static_cast<int>(data.mTCPAnswerImports.size()));
        ZySyslog::logMsg(0, ZySyslog::INFO, "DSI SEND: DisconnectRequest received aSocket.port %d %d %d",
                         static_cast<int>(event.mTCPAddress.port), static_cast<int>(data.mTCPConnectingImports.size()),
                         static_cast<int>(data.mTCPAnswerImports.size()));
        tData::tImports* const lists[] = {&data.mTCPConnectingImports,   &data.mTCPSocketBusyImports,
                                          &data.mTCPReconnectingImports, &data.mTCPReconnectedImports,
                                          &data.mTCPAnswerImports,       &data.mTCPSecondAnswerImports};
        for (tData::tImports* list : lists)
        {
            tImport d;
            // Called once per import and not once per socket, as each import has its own use of
            // it. Three imports on the lost socket lead to three calls.
            while (take(*list, d))
                data.removeSocket(socket);
        }
    }
}

SPartyID CZyDSISenderThread::getNewClientID(tImport& description)
{
    int chid = -1;
    int pid = 0;
    unsigned int nd = 0u;
    // Attaches with a copy, so that the server and connection fields the caller has just taken
    // from the existing import are not overwritten. Only the versions and the new client ID are
    // passed on.
    tImport fresh = description;
    // The failure value has 0xFFFFFFFF as its low part, which is what buildupConnection() checks
    // for.
    if (!attachToImportedInterface(description.componentAddress, fresh, chid, pid, nd))
        return DSI::party(0u, 0xFFFFFFFFu);
    description.serverMajor = fresh.serverMajor;
    description.serverMinor = fresh.serverMinor;
    return fresh.clientID;
}

void CZyDSISenderThread::handleServerAvailableNotification(int componentIndex)
{
    sAvailable.sendFormattedMessage("DSI SEND: [P]handleServerAvailableNotification(): componentID = %d",
                                    componentIndex);
    tData& data = *mpCommunicationData;
    CZyComponentAddress const address(data.mSenderContextID.load(), componentIndex);
    forgetServerAvailableNotification(componentIndex);
    std::uint32_t sharedId = 0u;
    // Imports that could not be attached are put aside. Back in the wait list at once, they would
    // be found again by the loop below, which would then never end.
    tData::tImports retry;
    data.mImportLock.lock();
    for (;;)
    {
        // Searches from the start in each round, since the lock is released further down and
        // positions change. The loop ends because each round takes its import off the wait list.
        int const i = tData::findImportDescription(data.mWaitImports, address, CZyProxyAddress());
        if (i < 0)
            break;
        sAvailable.sendFormattedMessage("DSI SEND: found an Import %d", i);
        tImport copy = data.mWaitImports[static_cast<std::size_t>(i)];
        data.mImportLock.unlock();
        int chid = -1;
        int pid = 0;
        unsigned int nd = 0u;
        bool const attached = attachToImportedInterface(address, copy, chid, pid, nd);
        data.mImportLock.lock();
        // The index found before the attach may be out of date, so the import is looked up again
        // by its own address and proxy.
        int const at = tData::findImportDescription(data.mWaitImports, copy.componentAddress, copy.proxyAddress);
        if (!attached)
        {
            // Only a component that still has an import row waits for its server again; without
            // one the import is dropped from the wait list.
            if (getImportDescription(componentIndex) != nullptr)
            {
                sAvailable.sendFormattedMessage("DSI SEND: set server Notification %x", componentIndex);
                if (!setServerAvailableNotification(address))
                    sAvailable.sendFormattedWarning("DSI SEND: set server Notification %d failed", componentIndex);
                retry.push_back(copy);
            }
            if (at >= 0)
                data.mWaitImports.erase(data.mWaitImports.begin() + at);
            continue;
        }
        copy.serverNode = nd;
        if (connectInOrder(copy, address, nd))
        {
            // connectInOrder() released the lock on its way, so the position has to be determined
            // once more.
            int const waiting =
                tData::findImportDescription(data.mWaitImports, copy.componentAddress, copy.proxyAddress);
            if (waiting >= 0)
                data.mWaitImports.erase(data.mWaitImports.begin() + waiting);
            continue;
        }
        // All channel imports handled in this pass share one disconnect notification: the first
        // registers it, the others reuse its ID. If registering fails, the ID stays 0, the next
        // import tries again, and connectOverChannel() registers one for a connected entry that
        // has none.
        if (sharedId == 0u)
        {
            std::uint32_t const id = data.getNextNotificationID();
            sAvailable.sendFormattedMessage("DSI SEND: setServerDisconnectNotification %x ", id);
            if (setServerDisconnectNotification(address, copy.serverID, id))
                sharedId = id;
        }
        copy.disconnectNotificationID = sharedId;
        data.mWaitReadyImports.push_back(copy);
        if (at >= 0)
            data.mWaitImports.erase(data.mWaitImports.begin() + at);
        data.mImportLock.unlock();
        // The import is in the ready list by now and the lock is free, as connectOverChannel()
        // requires.
        connectOverChannel(copy, chid, pid, nd);
        data.mImportLock.lock();
    }
    // Goes through the retries backwards, so imports put aside as a, b end up in the wait list as
    // b, a.
    for (std::size_t k = retry.size(); k-- > 0;)
        data.mWaitImports.push_back(retry[k]);
    data.mImportLock.unlock();
}

void CZyDSISenderThread::handleServerDisconnectNotification(std::uint32_t notificationId)
{
    sDisconnect.sendFormattedMessage("DSI SEND: [P]handleServerDisconnectNotification() id of server = %d ",
                                     static_cast<int>(notificationId));
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    bool availableSet = false;
    // The server may vanish while some of its imports are connected and others still wait for an
    // answer, so both lists are cleared of this ID.
    tData::tImports* const lists[] = {&data.mImports, &data.mWaitReadyImports};
    for (tData::tImports* list : lists)
    {
        for (;;)
        {
            // Several imports can share the ID, so the search is repeated until none is left. Each
            // match is copied and erased first, which keeps the loop finite.
            int const i = tData::findImportDescription(*list, notificationId);
            if (i < 0)
                break;
            tImport entry = (*list)[static_cast<std::size_t>(i)];
            list->erase(list->begin() + i);
            sNameregistry.detachInterface(entry.clientID);
            sendConnectInformation(false, entry.proxyAddress);
            // Applies to connected imports only. A TCP import still being set up gives its socket
            // back later, when handleNextConnect() or handleSocketEvent() finds that
            // isValidEntry() fails.
            if (entry.tcp && list == &data.mImports)
                data.removeSocket(entry.socket);
            if (entry.ipc && list == &data.mImports)
                OrvexIPC::dsi_ipc_close(entry.ipcDescriptor);
            sDisconnect.sendFormattedMessage(
                list == &data.mImports ? "DSI SEND: handleServerDisconnectNotification  detach %d %d "
                                         "c:<%d.%d>\n"
                                       : "DSI SEND: handleServerDisconnectNotification 2 detach %d %d "
                                         "c:<%d.%d>\n",
                entry.masterConnection, entry.subConnection, hi(entry.clientID), lo(entry.clientID));
            plat_connect_detach(entry.masterConnection);
            plat_connect_detach(entry.subConnection);
            tImport const reset(entry.componentAddress, entry.proxyAddress, 0xFFFFFFFFu, 0xFFFFFFFFu);
            sDisconnect.sendFormattedMessage("DSI SEND: set server Notification %x", entry.componentAddress.getIndex());
            // Imports sharing the ID belong to one server, so one successful registration is
            // enough for all of them. After a failure the next import tries again.
            if (!availableSet)
            {
                availableSet = setServerAvailableNotification(entry.componentAddress);
                if (!availableSet)
                    sDisconnect.sendFormattedWarning("DSI SEND: set server Notification %d failed",
                                                     entry.componentAddress.getIndex());
            }
            // The registry's notification has fired: only the books forget it.
            forgetServerDisconnectNotification(notificationId);
            fileNotConnected(reset);
        }
    }
}
