// Reports of the software watchdogs: error channel, heartbeat, adapter.
#include <runtime/ZyThread.hpp>
#include <runtime/ZyWatchdogHandler.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZySyslog.hpp>

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace
{
// Turns a watchdog's warning or error into an eight-byte message on the error channel and passes
// the client's state to the heartbeat through optional hooks. A report gives up first if it has no
// channel, then loads the hook table once and uses that pointer throughout, so a setHooks call in
// between cannot mix two tables. The hook table is shared by all handlers of the process, while
// connection and thread belong to each handler.
std::atomic<CZyWatchdogHandler::SHooks const*> sHooks(nullptr);
std::atomic<bool> sSetUp(false);

bool heartbeatConnected(CZyWatchdogHandler::SHooks const* hooks)
{
    return hooks != nullptr && hooks->heartbeatIsConnected != nullptr && hooks->heartbeatIsConnected();
}

bool heartbeatActivated(CZyWatchdogHandler::SHooks const* hooks)
{
    return hooks != nullptr && hooks->heartbeatIsActivated != nullptr && hooks->heartbeatIsActivated();
}

void setClientError(CZyWatchdogHandler::SHooks const* hooks, CZyThread const& thread, int error)
{
    if (hooks != nullptr && hooks->setClientError != nullptr)
    {
        hooks->setClientError(static_cast<int>(getpid()), static_cast<int>(thread.getOSThreadID()), error, 0);
    }
}
} // namespace

CZyWatchdogHandler::CZyWatchdogHandler(CZyThread& thread, int errorChannelConnection)
    : mConnection(errorChannelConnection), mThread(thread)
{
}

void CZyWatchdogHandler::timeoutWarning(CZyWDog const&)
{
    // Without a channel the whole report is dropped, the heartbeat part included.
    if (mConnection == -1)
    {
        return;
    }
    SHooks const* const hooks = sHooks.load(std::memory_order_acquire);
    if (heartbeatConnected(hooks))
    {
        setClientError(hooks, mThread, 0);
    }
    sendKind(MSG_WARNING);
}

void CZyWatchdogHandler::timeoutError(CZyWDog const& watchdog)
{
    if (mConnection == -1)
    {
        return;
    }
    ZySyslog::logMsg(ZyRuntimePrivate::sSyslogCode, ZySyslog::CRITICAL, "thread %d (%s) exceeded watchdog time",
                     static_cast<int>(mThread.getContextID()), mThread.getName());
    SHooks const* const hooks = sHooks.load(std::memory_order_acquire);
    if (heartbeatActivated(hooks))
    {
        // The table needs no null check here, because heartbeatActivated returns true only for a
        // non-null one.
        if (hooks->heartbeatStop != nullptr)
        {
            hooks->heartbeatStop();
        }
        if (heartbeatConnected(hooks))
        {
            setClientError(hooks, mThread, 1);
        }
    }
    sendKind(MSG_ERROR);
    terminateThread(watchdog);
}

void CZyWatchdogHandler::sendKind(std::uint32_t kind)
{
    unsigned char message[8];
    std::uint16_t const contextId = mThread.getContextID();
    // Bytes are placed low first, whatever the host's byte order: context id 258 (0x0102) gives
    // message[4] = 2 and message[5] = 1.
    message[0] = static_cast<unsigned char>(kind);
    message[1] = static_cast<unsigned char>(kind >> 8);
    message[2] = static_cast<unsigned char>(kind >> 16);
    message[3] = static_cast<unsigned char>(kind >> 24);
    message[4] = static_cast<unsigned char>(contextId);
    message[5] = static_cast<unsigned char>(contextId >> 8);
    message[6] = 0;
    message[7] = 0;
    sendMsg(message, sizeof message);
}

void CZyWatchdogHandler::sendMsg(void const* message, unsigned int size)
{
    if (ZyChannelAccess::send(mConnection, message, static_cast<int>(size), nullptr, 0) == -1)
    {
        ZyError::criticalError(ZyRuntimePrivate::sSyslogCode, "cannot send watchdog message");
    }
}

int CZyWatchdogHandler::terminateThread(CZyWDog const&)
{
    // The error message makes the error handler end the process in order;
    // the thread itself is left alone.
    return 0;
}

bool CZyWatchdogHandler::setUp()
{
    bool expected = false;
    // The exchange lets one caller win: the first gets true, and later ones get false until
    // tearDown clears the flag.
    return sSetUp.compare_exchange_strong(expected, true);
}

bool CZyWatchdogHandler::tearDown()
{
    sSetUp.store(false);
    return true;
}

void CZyWatchdogHandler::setHooks(SHooks const* hooks)
{
    // The release store pairs with the acquire loads in the reports: entries filled in before this
    // call are visible there. The table is not copied, so it must outlive its use.
    sHooks.store(hooks, std::memory_order_release);
}
