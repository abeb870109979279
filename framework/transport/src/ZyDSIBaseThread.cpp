#include <transport/ZyDSIBaseThread.hpp>
#include <transport/ZyDSISenderThread.hpp>
#include <transport/ZyOrvexIPC.hpp>

#include "ZyDSIStreamConsole.hpp"

#include <model/ZyDSIStartupOptions.hpp>
#include <model/ZyServiceEvents.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZySyslog.hpp>
#include <svclink/DSIHandshake.hpp>
#include <svclink_tap/ZyDebugDSI.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/uio.h>
#include <unistd.h>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_global("sys_orvex_comm_dsi_CZyDSIBaseThread",
                                                                                  "global");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_nameregistry("sys_orvex_comm_dsi_CZyDSIBaseThread",
                                                                           "nameregistry");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_sendConnectRequest("sys_orvex_comm_dsi_CZyDSIBaseThread",
                                                                                 "sendConnectRequest");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_handleConnectRequest(
    "sys_orvex_comm_dsi_CZyDSIBaseThread", "handleConnectRequest");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_serverNotifications("sys_orvex_comm_dsi_CZyDSIBaseThread",
                                                                                  "serverNotifications");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_rememberServerAvailableNotification(
    "sys_orvex_comm_dsi_CZyDSIBaseThread", "rememberServerAvailableNotification");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_forgetServerAvailableNotification(
    "sys_orvex_comm_dsi_CZyDSIBaseThread", "forgetServerAvailableNotification");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_rememberServerDisconnectNotification(
    "sys_orvex_comm_dsi_CZyDSIBaseThread", "rememberServerDisconnectNotification");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_forgetServerDisconnectNotification(
    "sys_orvex_comm_dsi_CZyDSIBaseThread", "forgetServerDisconnectNotification");

CZyNameregistry CZyDSIBaseThread::sNameregistry;

namespace
{
CZyTraceScope const sGlobal(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_global);
CZyTraceScope const sRegistry(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_nameregistry);
CZyTraceScope const sConnect(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_sendConnectRequest);
CZyTraceScope const sHandle(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_handleConnectRequest);
CZyTraceScope const sNotifications(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_serverNotifications);

// The books are dumped after a change when the changing point asks for the
// detailed trace.
bool wantsDump(CZyTraceScopeDef const& point)
{
    return point.isFlagSet(0x08);
}

// A detail trace naming an import's role and version.
void traceRole(CZyTraceScope const& scope, char const* format, SZyDSIImportEntry const* row)
{
    if (row != nullptr)
        scope.sendFormattedMessage(format, row->effectiveName.getBuffer(), static_cast<int>(row->major),
                                   static_cast<int>(row->minor));
}

// One console record: the 40-byte header, with a connect request's
// connect information after it.
void dumpMessage(SZyDSIImportEntry const* importEntry, SZyDSIExportEntry const* exportEntry, bool incoming,
                 void const* header, _SDSIConnectRequestInfo const* connectInformation)
{
    CMulticoreConsole console;
    ZyDSIStreamConsole::open(console, importEntry, exportEntry, ZyDebug::DSI_UPDATE_ALL, incoming);
    std::uint32_t const direction = incoming ? CMulticoreConsole::MODE_INPUT : CMulticoreConsole::MODE_OUTPUT;
    if ((console.getMode() & direction) == 0u)
        return;
    iovec parts[2];
    parts[0].iov_base = const_cast<void*>(header);
    parts[0].iov_len = DSI::HEADER_SIZE;
    parts[1].iov_base = const_cast<_SDSIConnectRequestInfo*>(connectInformation);
    parts[1].iov_len = sizeof(_SDSIConnectRequestInfo);
    console.writev(parts, connectInformation != nullptr ? 2 : 1, true);
}

int hi(SPartyID const& p)
{
    return static_cast<int>(p.high);
}
int lo(SPartyID const& p)
{
    return static_cast<int>(p.low);
}

unsigned int const CONNECT_REQUEST_SIZE = DSI::HEADER_SIZE + sizeof(_SDSIConnectRequestInfo);

// The attach of one transport: the registry's call, its two traces and the
// version and parties it gives the description.
template <class Info, class Call>
bool attachWith(SZyDSIImportEntry const* row, CZyDSICommunicationData::sImportDescription& description, Info& info,
                Call call, char const* kind, char const* failed, char const* client)
{
    if (row == nullptr)
        return false;
    std::memset(&info, 0, sizeof info);
    bool const ok = call(*row, info);
    std::string const attached = std::string("DSI BASE: ") + kind + "attachInterface %s %d.%d - %s";
    sRegistry.sendFormattedMessage(attached.c_str(), row->effectiveName.getBuffer(), static_cast<int>(row->major),
                                   static_cast<int>(row->minor), ok ? "OK" : failed);
    if (!ok)
        return false;
    description.serverMajor = info.majorVersion;
    description.serverMinor = info.minorVersion;
    description.serverID = info.serverId;
    description.clientID = info.clientId;
    std::string const line = std::string("DSI BASE: ") + client + " %s %d.%d - thread:%d, proxy:%d s:<%d.%d> c:<%d.%d>";
    sRegistry.sendFormattedMessage(
        line.c_str(), row->effectiveName.getBuffer(), static_cast<int>(row->major), static_cast<int>(row->minor),
        static_cast<int>(description.proxyAddress.getContextID()), description.proxyAddress.getIndex(),
        hi(info.serverId), lo(info.serverId), hi(info.clientId), lo(info.clientId));
    return true;
}
} // namespace

CZyDSIBaseThread::CZyDSIBaseThread(ZyApplication::SZyDSIConfig const& config)
    : mBuffer(new std::uint8_t[BUFFER_SIZE]), mBufferSize(BUFFER_SIZE),
      mpCommunicationData(CZyDSICommunicationData::getInstance()), mProcessIndex(-2), mProcessId(0), mpConfig(&config),
      mReceiveId(-1), mDSITraceLevel(static_cast<int>(ZyStartupOptions::getDSITraceLevel()))
{
    std::memset(mBuffer, 0, BUFFER_SIZE);
    ZyOSTypes::SZyThreadInfo info;
    if (CZyThread::getLocalThreadInfo(CZyThread::currentContextID(), info))
    {
        mProcessIndex = info.processIndex;
        mProcessId = static_cast<int>(info.processId);
    }
    if (mProcessId == 0)
        mProcessId = static_cast<int>(::getpid());
}

