/*
 * Runs the thread that sends service requests and responses to other processes and that starts and
 * joins the receiver threads. Messages arrive as events of this thread or through the static send
 * methods on the caller's thread; both ways look up an import or export under its lock, copy it,
 * and serialize into one shared buffer under mSendMutex. Timers drive the wait for the name
 * registry and the retries, while pulses report servers and a returning registry. On destruction
 * spInstance is cleared first, and connections are detached only after the sends in flight have
 * ended.
 */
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

CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_global("sys_orvex_comm_dsi_CZyDSISenderThread",
                                                                       "global");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_sendEvent("sys_orvex_comm_dsi_CZyDSISenderThread",
                                                                          "sendEvent");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_processEvent("sys_orvex_comm_dsi_CZyDSISenderThread",
                                                                             "processEvent");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_buildupConnection(
    "sys_orvex_comm_dsi_CZyDSISenderThread", "buildupConnection");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_teardownConnection(
    "sys_orvex_comm_dsi_CZyDSISenderThread", "teardownConnection");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_registerExportedComponents(
    "sys_orvex_comm_dsi_CZyDSISenderThread", "registerExportedComponents");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_SBdelay("sys_orvex_comm_dsi_CZyDSISenderThread",
                                                                        "SBdelay");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_ipc("sys_orvex_comm_dsi_CZyDSISenderThread", "ipc");

namespace ZyDSISender
{
// These four are declared extern in the shared header, which gives the const objects external
// linkage for the registration source. They must stay below the definitions they refer to, since
// objects of one source file are initialized in the order they are written.
CZyTraceScope const sGlobal(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_global);
CZyTraceScope const sBuildup(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_buildupConnection);
CZyTraceScope const sRegister(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_registerExportedComponents);
CZyTraceScope const sDelay(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_SBdelay);
} // namespace ZyDSISender

using namespace ZyDSISender;

namespace
{
CZyTraceScope const sSend(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_sendEvent);
CZyTraceScope const sProcess(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_processEvent);
CZyTraceScope const sTeardown(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_teardownConnection);
CZyTraceScope const sIpc(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_ipc);
// Counts failed request sends since the process started. Responses that fail are traced but not
// counted.
std::atomic<std::uint32_t> sSendFailures(0u);

// Sends that passed the instance check; the destructor waits for them.
std::atomic<int> sSendsInFlight(0);

// How long a program waits for the name registry before it says so.
unsigned int const REGISTRY_TOLD_MS = 2000u;

// Counts a send for as long as the enclosing scope lasts, early returns included. It has to be
// constructed before spInstance is read: if the count came after the read, the destructor could
// see 0 and detach the connections under a send that already holds the pointer.
class CSendsInFlight
{
public:
    CSendsInFlight() { sSendsInFlight.fetch_add(1); }
    ~CSendsInFlight() { sSendsInFlight.fetch_sub(1); }
};

// The model's view of the sender; lives as long as the process, so a caller
// that read it never meets a destroyed object.
class CRemoteSender : public IZyDSIRemoteSender
{
public:
    bool sendServiceRequestEvent(CZyServiceRequestEvent const& event) override
    {
        return CZyDSISenderThread::sendServiceRequestEvent(&event);
    }
    bool sendServiceResponseEvent(CZyServiceResponseEvent const& event) override
    {
        return CZyDSISenderThread::sendServiceResponseEvent(&event);
    }
};

CRemoteSender sRemoteSender;
// Used when the start configuration has no threadConfig, so that the receivers can still be given
// a reference.
ZySystemConfig::SZyThreadConfig const sNoThreads = {0u, nullptr};

// The request and response classes are tried in turn, and an event of another class gives 0. The
// const_cast only serves runtime_cast, which is handed a non-const pointer here; the event is
// read, not changed.
std::uint32_t traceUpdateId(CZyIPCEvent const& event)
{
    CZyIPCEvent* const any = const_cast<CZyIPCEvent*>(&event);
    if (CZyServiceRequestEvent const* const r = runtime_cast<CZyServiceRequestEvent>(any))
        return r->getUpdateId();
    if (CZyServiceResponseEvent const* const r = runtime_cast<CZyServiceResponseEvent>(any))
        return r->getUpdateId();
    return 0u;
}
} // namespace

// ---- construction and destruction ----

CZyDSISenderThread::SStartConfig CZyDSISenderThread::sStartConfig = {
    nullptr, nullptr, nullptr, nullptr, nullptr, "DSIReceive", nullptr, "DSITCPReceive", 1u, 1u, 0u};
// Null until the constructor is nearly done and again from early in the destructor. The static
// send methods return false during those times.
std::atomic<CZyDSISenderThread*> CZyDSISenderThread::spInstance(nullptr);

