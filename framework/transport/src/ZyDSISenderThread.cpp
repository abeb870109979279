#include <transport/ZyDSIOFStream.hpp>
#include <transport/ZyDSIOStream.hpp>
#include <transport/ZyDSIIPCReceiverThread.hpp>
#include <transport/ZyDSIReceiverThread.hpp>
#include <transport/ZyDSISenderThread.hpp>
#include <transport/ZyDSITCPIPReceiverThread.hpp>
#include <transport/ZyOrvexIPC.hpp>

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
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_unRegisterExportComponents(
    "sys_orvex_comm_dsi_CZyDSISenderThread", "unRegisterExportComponents");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_handleServerAvailableNotification(
    "sys_orvex_comm_dsi_CZyDSISenderThread", "handleServerAvailableNotification");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_handleServerDisconnectNotification(
    "sys_orvex_comm_dsi_CZyDSISenderThread", "handleServerDisconnectNotification");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_SBdelay("sys_orvex_comm_dsi_CZyDSISenderThread",
                                                                        "SBdelay");

CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_ipc("sys_orvex_comm_dsi_CZyDSISenderThread", "ipc");

namespace
{
CZyTraceScope const sGlobal(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_global);
CZyTraceScope const sSend(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_sendEvent);
CZyTraceScope const sProcess(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_processEvent);
CZyTraceScope const sBuildup(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_buildupConnection);
CZyTraceScope const sTeardown(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_teardownConnection);
CZyTraceScope const sRegister(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_registerExportedComponents);
CZyTraceScope const sUnregister(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_unRegisterExportComponents);
CZyTraceScope const
    sAvailable(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_handleServerAvailableNotification);
CZyTraceScope const
    sDisconnect(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_handleServerDisconnectNotification);
CZyTraceScope const sDelay(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_SBdelay);
CZyTraceScope const sIpc(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSISenderThread_ipc);

typedef CZyDSICommunicationData tData;

int hi(SPartyID const& p)
{
    return static_cast<int>(p.high);
}
int lo(SPartyID const& p)
{
    return static_cast<int>(p.low);
}

std::atomic<std::uint32_t> sSendFailures(0u);
// Sends that passed the instance check; the destructor waits for them.
std::atomic<int> sSendsInFlight(0);

unsigned int const RETRY_MS = 100u;
// How long a program waits for the name registry before it says so.
unsigned int const REGISTRY_TOLD_MS = 2000u;

// Registered at the registry that runs now: nothing to register again.
bool registeredNow(CZyDSICommunicationData::sExportEntry const& e)
{
    return e.registryGeneration == CZyDSIBaseThread::sNameregistry.generation() && !DSI::isNull(e.serverID) &&
           e.serverID.low != 0xFFFFFFFFu;
}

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

void deliverSendEvent(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IZyDSISendConsumer&>(consumer).processEvent(static_cast<CZyDSISendEvent const&>(event));
}

ZySystemConfig::SZyThreadConfig const sNoThreads = {0u, nullptr};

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

// ---- send event ----

namespace
{
STCPSocketInfo const sNoTCP = {0u, 0u};
SIPCChannelInfo const sNoIPC = {0u};
} // namespace

CZyDSISendEvent::CZyDSISendEvent(std::uint32_t command, STCPSocketInfo const& address,
                                 ZyPrivate::CZyOrvexTCPSocket* socket, bool response)
    : mDescription(), mChannelId(0), mCommand(command), mProcessId(0), mNodeDescriptor(0), mTCPAddress(address),
      mIPCInfo(sNoIPC), mTCP(true), mPulseCommand(PULSE_NONE), mNotificationValue(0), mPulse(false), mIPC(false),
      mSocket(socket), mResponse(response)
{
}

CZyDSISendEvent::CZyDSISendEvent(std::int32_t notificationValue, PulseCmd pulse)
    : mDescription(), mChannelId(0), mCommand(_SZyDSIMessage::InternalUse), mProcessId(0), mNodeDescriptor(0),
      mTCPAddress(sNoTCP), mIPCInfo(sNoIPC), mTCP(false), mPulseCommand(pulse), mNotificationValue(notificationValue),
      mPulse(true), mIPC(false), mSocket(nullptr), mResponse(false)
{
}

CZyDSISendEvent::CZyDSISendEvent(CZyDSICommunicationData::sImportDescription const& description, std::uint32_t command,
                                 SIPCChannelInfo const& ipc)
    : mDescription(description), mChannelId(0), mCommand(command), mProcessId(0), mNodeDescriptor(0),
      mTCPAddress(sNoTCP), mIPCInfo(ipc), mTCP(false), mPulseCommand(PULSE_NONE), mNotificationValue(-1), mPulse(false),
      mIPC(true), mSocket(nullptr), mResponse(false)
{
}

CZyDSISendEvent::CZyDSISendEvent(CZyDSICommunicationData::sImportDescription const& description, std::uint32_t command,
                                 STCPSocketInfo const& address)
    : mDescription(description), mChannelId(0), mCommand(command), mProcessId(0), mNodeDescriptor(0),
      mTCPAddress(address), mIPCInfo(sNoIPC), mTCP(true), mPulseCommand(PULSE_NONE), mNotificationValue(-1),
      mPulse(false), mIPC(false), mSocket(nullptr), mResponse(false)
{
}

CZyDSISendEvent::CZyDSISendEvent(CZyDSICommunicationData::sImportDescription const& description, std::int32_t chid,
                                 std::uint32_t command, std::int32_t pid, std::uint32_t nd)
    : mDescription(description), mChannelId(chid), mCommand(command), mProcessId(pid), mNodeDescriptor(nd),
      mTCPAddress(sNoTCP), mIPCInfo(sNoIPC), mTCP(false), mPulseCommand(PULSE_NONE), mNotificationValue(-1),
      mPulse(false), mIPC(false), mSocket(nullptr), mResponse(false)
{
}

void CZyDSISendEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    CZyEvent::dispatchSelf(dispatcher);
    deliverEvent(dispatcher, CZyEvent::sClassID, &deliverSendEvent);
}

