// The heartbeat on a timer-server timer, and the hooks through which the
// watchdogs reach it and the watchdog adapter.
#include <model/ZyHeartBeater.hpp>

#include <runtime/ZyTimerServer.hpp>
#include <runtime/ZyWatchdogHandler.hpp>

#include <corekit/ZyError.hpp>
#include <corekit/ZySyslog.hpp>

#include <zywatchdog/ZyWatchdog.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CZyHeartBeater CZyHeartBeater::sBeater;

namespace
{
constexpr std::uint64_t sToleranceNs = 50000000ull;
constexpr unsigned int sNameSize = 256;

CZyWatchdogHandler::SHooks const sHooks = {&CZyHeartBeater::isConnected, &CZyHeartBeater::isActivated,
                                           &CZyHeartBeater::stop, &ZyWatchdog_setClientError};

void notice(char const* text)
{
    ZySyslog::logMsg(0, ZySyslog::INFO, "%s", text);
}
} // namespace

CZyHeartBeater::CZyHeartBeater()
    : mTimerId(NO_TIMER), mpProbe(nullptr), mpPendingName(nullptr), mInterval(0), mFailureShift(0)
{
}

bool CZyHeartBeater::connect(char const* name, std::uint64_t periodNs)
{
    bio_probe* const probe = bio_probe_create(ZYWATCHDOG_SERVICE, name, periodNs, sToleranceNs);
    if (probe == nullptr)
    {
        return false;
    }
    mpProbe.store(probe);
    notice("Successfully connected watchdog server");
    return true;
}

bool CZyHeartBeater::setUp(ZyTimer::SZyTimerServer& server, int processId, char const* processName,
                           unsigned int intervalSeconds, unsigned int startupDelaySeconds)
{
    CZyHeartBeater& self = sBeater;
    if (self.mTimerId.load() != NO_TIMER || processName == nullptr)
    {
        return false;
    }
    std::uint32_t const timer = ZyTimer::createTimer(server);
    if (timer == ZyTimer::INVALID_HANDLE)
    {
        return false;
    }
    int const own = static_cast<int>(getpid());
    char local[sNameSize];
    int const length =
        std::snprintf(local, sizeof(local), "%d_%d_%s", processId, processId == own ? 0 : own, processName);
    if (length < 1 || length > static_cast<int>(sNameSize) - 1)
    {
        ZyTimer::destroyTimer(server, timer);
        return false;
    }
    self.mInterval.store(1000u * intervalSeconds);
    self.mFailureShift.store(0);
    self.mTimerId.store(timer);
    CZyWatchdogHandler::setHooks(&sHooks);
    int firstMs = static_cast<int>(self.mInterval.load());
    // A pending name stays until a connection succeeds.
    char* pending = nullptr;
    if (startupDelaySeconds > 0)
    {
        pending = static_cast<char*>(std::malloc(sNameSize));
        firstMs = static_cast<int>(1000u * startupDelaySeconds);
    }
    else if (!ZyWatchdog_isAvailable() ||
             !self.connect(local, static_cast<std::uint64_t>(intervalSeconds) * 1000000000ull))
    {
        pending = static_cast<char*>(std::malloc(sNameSize));
    }
    if (pending != nullptr)
    {
        std::memcpy(pending, local, static_cast<std::size_t>(length) + 1);
        self.mpPendingName.store(pending);
    }
    return ZyTimer::setTimer(server, timer, firstMs, &timercallback, &self);
}

void CZyHeartBeater::tearDown(ZyTimer::SZyTimerServer& server)
{
    CZyHeartBeater& self = sBeater;
    std::uint32_t const timer = self.mTimerId.exchange(NO_TIMER);
    if (timer == NO_TIMER)
    {
        return;
    }
    ZyTimer::destroyTimer(server, timer);
    bio_probe* probe = self.mpProbe.exchange(nullptr);
    if (probe != nullptr)
    {
        bio_probe_destroy(&probe);
    }
    std::free(self.mpPendingName.exchange(nullptr));
    CZyWatchdogHandler::setHooks(nullptr);
    notice("Heartbeater tearDown");
}

void CZyHeartBeater::stop()
{
    sBeater.mInterval.store(0);
    notice("Heartbeater stopped");
}

bool CZyHeartBeater::isActivated()
{
    return sBeater.mTimerId.load() != NO_TIMER;
}

bool CZyHeartBeater::isConnected()
{
    return sBeater.mpProbe.load() != nullptr;
}

int CZyHeartBeater::beat()
{
    std::uint32_t const interval = mInterval.load();
    if (bio_probe_beat(mpProbe.load()) == 0)
    {
        mFailureShift.store(0);
    }
    else if (errno == EAGAIN)
    {
        mFailureShift.store(2);
        ZyError::reportOSError(0, ZySyslog::ERROR, EAGAIN, "Sending heartbeat failed");
    }
    else
    {
        ZyError::reportOSError(0, ZySyslog::CRITICAL, errno, "Sending heartbeat failed");
    }
    return static_cast<int>(interval >> mFailureShift.load());
}

int CZyHeartBeater::timercallback(void* argument)
{
    CZyHeartBeater* const self = static_cast<CZyHeartBeater*>(argument);
    if (self == nullptr)
    {
        notice("Heartbeater timercall back with null self: should never happen");
        return -1;
    }
    std::uint32_t const interval = self->mInterval.load();
    if (interval == 0)
    {
        notice("Heartbeater mInterval is null: watchdog probably stopped");
        return -1;
    }
    if (self->mpProbe.load() != nullptr)
    {
        return self->beat();
    }
    char* const pending = self->mpPendingName.load();
    if (pending != nullptr)
    {
        if (!ZyWatchdog_isAvailable())
        {
            notice("Watchdog not available");
        }
        else if (self->connect(pending, static_cast<std::uint64_t>(interval / 1000u) * 1000000000ull))
        {
            std::free(self->mpPendingName.exchange(nullptr));
        }
    }
    return static_cast<int>(interval);
}