CZyDSIBaseThread::~CZyDSIBaseThread()
{
    delete[] mBuffer;
    mBuffer = nullptr;
    CZyDSICommunicationData::releaseInstance();
}

int CZyDSIBaseThread::GetSBHandle()
{
    return sNameregistry.GetSBHandle();
}

void CZyDSIBaseThread::shutdownApplication()
{
    sNameregistry.CloseSBHandle();
}

bool CZyDSIBaseThread::isRegistryReachable()
{
    return sNameregistry.GetSBHandle() >= 1;
}

SZyDSIImportEntry const* CZyDSIBaseThread::getImportDescription(int index) const
{
    for (std::uint32_t i = 0; mpConfig->imports != nullptr && i < mpConfig->importCount; ++i)
        if (mpConfig->imports[i].index == index)
            return &mpConfig->imports[i];
    // Rows added at run time for wildcard imports; they live as long as the data.
    TZyAutoLock<CZyMutex> guard(mpCommunicationData->mImportLock);
    for (SZyDSIImportEntry const& row : mpCommunicationData->mDynamicImportRows)
        if (row.index == index)
            return &row;
    return nullptr;
}

SZyDSIExportEntry const* CZyDSIBaseThread::getExportDescription(CZyComponentAddress const& address) const
{
    for (std::uint32_t i = 0; mpConfig->exports != nullptr && i < mpConfig->exportCount; ++i)
        if (mpConfig->exports[i].address == address)
            return &mpConfig->exports[i];
    return nullptr;
}

bool CZyDSIBaseThread::attachToImportedInterface(CZyComponentAddress const& address, tImport& description, int& chid,
                                                 int& pid, unsigned int& nd)
{
    SConnectionInfo info;
    if (!attachWith(
            getImportDescription(address.getIndex()), description, info,
            [](SZyDSIImportEntry const& row, SConnectionInfo& out) { return sNameregistry.attachInterface(row, out); },
            "", "ERROR", "Client(N) "))
        return false;
    chid = info.chid;
    pid = info.pid;
    nd = info.nd;
    return true;
}

void CZyDSIBaseThread::buildConnectRequest(std::uint8_t* message, tImport const& description) const
{
    _SZyDSIMessage header;
    header.kind = DSI::KIND_CLASS_LIBRARY;
    header.majorVersion = static_cast<std::uint16_t>(DSI::PROTOCOL_MAJOR);
    header.minorVersion = 0;
    header.serverID = description.serverID;
    header.clientID = description.clientID;
    header.cmd = _SZyDSIMessage::ConnectRequest;
    header.flags = 0;
    header.packetLength = sizeof(_SDSIConnectRequestInfo);
    header.reserved = 0;
    _SDSIConnectRequestInfo info;
    info.masterChid = static_cast<std::uint32_t>(mpCommunicationData->mMasterChannelID.load());
    info.subChid = static_cast<std::uint32_t>(mpCommunicationData->mSubChannelID.load());
    info.pid = static_cast<std::uint32_t>(mProcessId);
    // This node as the server's node sees it; the local node stays 0.
    int const server = static_cast<int>(description.serverNode);
    info.nd = static_cast<std::uint32_t>(server == 0 ? 0 : plat_netmgr_remote_nd(server, 0));
    std::memcpy(message, &header, DSI::HEADER_SIZE);
    std::memcpy(message + DSI::HEADER_SIZE, &info, sizeof info);
}

void CZyDSIBaseThread::fileConnected(tImport const& description)
{
    CZyDSICommunicationData::tImports& list = mpCommunicationData->mImports;
    if (CZyDSICommunicationData::findImportDescription(list, description.componentAddress, description.proxyAddress) <
        0)
        list.push_back(description);
}

void CZyDSIBaseThread::fileNotConnected(tImport const& description)
{
    CZyDSICommunicationData::tImports& list = mpCommunicationData->mWaitImports;
    if (CZyDSICommunicationData::findImportDescription(list, description.componentAddress, description.proxyAddress) <
        0)
        list.push_back(description);
}

void CZyDSIBaseThread::sendConnectRequest(tImport& description)
{
    std::uint8_t message[CONNECT_REQUEST_SIZE];
    buildConnectRequest(message, description);
    sConnect.sendFormattedMessage("DSI BASE: sendConnectRequest c:<%d.%d> s:<%d %d>", hi(description.clientID),
                                  lo(description.clientID), hi(description.serverID), lo(description.serverID));
    traceConnectRequest(description, message);
    _SDSIConnectRequestInfo answer;
    int const status =
        ZyChannelAccess::send(description.masterConnection, message, CONNECT_REQUEST_SIZE, &answer, sizeof answer);
    if (status != 0)
    {
        sConnect.sendFormattedError("DSI BASE: sendConnectRequest to %d server %x client failed",
                                    lo(description.serverID), lo(description.clientID));
        sendConnectInformation(false, description.proxyAddress);
        return;
    }
    sConnect.sendFormattedMessage("DSI BASE: handleConnectRequest to %d server %x client ", lo(description.serverID),
                                  lo(description.clientID));
    sHandle.sendMessage("DSI BASE: handleConnectRequest");
    TZyAutoLock<CZyMutex> guard(mpCommunicationData->mImportLock);
    bool const connected = attachToServer(description, answer, false);
    if (connected)
        fileConnected(description);
    else
        fileNotConnected(description);
    sendConnectInformation(connected, description.proxyAddress);
}

