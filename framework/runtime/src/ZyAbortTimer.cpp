#include <runtime/ZyAbortTimer.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZyError.hpp>

#include <cerrno>
#include <csignal>

CZyAbortTimer::CZyAbortTimer() : mTimer(), mCreated(false)
{
    if (!create())
    {
        ZyError::reportOSError(ZyRuntimePrivate::sSyslogCode, ZySyslog::NOTICE, errno, "cannot create abort timer");
    }
}

CZyAbortTimer::~CZyAbortTimer()
{
    if (mCreated && timer_delete(mTimer) != 0)
    {
        ZyError::reportOSError(ZyRuntimePrivate::sSyslogCode, ZySyslog::NOTICE, errno, "cannot destroy abort timer");
    }
}

bool CZyAbortTimer::create()
{
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGABRT;
    mCreated = timer_create(CLOCK_MONOTONIC, &event, &mTimer) == 0;
    return mCreated;
}

void CZyAbortTimer::start(int milliseconds)
{
    if (!mCreated && !create())
    {
        ZyError::fatalOSError(ZyRuntimePrivate::sSyslogCode, errno, "cannot create abort timer");
    }
    long long const ms = milliseconds > 0 ? milliseconds : 1;
    struct itimerspec value = {};
    value.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    value.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    if (timer_settime(mTimer, 0, &value, nullptr) != 0)
    {
        ZyError::fatalOSError(ZyRuntimePrivate::sSyslogCode, errno, "cannot set abort timer");
    }
}
