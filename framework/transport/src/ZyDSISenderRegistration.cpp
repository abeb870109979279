// The sender thread's registration at the name registry, re-registration and the registry watch.
#include <transport/ZyDSIOFStream.hpp>
#include <transport/ZyDSIOStream.hpp>

#include <svclink/DSIRegistryClient.hpp>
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

// Registers this process's exported interfaces at the name registry and sets its exports and
// imports up again after a registry restart. The passes sort the rows of mExportEntries into TCP,
// IPC and plain lists under mExportLock, and registerBatch makes the registry calls for them. Rows
// that depend on the TCP listener are held back until mTCPServerBound is set;
// mTCPRegistrationPending then asks for a second pass. After a restart the registry handle is
// reopened first, then exports and imports follow, and what fails is tried again from timers with
// back-off.
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_unRegisterExportComponents(
    "sys_orvex_comm_dsi_CZyDSISenderThread", "unRegisterExportComponents");

using namespace ZyDSISender;

namespace
{
CZyTraceScope const sUnregister(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_unRegisterExportComponents);

// Registered at the registry that runs now: nothing to register again.
bool registeredNow(CZyDSICommunicationData::sExportEntry const& e)
{
    // The entry's own registered flag plays no part here. An entry made at generation 3 stops
    // counting as soon as generation() gives 4, so the passes take it up again without anyone
    // resetting it. A null id or a low half of 0xFFFFFFFF also means not registered.
    return e.registryGeneration == CZyDSIBaseThread::sNameregistry.generation() && !DSI::isNull(e.serverID) &&
           e.serverID.low != 0xFFFFFFFFu;
}
} // namespace

// ---- registration ----

void CZyDSISenderThread::registerExportComponents()
{
    // Cleared before the reachability check, so the request is remembered even when the registry
    // is away. registryBack and resumeSB look at this flag to decide whether the exports are due.
    mRegistrationDeferred = false;
    if (mWaitingForRegistry || !isRegistryReachable())
    {
        // The number tells the two causes apart: 1 while the start-up wait still runs, 0 when the
        // wait is over but the registry cannot be reached.
        sDelay.sendFormattedWarning("DSI SEND : registerExportComponents waiting for nameregistry %d",
                                    static_cast<int>(mWaitingForRegistry));
        return;
    }
    tData& data = *mpCommunicationData;
    // The three lists hold pointers into mExportEntries. The lock has to last until registerBatch
    // returns, since a change to the vector in between would leave them dangling.
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    bool const useTCP = data.mUseTCP.load();
    bool const bound = data.mTCPServerBound.load();
    CZyNameregistry::tExportEntries tcp;
    CZyNameregistry::tExportEntries ipc;
    CZyNameregistry::tExportEntries plain;
    for (tData::sExportEntry& e : data.mExportEntries)
    {
        if (!e.toBeRegistered || registeredNow(e))
            continue;
        if (e.tcpExport)
        {
            // Without a listener the TCP row is passed over and the pending flag is left alone.
            // Its sibling row with hasTCPRow sets the flag below if it is still to be registered.
            if (bound && useTCP)
                tcp.push_back(&e);
            continue;
        }
        if (!bound && e.hasTCPRow && useTCP)
        {
            // Registered together with its TCP row once the receiver listens.
            data.mTCPRegistrationPending = true;
            continue;
        }
        (e.ipcExport ? ipc : plain).push_back(&e);
    }
    registerBatch(tcp, ipc, plain, false);
    // Records that a pass has run, not that each registration succeeded.
    // unRegisterExportComponents does nothing while this is false.
    mExportsRegistered = true;
}

