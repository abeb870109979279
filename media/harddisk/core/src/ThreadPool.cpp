/*
 * Delivers pulses to registered consumers on a bounded set of threads. Contexts, quotas and events
 * are registered first; initThreadPool then gives each event a pulse code and starts the threads.
 * A pool thread receives a pulse in poolBlockFunc and hands it through poolHandlerFunc to
 * processPulse, where mayRun decides whether it runs now or joins the pending list. A thread that
 * finishes a consumer goes on with pending events. One mutex guards the tables, counters and
 * timers, and is released while a consumer runs.
 */
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/ThreadPool.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <plat/neutrino.h>
#include <plat/procmgr.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>

using namespace HMCommon;

namespace NHddMgrGeneral
{

namespace
{

const char kWho[] = "CThreadPool";

#define TP_ERR(fmt, ...) HM_LOG(LOG_ERROR, "%s : ERROR: " fmt, kWho, ##__VA_ARGS__)
#define TP_LOG(category, fmt, ...) HM_LOG((category), fmt, ##__VA_ARGS__)

// The monotonic clock keeps the watchdog's durations right when the wall clock is set.
int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns. An interval
// of 0 makes the timer fire once.
itimerspec toSpec(int32_t delayMs, int32_t intervalMs)
{
    itimerspec v{};
    v.it_value.tv_sec = delayMs / 1000;
    v.it_value.tv_nsec = long(delayMs % 1000) * 1000000L;
    v.it_interval.tv_sec = intervalMs / 1000;
    v.it_interval.tv_nsec = long(intervalMs % 1000) * 1000000L;
    return v;
}

} // namespace

// One per pool thread, reused for each receive. rcvid tells what the union holds: 0 means a pulse,
// a positive value the start of a message.
struct CThreadPool::SPoolContext
{
    CThreadPool* pool;
    int rcvid;
    struct plat_msg_info info;
    union
    {
        struct plat_pulse pulse;
        uint16_t type[2];
        char bytes[32];
    } msg;
};

const char* CThreadPool::eventName(int type)
{
    return CITCGate::name_of(EEventType(type));
}

CThreadPool::CThreadPool()
{
    const int rc = pthread_mutex_init(&mMutex, nullptr);
    if (rc != 0)
    {
        TP_ERR("pthread_mutex_init() failed with <%s>", strerror(rc));
        terminate(-1);
    }
    // The links are array indices, and -1 ends the list in either direction.
    for (SPending& p : mPending)
        p = SPending{false, -1, -1, {0, 0}, 0};
    // A timer slot is free when both its kernel timer and its context are -1, which is the test
    // addTimer makes.
    for (STimerSlot& t : mTimers)
        t = STimerSlot{-1, 0, -1};
}

// The threads must be gone first, since they receive on the channel and are woken through the
// connection. The mutex goes last, because stop() and the pool threads use it. This also cleans up
// what a failed initThreadPool left behind.
CThreadPool::~CThreadPool()
{
    if (mPool)
        stop();
    if (mCoid >= 0)
        plat_connect_detach(mCoid);
    if (mChid >= 0)
        plat_channel_destroy(mChid);
    if (mHaveAttr)
        pthread_attr_destroy(&mThreadAttr);
    pthread_mutex_destroy(&mMutex);
}

void CThreadPool::lock()
{
    lockMutex(&mMutex, kWho);
}

void CThreadPool::unlock()
{
    unlockMutex(&mMutex, kWho);
}

CThreadPool::tECHandle CThreadPool::addExecutionContext(const char* description, uint8_t maxThreadsQuota)
{
    HM_ASSERT(description);
    lock();
    // The handle is the index in the list, and contexts are never removed, so it stays valid. Both
    // pulse codes are -1 until doCheckEnumerate assigns them.
    mContextList.push_back(SContext{description, {}, maxThreadsQuota, 0, -1, -1});
    const tECHandle h = tECHandle(mContextList.size() - 1);
    unlock();
    return h;
}

// Private threads are reserved for the quota, and a maximum of 0 means no upper limit. With 1
// private and a maximum of 3, the first event runs on the reserved share, two more compete for
// shared threads, and a fourth waits.
CThreadPool::tEQHandle CThreadPool::addQuota(uint8_t privateThreadsCnt, uint8_t maxAllowedThreadsCnt)
{
    HM_ASSERT(0 != privateThreadsCnt || 0 != maxAllowedThreadsCnt);
    HM_ASSERT(0 == maxAllowedThreadsCnt || (privateThreadsCnt <= maxAllowedThreadsCnt));
    lock();
    mQuotaList.push_back(SQuota{privateThreadsCnt, maxAllowedThreadsCnt, 0});
    const tEQHandle h = tEQHandle(mQuotaList.size() - 1);
    unlock();
    return h;
}

// The consumer loses its type here, and the event type is what later tells how to call it. A
// context accepts one consumer for each event type, because sendEvent finds the target by type
// alone.
void CThreadPool::doRegisterECEvent(tECHandle ecHandle, EEventType type, void* consumer, tEQHandle eqHandle)
{
    lock();
    HM_ASSERT(ecHandle >= 0 && ecHandle < int(mContextList.size()));
    HM_ASSERT(consumer);
    HM_ASSERT(-1 == eqHandle || (eqHandle >= 0 && eqHandle < int(mQuotaList.size())));
    SContext& ctx = mContextList[size_t(ecHandle)];
    for (const SEvent& e : ctx.events)
        if (e.type == type)
        {
            HM_LOG(LOG_ERROR, "%s : ERROR: Duplicated event %i!", kWho, int(type));
            terminate(-1);
        }
    ctx.events.push_back(SEvent{type, eqHandle, consumer});
    unlock();
}

// These typed wrappers tie each event type to a matching consumer pointer, so a wrong pairing
// fails to compile instead of reaching the void pointer.
void CThreadPool::registerKernelHookEvent(tECHandle ec, IEventConsumer<KERNEL_HOOK_EVENT>* consumer, tEQHandle eq)
{
    doRegisterECEvent(ec, KERNEL_HOOK_EVENT, static_cast<void*>(consumer), eq);
}
void CThreadPool::registerPartitionEvent(tECHandle ec, IEventConsumer<PARTITION_EVENT>* consumer, tEQHandle eq)
{
    doRegisterECEvent(ec, PARTITION_EVENT, static_cast<void*>(consumer), eq);
}
void CThreadPool::registerTimerEvent(tECHandle ec, IEventConsumer<TIMER_EVENT>* consumer, tEQHandle eq)
{
    doRegisterECEvent(ec, TIMER_EVENT, static_cast<void*>(consumer), eq);
}
void CThreadPool::registerQueueEvent(tECHandle ec, IEventConsumer<QUEUE_EVENT>* consumer, tEQHandle eq)
{
    doRegisterECEvent(ec, QUEUE_EVENT, static_cast<void*>(consumer), eq);
}

// Checks the registrations and numbers the events consecutively over all contexts: two contexts
// with 2 and 3 events get the codes 0 to 1 and 2 to 4. processPulse relies on these ranges not
// overlapping.
int CThreadPool::doCheckEnumerate(uint8_t maxThreads)
{
    if (mContextList.empty())
    {
        TP_ERR("No execution contexts were configured");
        return EINVAL;
    }
    // SEventAddress keeps the context index in eight bits, so a larger list could not be
    // addressed.
    if (mContextList.size() >= 256)
    {
        TP_ERR("Too many execution contexts");
        return EINVAL;
    }
    if (mQuotaList.size() >= 256)
    {
        TP_ERR("Too many quotas");
        return EINVAL;
    }
    int code = 0;
    mKernelHookCode = -1;
    for (SContext& ctx : mContextList)
    {
        if (ctx.events.empty())
        {
            TP_ERR("EC <%s> : no events", ctx.description.c_str());
            return EINVAL;
        }
        // Code 127 is the pool's own unblock pulse.
        if (code + int(ctx.events.size()) - 1 > LAST_EVENT_PULSE_CODE)
        {
            TP_ERR("Not enough pulse codes");
            return EINVAL;
        }
        ctx.firstCode = int8_t(code);
        ctx.lastCode = int8_t(code + int(ctx.events.size()) - 1);
        int privates = 0;
        for (const SEvent& e : ctx.events)
        {
            // The first kernel hook event found receives the path-space pulses, so the pool won't
            // start without one.
            if (e.type == KERNEL_HOOK_EVENT && mKernelHookCode < 0)
                mKernelHookCode = code;
            if (e.quota >= 0)
                privates += mQuotaList[size_t(e.quota)].privateThreadsCnt;
            ++code;
        }
        // When a context has a thread limit, its private threads must stay at least two below it.
        // A limit of 4 allows 2 private threads and rejects 3.
        if (privates != 0 && ctx.maxThreadsQuota != 0 && privates >= int(ctx.maxThreadsQuota) - 1)
        {
            TP_ERR("EC <%s> : too many private threads", ctx.description.c_str());
            return EINVAL;
        }
    }
    if (mKernelHookCode < 0)
    {
        TP_ERR("Unable to find kernel hook event consumer!");
        return EINVAL;
    }
    int totalPrivate = 0;
    for (const SQuota& q : mQuotaList)
        totalPrivate += q.privateThreadsCnt;
    mMaxThreads = maxThreads;
    // Whatever isn't reserved is shared: 10 threads with 3 private ones leave 7. If the
    // reservations use up everything, shared is 0 and only events with a private share can run.
    mSharedThreads = maxThreads > totalPrivate ? maxThreads - totalPrivate : 0;
    // One slot per possible thread, as a thread runs one consumer at a time.
    mWatchdog.assign(maxThreads, SWatchdog{false, 0, 0, {0, 0}});
    return 0;
}

// Call it after the contexts, quotas and events are registered, because the pulse codes are
// assigned here. It returns 0 or a positive error number; channel, connection and attributes made
// before a failure are left for the destructor.
int CThreadPool::initThreadPool(uint8_t maxThreads, int32_t stackSize)
{
    if (stackSize < 1024 || maxThreads == 0)
        return EINVAL;
    lock();
    int rc = doCheckEnumerate(maxThreads);
    unlock();
    if (rc != 0)
        return rc;
    mChid = plat_channel_create(0);
    if (mChid < 0)
    {
        rc = errno;
        TP_ERR("ChannelCreate() failed with <%s>", strerror(rc));
        return rc;
    }
    mCoid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, mChid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (mCoid < 0)
    {
        rc = errno;
        TP_ERR("ChannelCreate() failed with <%s>", strerror(rc));
        return rc;
    }
    pthread_attr_init(&mThreadAttr);
    // Tells the destructor that there are attributes to destroy.
    mHaveAttr = true;
    // The pool threads are never joined, so they are created detached and free their resources
    // when they end.
    pthread_attr_setdetachstate(&mThreadAttr, PTHREAD_CREATE_DETACHED);
    if ((rc = pthread_attr_setstacksize(&mThreadAttr, size_t(stackSize))) != 0)
    {
        TP_ERR("pthread_attr_setstacksize() failed with <%s>", strerror(rc));
        return rc;
    }
    // The guard area is as large as the stack itself, so even a big overrun hits protected memory
    // instead of another thread's data.
    if ((rc = pthread_attr_setguardsize(&mThreadAttr, size_t(stackSize))) != 0)
    {
        TP_ERR("pthread_attr_setguardsize() failed with <%s>", strerror(rc));
        return rc;
    }
    plat_thread_pool_attr_t a{};
    a.handle = this;
    a.block_func = &CThreadPool::poolBlockFunc;
    a.unblock_func = &CThreadPool::poolUnblockFunc;
    a.handler_func = &CThreadPool::poolHandlerFunc;
    a.context_alloc = &CThreadPool::poolAllocFunc;
    a.context_free = &CThreadPool::poolFreeFunc;
    a.attr = &mThreadAttr;
    // A pool of one thread can't keep two waiting, so the low mark is capped by the maximum.
    a.lo_water = maxThreads < 2 ? maxThreads : 2;
    a.increment = 2;
    a.hi_water = 5;
    a.maximum = maxThreads;
    mPool = plat_thread_pool_create(&a, 0);
    if (!mPool)
    {
        rc = errno;
        TP_ERR("thread_pool_create() failed with <%s>", strerror(rc));
        return rc;
    }
    if (plat_thread_pool_start(mPool) != 0)
    {
        rc = errno;
        TP_ERR("thread_pool_start() failed with <%s>", strerror(rc));
        plat_thread_pool_destroy(mPool);
        mPool = nullptr;
        return rc;
    }
    return 0;
}

// ---- pool thread functions ----

void* CThreadPool::poolAllocFunc(void* handle)
{
    auto* pool = static_cast<CThreadPool*>(handle);
    if (!pool)
    {
        TP_ERR("poolAllocFunc() got NULL pointer.");
        return nullptr;
    }
    sigset_t all;
    sigfillset(&all);
    // Runs on the new thread itself, so its signals stay blocked for its whole life and are left
    // to threads outside the pool. The mask is inherited by child processes, which is why
    // startUtility resets it.
    const int rc = pthread_sigmask(SIG_BLOCK, &all, nullptr);
    if (rc != 0)
    {
        TP_ERR("SignalProcmask_r() failed with <%s>", strerror(rc));
        return nullptr;
    }
    auto* ctx = new (std::nothrow) SPoolContext;
    if (!ctx)
    {
        TP_ERR("poolAllocFunc() memory allocation failure...");
        return nullptr;
    }
    ctx->pool = pool;
    ctx->rcvid = -1;
    TP_LOG(LOG_TRACE, "Starting thread [tid:%d] in pool...", plat_thread_self());
    return ctx;
}

void CThreadPool::poolFreeFunc(void* ctp)
{
    delete static_cast<SPoolContext*>(ctp);
    TP_LOG(LOG_TRACE, "Leaving thread [tid:%d] from pool...", plat_thread_self());
}

void* CThreadPool::poolBlockFunc(void* ctp)
{
    auto* ctx = static_cast<SPoolContext*>(ctp);
    for (;;)
    {
        ctx->rcvid = plat_msg_receive(ctx->pool->mChid, &ctx->msg, sizeof ctx->msg, &ctx->info);
        if (ctx->rcvid >= 0)
            return ctx;
        // An interrupted receive is simply repeated. Other errors are logged and retried too,
        // unless the pool is stopping; then null is returned.
        if (errno != EINTR)
        {
            TP_LOG(LOG_ERROR, "MsgReceive_r() failed with <%s>.", strerror(errno));
            if (ctx->pool->mStopping.load())
                return nullptr;
        }
    }
}

void CThreadPool::poolUnblockFunc(void* ctp)
{
    auto* ctx = static_cast<SPoolContext*>(ctp);
    TP_LOG(LOG_TRACE, "Send pulse message to unblock pool thread...");
    // One pulse lets one blocked thread return from its receive. The code lies outside those given
    // to events, so it can't reach a consumer.
    if (plat_msg_send_pulse(ctx->pool->mCoid, callerPriority(), UNBLOCK_PULSE_CODE, 0) != 0)
        TP_ERR("MsgSendPulse_r() failed with <%s>.", strerror(errno));
}

int CThreadPool::poolHandlerFunc(void* ctp)
{
    auto* ctx = static_cast<SPoolContext*>(ctp);
    if (ctx->rcvid > 0)
    {
        TP_LOG(LOG_ERROR, "Got spurious message [type: %d, subtype: %d] from [nd: %d, pid: %d, tid: %d]. Rejecting ...",
               ctx->msg.type[0], ctx->msg.type[1], int(ctx->info.nd), int(ctx->info.pid), int(ctx->info.tid));
        // The sender of a message stays blocked until it gets a reply, so the rejection must be
        // sent and not just logged.
        plat_msg_error(ctx->rcvid, EINVAL);
        return 0;
    }
    ctx->pool->processPulse(ctx->msg.pulse.code, int32_t(intptr_t(ctx->msg.pulse.value.sival_ptr)));
    return 0;
}

// ---- events ----

CThreadPool::ERun CThreadPool::mayRun(const SEventAddress& a)
{
    // Expects the mutex to be held, since it compares live counters. The private share is tested
    // first, so a reserved thread is granted even when the shared threads or the context's limit
    // are used up. Everything else must pass the quota's maximum, the shared count and the context
    // limit, in that order.
    const SContext& ctx = mContextList[a.context];
    const SEvent& ev = ctx.events[a.event];
    if (ev.quota >= 0)
    {
        const SQuota& q = mQuotaList[size_t(ev.quota)];
        if (q.privateThreadsCnt != 0 && q.running < q.privateThreadsCnt)
            return RUN_PRIVATE;
        if (q.maxAllowedThreadsCnt != 0 && q.running >= q.maxAllowedThreadsCnt)
            return RUN_WAIT;
    }
    if (mSharedThreadsRunning >= mSharedThreads)
        return RUN_WAIT;
    if (ctx.maxThreadsQuota != 0 && ctx.running >= ctx.maxThreadsQuota)
        return RUN_WAIT;
    return RUN_SHARED;
}

void CThreadPool::processPulse(int8_t code, int32_t value)
{
    if (mStopping.load())
        return;
    lock();
    // Tested again because stop() may have begun while this thread waited for the mutex.
    if (mStopping.load())
    {
        unlock();
        return;
    }
    int found = -1;
    for (size_t i = 0; i < mContextList.size(); ++i)
        if (code >= mContextList[i].firstCode && code <= mContextList[i].lastCode)
            found = int(i);
    if (found < 0)
    {
        unlock();
        TP_ERR("[tid %i] : invalid pulse code %i", plat_thread_self(), int(code));
        return;
    }
    // The event index is the offset in the context's range: with codes 2 to 4, code 3 is event 1.
    const SEventAddress a{uint8_t(found), uint8_t(code - mContextList[size_t(found)].firstCode)};
    if (mContextList[a.context].events[a.event].type == TIMER_EVENT)
    {
        // An expiry that was on its way when its timer was killed or set
        // again belongs to no arming now in force.
        const int slot = value & 0xFF;
        // armTimer packs the slot into the low 8 bits and the arming number into the next 16, so
        // 0x0502 means slot 2, arming 5.
        const uint16_t arming = uint16_t((uint32_t(value) >> 8) & 0xFFFF);
        if (slot >= TIMER_SLOTS || mTimers[slot].osTimer < 0 || mTimers[slot].arming != arming)
        {
            unlock();
            TP_LOG(LOG_TRACE, "Dropped stale expiry of timer slot %d", slot);
            return;
        }
        // From here on the value is the bare slot, which is what removePendingOfTimer compares
        // with.
        value = slot;
    }
    const ERun how = mayRun(a);
    if (how == RUN_WAIT)
    {
        // The thread doesn't wait for its turn; it goes back to receiving, and a thread that
        // finishes a consumer picks the event up.
        appendPending(a, value);
        unlock();
        return;
    }
    runEvents(a, value, how);
    unlock();
}

// Runs the event and then, on the same thread, every pending one that may
// run now. Called and returns with the mutex held; released around each consumer.
void CThreadPool::runEvents(SEventAddress a, int32_t value, ERun how)
{
    for (;;)
    {
        SContext& ctx = mContextList[a.context];
        // Copied, because the mutex is released while the consumer runs and the entry is needed
        // again afterwards.
        const SEvent ev = ctx.events[a.event];
        // The counters go up before the mutex is released, so other threads already see this event
        // when they call mayRun. The shared counter moves only for RUN_SHARED, and the same
        // condition takes it down again.
        if (ev.quota >= 0)
            ++mQuotaList[size_t(ev.quota)].running;
        ++ctx.running;
        ++mThreadsRunning;
        if (how == RUN_SHARED)
            ++mSharedThreadsRunning;
        const int tid = plat_thread_self();
        SWatchdog* wd = nullptr;
        for (SWatchdog& w : mWatchdog)
            if (!w.inUse)
            {
                wd = &w;
                break;
            }
        if (wd)
            *wd = SWatchdog{true, tid, nowNs(), a};
        else
            TP_ERR("All watchdog info slots are busy!");
        int32_t delivered = value;
        // Matches the number addTimer returned, which starts at 1 so that 0 and negative results
        // stay free for other meanings.
        if (ev.type == TIMER_EVENT)
            delivered = value + 1; // the slot's timer id
        unlock();
        CITCGate::helperTransferEvent(ev.type, ev.consumer, delivered);
        lock();
        bool cleared = false;
        // Searched again by thread and address, and not through the earlier pointer, so only this
        // thread's own entry is released.
        for (SWatchdog& w : mWatchdog)
            if (w.inUse && w.tid == tid && w.address.context == a.context && w.address.event == a.event)
            {
                w.inUse = false;
                cleared = true;
                break;
            }
        if (!cleared)
            TP_ERR("Unable to find wdog info for tid %i!", tid);
        if (ev.quota >= 0)
            --mQuotaList[size_t(ev.quota)].running;
        --mContextList[a.context].running;
        --mThreadsRunning;
        if (how == RUN_SHARED)
            --mSharedThreadsRunning;
        if (mStopping.load())
            return;
        int next = -1;
        ERun nextHow = RUN_WAIT;
        // The oldest event that may run is taken. One that is still blocked by its quota or
        // context is passed over and keeps its place, so it doesn't hold up the others.
        for (int i = mPendingHead; i >= 0; i = mPending[i].next)
        {
            nextHow = mayRun(mPending[i].address);
            if (nextHow != RUN_WAIT)
            {
                next = i;
                break;
            }
        }
        if (next < 0)
            return;
        // Address and value are copied out first, because removePending resets the entry.
        a = mPending[next].address;
        value = mPending[next].value;
        how = nextHow;
        removePending(next);
    }
}

// Appends to a doubly linked list kept in a fixed array, so queuing needs no memory allocation.
// When every entry is in use, the event isn't stored, and the pending list and the running
// consumers are logged to show what is holding threads. The mutex must be held.
bool CThreadPool::appendPending(const SEventAddress& a, int32_t value)
{
    int free = -1;
    for (int i = 0; i < PENDING_MAX; ++i)
        if (!mPending[i].used)
        {
            free = i;
            break;
        }
    if (free < 0)
    {
        TP_ERR("Pending event list is full !!!");
        printPendingLocked();
        printWatchdogLocked();
        return false;
    }
    mPending[free] = SPending{true, mPendingTail, -1, a, value};
    if (mPendingTail >= 0)
        mPending[mPendingTail].next = free;
    else
        mPendingHead = free;
    mPendingTail = free;
    ++mPendingCount;
    return true;
}

void CThreadPool::removePending(int index)
{
    SPending& p = mPending[index];
    if (p.prev >= 0)
        mPending[p.prev].next = p.next;
    else
        mPendingHead = p.next;
    if (p.next >= 0)
        mPending[p.next].prev = p.prev;
    else
        mPendingTail = p.prev;
    // Marks the entry free and wipes its links, so a loop that goes on afterwards has to read next
    // beforehand.
    p = SPending{false, -1, -1, {0, 0}, 0};
    --mPendingCount;
}

// Drops queued expiries of one timer, whatever their context, and returns their number. It needs
// the mutex and the bare slot number that processPulse stored.
int CThreadPool::removePendingOfTimer(int slot)
{
    int removed = 0;
    for (int i = mPendingHead; i >= 0;)
    {
        const int next = mPending[i].next;
        const SPending& p = mPending[i];
        if (mContextList[p.address.context].events[p.address.event].type == TIMER_EVENT && p.value == slot)
        {
            removePending(i);
            ++removed;
        }
        i = next;
    }
    return removed;
}

// Only sends a pulse; the consumer runs later on a pool thread, even when the caller is one
// itself. A bad handle or a missing consumer gives -EINVAL, while a failed send gives a positive
// errno, so callers should test for nonzero.
int CThreadPool::sendEvent(tECHandle ec, EEventType type, int32_t value)
{
    lock();
    if (ec < 0 || ec >= int(mContextList.size()))
    {
        unlock();
        TP_ERR("Invalid execution context handle %i", ec);
        return -EINVAL;
    }
    const SContext& ctx = mContextList[size_t(ec)];
    int code = -1;
    for (size_t i = 0; i < ctx.events.size(); ++i)
        if (ctx.events[i].type == type)
            code = ctx.firstCode + int(i);
    if (code < 0)
    {
        // The name is copied so that the message can be logged after the mutex is released.
        std::string name = ctx.description;
        unlock();
        TP_ERR("No %i event consumer defined inside EC <%s>", int(type), name.c_str());
        return -EINVAL;
    }
    unlock();
    if (plat_msg_send_pulse(mCoid, callerPriority(), code, value) != 0)
        return errno;
    return 0;
}

// ---- timers ----

int CThreadPool::timerPulseCode(tECHandle ec)
{
    // The two failures differ so that addTimer can name the cause: -1 for a bad handle, -2 for a
    // context without a timer consumer.
    if (ec < 0 || ec >= int(mContextList.size()))
        return -1;
    const SContext& ctx = mContextList[size_t(ec)];
    for (size_t i = 0; i < ctx.events.size(); ++i)
        if (ctx.events[i].type == TIMER_EVENT)
            return ctx.firstCode + int(i);
    return -2;
}

// Creates the slot's kernel timer for its current arming and arms it: 0 or an error number.
int CThreadPool::armTimer(int slot, int32_t delayMs, int32_t intervalMs)
{
    STimerSlot& t = mTimers[slot];
    // The old kernel timer can't be reused, because the arming number is part of the pulse value
    // fixed at its creation.
    if (t.osTimer >= 0)
        plat_timer_delete(t.osTimer);
    t.osTimer = -1;
    plat_sigevent ev;
    // For slot 2 and arming 5 the value is 2 | 5 << 8 = 0x0502, which processPulse takes apart
    // again.
    PLAT_SIGEV_PULSE_INIT(&ev, mCoid, callerPriority(), timerPulseCode(t.context),
                          intptr_t(slot) | (intptr_t(t.arming) << 8));
    const int id = plat_timer_create(CLOCK_MONOTONIC, &ev);
    if (id < 0)
    {
        const int rc = errno;
        TP_ERR("TimerCreate_r() failed with <%s>", strerror(rc));
        return rc;
    }
    t.osTimer = id;
    const itimerspec v = toSpec(delayMs, intervalMs);
    if (plat_timer_settime(id, 0, &v, nullptr) != 0)
    {
        const int rc = errno;
        TP_ERR("TimerSettime_r() failed with <%s>", strerror(rc));
        return rc;
    }
    return 0;
}

// Returns a timer id from 1 upwards, 0 if the pool is stopping, or a negative error number.
// setTimer and killTimer report errors as positive numbers instead.
int CThreadPool::addTimer(tECHandle ec, int32_t delayMs, int32_t intervalMs)
{
    if (mStopping.load())
        return 0;
    lock();
    const int code = timerPulseCode(ec);
    if (code == -1)
    {
        unlock();
        TP_ERR("Invalid execution context handle %i", ec);
        return -EINVAL;
    }
    if (code < 0)
    {
        std::string name = mContextList[size_t(ec)].description;
        unlock();
        TP_ERR("No timer consumer defined inside EC <%s>", name.c_str());
        return -EINVAL;
    }
    int slot = -1;
    for (int i = 0; i < TIMER_SLOTS; ++i)
        if (mTimers[i].osTimer < 0 && mTimers[i].context < 0)
        {
            slot = i;
            break;
        }
    if (slot < 0)
    {
        unlock();
        TP_ERR("Unable to find empty timer slot!");
        return -ENOMEM;
    }
    mTimers[slot].context = ec;
    // A new number for each use of the slot, so an expiry left over from its previous owner no
    // longer matches.
    ++mTimers[slot].arming;
    const int rc = armTimer(slot, delayMs, intervalMs);
    if (rc != 0)
    {
        // A slot whose timer could not be made is free again.
        if (mTimers[slot].osTimer >= 0)
            plat_timer_delete(mTimers[slot].osTimer);
        mTimers[slot].osTimer = -1;
        mTimers[slot].context = -1;
        unlock();
        return -rc;
    }
    const std::string name = mContextList[size_t(ec)].description;
    unlock();
    TP_LOG(LOG_TRACE, "<%s> : added timer [id: %d, delay: %d, interval: %d]", name.c_str(), slot + 1, delayMs,
           intervalMs);
    return slot + 1;
}

int CThreadPool::setTimer(int timerId, int32_t delayMs, int32_t intervalMs)
{
    if (mStopping.load())
        return 0;
    const int slot = timerId - 1;
    lock();
    if (timerId <= 0 || slot >= TIMER_SLOTS || mTimers[slot].osTimer < 0)
    {
        unlock();
        return EINVAL;
    }
    // Expiries already queued are removed here, and those still on their way as pulses are caught
    // by the changed arming number. Both steps are needed to keep an old expiry from counting for
    // the new setting.
    const int removed = removePendingOfTimer(slot);
    ++mTimers[slot].arming;
    const int rc = armTimer(slot, delayMs, intervalMs);
    unlock();
    TP_LOG(LOG_TRACE, "Set timer [id: %d] : removed %d pending events", timerId, removed);
    TP_LOG(LOG_TRACE, "Set timer [id: %d, delay: %d, interval: %d]", timerId, delayMs, intervalMs);
    return rc;
}

// Removes queued expiries and invalidates those still in flight, but doesn't wait for a consumer
// that is already running, so one call may still be under way on return. The slot is freed even if
// deleting the kernel timer fails.
int CThreadPool::killTimer(int timerId)
{
    const int slot = timerId - 1;
    lock();
    if (timerId <= 0 || slot >= TIMER_SLOTS || mTimers[slot].osTimer < 0)
    {
        unlock();
        return EINVAL;
    }
    const int removed = removePendingOfTimer(slot);
    int rc = 0;
    if (plat_timer_delete(mTimers[slot].osTimer) != 0)
    {
        rc = errno;
        TP_ERR("Timer [id : %d pending_cnt %d ] : TimerDestroy_r() failed with <%s>", timerId, removed, strerror(rc));
    }
    mTimers[slot].osTimer = -1;
    mTimers[slot].context = -1;
    ++mTimers[slot].arming;
    unlock();
    if (rc == 0)
        TP_LOG(LOG_TRACE, "Destroyed timer [id: %d pending_cnt %d ]", timerId, removed);
    return rc;
}

// ---- path-space notification ----

int CThreadPool::registerPathSpaceNotification()
{
    // The notification is sent as a pulse to this pool, so channel and connection must exist;
    // before initThreadPool the answer is ENOSYS. A refused registration gives EBADF, whatever
    // errno says.
    if (mChid < 0 || mCoid < 0)
        return ENOSYS;
    plat_sigevent ev;
    PLAT_SIGEV_PULSE_INIT(&ev, mCoid, callerPriority(), mKernelHookCode, KERNEL_HOOK_VALUE);
    if (plat_procmgr_event_notify(PLAT_PROCMGR_EVENT_PATHSPACE, &ev) != 0)
        return EBADF;
    return 0;
}

int CThreadPool::simulatePathSpaceNotification()
{
    if (mCoid < 0)
        return ENOSYS;
    // The same code and value as the real notification, so the consumer is reached by the same
    // path and can't tell them apart.
    if (plat_msg_send_pulse(mCoid, callerPriority(), mKernelHookCode, KERNEL_HOOK_VALUE) != 0)
        return errno;
    return 0;
}

// ---- stop ----

void CThreadPool::stop()
{
    // Only the first caller does the work. A later one returns at once, possibly before the
    // shutdown has finished.
    if (mStopping.fetch_add(1) != 0)
        return;
    lock();
    const int dropped = mPendingCount;
    // With the flag already set, processPulse and runEvents start nothing more, so dropped events
    // can't be followed by new runs from the list.
    while (mPendingHead >= 0)
        removePending(mPendingHead);
    unlock();
    TP_LOG(LOG_TRACE, "Removed %d pending events", dropped);
    lock();
    for (int i = 0; i < TIMER_SLOTS; ++i)
        if (mTimers[i].osTimer >= 0)
        {
            if (plat_timer_delete(mTimers[i].osTimer) != 0)
                TP_ERR("TimerDestroy_r() failed with <%s>", strerror(errno));
            else
                TP_LOG(LOG_TRACE, "Destroyed timer [id: %d]", i + 1);
            mTimers[i].osTimer = -1;
            mTimers[i].context = -1;
        }
    unlock();
    // Done without the mutex, because a thread still inside a consumer needs it in runEvents
    // before it can leave.
    if (mPool)
    {
        TP_LOG(LOG_TRACE, "Stop and destroy thread pool...");
        if (plat_thread_pool_destroy(mPool) != 0)
            TP_ERR("thread_pool_destroy() failed with <%s>", strerror(errno));
        else
            TP_LOG(LOG_TRACE, "Stop and destroy thread pool... OK");
        mPool = nullptr;
    }
}

// ---- configuration and state ----

void CThreadPool::printPendingLocked()
{
    HM_LOG(LOG_ERROR, "Section 4 : pending events :");
    for (int i = mPendingHead; i >= 0; i = mPending[i].next)
    {
        const SPending& p = mPending[i];
        const SContext& ctx = mContextList[p.address.context];
        HM_LOG(LOG_ERROR, "[queue entry %i] : execution context <%s>, event type <%s>, event data = %i", i,
               ctx.description.c_str(), eventName(ctx.events[p.address.event].type), int(p.value));
    }
}

// Takes the mutex for callers that don't hold it. Code that does, such as appendPending, must use
// the Locked variant, since the mutex has default attributes and can't be counted on to lock
// twice.
void CThreadPool::printWatchdog()
{
    lock();
    printWatchdogLocked();
    unlock();
}

void CThreadPool::printWatchdogLocked()
{
    HM_LOG(LOG_ERROR, "Section 5 : watchdog info :");
    const int64_t now = nowNs();
    for (size_t i = 0; i < mWatchdog.size(); ++i)
    {
        const SWatchdog& w = mWatchdog[i];
        if (!w.inUse)
            continue;
        const SContext& ctx = mContextList[w.address.context];
        // Whole milliseconds plus one, so a consumer that has just started shows 1 and not 0; 2.4
        // ms shows as 3.
        HM_LOG(LOG_ERROR, "[wdog entry %i] : tid=%i, execution context <%s>, event type <%s>, operation time=%lld [ms]",
               int(i), w.tid, ctx.description.c_str(), eventName(ctx.events[w.address.event].type),
               (long long)((now - w.startNs) / 1000000LL + 1));
    }
}

// Holds the mutex over all sections, so the tables, the pending events and the running consumers
// belong to the same moment. Before initThreadPool the pulse ranges appear as -1.
void CThreadPool::printConfiguration()
{
    lock();
    const int nctx = int(mContextList.size());
    const int nq = int(mQuotaList.size());
    HM_LOG(LOG_ERROR, "Thread pool configuration :  see more info below (sections 1, 2.0-2.%i, 3.0-3.%i, 4-5)",
           nctx > 0 ? nctx - 1 : 0, nq > 0 ? nq - 1 : 0);
    HM_LOG(LOG_ERROR, "Section 1. Global quoting info : \n           Max allowed threads : %i, shared threads : %i",
           mMaxThreads, mSharedThreads);
    for (int c = 0; c < nctx; ++c)
    {
        const SContext& ctx = mContextList[size_t(c)];
        const int nev = int(ctx.events.size());
        HM_LOG(LOG_ERROR,
               "Section 2.%i Execution context <%s>\n             max allowed threads quota : %i (not active when 0)"
               "             Pulse codes range : [%i, %i]             Registered events are described by subsections "
               "2.%i.0 - 2.%i.%i",
               c, ctx.description.c_str(), ctx.maxThreadsQuota, ctx.firstCode, ctx.lastCode, c, c,
               nev > 0 ? nev - 1 : 0);
        for (int e = 0; e < nev; ++e)
            HM_LOG(LOG_ERROR, "Section 2.%i.%i : event <%s>, quota : %i", c, e, eventName(ctx.events[size_t(e)].type),
                   ctx.events[size_t(e)].quota);
    }
    for (int q = 0; q < nq; ++q)
        HM_LOG(LOG_ERROR, "Section 3.%i : ind = %i, private threads : %u, max allowed : %u", q, q,
               unsigned(mQuotaList[size_t(q)].privateThreadsCnt), unsigned(mQuotaList[size_t(q)].maxAllowedThreadsCnt));
    printPendingLocked();
    printWatchdogLocked();
    unlock();
}

// This and the two getters below return a snapshot; the pool may have moved on by the time the
// caller looks at it.
int CThreadPool::pendingEventsCount()
{
    lock();
    const int n = mPendingCount;
    unlock();
    return n;
}

int CThreadPool::runningThreadsCount()
{
    lock();
    const int n = mThreadsRunning;
    unlock();
    return n;
}

int CThreadPool::sharedThreadsCount()
{
    lock();
    const int n = mSharedThreads;
    unlock();
    return n;
}

} // namespace NHddMgrGeneral