// Settings and export table come first, then the receivers or the wait for the registry, then the
// event listeners. spInstance is stored after these, because from that moment other threads can
// send through this object. The registry watch is set up last and needs the master channel stored
// further up.
CZyDSISenderThread::CZyDSISenderThread(TZyThreadArg<CZyIntraThreadComm> const& block, int,
                                       ZyApplication::SZyDSIConfig const& config, SStartConfig const& start,
                                       CZyProcessContextBlock* contextBlock)
    : CZyDSIBaseThread(config), CZyEventSchedulerThread(block.get()), mSendMutex(), mExportsRegistered(false),
      mWaitingForRegistry(false), mRegistrationDeferred(true), mRegistryResumed(true), mRegistryTimer(*this, ""),
      mRearmTimer(*this, ""), mReregisterTimer(*this, ""), mStartConfig(start),
      mTCPReceiverContextID(CZyThread::INVALID_CONTEXT_ID), mIPCReceiverContextID(CZyThread::INVALID_CONTEXT_ID),
      mIPCStartSemaphore(false), mIPCStartTimer(*this, ""), mChannelReceiverContextID(CZyThread::INVALID_CONTEXT_ID),
      mSingleProcess(start.singleProcess != 0u), mChildProcess(start.childProcess != 0u), mpContextBlock(contextBlock)
{
    unsigned short const self = CZyThread::currentContextID();
    sGlobal.sendFormattedMessage("DSI SEND: CZyDSISenderThread::CZyDSISenderThread() context: %d",
                                 static_cast<int>(self));
    tData& data = *mpCommunicationData;
    data.mSenderContextID = self;
    data.mForceTCP = ZyStartupOptions::getDSIForceTcp();
    data.mForceIPC = ZyStartupOptions::getDSIForceIPC();
    data.mUseTCP = start.transportsAllowed != 0u && ZyStartupOptions::getDSIUseTcp();
    data.mUseIPC = start.transportsAllowed != 0u && ZyStartupOptions::getDSIUseIPC();
    // Both channel pointers are optional; a null one leaves the value the communication data
    // already has.
    if (start.masterChannel != nullptr)
        data.mMasterChannelID = *start.masterChannel;
    if (start.subChannel != nullptr)
        data.mSubChannelID = *start.subChannel;
    char const* const address = std::getenv("DSI_IP_ADDRESS");
    in_addr parsed;
    // inet_pton takes dotted IPv4 text only, so a host name in DSI_IP_ADDRESS fails like any other
    // unreadable text. Unset and unreadable values both end at the loopback address.
    if (inet_pton(AF_INET, address != nullptr ? address : "127.0.0.1", &parsed) != 1)
        inet_pton(AF_INET, "127.0.0.1", &parsed);
    // inet_pton stores network byte order, while the communication data keeps host order: loopback
    // is held as 0x7F000001 on any machine.
    data.mOwnIPAddress = ntohl(parsed.s_addr);

    fillExportTable();
    // One look after 2000 ms; the timer handler prints the notice if the registry is still out of
    // reach. Child processes do not start this timer.
    if (!mChildProcess)
        mRegistryToldTimer.start(REGISTRY_TOLD_MS, 1u);
    unsigned int const wait = ZyStartupOptions::getSBWaitTime();
    // With no wait time, or in a child process, the receivers start at once. Otherwise
    // mWaitingForRegistry holds registrations back, and after the given number of milliseconds the
    // registry timer calls resumeSB, which makes the same two starts.
    if (wait == 0u || mChildProcess)
    {
        startIPC();
        startDSIReceiverThread();
    }
    else
    {
        mRegistryResumed = false;
        mWaitingForRegistry = true;
        mRegistryTimer.start(wait, 1u);
    }
    CZyEvent::addListener(CZyComponentEvent::sClassID, static_cast<IZyComponentConsumer&>(*this));
    CZyEvent::addListener(CZyProxyEvent::sClassID, static_cast<IZyProxyConsumer&>(*this));
    CZyDSISendEvent::addListener(*this);
    ZyKernelTrace::traceThreadStart(ZyKernelTrace::DSI_SENDER_THREAD);
    sGlobal.sendFormattedMessage("DSI SEND: CZyDSISenderThread::CZyDSISenderThread() waitSB: %d",
                                 static_cast<int>(wait));
    spInstance.store(this);
    IZyDSIRemoteSender::publish(&sRemoteSender);
    watchRegistry();
}

// The order matters: first no new events, then no new sends, then the connections, the registry
// entries, the receiver threads and at the end the IPC device. Each step relies on the users of
// what it releases having been stopped before.
CZyDSISenderThread::~CZyDSISenderThread()
{
    sGlobal.sendFormattedMessage("DSI SEND: CZyDSISenderThread::~CZyDSISenderThread() context: %d",
                                 static_cast<int>(CZyThread::currentContextID()));
    if (mRegistryWatch > 0)
        SBUnwatchRegistry(mRegistryWatch);
    CZyDSISendEvent::removeListener(*this);
    CZyEvent::removeListener(CZyProxyEvent::sClassID, static_cast<IZyProxyConsumer const&>(*this));
    CZyEvent::removeListener(CZyComponentEvent::sClassID, static_cast<IZyComponentConsumer const&>(*this));
    tData& data = *mpCommunicationData;
    {
        // Holding both locks keeps the instance from turning null in the middle of a section
        // guarded by either of them. They are let go before the wait below, because a send in
        // flight may still need one of them to finish.
        TZyAutoLock<CZyMutex> imports(data.mImportLock);
        TZyAutoLock<CZyMutex> exports(data.mExportLock);
        spInstance.store(nullptr);
    }
    // Sends already past the instance check finish before the connections go.
    while (sSendsInFlight.load() != 0)
        std::this_thread::yield();
    {
        TZyAutoLock<CZyMutex> imports(data.mImportLock);
        for (tImport& d : data.mImports)
        {
            // No send uses these numbers any more. Setting them to -1 keeps the list from naming
            // connections that are already detached.
            plat_connect_detach(d.masterConnection);
            plat_connect_detach(d.subConnection);
            d.masterConnection = d.subConnection = -1;
        }
    }
    {
        TZyAutoLock<CZyMutex> exports(data.mExportLock);
        for (tExport& d : data.mExports)
        {
            plat_connect_detach(d.masterConnection);
            plat_connect_detach(d.subConnection);
            d.masterConnection = d.subConnection = -1;
        }
    }
    // The names leave the registry before the receivers are joined, so that it does not go on
    // offering a channel whose reader has ended.
    unRegisterExportComponents();
    if (mChannelReceiverContextID != CZyThread::INVALID_CONTEXT_ID)
    {
        CZyThread::join(mChannelReceiverContextID);
        mChannelReceiverContextID = CZyThread::INVALID_CONTEXT_ID;
    }
    if (mTCPReceiverContextID != CZyThread::INVALID_CONTEXT_ID)
    {
        CZyThread::join(mTCPReceiverContextID);
        mTCPReceiverContextID = CZyThread::INVALID_CONTEXT_ID;
    }
    // The IPC receiver holds the communication data and the device: it
    // ends before the process does, so a restart finds no second reader.
    if (mIPCReceiverContextID != CZyThread::INVALID_CONTEXT_ID)
    {
        // The receiver may still wait at this semaphore if the start timer has not fired yet.
        // Without the unlock the join could then wait without end.
        mIPCStartSemaphore.unlock();
        CZyThread::join(mIPCReceiverContextID);
        mIPCReceiverContextID = CZyThread::INVALID_CONTEXT_ID;
    }
    // Closed only after the IPC receiver has been joined, so the descriptor does not go away under
    // a thread that may still be using it.
    if (data.mIPCDescriptor.load() >= 0)
    {
        OrvexIPC::dsi_ipc_close(data.mIPCDescriptor.load());
        data.mIPCDescriptor = -1;
    }
    shutdownApplication();
}