// Makes one registry call for each list, then goes through the entries for what is left. After a
// batch without failure an entry with an id is done, and one with a null id is registered alone.
// After a failed batch the entries of all three lists take the single path, including those of a
// list that went through. The caller must hold mExportLock, because the entries are written
// through the pointers.
void CZyDSISenderThread::registerBatch(CZyNameregistry::tExportEntries const& tcp,
                                       CZyNameregistry::tExportEntries const& ipc,
                                       CZyNameregistry::tExportEntries const& plain, bool tcpPass)
{
    tData& data = *mpCommunicationData;
    int const master = data.mMasterChannelID.load();
    std::uint32_t const address = data.mOwnIPAddress.load();
    std::uint16_t const port = static_cast<std::uint16_t>(data.mOwnTCPPort.load());
    int const channel = data.mIPCChannel.load();
    bool batch = true;
    // Each list in one call; the first failure ends the batch.
    auto const many =
        [&batch](CZyNameregistry::tExportEntries const& list, auto call, char const* ok, char const* failed)
    {
        // An empty list costs no registry call and does not count as a failure, so the lists after
        // it still go as a batch.
        if (!batch || list.empty())
            return;
        batch = call(list);
        if (batch)
            sRegister.sendMessage(ok);
        else
            sRegister.sendError(failed);
    };
    many(
        tcp,
        [&](CZyNameregistry::tExportEntries const& l) { return sNameregistry.registerTCPComponents(l, address, port); },
        "DSI SEND TCP: Registering TCPIP  multiple  interfaces succeeded",
        "DSI SEND TCP: Registering TCPIP  multiple  interfaces failed");
    many(
        ipc, [&](CZyNameregistry::tExportEntries const& l) { return sNameregistry.registerIPCComponents(l, channel); },
        "DSI SEND TCP: Registering IPC  multiple  interfaces succeeded",
        "DSI SEND TCP: Registering IPC  multiple  interfaces failed");
    many(
        plain, [&](CZyNameregistry::tExportEntries const& l) { return sNameregistry.registerComponents(l, master); },
        "DSI SEND : Registering   multiple  interfaces succeeded",
        "DSI SEND : Registering   multiple  interfaces failed");
    bool const useTCP = data.mUseTCP.load();
    bool const useIPC = data.mUseIPC.load();
    for (CZyNameregistry::tExportEntries const* list : {&tcp, &ipc, &plain})
    {
        for (tData::sExportEntry* e : *list)
        {
            // A name the batch could not take keeps a zero id: it goes alone.
            if (batch && !DSI::isNull(e->serverID))
                continue;
            bool ok = false;
            // Chooses the trace wording only. It stays true for an IPC row handled in the TCP
            // pass, so that row is traced with the TCP text.
            bool tcpText = true;
            if (e->tcpExport)
            {
                if (!useTCP)
                    continue;
                ok = sNameregistry.registerTCPComponent(*e, address, port);
            }
            else if (e->ipcExport && tcpPass)
            {
                // This check belongs to the TCP pass. In the first pass an IPC row takes the
                // branch below and is registered without a look at mUseIPC.
                if (!useIPC)
                    continue;
                ok = sNameregistry.registerIPCComponent(*e, channel);
            }
            else
            {
                // An IPC row goes to the IPC channel: a plain registration
                // would name the process's channel under the IPC row.
                tcpText = false;
                ok = e->ipcExport ? sNameregistry.registerIPCComponent(*e, channel)
                                  : sNameregistry.registerComponent(*e, master);
            }
            if (ok)
                sRegister.sendFormattedMessage(
                    tcpText ? "DSI SEND TCP: Registering TCPIP  interface %s %d.%d succesfull"
                            : "DSI SEND: Registering interface %s %d.%d succesfull",
                    e->effectiveName, static_cast<int>(e->major), static_cast<int>(e->minor));
            else
                sRegister.sendFormattedError(tcpText ? "DSI SEND TCP: Error TCPIP registering interface %s %d.%d"
                                                     : "DSI SEND: Error registering interface %s %d.%d",
                                             e->effectiveName, static_cast<int>(e->major), static_cast<int>(e->minor));
            if (ok)
                e->registered = true;
        }
    }
}

// The registry is back after a restart: what it held of this process is
// made again, under the old names and versions.
void CZyDSISenderThread::registryBack()
{
    // Reopening comes before the registrations: registeredNow compares with the registry's current
    // generation, so the entries of the old registry are taken up only once that number has moved
    // on.
    unsigned const generation = sNameregistry.reopenIfGone();
    mRearmDelayMs = 0u;
    sRegister.sendFormattedMessage("DSI SEND: name registry back (handle %u): registering again", generation);
    // also when the registry was away as the components asked to register
    if (mExportsRegistered || !mRegistrationDeferred)
    {
        // A new restart begins its back-off at 100 ms again, not at the delay the last outage had
        // reached.
        mReregisterDelayMs = 0u;
        registerAgain();
    }
    // Outside the condition above, because imports need the new registry whether or not the
    // components here have asked to be registered.
    rearmImports(generation);
}

