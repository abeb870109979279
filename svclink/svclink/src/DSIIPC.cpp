#include "DSIConnectionPrivate.hpp"

#include <svclink/DSIConnectRequestSM.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIIPC.hpp>
#include <svclink/DSIIPCReassembler.hpp>
#include <svclink/DSINameregistry.hpp>
#include <svclink/DSIServer.hpp>
#include <svclink/DSIServiceRegistry.hpp>
#include <svclink/DSITapHooks.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <plat/fd.h>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>

CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_ipc_global("sys_marlock_dsi_ipc", "global");

namespace
{
CZyTraceScope const sTrace(gsTraceServerScopeDef_sys_marlock_dsi_ipc_global);

char const* const DEFAULT_PATH_TEMPLATE = "/dev/ipc/ipc%d";
// Room of a formatted device path, its terminating NUL included.
std::size_t const PATH_SIZE = 32u;
int const BUSY_RETRY_MS = 50;
int const READ_TIMEOUT_MS = 1000;
// One segment; the spare byte shows a segment longer than any allowed one.
std::size_t const READ_BUFFER_SIZE = DSI::HEADER_SIZE + DSI::MAX_SEGMENT_SIZE + 1u;
int const PENDING_WARNING = 100;
std::int64_t const IPC_CONNECT_TIMEOUT_MS = 10000;

// A template is used only with exactly one "%d" and no other conversion
// ("%%" stays a literal percent sign).
bool isUsableTemplate(char const* t)
{
    int conversions = 0;
    for (char const* p = t; *p != '\0'; ++p)
    {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        if (*p != 'd')
            return false;
        ++conversions;
    }
    return conversions == 1;
}

char const* pathTemplate()
{
    static char const* sTemplate = nullptr;
    static std::once_flag sOnce;
    std::call_once(sOnce,
                   []
                   {
                       char const* env = std::getenv("DSI_IPC_PATH_TEMPLATE");
                       if (env != nullptr && isUsableTemplate(env))
                           sTemplate = strdup(env);
                       else
                       {
                           if (env != nullptr)
                               sTrace.sendFormattedError(
                                   "DSI_IPC_PATH_TEMPLATE '%s' is not a template with one %%d: using '%s'", env,
                                   DEFAULT_PATH_TEMPLATE);
                           sTemplate = DEFAULT_PATH_TEMPLATE;
                       }
                   });
    return sTemplate;
}

std::uint64_t nowNs()
{
    return ZyOperatingSystem::getClockValue(ZyOperatingSystem::sClockMonotonic);
}

// Runs the waiting-list check in the sender thread: with the socket
// transport the sender loop wakes only for an item, so the IPC thread asks
// for the check once a waiting connect request is due.
class CCheckWaitingIPC : public CDSIGenericFunction
{
public:
    explicit CCheckWaitingIPC(CDSIConnection& c, std::atomic<bool>& queued) : mConnection(c), mQueued(queued) {}
    void operator()() override
    {
        mQueued = false;
        mConnection.checkWaitingIPCClients();
    }

private:
    CDSIConnection& mConnection;
    std::atomic<bool>& mQueued;
};

void dumpIncoming(DSI::MessageHeader const& header, CDSIPayload const& payload, bool oneSegment)
{
    if (!DSITap::installed())
        return;
    CZyString name;
    int major = 0;
    int minor = 0;
    if (!DSIServiceRegistry::get(header.serverID, name, major, minor) &&
        !DSIServiceRegistry::get(header.clientID, name, major, minor))
        return;
    unsigned const length = payload.used();
    std::uint32_t updateId = 0u;
    if (length >= 12u)
        std::memcpy(&updateId, payload.start() + 8, sizeof updateId);
    void* record = nullptr;
    unsigned const flags = DSITap::hooks().consoleOpen(&record, name.getBuffer(), major, minor, updateId, false);
    if ((flags & DSITap::CONSOLE_IN) != 0u)
    {
        unsigned shown = length < 16u ? length : 16u;
        if (oneSegment && (flags & DSITap::CONSOLE_PAYLOAD) != 0u)
            shown = length;
        iovec parts[2];
        parts[0].iov_base = const_cast<DSI::MessageHeader*>(&header);
        parts[0].iov_len = sizeof header;
        parts[1].iov_base = payload.start();
        parts[1].iov_len = shown;
        DSITap::hooks().consoleWrite(record, parts, shown > 0u ? 2 : 1, true);
    }
    if (record != nullptr)
        DSITap::hooks().consoleClose(record);
}
} // namespace