bool CZyDSIBaseThread::attachToServer(tImport& description, _SDSIConnectRequestInfo const& answer, bool throughSender)
{
    int master = -1;
    int sub = -1;
    bool connected = false;
    // The two connect paths word their errors apart; field tools read both.
    if (!ZyChannelAccess::attachEx(master, static_cast<int>(answer.masterChid), static_cast<int>(answer.pid), answer.nd,
                                   "dsi"))
    {
        int const error = errno;
        if (throughSender)
            sHandle.sendFormattedError("DSI BASE: attach MasterChannel %x %x failed Err: %d",
                                       static_cast<int>(answer.pid), static_cast<int>(answer.nd), error);
        else
            sHandle.sendFormattedError("DSI BASE: attach MasterChannel %x failed Err %d", static_cast<int>(answer.pid),
                                       error);
    }
    else if (!ZyChannelAccess::attach(sub, static_cast<int>(answer.subChid), static_cast<int>(answer.pid), answer.nd))
    {
        int const error = errno;
        if (throughSender)
        {
            sHandle.sendFormattedError("DSI BASE: attach SlaveChannel %x %x failed Err: %d",
                                       static_cast<int>(answer.pid), static_cast<int>(answer.nd), error);
            sHandle.sendFormattedMessage("DSI BASE: failed  detach %d\n", master);
        }
        else
        {
            sHandle.sendFormattedMessage("DSI BASE: handleConnectRequest failed  detach %d\n", master);
            sHandle.sendFormattedError("DSI BASE: attach SlaveChannel %x failed Err %d", static_cast<int>(answer.pid),
                                       error);
        }
        plat_connect_detach(master);
        master = -1;
    }
    else
    {
        connected = true;
        // The server's pid: responses must come from that process.
        description.spare1 = static_cast<std::int32_t>(answer.pid);
    }
    description.masterConnection = master;
    description.subConnection = sub;
    return connected;
}

bool CZyDSIBaseThread::sendConnectRequest(tImport& description, int chid, int pid, unsigned int nd, bool doSend)
{
    sConnect.sendFormattedMessage("DSI BASE: sendConnectRequest c:<%d.%d> s:<%d %d>, doSend:%s",
                                  hi(description.clientID), lo(description.clientID), hi(description.serverID),
                                  lo(description.serverID), doSend ? "true" : "false");
    if (doSend)
    {
        (new CZyDSISendEvent(description, chid, _SZyDSIMessage::ConnectRequest, pid, nd))
            ->send(mpCommunicationData->mSenderContextID.load());
        return true;
    }
    int coid = -1;
    if (!ZyChannelAccess::attachEx(coid, chid, pid, nd, "dsi"))
    {
        sConnect.sendFormattedError("DSI BASE: Error attaching to channel chid:%d, pid%d, nd:%d", chid, pid,
                                    static_cast<int>(nd));
        return false;
    }
    std::uint8_t message[CONNECT_REQUEST_SIZE];
    buildConnectRequest(message, description);
    traceConnectRequest(description, message);
    _SDSIConnectRequestInfo answer;
    int const status = ZyChannelAccess::send(coid, message, CONNECT_REQUEST_SIZE, &answer, sizeof answer);
    bool const answered = status == 0;
    if (!answered)
    {
        sConnect.sendFormattedError("DSI BASE: sendConnectRequest to c:<%d.%d> s:<%d %d> P:%d N: %d Fd: %d Err: %d "
                                    "failed",
                                    hi(description.clientID), lo(description.clientID), hi(description.serverID),
                                    lo(description.serverID), pid, static_cast<int>(nd), coid, errno);
    }
    else
    {
        _SZyDSIMessage header;
        std::memcpy(static_cast<void*>(&header), message, DSI::HEADER_SIZE);
        handleConnectRequest(header, answer);
    }
    sConnect.sendFormattedMessage("DSI BASE: sendConnectRequest detach %d\n", coid);
    plat_connect_detach(coid);
    return answered;
}

void CZyDSIBaseThread::handleConnectRequest(_SZyDSIMessage const& request, _SDSIConnectRequestInfo const& answer)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    tImport description;
    {
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        int const i =
            CZyDSICommunicationData::findImportDescription(data.mWaitReadyImports, request.serverID, request.clientID);
        if (i < 0)
        {
            sHandle.sendFormattedError("DSI BASE: handleConnectRequest: unknown request s:<%d.%d> c:<%d.%d>",
                                       hi(request.serverID), lo(request.serverID), hi(request.clientID),
                                       lo(request.clientID));
            return;
        }
        description = data.mWaitReadyImports[static_cast<std::size_t>(i)];
        sHandle.sendFormattedWarning("DSI BASE: handleConnectRequest:  request s:<%d.%d> c:<%d.%d>",
                                     hi(request.serverID), lo(request.serverID), hi(request.clientID),
                                     lo(request.clientID));
        data.mWaitReadyImports.erase(data.mWaitReadyImports.begin() + i);
        if (gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_handleConnectRequest.isFlagSet(0x08))
            traceRole(sHandle, "DSI BASE: handleConnectRequest %s %d.%d ",
                      getImportDescription(description.componentAddress.getIndex()));
    }
    bool const connected = attachToServer(description, answer, true);
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    if (connected)
    {
        fileConnected(description);
        sendConnectInformation(true, description.proxyAddress);
    }
    else
    {
        fileNotConnected(description);
    }
}

// ---- notification books ----

void CZyDSIBaseThread::rememberServerAvailableNotification(std::int32_t componentId, std::uint32_t handle)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    {
        TZyAutoLock<CZyMutex> guard(data.mNotificationLock);
        auto const it = data.mServerAvailableNotifications.find(componentId);
        if (handle == 0u)
            data.mServerAvailableNotifications[componentId] = 0u;
        else if (it != data.mServerAvailableNotifications.end())
            it->second = handle;
    }
    if (wantsDump(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_rememberServerAvailableNotification))
        dumpServerAvailableNotifications();
}

std::uint32_t CZyDSIBaseThread::forgetServerAvailableNotification(std::int32_t componentId)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    std::uint32_t handle = 0u;
    {
        TZyAutoLock<CZyMutex> guard(data.mNotificationLock);
        auto const it = data.mServerAvailableNotifications.find(componentId);
        if (it != data.mServerAvailableNotifications.end())
        {
            handle = it->second;
            data.mServerAvailableNotifications.erase(it);
        }
    }
    if (wantsDump(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_forgetServerAvailableNotification))
        dumpServerAvailableNotifications();
    return handle;
}

void CZyDSIBaseThread::dumpServerAvailableNotifications()
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mNotificationLock);
    sNotifications.sendFormattedMessage("DSI BASE: %i server available notifications active",
                                        static_cast<int>(data.mServerAvailableNotifications.size()));
    int position = 0;
    for (auto const& entry : data.mServerAvailableNotifications)
        sNotifications.sendFormattedMessage("DSI BASE: %i) %i -> %#x", position++, static_cast<int>(entry.first),
                                            static_cast<unsigned>(entry.second));
}