bool CZyDSISendEvent::addListener(IZyDSISendConsumer& consumer)
{
    return CZyEvent::addListener(CZyEvent::sClassID, consumer);
}

bool CZyDSISendEvent::removeListener(IZyDSISendConsumer const& consumer)
{
    return CZyEvent::removeListener(CZyEvent::sClassID, consumer);
}

// ---- construction and destruction ----

CZyDSISenderThread::SStartConfig CZyDSISenderThread::sStartConfig = {
    nullptr, nullptr, nullptr, nullptr, nullptr, "DSIReceive", nullptr, "DSITCPReceive", 1u, 1u, 0u};
std::atomic<CZyDSISenderThread*> CZyDSISenderThread::spInstance(nullptr);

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
    if (start.masterChannel != nullptr)
        data.mMasterChannelID = *start.masterChannel;
    if (start.subChannel != nullptr)
        data.mSubChannelID = *start.subChannel;
    char const* const address = std::getenv("DSI_IP_ADDRESS");
    in_addr parsed;
    if (inet_pton(AF_INET, address != nullptr ? address : "127.0.0.1", &parsed) != 1)
        inet_pton(AF_INET, "127.0.0.1", &parsed);
    data.mOwnIPAddress = ntohl(parsed.s_addr);

    fillExportTable();
    if (!mChildProcess)
        mRegistryToldTimer.start(REGISTRY_TOLD_MS, 1u);
    unsigned int const wait = ZyStartupOptions::getSBWaitTime();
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
        mIPCStartSemaphore.unlock();
        CZyThread::join(mIPCReceiverContextID);
        mIPCReceiverContextID = CZyThread::INVALID_CONTEXT_ID;
    }
    if (data.mIPCDescriptor.load() >= 0)
    {
        OrvexIPC::dsi_ipc_close(data.mIPCDescriptor.load());
        data.mIPCDescriptor = -1;
    }
    shutdownApplication();
}

void CZyDSISenderThread::setOwnComponentReference() const
{
    CZyComponentReferenceSingleton::setComponentReference(static_cast<std::uint32_t>(CZyThread::currentContextID()) |
                                                          0xFFFF0000u);
}

// ---- export table and receivers ----