void CZyDSISenderThread::setOwnComponentReference() const
{
    // The context id fills the low 16 bits and the high half is all ones: context 5 gives
    // 0xFFFF0005. The event handlers of this thread call this before anything else.
    CZyComponentReferenceSingleton::setComponentReference(static_cast<std::uint32_t>(CZyThread::currentContextID()) |
                                                          0xFFFF0000u);
}

// ---- export table and receivers ----

void CZyDSISenderThread::fillExportTable()
{
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    // The table is built anew from the configuration. One row there gives up to three entries, in
    // the order TCP, IPC, plain: a component exported over TCP with both transports in use gives
    // all three, and with neither transport it gives the plain one alone.
    data.mExportEntries.clear();
    CZyComponentRegistry const empty;
    CZyComponentRegistry const& registry = mStartConfig.registry != nullptr ? *mStartConfig.registry : empty;
    // A null export table counts as empty, whatever exportCount says.
    for (std::uint32_t i = 0; mpConfig->exports != nullptr && i < mpConfig->exportCount; ++i)
    {
        SZyDSIExportEntry const& row = mpConfig->exports[i];
        tData::sExportEntry entry(row.name, row.address, row.major, row.minor,
                                  row.effectiveName != nullptr ? row.effectiveName : row.name);
        entry.toBeRegistered = CZyComponentRegistry::isToBeRegistered(registry, row.address);
        entry.notToBeRegistered = !entry.toBeRegistered;
        sRegister.sendFormattedMessage("DSI SEND:Export %s %d", entry.effectiveName,
                                       static_cast<int>(entry.toBeRegistered));
        bool const tcpExport = CZyComponentRegistry::doExportTCPIP(registry, row.address);
        if (data.mUseTCP && (tcpExport || data.mForceTCP))
        {
            tData::sExportEntry tcp = entry;
            tcp.tcpExport = true;
            data.mExportEntries.push_back(tcp);
            // Set after the TCP copy was taken and before the IPC copy is made. So the IPC and the
            // plain entry both carry the flag and wait for the listener together, while the TCP
            // entry does not get it from here.
            entry.hasTCPRow = true;
        }
        // The IPC row follows the same tcpExport answer as the TCP row. mForceIPC adds it for
        // other components too, but only while IPC is in use.
        if (data.mUseIPC && (tcpExport || data.mForceIPC))
        {
            tData::sExportEntry ipc = entry;
            ipc.ipcExport = true;
            data.mExportEntries.push_back(ipc);
            entry.hasIPCRow = true;
        }
        data.mExportEntries.push_back(entry);
    }
}