void CZyDSIBaseThread::rememberServerDisconnectNotification(std::uint32_t notificationId, SPartyID const& server,
                                                            std::uint32_t handle, std::uint32_t second)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    {
        TZyAutoLock<CZyMutex> guard(data.mNotificationLock);
        auto const it = data.mServerDisconnectNotifications.find(notificationId);
        if (it != data.mServerDisconnectNotifications.end())
        {
            it->second.notificationHandle = handle;
            it->second.secondWord = second;
        }
        else if (handle == 0u)
        {
            data.mServerDisconnectNotifications[notificationId] = {server, handle, second};
        }
    }
    if (wantsDump(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_rememberServerDisconnectNotification))
        dumpServerDisconnectNotifications();
}

std::uint32_t CZyDSIBaseThread::forgetServerDisconnectNotification(std::uint32_t notificationId, std::uint32_t* second)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    std::uint32_t handle = 0u;
    if (second != nullptr)
        *second = 0u;
    {
        TZyAutoLock<CZyMutex> guard(data.mNotificationLock);
        auto const it = data.mServerDisconnectNotifications.find(notificationId);
        if (it != data.mServerDisconnectNotifications.end())
        {
            handle = it->second.notificationHandle;
            if (second != nullptr)
                *second = it->second.secondWord;
            data.mServerDisconnectNotifications.erase(it);
        }
    }
    if (wantsDump(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_forgetServerDisconnectNotification))
        dumpServerDisconnectNotifications();
    return handle;
}

void CZyDSIBaseThread::dumpServerDisconnectNotifications()
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mNotificationLock);
    sNotifications.sendFormattedMessage("DSI BASE: %i server disconnect notifications active",
                                        static_cast<int>(data.mServerDisconnectNotifications.size()));
    int position = 0;
    for (auto const& entry : data.mServerDisconnectNotifications)
        sNotifications.sendFormattedMessage(
            "DSI BASE: %i) %#x -> %#x, %#x, %#x", position++, static_cast<unsigned>(entry.first),
            static_cast<unsigned>(entry.second.serverID.low), static_cast<unsigned>(entry.second.notificationHandle),
            static_cast<unsigned>(entry.second.secondWord));
}

bool CZyDSIBaseThread::setServerAvailableNotification(CZyComponentAddress const& address)
{
    ZY_CHEAP_ASSERT(address.getContextID() == mpCommunicationData->mSenderContextID.load());
    SZyDSIImportEntry const* const row = getImportDescription(address.getIndex());
    if (row == nullptr)
        return false;
    rememberServerAvailableNotification(address.getIndex(), 0u);
    std::uint32_t const handle = sNameregistry.setServerAvailableNotification(
        *row, mpCommunicationData->mMasterChannelID.load(), static_cast<std::uint32_t>(address.getIndex()));
    sRegistry.sendFormattedMessage(
        "DSI BASE: setServerAvailableNotification %s %d.%d, componentID = %d, notificationID = %d",
        row->effectiveName.getBuffer(), static_cast<int>(row->major), static_cast<int>(row->minor), address.getIndex(),
        static_cast<int>(handle));
    if (handle == 0u)
    {
        forgetServerAvailableNotification(address.getIndex());
        return false;
    }
    rememberServerAvailableNotification(address.getIndex(), handle);
    return true;
}

void CZyDSIBaseThread::removeServerAvailableNotification(CZyComponentAddress const& address)
{
    std::uint32_t const handle = forgetServerAvailableNotification(address.getIndex());
    if (handle != 0u)
        sNameregistry.clearNotification(handle);
}

bool CZyDSIBaseThread::setServerDisconnectNotification(CZyComponentAddress const&, SPartyID const& server,
                                                       std::uint32_t notificationId)
{
    rememberServerDisconnectNotification(notificationId, server, 0u, 0u);
    std::uint32_t second = 0u;
    std::uint32_t const handle = sNameregistry.setExtendedServerDisconnectNotification(
        server, mpCommunicationData->mMasterChannelID.load(), mpCommunicationData->mSubChannelID.load(), notificationId,
        &second);
    sRegistry.sendFormattedMessage(
        "DSI BASE: setExtendedServerDisconnectNotification s:<%d.%d>, notificationID = %d- %d", hi(server), lo(server),
        static_cast<int>(handle), static_cast<int>(second));
    if (handle == 0u)
    {
        forgetServerDisconnectNotification(notificationId);
        return false;
    }
    rememberServerDisconnectNotification(notificationId, server, handle, second);
    return true;
}

void CZyDSIBaseThread::removeServerDisconnectNotification(CZyComponentAddress const&, std::uint32_t notificationId)
{
    std::uint32_t second = 0u;
    std::uint32_t const handle = forgetServerDisconnectNotification(notificationId, &second);
    if (handle != 0u)
        sNameregistry.clearNotification(handle);
    if (second != 0u)
        sNameregistry.clearNotification(second);
}

// ---- debug dumps ----

void CZyDSIBaseThread::traceDSICommunication(SZyDSIExportEntry const& entry, bool incoming) const
{
    dumpMessage(nullptr, &entry, incoming, mBuffer, nullptr);
}

void CZyDSIBaseThread::traceDSICommunication(SZyDSIImportEntry const& entry, bool incoming) const
{
    dumpMessage(&entry, nullptr, incoming, mBuffer, nullptr);
}

void CZyDSIBaseThread::traceDSICommunication(SZyDSIExportEntry const& entry, bool incoming,
                                             _SZyDSIMessage const& message,
                                             _SDSIConnectRequestInfo const& connectInformation) const
{
    dumpMessage(nullptr, &entry, incoming, &message, &connectInformation);
}

void CZyDSIBaseThread::traceDSICommunication(SZyDSIImportEntry const& entry, bool incoming,
                                             _SZyDSIMessage const& message,
                                             _SDSIConnectRequestInfo const& connectInformation) const
{
    dumpMessage(&entry, nullptr, incoming, &message, &connectInformation);
}