void CZyDSISenderThread::fillExportTable()
{
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    data.mExportEntries.clear();
    CZyComponentRegistry const empty;
    CZyComponentRegistry const& registry = mStartConfig.registry != nullptr ? *mStartConfig.registry : empty;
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
            entry.hasTCPRow = true;
        }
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
    if (mChildProcess && !mSingleProcess)
        CZyDSIReceiverBaseThread::setApplicationBlock(mpContextBlock);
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
        char const* const ipcName = tcp ? "DSIIPCReceive" : tcpName;
        mIPCReceiverContextID =
            root ? TZyThread<CZyDSIIPCRootReceiverThread>::start(ipcName, threads, *mpContextBlock, registry,
                                                                 ipcSemaphore, config)
                 : TZyThread<CZyDSIIPCReceiverThread>::start(ipcName, threads, registry, ipcSemaphore, config);
        if (mIPCReceiverContextID == CZyThread::INVALID_CONTEXT_ID)
            sGlobal.sendFormattedError("DSI SEND: cannot start %s", ipcName);
        else
            mIPCStartTimer.start(10u, 1u);
    }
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
    if (data.mIPCChannel.load() != -1)
        return;
    int const channel = sNameregistry.getIPCChannel();
    if (channel == -1)
    {
        sIpc.sendError("DSI IPC RECV: Cannot retrieve IPC channel from nameregistry");
        return;
    }
    data.mIPCChannel = channel;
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