void CZyDSISenderThread::startDSIReceiverThread()
{
    tData& data = *mpCommunicationData;
    ZySystemConfig::SZyThreadConfig const& threads =
        mStartConfig.threadConfig != nullptr ? *mStartConfig.threadConfig : sNoThreads;
    CZyComponentRegistry const empty;
    CZyComponentRegistry const& registry = mStartConfig.registry != nullptr ? *mStartConfig.registry : empty;
    std::int32_t master = -1;
    std::int32_t sub = -1;
    CZyBinarySemaphore* semaphore = mStartConfig.channelStartSemaphore;
    ZyApplication::SZyDSIConfig const& config = *mpConfig;
    bool tcp = data.mUseTCP.load();
    char const* const name =
        mStartConfig.channelReceiverName != nullptr ? mStartConfig.channelReceiverName : "DSIReceive";
    char const* const tcpName =
        mStartConfig.tcpReceiverName != nullptr ? mStartConfig.tcpReceiverName : "DSITCPReceive";
    // The root of a multi-process application runs the root variants.
    bool const root = !mSingleProcess && !mChildProcess && mpContextBlock != nullptr;
    // Done before the first start below, so the block is already in place when a receiver of this
    // child process begins to run.
    if (mChildProcess && !mSingleProcess)
        CZyDSIReceiverBaseThread::setApplicationBlock(mpContextBlock);
    // The test of the context id keeps a repeated call from starting a second TCP receiver. In a
    // process that is neither single nor child and has no context block, none of the receivers is
    // started, and the check at the end reports nothing either.
    if ((mSingleProcess || mChildProcess || root) && tcp && mTCPReceiverContextID == CZyThread::INVALID_CONTEXT_ID)
    {
        CZyBinarySemaphore* tcpSemaphore = mStartConfig.tcpStartSemaphore;
        mTCPReceiverContextID =
            root ? TZyThread<CZyDSITCPIPRootReceiverThread>::start(tcpName, threads, *mpContextBlock, registry,
                                                                   tcpSemaphore, config)
                 : TZyThread<CZyDSITCPIPReceiverThread>::start(tcpName, threads, registry, tcpSemaphore, config);
        if (mTCPReceiverContextID == CZyThread::INVALID_CONTEXT_ID)
            sGlobal.sendFormattedError("DSI SEND: cannot start %s", tcpName);
    }
    if ((mSingleProcess || mChildProcess || root) && data.mUseIPC.load() &&
        mIPCReceiverContextID == CZyThread::INVALID_CONTEXT_ID)
    {
        CZyBinarySemaphore* ipcSemaphore = &mIPCStartSemaphore;
        // With TCP in use the configured TCP name is taken, so the IPC receiver gets a name of its
        // own. Without TCP it runs under the TCP receiver's name.
        char const* const ipcName = tcp ? "DSIIPCReceive" : tcpName;
        mIPCReceiverContextID =
            root ? TZyThread<CZyDSIIPCRootReceiverThread>::start(ipcName, threads, *mpContextBlock, registry,
                                                                 ipcSemaphore, config)
                 : TZyThread<CZyDSIIPCReceiverThread>::start(ipcName, threads, registry, ipcSemaphore, config);
        // The new thread is handed mIPCStartSemaphore. Once it has started, a timer of 10 ms is
        // set, and its handler unlocks that semaphore.
        if (mIPCReceiverContextID == CZyThread::INVALID_CONTEXT_ID)
            sGlobal.sendFormattedError("DSI SEND: cannot start %s", ipcName);
        else
            mIPCStartTimer.start(10u, 1u);
    }
    // The root variant is given the context block, while the other two get the channel numbers,
    // both -1 here. tcp tells the receiver whether TCP is in use.
    if (root)
    {
        mChannelReceiverContextID = TZyThread<CZyDSIRootReceiverThread>::start(name, threads, *mpContextBlock, registry,
                                                                               semaphore, config, tcp);
    }
    else if (mSingleProcess)
    {
        mChannelReceiverContextID =
            TZyThread<CZyDSISingleReceiverThread>::start(name, threads, master, sub, registry, semaphore, config, tcp);
    }
    else if (mChildProcess)
    {
        mChannelReceiverContextID =
            TZyThread<CZyDSIReceiverThread>::start(name, threads, master, sub, registry, semaphore, config, tcp);
    }
    if (mChannelReceiverContextID == CZyThread::INVALID_CONTEXT_ID && (mSingleProcess || mChildProcess || root))
        sGlobal.sendFormattedError("DSI SEND: cannot start %s", name);
}

void CZyDSISenderThread::startIPC()
{
    tData& data = *mpCommunicationData;
    // -1 means that no channel is known yet. With any other value an earlier call has come past
    // this point, and the device is not opened a second time.
    if (data.mIPCChannel.load() != -1)
        return;
    int const channel = sNameregistry.getIPCChannel();
    if (channel == -1)
    {
        sIpc.sendError("DSI IPC RECV: Cannot retrieve IPC channel from nameregistry");
        return;
    }
    data.mIPCChannel = channel;
    // Cleared so that the error trace below cannot show a value left over from an earlier call.
    errno = 0;
    int const fd = OrvexIPC::dsi_ipc_open(channel, 0);
    if (fd == -1)
    {
        sIpc.sendFormattedError("DSI IPC RECV: Cannot open IPC port %d %d", channel, errno);
        return;
    }
    data.mIPCDescriptor = fd;
    ZySyslog::logMsg(0, ZySyslog::INFO, "DSI SEND: Listening on  ipc channel %d, %d", channel, fd);
    sIpc.sendFormattedMessage("DSI SEND: Listening on  ipc channel %d, %d", channel, fd);
}

// Ends the start-up wait and reports whether the timer can stop asking. With the registry out of
// reach it returns the old state: false during start-up, so the timer tries again in 100 ms, and
// true if the registry had been reached before.
bool CZyDSISenderThread::resumeSB()
{
    // The receivers start even if the registry still cannot be reached. Clearing the flag keeps
    // the next try from starting them again.
    if (mWaitingForRegistry)
    {
        startIPC();
        startDSIReceiverThread();
        mWaitingForRegistry = false;
    }
    if (!isRegistryReachable())
        return mRegistryResumed;
    // While the flag is still set, the components have not asked to be registered. Their
    // REQUEST_DSI_REGISTER will run the pass later.
    if (!mRegistrationDeferred)
        registerExportComponents();
    tData& data = *mpCommunicationData;
    tData::tImports delayed;
    {
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        // The list is copied so that the connections are built up without mImportLock held, and so
        // that the loop does not walk a list that may change meanwhile.
        delayed = data.mDelayedImports;
    }
    for (tImport& d : delayed)
    {
        tImport copy = d;
        buildupConnection(copy, true);
    }
    mRegistryResumed = true;
    return true;
}

// ---- events of the thread ----