void CZyDSIBaseThread::traceConnectRequest(tImport const& description, std::uint8_t const* message) const
{
    SZyDSIImportEntry const* const row = getImportDescription(description.componentAddress.getIndex());
    if (row == nullptr)
        return;
    _SZyDSIMessage header;
    _SDSIConnectRequestInfo info;
    std::memcpy(static_cast<void*>(&header), message, DSI::HEADER_SIZE);
    std::memcpy(&info, message + DSI::HEADER_SIZE, sizeof info);
    traceDSICommunication(*row, false, header, info);
}

// ---- events to proxies and stubs ----

void CZyDSIBaseThread::sendConnectInformation(bool connected, CZyProxyAddress const& proxy)
{
    sGlobal.sendFormattedMessage("DSI BASE: sendConnectInformation to thread:%d, proxy:%d",
                                 static_cast<int>(proxy.getContextID()), proxy.getIndex());
    (new CZyServiceResponseEvent(proxy, connected ? ZyServices::RESULT_DATA_OK : ZyServices::RESULT_DATA_INVALID,
                                 ZyServices::UPDATE_ID_REGISTRATION))
        ->send();
}

void CZyDSIBaseThread::sendStopAll(CZyComponentAddress const& component, CZyProxyAddress const& proxy)
{
    sGlobal.sendFormattedMessage("DSI BASE: sendStopAll to thread:%d, proxy:%d", static_cast<int>(proxy.getContextID()),
                                 proxy.getIndex());
    CZyServiceProxyInfo const info(proxy, component);
    CZyServiceRequestEvent* const all =
        new CZyServiceRequestEvent(info, ZyServices::REQUEST_STOP_ALL_REGISTER_NOTIFY, 0u, 0u);
    all->setRequestSequenceNumber(0xFFFFFFFFu);
    all->send();
    (new CZyServiceRequestEvent(info, ZyServices::REQUEST_STOP_ALL_NOTIFY, 0u, 0u))->send();
}

void CZyDSIBaseThread::sendConnectStarResponse(CZyProxyAddress const& proxy, CZyComponentAddress const& component,
                                               CZyString const& roleName)
{
    (new CZyDSIImportResponseEvent(proxy, CZyDSIImportResponse(roleName, component)))->send();
}

// ---- TCP and IPC attach and connect ----

bool CZyDSIBaseThread::attachToImportedTCPInterface(CZyComponentAddress const& address, tImport& description,
                                                    STCPSocketInfo& tcp)
{
    STCPConnectionInfo info;
    if (!attachWith(
            getImportDescription(address.getIndex()), description, info,
            [](SZyDSIImportEntry const& row, STCPConnectionInfo& out)
            { return sNameregistry.attachTCPInterface(row, out); },
            "TCPIP ", "not provided", "Client(T)"))
        return false;
    tcp.address = info.ipAddress;
    tcp.port = info.port;
    return true;
}

bool CZyDSIBaseThread::attachToImportedIPCInterface(CZyComponentAddress const& address, tImport& description,
                                                    SIPCChannelInfo& ipc)
{
    SIPCConnectionInfo info;
    if (!attachWith(
            getImportDescription(address.getIndex()), description, info,
            [](SZyDSIImportEntry const& row, SIPCConnectionInfo& out)
            { return sNameregistry.attachIPCInterface(row, out); },
            "IPC ", "not provided", "Client(I) "))
        return false;
    ipc.ipcChannel = info.ipcChannel;
    return true;
}

bool CZyDSIBaseThread::fileRequested(SPartyID const& server, SPartyID const& client, bool connected, tImport* filed)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    int const i = CZyDSICommunicationData::findImportDescription(data.mWaitReadyImports, server, client);
    if (i < 0)
        return false;
    tImport description = data.mWaitReadyImports[static_cast<std::size_t>(i)];
    data.mWaitReadyImports.erase(data.mWaitReadyImports.begin() + i);
    if (filed != nullptr)
    {
        // The filed record takes the transport the caller made.
        description.socket = filed->socket;
        description.tcp = filed->tcp;
        description.ipcDescriptor = filed->ipcDescriptor;
        description.ipc = filed->ipc;
        *filed = description;
    }
    if (connected)
        fileConnected(description);
    else
        fileNotConnected(description);
    return true;
}

void CZyDSIBaseThread::sendConnectTCPRequest(tImport& description, STCPSocketInfo const& tcp, bool doSend)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    sConnect.sendFormattedMessage("DSI BASE: sendConnectTCPRequest c:<%d.%d> s:<%d %d>, doSend:%s %d",
                                  hi(description.clientID), lo(description.clientID), hi(description.serverID),
                                  lo(description.serverID), doSend ? "true" : "false",
                                  description.componentAddress.getIndex());
    if (doSend)
    {
        (new CZyDSISendEvent(description, _SZyDSIMessage::ConnectRequest, tcp))->send(data.mSenderContextID.load());
        return;
    }
    ZyPrivate::CZyOrvexTCPSocket* socket = nullptr;
    int error = 0;
    CZyDSICommunicationData::sSocketKey const key = {tcp.address, tcp.port};
    bool const existed = data.addSocket(key, socket, error);
    if (!existed && error != 0 && error != EAGAIN)
    {
        data.removeSocket(socket);
        sConnect.sendFormattedError("DSI BASE: sendConnectTCPRequest to %d server %d client   (%x, %d)  %d failed",
                                    lo(description.serverID), lo(description.clientID), tcp.address,
                                    static_cast<int>(tcp.port), error);
        ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                         "DSI BASE: sendConnectRequest to %d server %d client   (%x, %d)  %d failed",
                         lo(description.serverID), lo(description.clientID), tcp.address, static_cast<int>(tcp.port),
                         error);
        return;
    }
    tImport copy = description;
    copy.socket = socket;
    copy.tcp = true;
    if ((!existed && error == EAGAIN) || (existed && !socket->isConnected()))
    {
        if (existed)
            sConnect.sendFormattedWarning(
                "DSI BASE: sendConnectTCPRequest to %d server %d client   (%x, %d)  %d is %s ",
                lo(description.serverID), lo(description.clientID), tcp.address, static_cast<int>(tcp.port), 0,
                "blocked : block");
        sConnect.sendFormattedWarning(
            "DSI BASE: sendConnectTCPRequest to %d server %d client   (%x, %d)  %d would block",
            lo(description.serverID), lo(description.clientID), tcp.address, static_cast<int>(tcp.port), error);
        ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                         "DSI BASE: sendConnectTCPRequest(2) to %d server %d client   (%x, %d)  %d, %d would block",
                         lo(description.serverID), lo(description.clientID), tcp.address, static_cast<int>(tcp.port),
                         error, socket->getfd());
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        if (CZyDSICommunicationData::findImportDescription(data.mTCPConnectingImports, description.serverID,
                                                           description.clientID) < 0)
            data.mTCPConnectingImports.push_back(copy);
        else
            data.removeSocket(socket);
        return;
    }
    if (existed)
    {
        sConnect.sendFormattedWarning("DSI BASE: sendConnectTCPRequest to %d server %d client   (%x, %d)  %d is %s ",
                                      lo(description.serverID), lo(description.clientID), tcp.address,
                                      static_cast<int>(tcp.port), 0, "not blocked");
        // One connect request at a time on a socket: the others wait.
        bool busy = socket->isReadPending();
        {
            TZyAutoLock<CZyMutex> guard(data.mImportLock);
            for (tImport const& d : data.mTCPAnswerImports)
                busy = busy || d.socket == socket;
            for (tImport const& d : data.mTCPSecondAnswerImports)
                busy = busy || d.socket == socket;
            if (busy)
            {
                sConnect.sendFormattedWarning(
                    "DSI BASE: sendConnectTCPRequest to %d server %d client   (%x, %d)  %d would block",
                    lo(description.serverID), lo(description.clientID), tcp.address, static_cast<int>(tcp.port), 0);
                ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                                 "DSI BASE: sendConnectTCPRequest(3) to %d server %d client   (%x, %d)  %d, %d would "
                                 "block",
                                 lo(description.serverID), lo(description.clientID), tcp.address,
                                 static_cast<int>(tcp.port), 0, socket->getfd());
                data.mTCPSocketBusyImports.push_back(copy);
                return;
            }
        }
    }
    sendConnectTCPRequestAfterFirstConnect(copy, socket);
}

