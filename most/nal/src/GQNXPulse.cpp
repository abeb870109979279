/*
 * Wraps QNX event sources (plain pulses, timers, interrupts, device readiness, path space changes)
 * so that each reports through the pulse described in mEvent. The constructor fixes priority and
 * value; setConnection() fills in connection and code later, so it has to run before anything is
 * sent, attached or armed. The timer also creates its kernel object in setConnection(), while
 * interrupt, device and path space hand mEvent over in a step of their own. Apart from send() and
 * service(), the methods return nothing, so a failure shows up at most in the trace.
 */
#include <most/GQNXPulse.hpp>

#include "NalTrace.hpp"

#include <plat/fd.h>
#include <plat/interrupt.h>
#include <plat/procmgr.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

using nal_trace::sChannel;

CGQNXPulse::CGQNXPulse(int priority, int value) : mValue(value), mPriority(priority)
{
    // Connection -1 and code 0 only hold the place until setConnection() rebuilds the event with
    // the same priority and value.
    PLAT_SIGEV_PULSE_INIT(&mEvent, -1, priority, 0, value);
}

void CGQNXPulse::setConnection(int coid, int code)
{
    PLAT_SIGEV_PULSE_INIT(&mEvent, coid, mPriority, code, mValue);
}

int CGQNXPulse::send()
{
    if (plat_msg_send_pulse(mEvent.sigev_coid, mPriority, mEvent.sigev_code, mValue) == 0)
        return 0;
    CZyTraceScope(sChannel).sendFormattedError("CGQNXPulse::send - 'MsgSendPulse' error ('%s')\n", strerror(errno));
    return -1;
}

// ---------------------------------------------------------------- timer

namespace
{
timespec msToTs(unsigned ms)
{
    timespec t;
    t.tv_sec = ms / 1000;
    // The remainder keeps tv_nsec below one second, as timespec requires: 1500 ms becomes 1 s and
    // 500000000 ns.
    t.tv_nsec = long(ms % 1000) * 1000000L;
    return t;
}
} // namespace

CGQNXTimer::~CGQNXTimer()
{
    CGQNXTimer::detach();
}

void CGQNXTimer::setConnection(int coid, int code)
{
    CGQNXPulse::setConnection(coid, code);
    // Has to follow the base call, because the timer is created with mEvent and must find the real
    // connection in it.
    int id = plat_timer_create(CLOCK_MONOTONIC, &mEvent);
    if (id < 0)
    {
        CZyTraceScope(sChannel).sendFormattedError("CGQNXTimer::create - 'timer_create' error ('%s')", strerror(errno));
        return;
    }
    mTimerId = id;
    mCreated = true;
}

void CGQNXTimer::detach()
{
    // Lets the destructor run after an explicit detach() without deleting the timer twice.
    if (!mCreated)
        return;
    plat_timer_delete(mTimerId);
    mCreated = false;
    mRunning = false;
    mTimerId = -1;
}

void CGQNXTimer::start(unsigned firstMs, unsigned intervalMs)
{
    itimerspec v;
    v.it_value = msToTs(firstMs);
    v.it_interval = msToTs(intervalMs);
    // Flags 0 make firstMs relative to now, and an intervalMs of 0 gives a single expiry. Without
    // a created timer the call is skipped and errno means nothing, hence EINVAL in the trace.
    if (!mCreated || plat_timer_settime(mTimerId, 0, &v, nullptr) != 0)
    {
        CZyTraceScope(sChannel).sendFormattedError("CGQNXTimer::start - 'timer_settime' error ('%s')",
                                                   strerror(mCreated ? errno : EINVAL));
        return;
    }
    mRunning = true;
}

