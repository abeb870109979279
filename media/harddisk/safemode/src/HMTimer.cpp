/*
 * Runs timers whose expiry is reported on the thread that owns them. An OS timer sends a pulse to
 * one service thread, which unpacks it and passes a small record through CHMTCBController to the
 * owner; there handleTCBEvent() finds the thread's CHMTimerController, which calls the consumer.
 * Create, start, stop and destroy a timer on one and the same attached thread, as its slot lives
 * in that thread's controller. The service must be registered and started before threads attach,
 * because a controller copies the connection id when it is allocated.
 */
#include <hddmgr_safemode/HMTimer.hpp>

#include "HMSys.hpp"

#include <hddmgr_common/HMCommon.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace HMCommon;

#define TM_DBG(fmt, ...) HM_TRACE(MOD_ITC, "CHMTimer", fmt, ##__VA_ARGS__)
#define TM_WARN(fmt, ...) HM_INTERNAL(MOD_ITC, "WARNING_INTERNAL: " fmt, ##__VA_ARGS__)

namespace
{

CHMTimerService* gTimerService = nullptr;

// The timer expiry as it travels from the service thread to the owner.
struct SExpiry
{
    // The arming number travels as two bytes: 0x0105 becomes armingLow 0x05 and armingHigh 0x01.
    uint8_t key;
    uint8_t armingLow;
    uint8_t armingHigh;
};

CHMTimerController* callerController()
{
    // Callers use the result without a check, so an unregistered service or an unattached thread
    // has to end in HM_FATAL here.
    CHMTimerService* service = CHMTimerService::instance();
    CHMTimerController* c = nullptr;
    if (service && service->isRegistered())
        c = static_cast<CHMTimerController*>(CHMTCBController::instance().getContext(service->serviceId()));
    if (!c)
        HM_FATAL("Wrong thread context! No timer controller found!");
    return c;
}

} // namespace

// ---- CHMTimer ----

CHMTimer::CHMTimer(IHMTimerConsumer* consumer, const char* name)
    : mConsumer(consumer), mName(name && *name ? name : "Default")
{
    callerController()->registerTimer(*this);
}

CHMTimer::~CHMTimer()
{
    // A timer may outlive its controller, whose destructor clears FG_REGISTERED. The flag then
    // keeps this from calling callerController(), which would be fatal on a detached thread.
    if (fg & FG_REGISTERED)
        callerController()->unregisterTimer(*this);
    // Stopping merely disarms the OS timer, so it still has to be deleted here.
    if (fg & FG_OS_TIMER)
        plat_timer_delete(mOsTimer);
}

void CHMTimer::start(unsigned ms)
{
    CHMTimerController* c = callerController();
    t = ms;
    c->startTimer(*this);
}

void CHMTimer::stop()
{
    callerController()->stopTimer(*this);
}

// ---- CHMTimerController ----

CHMTimerController::CHMTimerController(uint8_t tcbId, int connectionId) : mTcbId(tcbId), mConnectionId(connectionId)
{
    TM_DBG("Allocate timer context (tcbContextId=%i, mConnectionId=%i)", tcbId, connectionId);
}

CHMTimerController::~CHMTimerController()
{
    // The controller does not own the timers. It disarms those that are left and marks them
    // unregistered, so that they don't refer to a slot that no longer exists.
    for (CHMTimer* timer : mTimers)
        if (timer)
        {
            doStopTimer(*timer);
            timer->fg &= uint8_t(~CHMTimer::FG_REGISTERED);
            timer->mKey = 255;
            timer->mTcbId = 255;
        }
    TM_DBG("Free timer context (tcbContextId=%i)", mTcbId);
}

void CHMTimerController::registerTimer(CHMTimer& timer)
{
    // Takes the lowest free slot: with keys 0, 1 and 2 in use and 1 released, the next timer gets
    // key 1. The list grows when no slot is free.
    size_t key = 0;
    while (key < mTimers.size() && mTimers[key])
        ++key;
    if (key == mTimers.size())
    {
        if (mTimers.size() >= MAX_TIMERS)
            HM_FATAL("tcb=%i: <%i> timer limit exceeded!", mTcbId, int(MAX_TIMERS));
        mTimers.push_back(nullptr);
    }
    mTimers[key] = &timer;
    timer.mKey = uint8_t(key);
    timer.mTcbId = mTcbId;
    timer.fg |= CHMTimer::FG_REGISTERED;
    ++mActiveTimers;
}