void CZyDSISenderThread::processEvent(CZyTimerEvent const& event)
{
    setOwnComponentReference();
    if (event.getTimer() == &mIPCStartTimer)
    {
        mIPCStartSemaphore.unlock();
        return;
    }
    if (event.getTimer() == &mRearmTimer)
    {
        // Uses the generation of this moment, not the one from when the retry was planned. If the
        // registry restarted in between, the imports are rearmed at the newer one.
        rearmImports(sNameregistry.generation());
        return;
    }
    if (event.getTimer() == &mRegistryToldTimer)
    {
        // A program started by hand where no registry runs says so on its
        // terminal; only the world's log would tell otherwise.
        if (!isRegistryReachable())
            std::fprintf(stderr, "waiting for the name registry in %s ...\n", plat_runtime_dir());
        return;
    }
    if (event.getTimer() == &mReregisterTimer)
    {
        // The registry may have gone again since the last try, so the handle is looked at before
        // the names are registered.
        sNameregistry.reopenIfGone();
        registerAgain();
        return;
    }
    if (event.getTimer() != &mRegistryTimer)
        return;
    // This timer has two jobs: trying resumeSB until the registry is reached, and then polling for
    // the TCP listener. It is started for one run at a time, so the handler starts it again while
    // there is still something to wait for.
    if (!mRegistryResumed && !resumeSB())
    {
        sDelay.sendMessage("DSI SEND: name registry not reachable yet");
        mRegistryTimer.start(RETRY_MS, 1u);
        return;
    }
    // Tested after resumeSB, because the registration pass in there may just have set the flag.
    // The second pass runs only when the listener is bound; until then the flag is looked at every
    // 100 ms.
    if (mpCommunicationData->mTCPRegistrationPending)
    {
        if (mpCommunicationData->mTCPServerBound)
            registerTCPExportComponents();
        else
            mRegistryTimer.start(RETRY_MS, 1u);
    }
}

void CZyDSISenderThread::processEvent(CZyComponentEvent const& event)
{
    setOwnComponentReference();
    CZyServiceRequestEvent const* const request =
        runtime_cast<CZyServiceRequestEvent>(const_cast<CZyComponentEvent*>(&event));
    if (request == nullptr)
    {
        sProcess.sendFormattedError("DSI SEND: Invalid ComponentEvent received (%s)", event.getClassName());
        return;
    }
    sProcess.sendFormattedMessage("DSI SEND: Process %s %s 0x%08X from proxy %d (TID:%d) to component %d (TID:%d)",
                                  event.getClassName(), ZyServices::toString(request->getRequestType()),
                                  request->getUpdateId(), event.getSource().getIndex(),
                                  static_cast<int>(event.getSource().getContextID()), event.getTarget().getIndex(),
                                  static_cast<int>(event.getTarget().getContextID()));
    switch (request->getRequestType())
    {
    case ZyServices::REQUEST_DSI_REGISTER:
        registerExportComponents();
        if (mpCommunicationData->mTCPRegistrationPending)
            mRegistryTimer.start(RETRY_MS, 1u);
        break;
    case ZyServices::REQUEST_CONNECT_SB:
        // Lets the program end the start-up wait early instead of waiting for the timer. Once
        // resumed, the request has no effect.
        if (!mRegistryResumed)
        {
            resumeSB();
            if (mpCommunicationData->mTCPRegistrationPending)
                mRegistryTimer.start(RETRY_MS, 1u);
        }
        break;
    case ZyServices::REQUEST_CONNECT:
        // For this request type the update id gives the direction: 0 builds the connection up, 1
        // tears it down, and other values are traced as an error.
        if (request->getUpdateId() == 0u)
            buildupConnection(*request);
        else if (request->getUpdateId() == 1u)
            teardownConnection(*request);
        else
            sProcess.sendError("DSI SEND: unknown request id in connect msg");
        break;
    default:
        // Remaining request types are service traffic and take the same path as requests sent
        // through the static method.
        handleServiceRequestEvent(request);
        break;
    }
}

void CZyDSISenderThread::processEvent(CZyProxyEvent const& event)
{
    setOwnComponentReference();
    CZyServiceResponseEvent const* const response =
        runtime_cast<CZyServiceResponseEvent>(const_cast<CZyProxyEvent*>(&event));
    if (response == nullptr)
    {
        sProcess.sendFormattedError("DSI SEND: Invalid ProxyEvent received (%s)", event.getClassName());
        return;
    }
    sProcess.sendFormattedMessage("DSI SEND: Process %s %s 0x%08X to component %d (TID:%d)", event.getClassName(),
                                  ZyServices::toString(response->getResultType()), response->getUpdateId(),
                                  event.getTarget().getIndex(), static_cast<int>(event.getTarget().getContextID()));
    // Registration requests travel as responses with a reserved update id. The target gives the
    // component index, and the sequence number carries the context id, cut to 16 bits.
    // RESULT_DATA_OK registers the component and RESULT_DATA_INVALID takes it back.
    if (response->getUpdateId() == ZyServices::UPDATE_ID_REGISTRATION)
    {
        TZyAutoLock<CZyMutex> guard(mpCommunicationData->mExportLock);
        int const index = event.getTarget().getIndex();
        unsigned short const context = static_cast<unsigned short>(response->getResponseSequenceNumber());
        if (response->getResultType() == ZyServices::RESULT_DATA_OK)
            registerExportComponent(index, context, true);
        else if (response->getResultType() == ZyServices::RESULT_DATA_INVALID)
            registerExportComponent(index, context, false);
        else
            sProcess.sendError("DSI SEND: unknown resulttype in connect msg");
        return;
    }
    handleServiceResponseEvent(response);
}