// registerExportComponents returns no result, so exportMissing looks afterwards at what it left
// unregistered. Both registryBack and the re-register timer come through here.
void CZyDSISenderThread::registerAgain()
{
    registerExportComponents();
    // Rows that wait for the TCP listener are not a failure and are left to mRegistryTimer, which
    // polls for the listener. A timer already running will see the flag by itself.
    if (mpCommunicationData->mTCPRegistrationPending && !mRegistryTimer.isRunning())
        mRegistryTimer.start(RETRY_MS, 1u);
    if (!exportMissing())
    {
        mReregisterDelayMs = 0u;
        return;
    }
    // A registry just back may fail a call (or be gone again): nothing else
    // would register these names, so they are tried again with back-off.
    if (mReregisterTimer.isRunning())
        return;
    // The delays run 100, 200, 400, 800, 1600 and then 2000 ms: 1600 doubled is 3200, which is cut
    // to 2000.
    mReregisterDelayMs = mReregisterDelayMs == 0u ? RETRY_MS : std::min(mReregisterDelayMs * 2u, 2000u);
    sRegister.sendFormattedWarning("DSI SEND: not every interface registered again; next try in %u ms",
                                   mReregisterDelayMs);
    mReregisterTimer.start(mReregisterDelayMs, 1u);
}

// Uses the same tests as registerExportComponents, so it reports just those rows that pass should
// have registered. If it counted the rows held back for the TCP listener, the back-off would go on
// for as long as no listener is bound. The two conditions have to be changed together.
bool CZyDSISenderThread::exportMissing()
{
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    bool const useTCP = data.mUseTCP.load();
    bool const bound = data.mTCPServerBound.load();
    for (tData::sExportEntry const& e : data.mExportEntries)
    {
        // The TCP pass registers TCP rows and what waits for the listener.
        if (!e.toBeRegistered || registeredNow(e) || e.tcpExport || (!bound && e.hasTCPRow && useTCP))
            continue;
        return true;
    }
    return false;
}

// Waiting imports set their availability notification again; connected ones
// keep their connection, attach at the new registry and set their server's
// disconnect notification there. A server not registered again yet is asked
// again after 100 ms, doubling to 2 s.
void CZyDSISenderThread::rearmImports(unsigned generation)
{
    tData& data = *mpCommunicationData;
    tData::tImports waiting;
    tData::tImports connected;
    {
        // Both sets are copied so that the registry calls below run without mImportLock. Requests
        // need that lock to find their import and would otherwise wait for the registry.
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        waiting = data.mWaitImports;
        // An import already rearmed at this generation is left out, so a retry takes up just those
        // whose attach failed before.
        for (tImport const& d : data.mImports)
            if (d.disconnectNotificationID != 0u && d.rearmedGeneration != generation)
                connected.push_back(d);
    }
    std::vector<CZyComponentAddress> done;
    // Several proxies can wait for one component address. The notification belongs to the address,
    // so it is set once for them.
    for (tImport const& d : waiting)
        if (std::find(done.begin(), done.end(), d.componentAddress) == done.end())
        {
            done.push_back(d.componentAddress);
            setServerAvailableNotification(d.componentAddress);
        }
    bool again = false;
    std::vector<std::uint32_t> armed;
    for (tImport const& d : connected)
    {
        // Imports with the same notification id are served together by the first one that
        // attaches. The id enters the list only after a successful attach, so after a failure the
        // next import with that id still gets its try.
        if (std::find(armed.begin(), armed.end(), d.disconnectNotificationID) != armed.end())
            continue;
        SZyDSIImportEntry const* const row = getImportDescription(d.componentAddress.getIndex());
        SConnectionInfo info;
        if (row == nullptr || !sNameregistry.attachInterface(*row, info))
        {
            again = true;
            continue;
        }
        armed.push_back(d.disconnectNotificationID);
        struct plat_server_info si;
        // Compares the process behind the kept connection with the one the registry names now.
        // With a connection to pid 40 and pid 57 in info, the fresh attachment is given back and
        // the import goes through the ordinary disconnect handling. If there is no master
        // connection or the query fails, the server is taken to be the same.
        if (d.masterConnection >= 0 && plat_connect_server_info(0, d.masterConnection, &si) >= 0 && si.pid != info.pid)
        {
            // Another server has the name: ours ended while the registry was away.
            sNameregistry.detachInterface(info.clientId);
            handleServerDisconnectNotification(d.disconnectNotificationID);
            continue;
        }
        tData::tImports told;
        {
            // The live list may have changed since the copy was made, so the entries are found
            // again by notification id. Their copies go into told, and the messages are sent after
            // the lock is released.
            TZyAutoLock<CZyMutex> guard(data.mImportLock);
            for (tImport& e : data.mImports)
                if (e.disconnectNotificationID == d.disconnectNotificationID)
                {
                    e.rearmedGeneration = generation;
                    sNameregistry.noteClient(e.clientID, info.clientId);
                    told.push_back(e);
                }
        }
        // The old notification id is used again, so a later disconnect pulse still leads to the
        // entries that carry it.
        setServerDisconnectNotification(d.componentAddress, info.serverId, d.disconnectNotificationID);
        for (tImport const& e : told)
            tellRegistryParty(e, info.clientId);
    }
    if (!again)
    {
        mRearmDelayMs = 0u;
        return;
    }
    if (mRearmTimer.isRunning())
        return; // a retry is due already
    mRearmDelayMs = mRearmDelayMs == 0u ? RETRY_MS : std::min(mRearmDelayMs * 2u, 2000u);
    mRearmTimer.start(mRearmDelayMs, 1u);
}