bool CZyDSISenderThread::resumeSB()
{
    if (mWaitingForRegistry)
    {
        startIPC();
        startDSIReceiverThread();
        mWaitingForRegistry = false;
    }
    if (!isRegistryReachable())
        return mRegistryResumed;
    if (!mRegistrationDeferred)
        registerExportComponents();
    tData& data = *mpCommunicationData;
    tData::tImports delayed;
    {
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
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

// ---- registration ----

void CZyDSISenderThread::registerExportComponents()
{
    mRegistrationDeferred = false;
    if (mWaitingForRegistry || !isRegistryReachable())
    {
        sDelay.sendFormattedWarning("DSI SEND : registerExportComponents waiting for nameregistry %d",
                                    static_cast<int>(mWaitingForRegistry));
        return;
    }
    tData& data = *mpCommunicationData;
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
    mExportsRegistered = true;
}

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
            bool tcpText = true;
            if (e->tcpExport)
            {
                if (!useTCP)
                    continue;
                ok = sNameregistry.registerTCPComponent(*e, address, port);
            }
            else if (e->ipcExport && tcpPass)
            {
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
    unsigned const generation = sNameregistry.reopenIfGone();
    mRearmDelayMs = 0u;
    sRegister.sendFormattedMessage("DSI SEND: name registry back (handle %u): registering again", generation);
    // also when the registry was away as the components asked to register
    if (mExportsRegistered || !mRegistrationDeferred)
    {
        mReregisterDelayMs = 0u;
        registerAgain();
    }
    rearmImports(generation);
}

void CZyDSISenderThread::registerAgain()
{
    registerExportComponents();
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
    mReregisterDelayMs = mReregisterDelayMs == 0u ? RETRY_MS : std::min(mReregisterDelayMs * 2u, 2000u);
    sRegister.sendFormattedWarning("DSI SEND: not every interface registered again; next try in %u ms",
                                   mReregisterDelayMs);
    mReregisterTimer.start(mReregisterDelayMs, 1u);
}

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
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        waiting = data.mWaitImports;
        for (tImport const& d : data.mImports)
            if (d.disconnectNotificationID != 0u && d.rearmedGeneration != generation)
                connected.push_back(d);
    }
    std::vector<CZyComponentAddress> done;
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
        if (d.masterConnection >= 0 && plat_connect_server_info(0, d.masterConnection, &si) >= 0 && si.pid != info.pid)
        {
            // Another server has the name: ours ended while the registry was away.
            sNameregistry.detachInterface(info.clientId);
            handleServerDisconnectNotification(d.disconnectNotificationID);
            continue;
        }
        {
            TZyAutoLock<CZyMutex> guard(data.mImportLock);
            for (tImport& e : data.mImports)
                if (e.disconnectNotificationID == d.disconnectNotificationID)
                {
                    e.rearmedGeneration = generation;
                    sNameregistry.noteClient(e.clientID, info.clientId);
                }
        }
        setServerDisconnectNotification(d.componentAddress, info.serverId, d.disconnectNotificationID);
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

void CZyDSISenderThread::watchRegistry()
{
    int const master = mpCommunicationData->mMasterChannelID.load();
    if (master >= 0)
        mRegistryWatch = SBWatchRegistry(CZyNameregistry::path(), master, CZyNameregistry::PULSE_REGISTRY_BACK, 0u);
    if (mRegistryWatch <= 0)
        sGlobal.sendError("DSI SEND: no watch on the name registry; a restart of it goes unnoticed");
}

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

void CZyDSISenderThread::registerExportComponent(int componentIndex, unsigned short contextId, bool doRegister)
{
    tData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    CZyComponentAddress const address(contextId, componentIndex);
    bool const reachable = !mWaitingForRegistry && isRegistryReachable();
    std::vector<tData::sExportEntry>& entries = data.mExportEntries;
    if (!doRegister)
    {
        for (std::size_t i = entries.size(); i-- > 0;)
        {
            tData::sExportEntry& e = entries[i];
            if (!(e.componentAddress == address) || !e.registered)
                continue;
            if (!reachable)
            {
                e.toBeRegistered = false;
                continue;
            }
            e.toBeRegistered = false;
            e.registered = false;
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
        e.toBeRegistered = true;
        if (!reachable)
            continue;
        if (!bound && (e.tcpExport || (e.hasTCPRow && useTCP)))
        {
            // Waits for the TCP receiver's sockets, with its TCP row.
            data.mTCPRegistrationPending = true;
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
    for (std::size_t i = data.mExportEntries.size(); i-- > 0;)
    {
        tData::sExportEntry& e = data.mExportEntries[i];
        sNameregistry.unregisterComponent(e);
        e.registered = false;
    }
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
        sNameregistry.reopenIfGone();
        registerAgain();
        return;
    }
    if (event.getTimer() != &mRegistryTimer)
        return;
    if (!mRegistryResumed && !resumeSB())
    {
        sDelay.sendMessage("DSI SEND: name registry not reachable yet");
        mRegistryTimer.start(RETRY_MS, 1u);
        return;
    }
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
        if (!mRegistryResumed)
        {
            resumeSB();
            if (mpCommunicationData->mTCPRegistrationPending)
                mRegistryTimer.start(RETRY_MS, 1u);
        }
        break;
    case ZyServices::REQUEST_CONNECT:
        if (request->getUpdateId() == 0u)
            buildupConnection(*request);
        else if (request->getUpdateId() == 1u)
            teardownConnection(*request);
        else
            sProcess.sendError("DSI SEND: unknown request id in connect msg");
        break;
    default:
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
    tImport description = event.mDescription;
    switch (event.mCommand)
    {
    case _SZyDSIMessage::ConnectRequestResponse:
        sBuildup.sendFormattedMessage("DSI SEND: ConnectRequestResponse receive %d", event.mIPC ? 1 : 0);
        if (event.mIPC)
        {
            handleIPCConnectRequestReponse(description, event.mIPCInfo);
            watchNewConnections();
        }
        break;
    case _SZyDSIMessage::ConnectRequest:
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

bool CZyDSISenderThread::sendServiceRequestEvent(CZyServiceRequestEvent const* event)
{
    CSendsInFlight const inFlight;
    CZyDSISenderThread* const sender = spInstance.load();
    if (sender == nullptr)
        return false;
    sender->handleServiceRequestEvent(event);
    return true;
}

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
    error->setResponseSequenceNumber(event.getRequestSequenceNumber());
    error->send();
}

bool CZyDSISenderThread::sendEvent(int master, int sub, SPartyID const& client, SPartyID const& server,
                                   std::uint32_t command, SZyDSIImportEntry const* importRow,
                                   SZyDSIExportEntry const* exportRow, tZyDSISerializer serializer,
                                   CZyIPCEvent const& event, STransport const& transport)
{
    std::uint32_t const updateId = traceUpdateId(event);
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
    if (transport.tcp)
        stream.setTCPSocket(transport.socket);
    else if (transport.ipc)
        stream.setIPCDescriptor(transport.ipcDescriptor);
    serializer(stream, event);
    stream.flush();
    return !stream.errorOccured();
}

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
            std::uint32_t const count = sSendFailures.fetch_add(1u) + 1u;
            sSend.sendFormattedError("DSI SEND: MsgSend failed s:<%d.%d> c:<%d.%d>: %d %x ifName:%s cnt:%u",
                                     hi(entry.serverID), lo(entry.serverID), hi(entry.clientID), lo(entry.clientID), 0,
                                     0, row->effectiveName.getBuffer(), count);
        }
    }
    if (failed)
        answerUndeliverable(*event);
}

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

// ---- connection build-up ----

void CZyDSISenderThread::buildupConnection(CZyServiceRequestEvent const& event)
{
    sBuildup.sendFormattedMessage("DSI SEND: buildupConnection() - %s ", event.getClassName());
    tData& data = *mpCommunicationData;
    CZyComponentAddress address = event.getTarget();
    CZyProxyAddress const proxy = event.getSource();
    data.mImportLock.lock();
    CZyDSIImportRequestEvent const* const star =
        runtime_cast<CZyDSIImportRequestEvent>(const_cast<CZyServiceRequestEvent*>(&event));
    if (star != nullptr)
    {
        CZyString const& name = star->getRequest().mInterfaceName;
        sBuildup.sendFormattedMessage("DSI SEND: buildupConnection() to  %s ", name.getBuffer());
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
            if (data.mStarImports.empty())
                for (std::uint32_t k = 0; mpConfig->imports != nullptr && k < mpConfig->importCount; ++k)
                    if (mpConfig->imports[k].index > highest)
                        highest = mpConfig->imports[k].index;
            CZyComponentAddress const fresh(address.getContextID(), highest + 1);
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
    if (tData::findImportDescription(data.mDelayedImports, address, proxy) < 0)
        data.mDelayedImports.push_back(description);
    data.mImportLock.unlock();
    sendConnectInformation(false, proxy);
}

void CZyDSISenderThread::buildupConnection(tImport& description, bool fromResume)
{
    tData& data = *mpCommunicationData;
    if (fromResume)
        data.mImportLock.lock();
    CZyComponentAddress const address = description.componentAddress;
    CZyProxyAddress const proxy = description.proxyAddress;
    bool connected = false;
    int i = -1;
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
        data.mImportLock.unlock();
        return;
    }
    else if ((i = tData::findImportDescription(data.mImports, address, CZyProxyAddress())) >= 0)
    {
        sBuildup.sendMessage("DSI SEND: connection to service already exists");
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
        description.clientID = getNewClientID(description);
        if (DSI::isNull(description.clientID) || description.clientID.low == 0xFFFFFFFFu)
        {
            sendConnectInformation(false, proxy);
            return;
        }
        if (description.tcp)
        {
            data.addSocket(description.socket);
            sendConnectTCPRequest(description);
        }
        else if (ipc)
        {
            SIPCChannelInfo server = {0u};
            tImport fresh = description;
            if (attachToImportedIPCInterface(address, fresh, server))
            {
                sNameregistry.detachInterface(description.clientID);
                description.clientID = fresh.clientID;
                description.serverID = fresh.serverID;
                description.ipc = true;
                {
                    TZyAutoLock<CZyMutex> guard(data.mImportLock);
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
        data.mImportLock.unlock();
        int chid = -1;
        int pid = 0;
        unsigned int nd = 0u;
        bool const attached = attachToImportedInterface(address, description, chid, pid, nd);
        data.mImportLock.lock();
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
        if (tData::findImportDescription(data.mWaitImports, address, proxy) < 0)
            data.mWaitImports.push_back(description);
        int const ready = tData::findImportDescription(data.mWaitReadyImports, address, proxy);
        if (ready >= 0)
            data.mWaitReadyImports.erase(data.mWaitReadyImports.begin() + ready);
    }
    data.mImportLock.unlock();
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
    if (sendConnectRequest(description, chid, pid, nd, false))
    {
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        int const i = tData::findImportDescription(data.mImports, address, proxy);
        if (i >= 0 && data.mImports[static_cast<std::size_t>(i)].disconnectNotificationID == 0u)
        {
            sBuildup.sendMessage("DSI SEND: connection not yet possible");
            tImport& entry = data.mImports[static_cast<std::size_t>(i)];
            std::uint32_t const id = data.getNextNotificationID();
            sBuildup.sendFormattedMessage("DSI SEND: setServerDisconnectNotification %x ", id);
            SPartyID const server = entry.serverID;
            entry.disconnectNotificationID = id;
            data.mImportLock.unlock();
            setServerDisconnectNotification(address, server, id);
            data.mImportLock.lock();
        }
        return;
    }
    // No answer: instead of staying requested for ever the import waits for
    // the server to be available again, under a client id it no longer holds.
    tImport waiting;
    {
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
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
    tImport const reset(address, proxy, 0xFFFFFFFFu, 0xFFFFFFFFu);
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    fileNotConnected(reset);
}

bool CZyDSISenderThread::connectInOrder(tImport& description, CZyComponentAddress const& address, unsigned int nd)
{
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
        case tData::eMP:
            break;
        }
        CZyDSICommunicationData::releaseInstance();
        return table;
    }();
    CZyProxyAddress const proxy = description.proxyAddress;
    SPartyID const channelClient = description.clientID;
    for (int k = 0; k < 2; ++k)
    {
        tImport copy = description;
        copy.serverNode = nd;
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
            data.mWaitReadyImports.push_back(copy);
            data.mImportLock.unlock();
            sendConnectTCPRequest(copy, tcp, false);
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
    for (std::size_t i = 0; i < data.mImports.size(); ++i)
    {
        tImport& entry = data.mImports[i];
        if (entry.disconnectNotificationID != 0u || !(entry.tcp || entry.ipc))
            continue;
        // Imports of one server share its notification.
        std::uint32_t shared = 0u;
        for (tImport const& other : data.mImports)
            if (other.serverID == entry.serverID && other.disconnectNotificationID != 0u)
                shared = other.disconnectNotificationID;
        if (shared != 0u)
        {
            entry.disconnectNotificationID = shared;
            continue;
        }
        std::uint32_t const id = data.getNextNotificationID();
        sBuildup.sendFormattedMessage("DSI SEND: setServerDisconnectNotification %x ", id);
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
    auto const holds = [](tData::tImports const& list, ZyPrivate::CZyOrvexTCPSocket const* socket)
    {
        for (tImport const& d : list)
            if (d.socket == socket)
                return true;
        return false;
    };
    while (!data.mTCPReconnectedImports.empty())
    {
        tImport d = data.mTCPReconnectedImports.front();
        if (holds(data.mTCPAnswerImports, d.socket) || holds(data.mTCPSecondAnswerImports, d.socket))
            break;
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
            found = take(data.mTCPAnswerImports, d) || take(data.mTCPSecondAnswerImports, d);
        }
        if (!found)
            return;
        if (isValidEntry(d))
            receivedConnectTCPRequestResponseAfterFirstConnect(d, socket);
        else
            data.removeSocket(socket);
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
    tImport fresh = description;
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
    tData::tImports retry;
    data.mImportLock.lock();
    for (;;)
    {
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
        int const at = tData::findImportDescription(data.mWaitImports, copy.componentAddress, copy.proxyAddress);
        if (!attached)
        {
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
            int const waiting =
                tData::findImportDescription(data.mWaitImports, copy.componentAddress, copy.proxyAddress);
            if (waiting >= 0)
                data.mWaitImports.erase(data.mWaitImports.begin() + waiting);
            continue;
        }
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
        connectOverChannel(copy, chid, pid, nd);
        data.mImportLock.lock();
    }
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
    tData::tImports* const lists[] = {&data.mImports, &data.mWaitReadyImports};
    for (tData::tImports* list : lists)
    {
        for (;;)
        {
            int const i = tData::findImportDescription(*list, notificationId);
            if (i < 0)
                break;
            tImport entry = (*list)[static_cast<std::size_t>(i)];
            list->erase(list->begin() + i);
            sNameregistry.detachInterface(entry.clientID);
            sendConnectInformation(false, entry.proxyAddress);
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

// ---- teardown ----

void CZyDSISenderThread::teardownConnection(CZyServiceRequestEvent const& event)
{
    tData& data = *mpCommunicationData;
    CZyComponentAddress const address = event.getTarget();
    CZyProxyAddress const proxy = event.getSource();
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    // The last import of a server takes its disconnect notification along.
    auto const dropNotification = [&](tImport const& entry)
    {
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
        tImport const entry = data.mImports[static_cast<std::size_t>(i)];
        SZyDSIImportEntry const* const row = getImportDescription(entry.componentAddress.getIndex());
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
            stream.flush();
            // The header is still at the start of the buffer: dumped before
            // the next send can write there.
            if (row != nullptr)
                traceDSICommunication(*row, true);
            if ((mDSITraceLevel & 1) != 0)
            {
                CZyDSIOFStream dump(entry.masterConnection, entry.subConnection, mBuffer, mBufferSize, entry.clientID,
                                    entry.serverID, 0u, _SZyDSIMessage::DisconnectRequest, 0u);
                dump.setImportEntry(row);
                dump.flush();
            }
        }
        if (entry.tcp)
            data.removeSocket(entry.socket);
        if (entry.ipc)
            OrvexIPC::dsi_ipc_close(entry.ipcDescriptor);
        data.mImportLock.lock();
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
    i = tData::findImportDescription(data.mDelayedImports, address, proxy);
    if (i >= 0)
        data.mDelayedImports.erase(data.mDelayedImports.begin() + i);
}
