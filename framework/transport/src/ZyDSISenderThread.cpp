#include <transport/ZyDSIOFStream.hpp>
#include <transport/ZyDSIOStream.hpp>
#include <transport/ZyDSIReceiverThread.hpp>
#include <transport/ZyDSISenderThread.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyDSIRemoteSender.hpp>
#include <model/ZyDSIStartupOptions.hpp>
#include <model/ZyServiceEvents.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyKernelTrace.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <plat/neutrino.h>

#include <arpa/inet.h>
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

CZyDSISendEvent::CZyDSISendEvent(std::int32_t notificationValue, PulseCmd pulse)
    : mDescription(), mChannelId(0), mCommand(_SZyDSIMessage::InternalUse), mProcessId(0), mNodeDescriptor(0),
      mTCP(false), mPulseCommand(pulse), mNotificationValue(notificationValue), mPulse(true), mIPC(false),
      mResponse(false)
{
}

CZyDSISendEvent::CZyDSISendEvent(CZyDSICommunicationData::sImportDescription const& description, std::int32_t chid,
                                 std::uint32_t command, std::int32_t pid, std::uint32_t nd)
    : mDescription(description), mChannelId(chid), mCommand(command), mProcessId(pid), mNodeDescriptor(nd), mTCP(false),
      mPulseCommand(PULSE_NONE), mNotificationValue(-1), mPulse(false), mIPC(false), mResponse(false)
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
      mStartConfig(start), mTCPReceiverContextID(CZyThread::INVALID_CONTEXT_ID),
      mChannelReceiverContextID(CZyThread::INVALID_CONTEXT_ID), mSingleProcess(start.singleProcess != 0u),
      mChildProcess(start.childProcess != 0u), mpContextBlock(contextBlock)
{
    unsigned short const self = CZyThread::currentContextID();
    sGlobal.sendFormattedMessage("DSI SEND: CZyDSISenderThread::CZyDSISenderThread() context: %d",
                                 static_cast<int>(self));
    tData& data = *mpCommunicationData;
    data.mSenderContextID = self;
    data.mForceTCP = ZyStartupOptions::getDSIForceTcp();
    data.mForceIPC = ZyStartupOptions::getDSIForceIPC();
    // The TCP and IPC transports are not part of this build: their rows,
    // receivers and connect phases stay off whatever the options say.
    data.mUseTCP = false;
    data.mUseIPC = false;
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
    unsigned int const wait = ZyStartupOptions::getSBWaitTime();
    if (wait == 0u || mChildProcess)
    {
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
}

CZyDSISenderThread::~CZyDSISenderThread()
{
    sGlobal.sendFormattedMessage("DSI SEND: CZyDSISenderThread::~CZyDSISenderThread() context: %d",
                                 static_cast<int>(CZyThread::currentContextID()));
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
    if (mSingleProcess)
    {
        mChannelReceiverContextID =
            TZyThread<CZyDSISingleReceiverThread>::start(name, threads, master, sub, registry, semaphore, config, tcp);
    }
    else if (mChildProcess)
    {
        mChannelReceiverContextID =
            TZyThread<CZyDSIReceiverThread>::start(name, threads, master, sub, registry, semaphore, config, tcp);
    }
    if (mChannelReceiverContextID == CZyThread::INVALID_CONTEXT_ID && (mSingleProcess || mChildProcess))
        sGlobal.sendFormattedError("DSI SEND: cannot start %s", name);
}

bool CZyDSISenderThread::resumeSB()
{
    if (mWaitingForRegistry)
    {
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
    CZyNameregistry::tExportEntries plain;
    for (tData::sExportEntry& e : data.mExportEntries)
        if (e.toBeRegistered && !e.tcpExport && !e.ipcExport)
            plain.push_back(&e);
    int const master = data.mMasterChannelID.load();
    bool batch = true;
    if (!plain.empty())
    {
        batch = sNameregistry.registerComponents(plain, master);
        if (batch)
            sRegister.sendMessage("DSI SEND : Registering   multiple  interfaces succeeded");
        else
            sRegister.sendError("DSI SEND : Registering   multiple  interfaces failed");
    }
    for (tData::sExportEntry* e : plain)
    {
        // A name the batch could not take keeps a zero id: it goes alone.
        if (batch && !DSI::isNull(e->serverID))
            continue;
        if (sNameregistry.registerComponent(*e, master))
        {
            e->registered = true;
            sRegister.sendFormattedMessage("DSI SEND: Registering interface %s %d.%d succesfull", e->effectiveName,
                                           static_cast<int>(e->major), static_cast<int>(e->minor));
        }
        else
        {
            sRegister.sendFormattedError("DSI SEND: Error registering interface %s %d.%d", e->effectiveName,
                                         static_cast<int>(e->major), static_cast<int>(e->minor));
        }
    }
    mExportsRegistered = true;
}

void CZyDSISenderThread::registerTCPExportComponents()
{
    // TCP rows exist only with the TCP transport, which this build leaves off.
    mpCommunicationData->mTCPRegistrationPending = false;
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
    for (tData::sExportEntry& e : entries)
    {
        if (!(e.componentAddress == address) || e.registered)
            continue;
        e.toBeRegistered = true;
        if (!reachable || e.tcpExport || e.ipcExport)
            continue;
        e.registered = true;
        if (sNameregistry.registerComponent(e, master))
        {
            sRegister.sendFormattedMessage("DSI SEND: Registering interface %s %d.%d succesfull", e.effectiveName,
                                           static_cast<int>(e.major), static_cast<int>(e.minor));
        }
        else
        {
            e.registered = false;
            sRegister.sendFormattedError("DSI SEND: Error registering interface %s %d.%d", e.effectiveName,
                                         static_cast<int>(e.major), static_cast<int>(e.minor));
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
    if (event.getTimer() != &mRegistryTimer)
        return;
    if (!mRegistryResumed && !resumeSB())
    {
        sDelay.sendMessage("DSI SEND: name registry not reachable yet");
        mRegistryTimer.start(RETRY_MS, 1u);
        return;
    }
    if (mpCommunicationData->mTCPRegistrationPending)
        registerTCPExportComponents();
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
        break;
    case ZyServices::REQUEST_CONNECT_SB:
        if (!mRegistryResumed)
            resumeSB();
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
        return;
    }
    if (event.mCommand == _SZyDSIMessage::ConnectRequest && !event.mTCP && !event.mIPC)
    {
        tImport description = event.mDescription;
        connectOverChannel(description, event.mChannelId, event.mProcessId, event.mNodeDescriptor);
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
                                   CZyIPCEvent const& event)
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
        failed = !sendEvent(entry.masterConnection, entry.subConnection, entry.clientID, entry.serverID,
                            _SZyDSIMessage::DataRequest, row, nullptr, row->requestSerializer, *event);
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
    bool const sent = sendEvent(record.masterConnection, record.subConnection, record.clientID, record.serverID,
                                _SZyDSIMessage::DataResponse, nullptr, row, row->responseSerializer, *event);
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
        data.mImportLock.unlock();
        description.clientID = getNewClientID(description);
        if (DSI::isNull(description.clientID) || description.clientID.low == 0xFFFFFFFFu)
        {
            sendConnectInformation(false, proxy);
            return;
        }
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
        if (attached)
        {
            // No TCP or IPC step in this build: the server's channel.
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
            stream.flush();
        }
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