void CZyDSISenderThread::processEvent(CZyDSISendEvent const& event)
{
    setOwnComponentReference();
    // A pulse carries a command and one value, which is the notification id in the case of a
    // server disconnect. Unknown commands are dropped without a trace, and the message part below
    // is not reached.
    if (event.mPulse)
    {
        if (event.mPulseCommand == CZyDSISendEvent::PULSE_SERVER_AVAILABLE)
            handleServerAvailableNotification(event.mNotificationValue);
        else if (event.mPulseCommand == CZyDSISendEvent::PULSE_SERVER_DISCONNECT)
            handleServerDisconnectNotification(static_cast<std::uint32_t>(event.mNotificationValue));
        else if (event.mPulseCommand == CZyDSISendEvent::PULSE_REGISTRY_BACK)
            registryBack();
        return;
    }
    // The event is const, so the connection steps below work on their own copy of its description.
    tImport description = event.mDescription;
    switch (event.mCommand)
    {
    case _SZyDSIMessage::ConnectRequestResponse:
        sBuildup.sendFormattedMessage("DSI SEND: ConnectRequestResponse receive %d", event.mIPC ? 1 : 0);
        // An answer is acted on here only when it came over IPC; others are just traced.
        if (event.mIPC)
        {
            handleIPCConnectRequestReponse(description, event.mIPCInfo);
            watchNewConnections();
        }
        break;
    case _SZyDSIMessage::ConnectRequest:
        // The order of the tests counts. A TCP request without a socket still has to be sent to
        // the given address, while one with a socket belongs to the socket handling. IPC comes
        // next, and what is left connects over the channel.
        if (event.mTCP && event.mSocket == nullptr)
            sendConnectTCPRequest(description, event.mTCPAddress, false);
        else if (event.mTCP)
            handleSocketEvent(event);
        else if (event.mIPC)
            sendConnectIPCRequest(description, event.mIPCInfo, false);
        else
            connectOverChannel(description, event.mChannelId, event.mProcessId, event.mNodeDescriptor);
        watchNewConnections();
        break;
    case _SZyDSIMessage::DisconnectRequest:
        // Without mTCP a disconnect request has no effect here.
        if (event.mTCP)
            handleSocketEvent(event);
        break;
    default:
        break;
    }
}

// ---- sending ----

std::uint32_t CZyDSISenderThread::getSendFailureCount()
{
    return sSendFailures.load();
}

// Runs on the caller's thread. The counter is constructed before spInstance is read, so the
// destructor waits for this send. True says only that a sender existed: a plain request that could
// not be delivered is answered with an error event instead.
bool CZyDSISenderThread::sendServiceRequestEvent(CZyServiceRequestEvent const* event)
{
    CSendsInFlight const inFlight;
    CZyDSISenderThread* const sender = spInstance.load();
    if (sender == nullptr)
        return false;
    sender->handleServiceRequestEvent(event);
    return true;
}

// Guarded by the same counter as requests. True again says only that a sender existed; a response
// that does not go out is traced and not reported to the caller.
bool CZyDSISenderThread::sendServiceResponseEvent(CZyServiceResponseEvent const* event)
{
    CSendsInFlight const inFlight;
    CZyDSISenderThread* const sender = spInstance.load();
    if (sender == nullptr)
        return false;
    sender->handleServiceResponseEvent(event);
    return true;
}

void CZyDSISenderThread::answerUndeliverable(CZyServiceRequestEvent const& event) const
{
    // Only a plain request waits for an answer; the proxy hears of it in
    // its own thread, as from a stub's error.
    if (event.getRequestType() != ZyServices::REQUEST || !event.getSource().isValid())
        return;
    CZyServiceResponseEvent* const error =
        new CZyServiceResponseEvent(event.getSource(), ZyServices::RESULT_REQUEST_ERROR, event.getUpdateId());
    // Takes over the request's sequence number, so that the error can be matched with the request
    // it answers. The event is not touched here after send().
    error->setResponseSequenceNumber(event.getRequestSequenceNumber());
    error->send();
}

// The caller must hold mSendMutex, because the dump and the message both use mBuffer. Requests
// pass an import row and responses an export row, with the other one null. The result is false if
// the stream reports an error after the flush.
bool CZyDSISenderThread::sendEvent(int master, int sub, SPartyID const& client, SPartyID const& server,
                                   std::uint32_t command, SZyDSIImportEntry const* importRow,
                                   SZyDSIExportEntry const* exportRow, tZyDSISerializer serializer,
                                   CZyIPCEvent const& event, STransport const& transport)
{
    std::uint32_t const updateId = traceUpdateId(event);
    // Bit 2 of the trace level dumps the message header, and bit 4 adds the payload but has no
    // effect without bit 2. At level 6 the serializer therefore runs twice for one message. The
    // dump is flushed before the real stream starts, as it writes to the same buffer.
    if ((mDSITraceLevel & 2) != 0)
    {
        CZyDSIOFStream dump(master, sub, mBuffer, mBufferSize, client, server, 0u, command, 0u);
        dump.setTraceUpdateId(updateId);
        dump.setImportEntry(importRow);
        dump.setExportEntry(exportRow);
        if ((mDSITraceLevel & 4) != 0)
            serializer(dump, event);
        dump.flush();
    }
    CZyDSIOStream stream(master, sub, mBuffer, mBufferSize, client, server, 0u, command, 0u);
    stream.setTraceUpdateId(updateId);
    stream.setImportEntry(importRow);
    stream.setExportEntry(exportRow);
    // A socket goes before an IPC descriptor. With neither set, the stream keeps to the two
    // connections it was constructed with.
    if (transport.tcp)
        stream.setTCPSocket(transport.socket);
    else if (transport.ipc)
        stream.setIPCDescriptor(transport.ipcDescriptor);
    serializer(stream, event);
    stream.flush();
    return !stream.errorOccured();
}