// The server knows a client connected before a registry restart by the old
// registry's party: it is told the new one, so that it hears of this
// client's end again.
void CZyDSISenderThread::tellRegistryParty(tImport const& import, SPartyID const& atRegistry)
{
    // mBuffer is shared by the sender's streams. The lock is kept until the flush, so that no
    // other message is written over this one.
    TZyAutoLock<CZyMutex> guard(mSendMutex);
    CZyDSIOStream stream(import.masterConnection, import.subConnection, mBuffer, mBufferSize, import.clientID,
                         import.serverID, 0u, _SZyDSIMessage::DataRequest, 0u);
    if (import.tcp)
        stream.setTCPSocket(import.socket);
    else if (import.ipc)
        stream.setIPCDescriptor(import.ipcDescriptor);
    // Four 32-bit words, 16 bytes, go ahead of the party, which follows as its low and then its
    // high half.
    std::uint32_t const info[4] = {0u, DSI::REQUEST_REGISTRY_CLIENT, DSI::UPDATE_ID_NONE, 0u};
    stream.doWrite(info, sizeof info);
    stream.write(atRegistry.low);
    stream.write(atRegistry.high);
    stream.flush();
    if (stream.errorOccured())
        sRegister.sendFormattedError("DSI SEND: s:<%d.%d> c:<%d.%d> not told the client's new registry party",
                                     hi(import.serverID), lo(import.serverID), hi(import.clientID),
                                     lo(import.clientID));
}

void CZyDSISenderThread::watchRegistry()
{
    int const master = mpCommunicationData->mMasterChannelID.load();
    // The watch is given the master channel for its PULSE_REGISTRY_BACK, so without a channel none
    // is requested. A value of 0 or less means no watch, and the destructor tests for the same.
    if (master >= 0)
        mRegistryWatch = SBWatchRegistry(CZyNameregistry::path(), master, CZyNameregistry::PULSE_REGISTRY_BACK, 0u);
    if (mRegistryWatch <= 0)
        sGlobal.sendError("DSI SEND: no watch on the name registry; a restart of it goes unnoticed");
}

// The second pass, run from the registry timer once the listener is bound. It takes the TCP rows
// and those IPC and plain rows that have a TCP sibling, which is what the first pass held back.
// Rows without such a sibling stay with the first pass.
void CZyDSISenderThread::registerTCPExportComponents()
{
    tData& data = *mpCommunicationData;
    data.mTCPRegistrationPending = false;
    if (mWaitingForRegistry || !isRegistryReachable())
    {
        sDelay.sendFormattedWarning("DSI SEND : registerExportComponents waiting for nameregistry %d",
                                    static_cast<int>(mWaitingForRegistry));
        return;
    }
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    CZyNameregistry::tExportEntries tcp;
    CZyNameregistry::tExportEntries ipc;
    CZyNameregistry::tExportEntries plain;
    // With TCP off the three lists stay empty, and registerBatch then makes no registry call.
    if (data.mUseTCP.load())
    {
        for (tData::sExportEntry& e : data.mExportEntries)
        {
            if (!e.toBeRegistered || registeredNow(e))
                continue;
            if (e.tcpExport)
                tcp.push_back(&e);
            else if (e.hasTCPRow)
                (e.ipcExport ? ipc : plain).push_back(&e);
        }
    }
    registerBatch(tcp, ipc, plain, true);
    mExportsRegistered = true;
}