void CZyDSIBaseThread::sendConnectTCPRequestAfterFirstConnect(tImport& description,
                                                              ZyPrivate::CZyOrvexTCPSocket* socket)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    ZyPrivate::CZyIPv4Address peer;
    int peerPort = 0;
    socket->getPeerAddress(peer, peerPort);
    sConnect.sendFormattedMessage(
        "DSI BASE: sendConnectTCPRequestAfterFirstConnect to %d server %x client  (%x, %d)  succeeded",
        lo(description.serverID), lo(description.clientID), peer.getHostOrder(), peerPort);
    ZyPrivate::CZyIPv4Address local;
    int localPort = 0;
    socket->getLocalAddress(local, localPort);
    std::uint8_t request[DSI::TCP_CONNECT_REQUEST_SIZE];
    DSI::buildTCPConnectRequest(request, description.serverID, description.clientID, local.getHostOrder(),
                                data.mOwnTCPPort.load());
    int const written = socket->writeNRepeatedTimeout(request, static_cast<int>(sizeof request));
    int error = 0;
    if (written == static_cast<int>(sizeof request))
    {
        ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2), "DSI BASE: readN before");
        _SDSITCPConnectRequestInfo answer;
        int const n = socket->readNTimeout(&answer, static_cast<int>(sizeof answer), error, 100,
                                           CZyDSICommunicationData::getClientSetRecvTimeout());
        if (n == static_cast<int>(sizeof answer))
        {
            socket->setConnectAnswer(answer);
            receivedConnectTCPRequestResponseAfterFirstConnect(description, socket);
            return;
        }
    }
    else
    {
        sConnect.sendFormattedError("DSI BASE:Error or timeout sending on DSI socket %d/%d Stopped %d", written,
                                    static_cast<int>(sizeof request), socket->isStopped() ? 1 : 0);
        error = errno;
    }
    if (written == static_cast<int>(sizeof request) && (error == EAGAIN || error == EWOULDBLOCK))
    {
        // The answer comes later: the TCP receiver reads it.
        int readError = 0;
        socket->readConnectResponse(readError);
        ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                         "DSI BASE: non blocking read connect info server  %d  client %d    %d - %d ",
                         lo(description.serverID), lo(description.clientID), error, readError);
        sConnect.sendFormattedWarning("DSI BASE: non blocking read connect info server  %d  client %d    %d - %d ",
                                      lo(description.serverID), lo(description.clientID), error, readError);
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        if (CZyDSICommunicationData::findImportDescription(data.mTCPAnswerImports, description.serverID,
                                                           description.clientID) < 0)
            data.mTCPAnswerImports.push_back(description);
        return;
    }
    if (written == static_cast<int>(sizeof request))
    {
        ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                         "DSI BASE: read sendConnectTCPRequest tot to %d server %d client   (%x, %d)  %d failed",
                         lo(description.serverID), lo(description.clientID), peer.getHostOrder(), peerPort, error);
        sConnect.sendFormattedError("DSI BASE: read sendConnectTCPRequest to %d server %d client   (%x, %d)  %d failed",
                                    lo(description.serverID), lo(description.clientID), peer.getHostOrder(), peerPort,
                                    error);
        ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                         "DSI BASE: retry sendConnectRequest to %d server %d client    %d ", lo(description.serverID),
                         lo(description.clientID), error);
    }
    sConnect.sendFormattedError("DSI BASE: reading sizeinfo %d server %d client  %x %d %dfailed",
                                lo(description.serverID), lo(description.clientID), peer.getHostOrder(), peerPort,
                                error);
    ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                     "DSI BASE: reading sizeinfo %d server %x client  %x %d failed", lo(description.serverID),
                     lo(description.clientID), peer.getHostOrder(), peerPort);
    data.removeSocket(socket);
}