void CGQNXTimer::stop()
{
    if (!mRunning)
        return;
    itimerspec v;
    // An all-zero itimerspec disarms the timer but keeps it, so start() can arm it again. If this
    // fails, mRunning stays set and a later stop() tries once more.
    memset(&v, 0, sizeof v);
    if (plat_timer_settime(mTimerId, 0, &v, nullptr) != 0)
    {
        CZyTraceScope(sChannel).sendFormattedError("CGQNXTimer::start - 'timer_settime' error ('%s')", strerror(errno));
        return;
    }
    mRunning = false;
}

// ---------------------------------------------------------------- interrupt

void CGQNXInterrupt::attach()
{
    if (mId != -1)
        return;
    if (plat_thread_ctl_io() != 0 && errno == EPERM)
        CZyTraceScope(sChannel).sendError("CGQNXInterrupt::attach - can't get IO priviliges !!!");
    int id = plat_interrupt_attach_event(mNumber, &mEvent, PLAT_NTO_INTR_FLAGS_TRK_MSK);
    if (id < 0)
    {
        CZyTraceScope(sChannel).sendFormattedError(
            "CGQNXInterrupt::attach - can' attach interrupt event (int: %u, errno: %s)", unsigned(mNumber),
            strerror(errno));
        return;
    }
    mId = id;
    CZyTraceScope(sChannel).sendFormattedMessage("CGQNXInterrupt::attach - interrupt attached (int: %u)",
                                                 unsigned(mNumber));
}

// The kernel masks the line when it delivers an attached event, so no further interrupt arrives
// until this is called.
void CGQNXInterrupt::unmask()
{
    if (plat_interrupt_unmask(mNumber, mId) < 0)
        CZyTraceScope(sChannel).sendFormattedError("CGQNXInterrupt::unmask - 'InterruptUnmask' error ('%s')",
                                                   strerror(errno));
}

void CGQNXInterrupt::detach()
{
    if (mId == -1)
        return; // id -1 would name every attachment of the line
    // Unmasked first: our attachment's mask goes with it either way.
    plat_interrupt_unmask(mNumber, mId);
    plat_interrupt_detach(mId);
    mId = -1;
}

// ---------------------------------------------------------------- device

CGQNXDevice::CGQNXDevice(int kind, int priority, int value) : CGQNXPulse(priority, value), mKind(kind)
{
    // Kinds 1, 2 and 3 wait for input, output and out-of-band data; kind 0 gets -1, which
    // service() never passes on.
    mCondition = kind == 1   ? PLAT_NOTIFY_COND_INPUT
                 : kind == 2 ? PLAT_NOTIFY_COND_OUTPUT
                 : kind == 3 ? PLAT_NOTIFY_COND_OBAND
                             : -1;
}

void CGQNXDevice::detach()
{
    if (mFd >= 0)
        plat_close(mFd);
    mFd = -1;
    mArmed = false;
}

// Returns 1 when there is nothing to handle now: no descriptor, kind 0, suspended, already armed
// or just armed. Returns 0 when the condition already holds, in which case no pulse is armed and
// the caller has to serve the device itself. A failed ionotify also ends in 0, after a one-second
// sleep that blocks the calling thread but keeps a retrying loop from spinning.
int CGQNXDevice::service()
{
    if (mFd == -1 || mKind == 0 || mArmed || mSuspended)
        return 1;
    int r = plat_ionotify(mFd, PLAT_NOTIFY_ACTION_CONDARM, mCondition, &mEvent);
    if (r == -1)
    {
        CZyTraceScope(sChannel).sendFormattedError("ChannelEvent::service - 'ionotify' error ('%s') to event %u",
                                                   strerror(errno), unsigned(mValue));
        sleep(1);
        return mArmed ? 1 : 0;
    }
    if (r == 0)
    {
        mArmed = true;
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- path space

void CGQNXProcMgr::start()
{
    if (plat_procmgr_event_notify(PLAT_PROCMGR_EVENT_PATHSPACE, &mEvent) != 0)
        CZyTraceScope(sChannel).sendFormattedError("CGQNXProcMgr::start - 'procmgr_event_notify' error ('%s')",
                                                   strerror(errno));
}