// Registers or takes back the rows of one component; its TCP, IPC and plain rows share one address
// and are handled in the same loop. It goes by the registered flag, not by the registry generation
// as the passes do.
void CZyDSISenderThread::registerExportComponent(int componentIndex, unsigned short contextId, bool doRegister)
{
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    CZyComponentAddress const address(contextId, componentIndex);
    bool const reachable = !mWaitingForRegistry && isRegistryReachable();
    std::vector<tData::sExportEntry>& entries = data.mExportEntries;
    if (!doRegister)
    {
        // Walks by index because the loop unlocks mExportLock around the registry call. A
        // reference or iterator into the vector must not be relied on across that gap.
        for (std::size_t i = entries.size(); i-- > 0;)
        {
            tData::sExportEntry& e = entries[i];
            if (!(e.componentAddress == address) || !e.registered)
                continue;
            if (!reachable)
            {
                // With no registry to call, only the wish is noted. Later passes skip a row that
                // is not to be registered, so it does not come back at the next registry.
                e.toBeRegistered = false;
                continue;
            }
            e.toBeRegistered = false;
            e.registered = false;
            // The registry call works on a copy while the lock is given up. Afterwards the index
            // and address are checked again before the id left in the copy is stored.
            tData::sExportEntry copy = e;
            data.mExportLock.unlock();
            sNameregistry.unregisterComponent(copy);
            sUnregister.sendFormattedMessage("DSI RECV: Unregistering interface %s %d.%d ", copy.effectiveName,
                                             static_cast<int>(copy.major), static_cast<int>(copy.minor));
            data.mExportLock.lock();
            if (i < entries.size() && entries[i].componentAddress == address)
                entries[i].serverID = copy.serverID;
        }
        return;
    }
    int const master = data.mMasterChannelID.load();
    bool const bound = data.mTCPServerBound.load();
    bool const useTCP = data.mUseTCP.load();
    for (tData::sExportEntry& e : entries)
    {
        if (!(e.componentAddress == address) || e.registered)
            continue;
        // Set before the reachability test, so that a later pass picks the row up if the registry
        // is away now.
        e.toBeRegistered = true;
        if (!reachable)
            continue;
        if (!bound && (e.tcpExport || (e.hasTCPRow && useTCP)))
        {
            // Waits for the TCP receiver's sockets, with its TCP row.
            data.mTCPRegistrationPending = true;
            // registerExportComponents leaves this timer to its callers. Here it is started on the
            // spot, because the event handler that calls this method does not look at the pending
            // flag.
            if (!mRegistryTimer.isRunning())
                mRegistryTimer.start(RETRY_MS, 1u);
            continue;
        }
        e.registered = true;
        bool ok = false;
        if (e.tcpExport)
            ok = sNameregistry.registerTCPComponent(e, data.mOwnIPAddress.load(),
                                                    static_cast<std::uint16_t>(data.mOwnTCPPort.load()));
        else if (e.ipcExport)
            ok = sNameregistry.registerIPCComponent(e, data.mIPCChannel.load());
        else
            ok = sNameregistry.registerComponent(e, master);
        if (ok)
        {
            sRegister.sendFormattedMessage(e.tcpExport
                                               ? "DSI SEND TCP: Registering TCPIP  interface %s %d.%d succesfull"
                                               : "DSI SEND: Registering interface %s %d.%d succesfull",
                                           e.effectiveName, static_cast<int>(e.major), static_cast<int>(e.minor));
        }
        else
        {
            e.registered = false;
            sRegister.sendFormattedError(e.tcpExport ? "DSI SEND TCP: Error TCPIP registering interface %s %d.%d"
                                                     : "DSI SEND: Error registering interface %s %d.%d",
                                         e.effectiveName, static_cast<int>(e.major), static_cast<int>(e.minor));
        }
    }
}

void CZyDSISenderThread::unRegisterExportComponents()
{
    if (!mExportsRegistered)
        return;
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    // Unlike the path for a single component, this keeps mExportLock through the registry calls
    // and works on the entries themselves. When the destructor gets here, spInstance is already
    // null and the sends in flight have ended, so no send waits for the lock.
    for (std::size_t i = data.mExportEntries.size(); i-- > 0;)
    {
        tData::sExportEntry& e = data.mExportEntries[i];
        sNameregistry.unregisterComponent(e);
        e.registered = false;
    }
}