// Reached from this thread's events and from callers' threads. The import is looked up and copied
// under mImportLock, and the sending happens under mSendMutex alone, so a slow send does not keep
// others from the import list. Each way to fail ends in answerUndeliverable, except for a null
// event.
void CZyDSISenderThread::handleServiceRequestEvent(CZyServiceRequestEvent const* event)
{
    if (event == nullptr)
        return;
    tData& data = *mpCommunicationData;
    tImport entry;
    SZyDSIImportEntry const* row = nullptr;
    {
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        int const i = tData::findImportDescription(data.mImports, event->getTarget(), event->getSource());
        if (i < 0)
        {
            // Given up so that the trace and the error answer run without mImportLock. It is taken
            // again before the return because the guard unlocks it on leaving the scope.
            data.mImportLock.unlock();
            sSend.sendFormattedError("DSI SEND: %s could not be delivered %x %d", event->getClassName(),
                                     event->getUpdateId(), static_cast<int>(event->getRequestType()));
            answerUndeliverable(*event);
            data.mImportLock.lock();
            return;
        }
        entry = data.mImports[static_cast<std::size_t>(i)];
        row = getImportDescription(entry.componentAddress.getIndex());
    }
    // The row supplies the function that writes the arguments into the stream. Without it there is
    // nothing to send, and the proxy is told instead of being left waiting.
    if (row == nullptr || row->requestSerializer == nullptr)
    {
        sSend.sendFormattedError("DSI SEND: %s could not be delivered: no import entry or no serializer",
                                 event->getClassName());
        answerUndeliverable(*event);
        return;
    }
    bool failed = false;
    {
        TZyAutoLock<CZyMutex> guard(mSendMutex);
        STransport const transport = {entry.tcp, entry.socket, entry.ipc, entry.ipcDescriptor};
        failed = !sendEvent(entry.masterConnection, entry.subConnection, entry.clientID, entry.serverID,
                            _SZyDSIMessage::DataRequest, row, nullptr, row->requestSerializer, *event, transport);
        if (!failed)
        {
            sSend.sendFormattedMessage("DSI SEND: MsgSend s:<%d.%d> c:<%d.%d>: %d %x", hi(entry.serverID),
                                       lo(entry.serverID), hi(entry.clientID), lo(entry.clientID), 0, 0);
        }
        else
        {
            // fetch_add returns the value from before, so one is added to include this failure:
            // the first one is traced as cnt:1.
            std::uint32_t const count = sSendFailures.fetch_add(1u) + 1u;
            sSend.sendFormattedError("DSI SEND: MsgSend failed s:<%d.%d> c:<%d.%d>: %d %x ifName:%s cnt:%u",
                                     hi(entry.serverID), lo(entry.serverID), hi(entry.clientID), lo(entry.clientID), 0,
                                     0, row->effectiveName.getBuffer(), count);
        }
    }
    // Done after mSendMutex is released, so other sends do not wait while the error event is made
    // and queued.
    if (failed)
        answerUndeliverable(*event);
}

// The server's side of handleServiceRequestEvent: the event's target finds the export under
// mExportLock, and a copy is sent under mSendMutex. A response that cannot be delivered is only
// traced, since no one here waits for an answer to it.
void CZyDSISenderThread::handleServiceResponseEvent(CZyServiceResponseEvent const* event)
{
    if (event == nullptr)
        return;
    tData& data = *mpCommunicationData;
    tExport record;
    SZyDSIExportEntry const* row = nullptr;
    {
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        int const i = data.findExportDescription(event->getTarget());
        if (i < 0)
        {
            sSend.sendFormattedError("DSI SEND: %s could not be delivered", event->getClassName());
            return;
        }
        record = data.mExports[static_cast<std::size_t>(i)];
        row = getExportDescription(record.componentAddress);
    }
    if (row == nullptr || row->responseSerializer == nullptr)
    {
        sSend.sendFormattedError("DSI SEND: %s could not be delivered: no export entry or no serializer",
                                 event->getClassName());
        return;
    }
    TZyAutoLock<CZyMutex> guard(mSendMutex);
    STransport const transport = {record.tcp, record.socket, record.ipc, record.ipcDescriptor};
    bool const sent = sendEvent(record.masterConnection, record.subConnection, record.clientID, record.serverID,
                                _SZyDSIMessage::DataResponse, nullptr, row, row->responseSerializer, *event, transport);
    sSend.sendFormattedMessage("DSI SEND: MsgSend s:<%d.%d> c:<%d.%d>: %s %d %x", hi(record.serverID),
                               lo(record.serverID), hi(record.clientID), lo(record.clientID), sent ? "OK" : "FAILED", 0,
                               0);
}

// ---- teardown ----

