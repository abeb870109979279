#include <mountables/CGMountablesEvent.hpp>
#include <mountables/CGMountablesWorker.hpp>

#include <plat/fd.h>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
CZyTraceScopeDef sWorker("sys_media_mountables_CGMountablesWorker", "doExecute");

char const kWorkerName[] = "MOUNTABLES_MONITOR";
char const kBuildId[] = "DMBUILDID:MOUNTABLES:0";
// The launcher's notification types, registered in this order.
int const kNotificationTypes[] = {8, 23, 24, 9, 21, 666, 22, 25, 441, 6664, 26, 27, 70};
std::uint32_t const kRegisterWriteMs = 500;
std::uint32_t const kReadMs = 2000;

void reportKind(tZyUInt32 kind)
{
    mountables::LauncherEventEntry entry;
    entry.kind = kind;
    CGMountablesEvent::post(std::vector<mountables::LauncherEventEntry>(1, entry));
}

char* allocateBuffer(std::size_t size)
{
    char* const buffer = new (std::nothrow) char[size];
    ZY_ASSERT_MSG(buffer != nullptr, "CGMountablesWorker");
    if (buffer)
        std::memset(buffer, 0, size);
    return buffer;
}
} // namespace

char const* CGMountablesWorker::stateName(int state)
{
    switch (state)
    {
    case NOT_CONNECTED:
        return "NOT_CONNECTED";
    case WAIT_FOR_NOTIFICATIONS:
        return "WAIT_FOR_NOTIFICATIONS";
    case READ_NOTIFICATIONS:
        return "READ_NOTIFICATIONS";
    case PROCESS_NOTIFICATIONS:
        return "PROCESS_NOTIFICATIONS";
    default:
        return "UNKNOWN";
    }
}

CGMountablesWorker::CGMountablesWorker(CConnectionCtrl& connections, std::uint32_t retryDelayMs)
    : CThread(kWorkerName, 7000, 10000), mConnections(connections), mRetryDelayMs(retryDelayMs), mFd(-1),
      mState(NOT_CONNECTED), mBuffer(allocateBuffer(kBufferSize)), mHandler(mBuffer, kBufferSize)
{
}

CGMountablesWorker::~CGMountablesWorker()
{
    mConnections.close(CConnectionCtrl::LAUNCHER, kWorkerName);
    delete[] mBuffer;
}

int CGMountablesWorker::doExecute(CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sWorker);
    trace.sendFormattedMessage("[%s] Current state <%s>", kBuildId, stateName(mState));
    int wait = 0;
    switch (mState)
    {
    case NOT_CONNECTED:
        wait = connect(timeouts);
        break;
    case WAIT_FOR_NOTIFICATIONS:
        wait = this->wait(timeouts);
        break;
    case READ_NOTIFICATIONS:
        wait = read(timeouts);
        break;
    case PROCESS_NOTIFICATIONS:
        if (mHandler.processNext(timeouts))
            mState = WAIT_FOR_NOTIFICATIONS;
        break;
    default:
        break;
    }
    trace.sendFormattedMessage("Updated state <%s>, wait timeout = %i", stateName(mState), wait);
    return wait;
}

int CGMountablesWorker::connect(CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sWorker);
    mFd = mConnections.open(CConnectionCtrl::LAUNCHER, kWorkerName);
    if (mFd == -1)
    {
        reportKind(mountables::LauncherEventEntry::OPEN_FAILED);
        return static_cast<int>(mRetryDelayMs);
    }
    for (int type : kNotificationTypes)
    {
        if (!timeouts.isAllowed(kRegisterWriteMs))
        {
            trace.sendFormattedWarning(
                "Insufficient time to register %i notification, need to reopen connection and try again", type);
            closeConnection();
            return static_cast<int>(mRetryDelayMs);
        }
        char text[16];
        int const n = std::snprintf(text, sizeof text, "%d", type);
        ssize_t const written = plat_write(mFd, text, static_cast<std::size_t>(n) + 1u);
        int const err = errno;
        timeouts.clearTimeout();
        if (written != n + 1)
        {
            trace.sendFormattedWarning("Failed to register %i notification type with <%s>", type,
                                       std::strerror(written < 0 ? err : EIO));
            closeConnection();
            return static_cast<int>(mRetryDelayMs);
        }
    }
    reportKind(mountables::LauncherEventEntry::OPENED);
    mHandler.setConnection(mFd);
    mState = WAIT_FOR_NOTIFICATIONS;
    return 0;
}

int CGMountablesWorker::wait(CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sWorker);
    std::uint32_t const r = timeouts.remainingMs() / 1000u;
    if (r < 2)
    {
        trace.sendWarning("Remaining time before wdog activation is not sufficient to block on select(), restart...");
        return 0;
    }
    struct pollfd p;
    p.fd = mFd;
    p.events = POLLIN;
    p.revents = 0;
    int const rc = plat_poll(&p, 1, static_cast<int>((r - 1u) * 1000u));
    if (rc == 0)
        return 0;
    // A hang-up without data would read 0 bytes forever: a failure too.
    bool const hungUp = (p.revents & (POLLERR | POLLNVAL)) != 0 || (p.revents & (POLLHUP | POLLIN)) == POLLHUP;
    if (rc < 0 || hungUp)
    {
        int const err = rc < 0 ? errno : EIO;
        if (rc < 0 && err == EINTR)
            return 0;
        trace.sendFormattedWarning("select() failed with <%i|%s>", err, std::strerror(err));
        reportKind(mountables::LauncherEventEntry::SELECT_FAILED);
        closeConnection();
        return static_cast<int>(mRetryDelayMs);
    }
    if (p.revents & POLLIN)
    {
        mState = READ_NOTIFICATIONS;
        return 0;
    }
    trace.sendWarning("Unexpected fd!");
    return 0;
}

int CGMountablesWorker::read(CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sWorker);
    timeouts.armTimeout(kReadMs);
    ssize_t const n = plat_read(mFd, mBuffer, kBufferSize - 1u);
    int const err = errno;
    timeouts.clearTimeout();
    if (n > 0)
    {
        mBuffer[n] = '\0';
        mState = PROCESS_NOTIFICATIONS;
        mHandler.newMessage();
        return 0;
    }
    if (n == 0)
    {
        mState = WAIT_FOR_NOTIFICATIONS;
        return 0;
    }
    trace.sendFormattedWarning("reading notifications failed with <%s>, ret=%i", std::strerror(err),
                               static_cast<int>(n));
    closeConnection();
    return static_cast<int>(mRetryDelayMs);
}

void CGMountablesWorker::closeConnection()
{
    mConnections.close(CConnectionCtrl::LAUNCHER, kWorkerName);
    mFd = -1;
    mHandler.setConnection(-1);
    mState = NOT_CONNECTED;
}