void CHMTimerController::unregisterTimer(CHMTimer& timer)
{
    // The key is an index into the controller of the timer's own thread. Used on another
    // controller it would empty the slot of a foreign timer.
    if (!(timer.fg & CHMTimer::FG_REGISTERED) || timer.mTcbId != mTcbId)
    {
        TM_WARN("tcb=%i: Ignore, timer not registered!", mTcbId);
        return;
    }
    doStopTimer(timer);
    timer.fg &= uint8_t(~CHMTimer::FG_REGISTERED);
    mTimers[timer.mKey] = nullptr;
    timer.mKey = 255;
    timer.mTcbId = 255;
    --mActiveTimers;
}

void CHMTimerController::startTimer(CHMTimer& timer)
{
    if (!(timer.fg & CHMTimer::FG_REGISTERED))
    {
        TM_WARN("tcb=%i: Ignore, timer not registered!", mTcbId);
        return;
    }
    if (timer.mTcbId != mTcbId)
    {
        TM_WARN("tcb=%i: Ignore, invalid thread context %i", mTcbId, timer.mTcbId);
        return;
    }
    // A time of 0 arms nothing, and it does not stop a timer that is already running.
    if (timer.t == 0)
        return;
    if (timer.fg & CHMTimer::FG_ACTIVE)
        doStopTimer(timer);
    doStartTimer(timer);
}

void CHMTimerController::stopTimer(CHMTimer& timer)
{
    if (!(timer.fg & CHMTimer::FG_REGISTERED) || timer.mTcbId != mTcbId)
    {
        TM_WARN("tcb=%i: Ignore, timer not registered!", mTcbId);
        return;
    }
    doStopTimer(timer);
}

void CHMTimerController::doStartTimer(CHMTimer& timer)
{
    // Each arming gets a number of its own, carried by its pulse: an expiry
    // of an earlier arming that is still on its way is then told apart.
    if (++mArmings == 0)
        ++mArmings;
    timer.mArming = mArmings;
    // The pulse value is fixed when the OS timer is created. As it holds the arming number, a new
    // start needs a new OS timer.
    if (timer.fg & CHMTimer::FG_OS_TIMER)
    {
        plat_timer_delete(timer.mOsTimer);
        timer.fg &= uint8_t(~CHMTimer::FG_OS_TIMER);
    }
    plat_sigevent ev;
    // Packs the thread id into bits 0 to 7, the key into bits 8 to 15 and the arming number above
    // them. Thread 2, key 3 and arming 0x0105 give 0x01050302. doHandleTimerPulse() must unpack
    // the same layout.
    PLAT_SIGEV_PULSE_INIT(&ev, mConnectionId, callerPriority(), 0,
                          intptr_t(mTcbId) | (intptr_t(timer.mKey) << 8) | (intptr_t(timer.mArming) << 16));
    timer.mOsTimer = plat_timer_create(CLOCK_MONOTONIC, &ev);
    if (timer.mOsTimer < 0)
        HM_FATAL("tcb=%i: timer_create() failed with <%i|%s>", mTcbId, errno, strerror(errno));
    timer.fg |= CHMTimer::FG_OS_TIMER;
    timer.a_t = timer.t;
    itimerspec v{};
    // Milliseconds are split because tv_nsec must stay below one second: 1500 ms become 1 s and
    // 500000000 ns.
    v.it_value.tv_sec = timer.a_t / 1000;
    v.it_value.tv_nsec = long(timer.a_t % 1000) * 1000000L;
    // A single-shot timer keeps a zero interval, so the OS does not reload it; the flag tells
    // deliverTimerEvent() to mark it inactive. Otherwise the interval equals the first delay and
    // the timer repeats.
    if (timer.fg & CHMTimer::FG_SINGLE_SHOT)
        timer.fg |= CHMTimer::FG_DEACTIVATE_ON_DELIVERY;
    else
        v.it_interval = v.it_value;
    if (plat_timer_settime(timer.mOsTimer, 0, &v, nullptr) != 0)
        HM_FATAL("tcb=%i: timer_settime() failed with <%i|%s>", mTcbId, errno, strerror(errno));
    timer.fg |= CHMTimer::FG_ACTIVE;
    TM_DBG("tcb=%i: Start timer [key=%i,fg=0x%x,name=%s,c=0x%p,t=%u,a_t=%u]", mTcbId, timer.mKey, timer.fg, timer.mName,
           static_cast<void*>(timer.mConsumer), timer.t, timer.a_t);
}