void CZyDSIBaseThread::receivedConnectTCPRequestResponseAfterFirstConnect(tImport& description,
                                                                          ZyPrivate::CZyOrvexTCPSocket* socket)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    _SDSITCPConnectRequestInfo const answer = socket->getConnectAnswer();
    ZyPrivate::CZyIPv4Address peer;
    int peerPort = 0;
    socket->getPeerAddress(peer, peerPort);
    if (answer.address == 0u && answer.port == 0u)
    {
        // Eight zero bytes: the server refused this client.
        sConnect.sendFormattedError("DSI BASE: connect to %d server %d client refused by ( %x %d)",
                                    lo(description.serverID), lo(description.clientID), peer.getHostOrder(), peerPort);
        data.removeSocket(socket);
        sendConnectTCPRequestAfterSecondConnect(description, nullptr, false);
        return;
    }
    if (answer.address == peer.getHostOrder() && answer.port == static_cast<std::uint32_t>(peerPort))
    {
        sendConnectTCPRequestAfterSecondConnect(description, socket, true);
        return;
    }
    // The server answered from another address of its own: connect there.
    data.removeSocket(socket);
    ZyPrivate::CZyOrvexTCPSocket* second = nullptr;
    int error = 0;
    CZyDSICommunicationData::sSocketKey const key = {answer.address, answer.port};
    bool const existed = data.addSocket(key, second, error);
    if (!existed && error != 0 && error != EAGAIN)
    {
        sConnect.sendFormattedError("DSI BASE: connect to %d server %d client  ( %x %d) - ( %x %d) failed %d with "
                                    "different IP",
                                    lo(description.serverID), lo(description.clientID), peer.getHostOrder(), peerPort,
                                    answer.address, static_cast<int>(answer.port), error);
        ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                         "DSI BASE: connect to %d server %d client ( %x %d) - ( %x %d) failed %d with different IP",
                         lo(description.serverID), lo(description.clientID), peer.getHostOrder(), peerPort,
                         answer.address, static_cast<int>(answer.port), error);
        data.removeSocket(second);
        return;
    }
    tImport copy = description;
    copy.socket = second;
    copy.tcp = true;
    if ((!existed && error == EAGAIN) || (existed && !second->isConnected()))
    {
        if (existed)
            sConnect.sendFormattedWarning("DSI BASE: sendConnectTCPRequest to %d server %d client   (%x, %d)  %d is "
                                          "blocked  with different IP",
                                          lo(description.serverID), lo(description.clientID), answer.address,
                                          static_cast<int>(answer.port), 0);
        sConnect.sendFormattedWarning("DSI BASE: sendConnectTCPRequest to %d server %d client   (%x, %d)  %d would "
                                      "block  with different IP",
                                      lo(description.serverID), lo(description.clientID), answer.address,
                                      static_cast<int>(answer.port), error);
        ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                         "DSI BASE: sendConnectTCPRequest(1)  with different IP to %d server %d client   (%x, %d)  %d "
                         ", %d would block",
                         lo(description.serverID), lo(description.clientID), answer.address,
                         static_cast<int>(answer.port), error, second->getfd());
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        data.mTCPReconnectingImports.push_back(copy);
        return;
    }
    sConnect.sendFormattedMessage("DSI BASE: connect to %d server %x client  %x %d succeeded", lo(description.serverID),
                                  lo(description.clientID), answer.address, static_cast<int>(answer.port));
    sendConnectTCPRequestAfterSecondConnect(copy, second, true);
}

void CZyDSIBaseThread::sendConnectTCPRequestAfterSecondConnect(tImport& description,
                                                               ZyPrivate::CZyOrvexTCPSocket* socket, bool connected)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    tImport filed;
    filed.socket = connected ? socket : nullptr;
    filed.tcp = connected;
    if (!fileRequested(description.serverID, description.clientID, connected, &filed))
    {
        sConnect.sendFormattedError(
            "DSI BASE: sendConnectTCPRequestAfterSecondConnect: unknown request s:<%d.%d> c:<%d.%d>",
            hi(description.serverID), lo(description.serverID), hi(description.clientID), lo(description.clientID));
        if (connected && socket != nullptr)
        {
            ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2), "DSI BASE: removeSocket not waiting anymore");
            data.removeSocket(socket);
        }
        return;
    }
    sConnect.sendFormattedMessage("DSI BASE: sendConnectTCPRequestAfterSecondConnect:  request s:<%d.%d> c:<%d.%d> %s "
                                  "%p",
                                  hi(description.serverID), lo(description.serverID), hi(description.clientID),
                                  lo(description.clientID), connected ? "is connected" : "not connected",
                                  static_cast<void*>(socket));
    if (!connected)
    {
        sConnect.sendFormattedError("DSI BASE: sendConnectTCPRequestAfterSecondConnect:  request s:<%d.%d> c:<%d.%d> "
                                    "%s %p",
                                    hi(description.serverID), lo(description.serverID), hi(description.clientID),
                                    lo(description.clientID), "not connected", static_cast<void*>(socket));
        sendConnectInformation(false, filed.proxyAddress);
        return;
    }
    if (gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIBaseThread_sendConnectRequest.isFlagSet(0x08))
        traceRole(sConnect, "DSI BASE: sendConnectTCPRequestAfterSecondConnect %s %d.%d ",
                  getImportDescription(filed.componentAddress.getIndex()));
    sendConnectInformation(true, filed.proxyAddress);
}