std::int64_t dsiIpcConnectTimeoutNs()
{
    static std::int64_t const sNs = []
    {
        std::int64_t ms = IPC_CONNECT_TIMEOUT_MS;
        if (char const* env = std::getenv("DSI_IPC_CONNECT_TIMEOUT_MS"))
        {
            char* end = nullptr;
            long const v = std::strtol(env, &end, 10);
            if (end != env && *end == '\0' && v > 0)
                ms = v;
        }
        return ms * 1000000;
    }();
    return sNs;
}

int dsi_ipc_open(int channel, int flags)
{
    return dsi_ipc_open(channel, flags, sTrace);
}

int dsi_ipc_open(int channel, int flags, CZyTraceScope const& scope)
{
    if (channel < 0 || (flags != DSI_IPC_O_READ && flags != DSI_IPC_O_WRITE))
    {
        errno = EINVAL;
        return -1;
    }
    char path[PATH_SIZE];
    int const n = std::snprintf(path, sizeof path, pathTemplate(), channel);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path)
    {
        scope.sendFormattedError("IPC device path for channel %d is longer than %d characters", channel,
                                 static_cast<int>(PATH_SIZE - 1u));
        errno = ENAMETOOLONG;
        return -1;
    }
    scope.sendFormattedMessage("Opening IPC '%s'", path);
    int const mode = (flags == DSI_IPC_O_WRITE ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
    int fd;
    do
        fd = plat_open(path, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void dsi_ipc_close(int fd)
{
    if (fd == -1)
        return;
    // A close interrupted by a signal has released the descriptor already
    // on Linux: closing again could close a descriptor opened meanwhile.
    plat_close(fd);
}

int dsi_ipc_read(int fd, void* buffer, int length, int timeoutMs)
{
    iovec part;
    part.iov_base = buffer;
    part.iov_len = length < 0 ? 0u : static_cast<std::size_t>(length);
    return dsi_ipc_readv(fd, &part, 1, timeoutMs);
}

int dsi_ipc_readv(int fd, iovec const* parts, int count, int timeoutMs)
{
    std::uint64_t const deadline = ZyOperatingSystem::calculateKernelTimeout(timeoutMs);
    bool const timed = deadline != ZyOperatingSystem::sNoKernelTimeout;
    for (;;)
    {
        // Armed right before the read: any blocking call in between would
        // take the time-out for itself.
        if (timed && !ZyOperatingSystem::setKernelTimeout(deadline, ZyOperatingSystem::sTimeoutSend |
                                                                        ZyOperatingSystem::sTimeoutReply))
            return -1;
        ssize_t const r = plat_readv(fd, parts, count);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno != EINTR)
            return -1;
        if (timed && nowNs() >= deadline)
        {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

int dsi_ipc_write(int fd, void const* buffer, int length, int timeoutMs)
{
    iovec part;
    part.iov_base = const_cast<void*>(buffer);
    part.iov_len = length < 0 ? 0u : static_cast<std::size_t>(length);
    return dsi_ipc_writev(fd, &part, 1, timeoutMs);
}

int dsi_ipc_writev(int fd, iovec const* parts, int count, int timeoutMs)
{
    std::uint64_t const start = nowNs();
    for (;;)
    {
        ssize_t const r = plat_writev(fd, parts, count);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno == EINTR)
            continue;
        if (errno != EBUSY)
            return -1;
        if (timeoutMs <= 0 || nowNs() - start >= static_cast<std::uint64_t>(timeoutMs) * 1000000u)
        {
            errno = ETIMEDOUT;
            return -1;
        }
        ZyOperatingSystem::sleepMs(BUSY_RETRY_MS);
    }
}

bool CDSIConnection::isWaitingIPCClientDue()
{
    CMutexGuard g(mPrivate->waitingMutex);
    return !mClientsWaitingForIPC.empty() &&
           mClientsWaitingForIPC[0]->getStartTime() + dsiIpcConnectTimeoutNs() < static_cast<std::int64_t>(nowNs());
}

bool CDSIConnection::CDSIPrivate::openIpcChannel()
{
    ipcFd = dsi_ipc_open(ipcChannel, DSI_IPC_O_READ);
    return ipcFd >= 0;
}

int CDSIConnection::getIpcChannelId()
{
    startIPC();
    std::lock_guard<std::mutex> guard(mPrivate->ipcStartMutex);
    return mPrivate->ipcChannel;
}

void CDSIConnection::startIPC()
{
    std::lock_guard<std::mutex> guard(mPrivate->ipcStartMutex);
    if (mPrivate->ipcChannel == -1)
    {
        int const channel = CDSINameregistry::getIPCChannel();
        if (channel == -1)
        {
            sTrace.sendError("Cannot retrieve IPC channel from nameregistry");
            return;
        }
        mPrivate->ipcChannel = channel;
        if (!mPrivate->openIpcChannel())
        {
            sTrace.sendFormattedError("Cannot open IPC port %d", channel);
            return;
        }
    }
    // Once per init: a connection initialised again reads its channel
    // again, with a new thread.
    if (mPrivate->ipcFd < 0 || mPrivate->ipcThreadRequested || mReceiverThread == 0)
        return;
    int coid = -1;
    if (ZyChannelAccess::attach(coid, mReceiveChannel.mMaster, 0, 0u))
    {
        mPrivate->ipcThreadRequested = ZyChannelAccess::sendPulse(coid, DSI::PULSE_START_IPC, 0);
        plat_connect_detach(coid);
    }
}

void CDSIConnection::receiverLoopIPC()
{
    sTrace.sendMessage("CDSIConnection::receiverLoopIPC()");
    CDSIIPCReassembler reassembler(sTrace);
    alignas(8) tZyUInt8 buffer[READ_BUFFER_SIZE];
    int const fd = mPrivate->ipcFd;

    while (mIPCRunning)
    {
        if (!mPrivate->waitingCheckQueued && isWaitingIPCClientDue())
        {
            mPrivate->waitingCheckQueued = true;
            if (!enqueueGenericFunction(new CCheckWaitingIPC(*this, mPrivate->waitingCheckQueued)))
                mPrivate->waitingCheckQueued = false;
        }
        int const n = dsi_ipc_read(fd, buffer, static_cast<int>(sizeof buffer), READ_TIMEOUT_MS);
        if (n == 0 || (n < 0 && errno == ETIMEDOUT))
            continue;
        if (n < 0)
        {
            sTrace.sendFormattedError("Failed to read from IPC channel: errno=%d", errno);
            mIPCRunning = false;
            break;
        }
        DSI::MessageHeader header;
        if (n >= static_cast<int>(DSI::HEADER_SIZE))
        {
            std::memcpy(&header, buffer, sizeof header);
            if (header.majorVersion != DSI::PROTOCOL_MAJOR || header.minorVersion != DSI::PROTOCOL_MINOR)
            {
                sTrace.sendFormattedError(
                    "CDSIIStream::receive: bad protocol version (expected: %d.%d, received: %d.%d)",
                    static_cast<int>(DSI::PROTOCOL_MAJOR), static_cast<int>(DSI::PROTOCOL_MINOR),
                    static_cast<int>(header.majorVersion), static_cast<int>(header.minorVersion));
                continue;
            }
        }
        if (!reassembler.checkSegment(buffer, static_cast<unsigned>(n), header))
            continue;
        unsigned const segment = header.packetLength;
        tZyUInt8 const* body = buffer + DSI::HEADER_SIZE;

        if (header.cmd == DSI::ConnectRequest)
        {
            if (segment < sizeof(DSI::IPCConnectRequestInfo))
            {
                sTrace.sendFormattedError("IPC connect request of %u bytes dropped", segment);
                continue;
            }
            std::int32_t channel = 0;
            std::memcpy(&channel, body, sizeof channel);
            int const peer = dsi_ipc_open(channel, DSI_IPC_O_WRITE);
            if (peer < 0)
            {
                sTrace.sendFormattedError("Failed to open IPC channel %d", static_cast<int>(channel));
                continue;
            }
            CServerRef server = findServer(header.serverID);
            if (server && server->isIPCEnabled())
            {
                server->handleConnectRequestIPC(peer, header);
                continue;
            }
            // Refused: the request comes back naming channel -1.
            std::int32_t none = -1;
            header.packetLength = sizeof none;
            iovec parts[2];
            parts[0].iov_base = &header;
            parts[0].iov_len = sizeof header;
            parts[1].iov_base = &none;
            parts[1].iov_len = sizeof none;
            if (dsi_ipc_writev(peer, parts, 2, -1) < 0)
                sTrace.sendFormattedError("Failed to refuse IPC connect request on channel %d: errno=%d",
                                          static_cast<int>(channel), errno);
            dsi_ipc_close(peer);
            continue;
        }

        CDSIPayload payload;
        bool joined = false;
        if (reassembler.add(header, body, payload, joined) != CDSIIPCReassembler::COMPLETE)
            continue;
        dumpIncoming(header, payload, !joined);
        unsigned const length = payload.used();
        handleDSIMessage(header, payload.release(), length);
        if (reassembler.pendingMessages() > PENDING_WARNING)
            sTrace.sendFormattedWarning("Encountered %d pending IPC payloads", reassembler.pendingMessages());
    }
    sTrace.sendMessage("CDSIConnection::receiverLoopIPC() stopped");
}