void CHMTimerController::doStopTimer(CHMTimer& timer)
{
    // Stopping an inactive timer is a no-op, so callers need not check first.
    if (!(timer.fg & CHMTimer::FG_ACTIVE))
        return;
    if (timer.fg & CHMTimer::FG_OS_TIMER)
    {
        // An all-zero itimerspec disarms the timer but keeps it existing. If that fails, clearing
        // FG_ACTIVE below still makes deliverTimerEvent() drop a late expiry.
        itimerspec off{};
        if (plat_timer_settime(timer.mOsTimer, 0, &off, nullptr) != 0)
            TM_WARN("tcb=%i: timer_settime failed with <%i|%s>", mTcbId, errno, strerror(errno));
    }
    timer.fg &= uint8_t(~CHMTimer::FG_ACTIVE);
}

void CHMTimerController::deliverTimerEvent(uint8_t key, uint16_t arming)
{
    // An expiry can arrive after its timer was unregistered; the slot is then empty, or holds
    // another timer that the checks below tell apart.
    CHMTimer* timer = key < mTimers.size() ? mTimers[key] : nullptr;
    if (!timer)
        return;
    if (!(timer->fg & CHMTimer::FG_ACTIVE))
    {
        TM_WARN("tcb=%i: Timer [key=%i,fg=0x%x,name=%s] is inactive, ignore event!", mTcbId, key, timer->fg,
                timer->mName);
        return;
    }
    // Example: arming 7 expires, and the owner restarts the timer as arming 8 before the event
    // reaches it. The event still carries 7 and must not count for the new start.
    if (arming != timer->mArming)
    {
        TM_WARN("tcb=%i: Timer [key=%i,fg=0x%x,name=%s] got an expiry of an earlier start, ignore event!", mTcbId, key,
                timer->fg, timer->mName);
        return;
    }
    // Cleared before the callback, so that the consumer can start the timer again from
    // timerExpired(); clearing it afterwards would undo that start. The timer is not touched after
    // the callback.
    if (timer->fg & CHMTimer::FG_DEACTIVATE_ON_DELIVERY)
        timer->fg &= uint8_t(~CHMTimer::FG_ACTIVE);
    if (timer->mConsumer)
        timer->mConsumer->timerExpired(*timer);
}

// ---- CHMTimerService ----

CHMTimerService* CHMTimerService::instance()
{
    return gTimerService;
}

CHMTimerService::CHMTimerService() : CHMTCBService("HDDMGR.ITC.TIMERSERVICE"), mRunner(*this), mPid(getpid())
{
    gTimerService = this;
}

CHMTimerService::~CHMTimerService()
{
    // The service thread runs on this object, so it must be joined before the members go away.
    stop();
    if (gTimerService == this)
        gTimerService = nullptr;
}

void CHMTimerService::start()
{
    if (mFlags & 1)
    {
        TM_WARN("Ignore request, already done");
        return;
    }
    // The channel comes first, then the connection to it, then the thread that receives on it.
    mChid = plat_channel_create(0);
    if (mChid < 0)
        HM_FATAL("ChannelCreate() failed with <%i|%s>", errno, strerror(errno));
    mCoid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, mChid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (mCoid < 0)
        HM_FATAL("ConnectAttach() failed with <%i|%s>", errno, strerror(errno));
    mThread.start("HMTimerService", &mRunner);
    // The service thread must answer before any timer may rely on it.
    const uint64_t limit = 500ull * 1000000ull;
    if (plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &limit, nullptr) <
        0)
        HM_FATAL("TimerTimeout() failed with <%i|%s>", errno, strerror(errno));
    const uint32_t cmd = CMD_ALIVE_POLL;
    if (plat_msg_send(mCoid, &cmd, sizeof cmd, nullptr, 0) < 0)
        HM_FATAL("MsgSend() failed with <%i|%s>", errno, strerror(errno));
    // Set after the thread has answered; stop() does nothing without this flag.
    mFlags |= 1;
    TM_DBG("Timer service has been activated");
}