void CZyDSIBaseThread::sendConnectTCPRequest(tImport& description)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    ZyPrivate::CZyOrvexTCPSocket* const socket = description.socket;
    sConnect.sendFormattedMessage("DSI BASE: sendConnectTCPRequest c:<%d.%d> s:<%d %d>", hi(description.clientID),
                                  lo(description.clientID), hi(description.serverID), lo(description.serverID));
    auto const exchange = [&]() -> bool
    {
        ZyPrivate::CZyIPv4Address local;
        int localPort = 0;
        socket->getLocalAddress(local, localPort);
        std::uint8_t request[DSI::TCP_CONNECT_REQUEST_SIZE];
        DSI::buildTCPConnectRequest(request, description.serverID, description.clientID, local.getHostOrder(),
                                    data.mOwnTCPPort.load());
        int const written = socket->writeNRepeatedTimeout(request, static_cast<int>(sizeof request));
        if (written != static_cast<int>(sizeof request))
        {
            sConnect.sendFormattedError("Error or timeout sendConnectTCPRequest on DSI socket %d/%d Stopped %d",
                                        written, static_cast<int>(sizeof request), socket->isStopped() ? 1 : 0);
            ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                             "DSI BASE :  sendConnectTCPRequest : write  %d timeout or failed", written);
            return false;
        }
        _SDSITCPConnectRequestInfo answer;
        int error = 0;
        int const n = socket->readNTimeout(&answer, static_cast<int>(sizeof answer), error,
                                           CZyDSICommunicationData::getClientSetRecvTimeout(),
                                           CZyDSICommunicationData::getClientSetRecvTimeout());
        // Eight zero bytes refuse the new client.
        return n == static_cast<int>(sizeof answer) && (answer.address != 0u || answer.port != 0u);
    };
    bool connected = socket != nullptr && exchange();
    if (!connected && socket != nullptr)
    {
        ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                         "DSI BASE: retry start sendConnectRequest (newClientID) to %d server %d client   %d failed",
                         lo(description.serverID), lo(description.clientID), 0);
        sConnect.sendFormattedError("DSI BASE: retry start sendConnectRequest(newClientID)  to %d server %d client    "
                                    "%d failed",
                                    lo(description.serverID), lo(description.clientID), 0);
        CZyDSICommunicationData::sSocketKey const key = data.getSocket(socket);
        if (key.address != 0u || key.port != 0u)
        {
            ZyPrivate::CZyIPv4Address const server = ZyPrivate::CZyIPv4Address::fromHost(key.address);
            if (!socket->reopen())
                sConnect.sendFormattedError("DSI BASE: retry start sendConnectTCPRequest to %d server %d client   "
                                            "(%x, %d)  %d (re)open failed",
                                            lo(description.serverID), lo(description.clientID), key.address,
                                            static_cast<int>(key.port), errno);
            else if (!socket->connectNoDelay(server, static_cast<int>(key.port)))
                sConnect.sendFormattedError("DSI BASE: retry start sendConnectTCPRequest to %d server %d client   "
                                            "(%x, %d)  %d connect failed",
                                            lo(description.serverID), lo(description.clientID), key.address,
                                            static_cast<int>(key.port), errno);
            else
                connected = exchange();
            ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(2),
                             "DSI BASE: retry sendConnectTCPRequest (newClientID) to %d server %d client     %d failed",
                             lo(description.serverID), lo(description.clientID), connected ? 0 : 1);
        }
    }
    // A renewal that failed also after its retry is no connection.
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    if (connected)
        fileConnected(description);
    else
    {
        data.removeSocket(socket);
        tImport reset = description;
        reset.socket = nullptr;
        reset.tcp = false;
        fileNotConnected(reset);
    }
    sendConnectInformation(connected, description.proxyAddress);
}

unsigned CZyDSIBaseThread::buildIPCConnectRequest(std::uint8_t* message, tImport const& description) const
{
    return DSI::buildIPCConnectRequest(message, description.serverID, description.clientID,
                                       static_cast<std::uint32_t>(mpCommunicationData->mIPCChannel.load()), true);
}

void CZyDSIBaseThread::sendConnectIPCRequest(tImport& description)
{
    std::uint8_t message[DSI::IPC_CONNECT_MAX_SIZE];
    unsigned const size = buildIPCConnectRequest(message, description);
    sConnect.sendFormattedMessage("DSI BASE: sendConnectIPCRequest c:<%d.%d> s:<%d %d>", hi(description.clientID),
                                  lo(description.clientID), hi(description.serverID), lo(description.serverID));
    if (OrvexIPC::dsi_ipc_write(description.ipcDescriptor, message, static_cast<int>(size), -1) ==
        static_cast<int>(size))
    {
        sConnect.sendFormattedMessage("DSI BASE: sendIPCConnectRequest to %d server %x client succeede",
                                      lo(description.serverID), lo(description.clientID));
        return;
    }
    sConnect.sendFormattedError("DSI BASE: sendIPCConnectRequest to %d server %x client failed",
                                lo(description.serverID), lo(description.clientID));
    sendConnectInformation(false, description.proxyAddress);
}

void CZyDSIBaseThread::sendConnectIPCRequest(tImport& description, SIPCChannelInfo const& ipc, bool doSend)
{
    sConnect.sendFormattedMessage("DSI BASE: sendIPCConnectRequest c:<%d.%d> s:<%d %d>, doSend:%s",
                                  hi(description.clientID), lo(description.clientID), hi(description.serverID),
                                  lo(description.serverID), doSend ? "true" : "false");
    if (doSend)
    {
        (new CZyDSISendEvent(description, _SZyDSIMessage::ConnectRequest, ipc))
            ->send(mpCommunicationData->mSenderContextID.load());
        return;
    }
    int const fd = OrvexIPC::dsi_ipc_open(static_cast<int>(ipc.ipcChannel), 1);
    if (fd < 0)
    {
        sConnect.sendFormattedError("DSI BASE: Error open ipc  channel %d, errno %d", static_cast<int>(ipc.ipcChannel),
                                    errno);
        sendConnectInformation(false, description.proxyAddress);
        return;
    }
    std::uint8_t message[DSI::IPC_CONNECT_MAX_SIZE];
    unsigned const size = buildIPCConnectRequest(message, description);
    int const written = OrvexIPC::dsi_ipc_write(fd, message, static_cast<int>(size), -1);
    if (written == static_cast<int>(size))
        sConnect.sendFormattedMessage("DSI BASE: sendIPCConnectRequest to %d server %x client succeeded %d, %d",
                                      lo(description.serverID), lo(description.clientID), written, fd);
    else
    {
        sConnect.sendFormattedError("DSI BASE: sendIPCConnectRequest to %d server %x client failed %d",
                                    lo(description.serverID), lo(description.clientID), errno);
        sendConnectInformation(false, description.proxyAddress);
    }
    OrvexIPC::dsi_ipc_close(fd);
}

void CZyDSIBaseThread::handleIPCConnectRequestReponse(tImport const& description, SIPCChannelInfo const& server)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    // Requests go to the channel the server answered with.
    int const fd = OrvexIPC::dsi_ipc_open(static_cast<int>(server.ipcChannel), 1);
    if (fd < 0)
        sConnect.sendFormattedError("DSI BASE: Error open ipc  channel %d, errno %d",
                                    static_cast<int>(server.ipcChannel), errno);
    TZyAutoLock<CZyMutex> guard(data.mImportLock);
    tImport filed;
    filed.ipc = fd >= 0;
    filed.ipcDescriptor = fd;
    if (!fileRequested(description.serverID, description.clientID, fd >= 0, &filed))
    {
        OrvexIPC::dsi_ipc_close(fd);
        return;
    }
    sendConnectInformation(fd >= 0, filed.proxyAddress);
}
