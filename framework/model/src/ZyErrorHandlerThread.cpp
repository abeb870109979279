#include <model/ZyApplication.hpp>
#include <model/ZyApplicationEvents.hpp>
#include <model/ZyErrorHandlerThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZySyslog.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

CZyErrorHandlerThread::CZyConfig::CZyConfig(int channelId, int connectionId)
    : mRootThreadId(32767), mChannelId(channelId), mConnectionId(connectionId)
{
}

std::uint16_t CZyErrorHandlerThread::CZyConfig::getRootThreadID()
{
    TZyAutoLock<CZyCriticalSection> const lock(mLock);
    return mRootThreadId;
}

void CZyErrorHandlerThread::CZyConfig::setRootThreadID(std::uint16_t contextId)
{
    TZyAutoLock<CZyCriticalSection> const lock(mLock);
    mRootThreadId = contextId;
}

CZyErrorHandlerThread::CZyErrorHandlerThread(CZyConfig& config, TZyVector<std::uint32_t>& counters,
                                             unsigned int numThreads)
    : mConfig(config), mStopped(false), mCounters(counters)
{
    mCounters.assign(numThreads, 0u);
}

namespace
{
void replyOrDie(int rcvid)
{
    if (!ZyChannelAccess::reply(rcvid, 0, nullptr, 0))
    {
        ZyError::fatalOSError(0, errno, "cannot reply");
    }
}
} // namespace

void CZyErrorHandlerThread::run()
{
    pid_t const self = getpid();
    while (!mStopped.load())
    {
        SZyMessage message = {0, 0, 0};
        _msg_info info;
        std::memset(&info, 0, sizeof(info));
        int const rcvid = ZyChannelAccess::receive(mConfig.getChannelId(), &message, sizeof(message), -1, &info);
        if (rcvid <= 0)
        {
            if (rcvid < 0 && errno != EINTR)
            {
                // The channel is gone: nothing will arrive any more.
                ZyError::reportOSError(0, ZySyslog::CRITICAL, errno, "cannot receive on the error channel");
                return;
            }
            continue;
        }
        if (info.pid != self || info.msglen < static_cast<int>(sizeof(message)))
        {
            ZySyslog::logMsg(0, ZySyslog::WARNING, "error channel message from pid %d refused",
                             static_cast<int>(info.pid));
            ZyChannelAccess::errorReply(rcvid, EPERM);
            continue;
        }
        std::uint16_t const root = mConfig.getRootThreadID();
        std::uint32_t const argument = message.contextId;
        switch (message.command)
        {
        case CMD_WATCHDOG_WARNING:
        {
            replyOrDie(rcvid);
            if (message.contextId >= mCounters.size())
            {
                doAssert(__LINE__, "CZyErrorHandlerThread", "context id out of range");
                break;
            }
            if (++mCounters[message.contextId] == 1)
            {
                CZyThreadInfo const thread = ZyApplication::getThreadInfo(message.contextId);
                ZySyslog::logMsg(0, ZySyslog::NOTICE,
                                 "watchdog warning timeout of thread %d [pid %d tid %d - %s] expired",
                                 static_cast<int>(message.contextId), static_cast<int>(thread.processId),
                                 static_cast<int>(thread.osThreadId), thread.threadName);
            }
            CZyErrorNotificationEvent* const event = new (std::nothrow)
                CZyErrorNotificationEvent(root, CZyErrorNotificationEvent::WATCHDOG_WARNING, argument);
            if (event != nullptr)
            {
                event->send();
            }
            break;
        }
        case CMD_THREAD_TERMINATED:
            if (root != 32767)
            {
                if (message.contextId == root)
                {
                    ZyApplication::shutdown(-1);
                }
                else
                {
                    CZyErrorNotificationEvent* const event = new (std::nothrow)
                        CZyErrorNotificationEvent(root, CZyErrorNotificationEvent::THREAD_TERMINATED, argument);
                    if (event != nullptr)
                    {
                        event->send();
                    }
                    else
                    {
                        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "cannot send error notification event to thread %d",
                                         static_cast<int>(root));
                        ZyApplication::shutdown(-1);
                    }
                }
            }
            replyOrDie(rcvid);
            break;
        case CMD_STOP:
            mStopped.store(true);
            ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
            break;
        default:
            ZySyslog::logMsg(0, ZySyslog::NOTICE, "received invalid command (%d)", static_cast<int>(message.command));
            replyOrDie(rcvid);
            break;
        }
    }
}

void CZyErrorHandlerThread::stop()
{
    if (mStopped.load())
    {
        return;
    }
    SZyMessage const message = {CMD_STOP, 0, 0};
    ZyChannelAccess::send(mConfig.getConnectionId(), &message, sizeof(message), nullptr, 0);
}