void CHMTimerService::stop()
{
    if (!(mFlags & 1))
        return;
    // The thread replies to this command and then leaves its loop. The join must come before the
    // channel is destroyed, because the thread receives on it until then.
    const uint32_t cmd = CMD_TERMINATE;
    if (plat_msg_send(mCoid, &cmd, sizeof cmd, nullptr, 0) < 0)
        TM_WARN("MsgSend() failed with <%i|%s>", errno, strerror(errno));
    mThread.join();
    plat_connect_detach(mCoid);
    plat_channel_destroy(mChid);
    mCoid = mChid = -1;
    mFlags &= ~1u;
}

int CHMTimerService::CRunner::run()
{
    return mService.doExecuteServiceThread();
}

int CHMTimerService::doExecuteServiceThread()
{
    serviceThreadStarting();
    for (;;)
    {
        // One buffer serves both kinds of input, and the receive result tells which member is
        // valid.
        union
        {
            plat_pulse pulse;
            uint32_t cmd;
            char bytes[16];
        } buf;
        struct plat_msg_info info;
        const int rcvid = HMSys::receive(mChid, &buf, sizeof buf, &info);
        // A result of 0 is a pulse, which takes no reply. The messages below are replied to or
        // refused with an error, as the sender stays blocked until then.
        if (rcvid == 0)
        {
            if (buf.pulse.code == 0)
                doHandleTimerPulse(intptr_t(buf.pulse.value.sival_ptr));
            else
                TM_WARN("Got unexpected pulse code %i (expect %i)", buf.pulse.code, 0);
            continue;
        }
        // The channel answers to this process alone; a foreign sender gets EINVAL instead of
        // waiting.
        if (info.pid != mPid)
        {
            TM_WARN("Unexpected message from [nd %i, pid %i, tid %i], ignore", int(info.nd), int(info.pid),
                    int(info.tid));
            plat_msg_error(rcvid, EINVAL);
            continue;
        }
        if (buf.cmd == CMD_ALIVE_POLL)
            plat_msg_reply(rcvid, 0, nullptr, 0);
        else if (buf.cmd == CMD_TERMINATE)
        {
            // Reply before leaving the loop, or stop() would hang in its send and never reach the
            // join.
            plat_msg_reply(rcvid, 0, nullptr, 0);
            TM_DBG("Got Terminate command");
            return 0;
        }
        else
        {
            TM_WARN("Unknown command %i!", int(buf.cmd));
            plat_msg_error(rcvid, EINVAL);
        }
    }
}

void CHMTimerService::doHandleTimerPulse(intptr_t value)
{
    // Undoes the packing of doStartTimer(): 0x01050302 gives thread 2, key 3, armingLow 5 and
    // armingHigh 1.
    const uint8_t tcbId = uint8_t(value & 0xFF);
    const SExpiry e{uint8_t((value >> 8) & 0xFF), uint8_t((value >> 16) & 0xFF), uint8_t((value >> 24) & 0xFF)};
    // Runs on the service thread. If the owner has detached meanwhile, the expiry is dropped with
    // a warning.
    if (!CHMTCBController::instance().doSendEventInlined(tcbId, this, &e, int(sizeof e)))
        TM_WARN("Failed to send TCB event [ctx=%i,timerIndex=%i]", tcbId, e.key);
}

void CHMTimerService::handleTCBEvent(void* data, bool isCopy)
{
    // The record was built on the service thread's stack, so nothing but a copy of it may be read
    // here.
    if (!data || !isCopy)
        return;
    SExpiry e;
    memcpy(&e, data, sizeof e);
    auto* c = static_cast<CHMTimerController*>(CHMTCBController::instance().getContext(serviceId()));
    // Joins the two bytes again: 0x05 and 0x01 give 0x0105.
    if (c)
        c->deliverTimerEvent(e.key, uint16_t(e.armingLow | (e.armingHigh << 8)));
}

void* CHMTimerService::tcbAllocContext(uint8_t tcbId)
{
    // Called while the thread attaches, with the controller's lock held. The connection id is
    // copied, so a later start() would not reach this object.
    return new CHMTimerController(tcbId, mCoid);
}

void CHMTimerService::tcbFreeContext(void* context)
{
    // Called on detach with the lock of CHMTCBController held; the destructor must not call its
    // locking methods.
    delete static_cast<CHMTimerController*>(context);
}