void CZyDSISenderThread::teardownConnection(CZyServiceRequestEvent const& event)
{
    // The import can be in one of four lists, searched in turn. Entries of mImports and
    // mWaitReadyImports own two connections and a registry attachment, which are given back before
    // the method returns. Entries of the two waiting lists are just erased, in the case of
    // mWaitImports along with the availability notification if no other entry needs it.
    tData& data = *mpCommunicationData;
    CZyComponentAddress const address = event.getTarget();
    CZyProxyAddress const proxy = event.getSource();
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    // The last import of a server takes its disconnect notification along.
    auto const dropNotification = [&](tImport const& entry)
    {
        // Looks for another import of the same server in both lists that hold connections. The
        // entry itself must be erased before this is called; otherwise it would find itself and
        // the notification would stay.
        bool shared = false;
        for (tData::tImports const* list : {&data.mImports, &data.mWaitReadyImports})
            for (tImport const& other : *list)
                if (other.serverID == entry.serverID)
                    shared = true;
        if (!shared && entry.disconnectNotificationID != 0u)
            removeServerDisconnectNotification(entry.componentAddress, entry.disconnectNotificationID);
    };
    int i = tData::findImportDescription(data.mImports, address, proxy);
    if (i >= 0)
    {
        sTeardown.sendMessage("DSI SEND: renove from mImports");
        // A copy, because neither a reference into the list nor the index i can be relied on once
        // the lock is given up below.
        tImport const entry = data.mImports[static_cast<std::size_t>(i)];
        SZyDSIImportEntry const* const row = getImportDescription(entry.componentAddress.getIndex());
        // Released for the time of the send, so that looking up an import does not have to wait
        // for the disconnect message to go out.
        data.mImportLock.unlock();
        {
            TZyAutoLock<CZyMutex> send(mSendMutex);
            CZyDSIOStream stream(entry.masterConnection, entry.subConnection, mBuffer, mBufferSize, entry.clientID,
                                 entry.serverID, 0u, _SZyDSIMessage::DisconnectRequest, 0u);
            stream.setImportEntry(row);
            if (entry.tcp)
                stream.setTCPSocket(entry.socket);
            else if (entry.ipc)
                stream.setIPCDescriptor(entry.ipcDescriptor);
            // Nothing was written to the stream, so the message is the header alone.
            stream.flush();
            // The header is still at the start of the buffer: dumped before
            // the next send can write there.
            if (row != nullptr)
                traceDSICommunication(*row, true);
            // The dump writes into mBuffer as well, so it has to follow traceDSICommunication,
            // which still needs the header that was sent.
            if ((mDSITraceLevel & 1) != 0)
            {
                CZyDSIOFStream dump(entry.masterConnection, entry.subConnection, mBuffer, mBufferSize, entry.clientID,
                                    entry.serverID, 0u, _SZyDSIMessage::DisconnectRequest, 0u);
                dump.setImportEntry(row);
                dump.flush();
            }
        }
        // The socket or IPC descriptor is given up only now, after the disconnect request has gone
        // out over it.
        if (entry.tcp)
            data.removeSocket(entry.socket);
        if (entry.ipc)
            OrvexIPC::dsi_ipc_close(entry.ipcDescriptor);
        data.mImportLock.lock();
        // Other threads may have changed the list while it was unlocked, so the position is looked
        // up anew. If the entry is already gone, the erase is skipped and the rest is released
        // from the copy.
        i = tData::findImportDescription(data.mImports, address, proxy);
        if (i >= 0)
            data.mImports.erase(data.mImports.begin() + i);
        dropNotification(entry);
        plat_connect_detach(entry.masterConnection);
        plat_connect_detach(entry.subConnection);
        sTeardown.sendFormattedMessage("DSI SEND: terdown1  detach %d %d c:<%d.%d>\n", entry.masterConnection,
                                       entry.subConnection, hi(entry.clientID), lo(entry.clientID));
        sNameregistry.detachInterface(entry.clientID);
        return;
    }
    i = tData::findImportDescription(data.mWaitReadyImports, address, proxy);
    if (i >= 0)
    {
        tImport const entry = data.mWaitReadyImports[static_cast<std::size_t>(i)];
        // Erased before dropNotification, which would otherwise count this entry as another user
        // of the server. No disconnect request is sent for an import in this list; its connections
        // and attachment are simply given back.
        data.mWaitReadyImports.erase(data.mWaitReadyImports.begin() + i);
        dropNotification(entry);
        plat_connect_detach(entry.masterConnection);
        plat_connect_detach(entry.subConnection);
        sTeardown.sendFormattedMessage("DSI SEND: teardown2  detach %d %d c:<%d.%d>\n", entry.masterConnection,
                                       entry.subConnection, hi(entry.clientID), lo(entry.clientID));
        sNameregistry.detachInterface(entry.clientID);
        sTeardown.sendMessage("DSI SEND: remove from mWaitReadyImports");
        return;
    }
    i = tData::findImportDescription(data.mWaitImports, address, proxy);
    if (i >= 0)
    {
        // With entries 0 and 2 waiting for the same address, removing entry 0 finds entry 2 and
        // the notification stays. Removing entry 2 afterwards finds no other and takes it along.
        bool last = true;
        for (std::size_t k = 0; k < data.mWaitImports.size(); ++k)
            if (static_cast<int>(k) != i && data.mWaitImports[k].componentAddress == address)
                last = false;
        // The server-available notification belongs to the component: only
        // its last waiting import takes it along.
        if (last)
            removeServerAvailableNotification(address);
        data.mWaitImports.erase(data.mWaitImports.begin() + i);
        sTeardown.sendMessage("DSI SEND: remove from mWaitImports");
    }
    // Also reached after a hit in mWaitImports, since that branch does not return. An import found
    // in both lists is thus removed from both.
    i = tData::findImportDescription(data.mDelayedImports, address, proxy);
    if (i >= 0)
        data.mDelayedImports.erase(data.mDelayedImports.begin() + i);
}
