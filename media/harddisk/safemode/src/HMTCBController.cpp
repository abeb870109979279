/*
 * Keeps one process-wide table of services and attached threads, and gives an attached thread one
 * context per service. Services register first; the first successful attach sets mState to 1 and
 * closes registration, so a service id is the same index in mServiceList and in a thread's
 * serviceList. The calling thread finds its context through a pthread key, whose destructor
 * detaches threads that end while still attached. The lists and mState are changed under mMutex,
 * and events for another thread are handed to its sink under the same lock.
 */
#include <hddmgr_safemode/HMTCBController.hpp>

#include "HMSys.hpp"

#include <hddmgr_common/HMCommon.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <sys/syscall.h>

using namespace HMCommon;

#define ITC_DBG(fmt, ...) HM_TRACE(MOD_ITC, "CHMTCBController", fmt, ##__VA_ARGS__)
#define ITC_WARN(fmt, ...) HM_INTERNAL(MOD_ITC, "WARNING_INTERNAL: " fmt, ##__VA_ARGS__)

CHMTCBController& CHMTCBController::instance()
{
    // Never destroyed: threads may still detach while the process ends.
    static CHMTCBController* controller = new CHMTCBController;
    return *controller;
}

CHMTCBController::CHMTCBController()
{
    // Default attributes: a thread must not lock this mutex twice. Service callbacks and sinks run
    // while it is held, so they must not call back into methods that lock.
    int rc = pthread_mutex_init(&mMutex, nullptr);
    if (rc != 0)
        HM_FATAL("pthread_mutex_init() failed with <%i|%s>", rc, strerror(rc));
    // pthreads runs the destructor at thread exit for non-null values, so a thread that never
    // attached or has already detached is skipped.
    rc = pthread_key_create(&mKey, &CHMTCBController::threadEnded);
    if (rc != 0)
        HM_FATAL("pthread_key_create() failed with <%i|%s>", rc, strerror(rc));
}

void CHMTCBController::lockOrDie()
{
    HMSys::lock(&mMutex);
}

void CHMTCBController::unlockOrDie()
{
    HMSys::unlock(&mMutex);
}

int CHMTCBController::registerService(CHMTCBService* service)
{
    if (!service)
        HM_FATAL("Bug! Service name not specified!");
    lockOrDie();
    const char* name = service->name();
    // A null name skips the comparison, as strcmp() needs two strings; it is refused below. With
    // registration closed even a duplicate gets EINVAL instead of EEXIST.
    if (name && mState == 0)
        for (CHMTCBService* s : mServiceList)
            if (strcmp(s->name(), name) == 0)
            {
                unlockOrDie();
                ITC_WARN("Ignore request, <%s> service already registered!", name);
                return EEXIST;
            }
    if (!name || mState != 0 || mServiceList.size() >= MAX_SERVICES)
    {
        const int state = mState;
        const int count = int(mServiceList.size());
        unlockOrDie();
        ITC_WARN("Ignore, id=<%s>, state=%i, serviceCnt=%i!", name ? name : "NULLStr", state, count);
        return EINVAL;
    }
    // The id is the index the service is about to take: the first one gets 0, the next one 1.
    // getContext() relies on this.
    service->mServiceId = uint8_t(mServiceList.size());
    service->mRegistered = 1;
    service->mController = this;
    mServiceList.push_back(service);
    unlockOrDie();
    ITC_DBG("Registered service <%s>, id=%i", name, service->mServiceId);
    return 0;
}

void CHMTCBController::attachThread(const char* name, IHMTCBEventSink* sink)
{
    lockOrDie();
    // Detached threads leave a null slot that is not reused, so the limit counts attaches since
    // the start or the last reset, not living threads.
    if (mThreadList.size() >= MAX_THREADS)
    {
        unlockOrDie();
        ITC_WARN("Ignore attach of <%s>, threadsCnt=%i", name ? name : "Default", int(MAX_THREADS));
        return;
    }
    if (pthread_getspecific(mKey))
    {
        unlockOrDie();
        ITC_WARN("Ignore attach of <%s>, thread already attached", name ? name : "Default");
        return;
    }
    mState = 1;
    auto* ctx = new SThreadContext;
    ctx->tcbId = uint8_t(mThreadList.size());
    ctx->sink = sink;
    snprintf(ctx->name, sizeof ctx->name, "tcb[tid=%i,tcb_id=%i]_%s", int(syscall(SYS_gettid)), ctx->tcbId,
             name && *name ? name : "Default");
    // Contexts are stored in service order. A null context is stored as well, so that the later
    // ones keep their index.
    for (CHMTCBService* s : mServiceList)
        ctx->serviceList.push_back(s->tcbAllocContext(ctx->tcbId));
    mThreadList.push_back(ctx);
    const int rc = pthread_setspecific(mKey, ctx);
    if (rc != 0)
        HM_FATAL("pthread_setspecific() failed with <%i|%s>", rc, strerror(rc));
    plat_thread_set_name(plat_thread_self(), ctx->name);
    const int threads = int(mThreadList.size());
    const int services = int(mServiceList.size());
    unlockOrDie();
    ITC_DBG("Attached thread <%s>, threadsCnt=%i, serviceCnt=%i", ctx->name, threads, services);
}

void CHMTCBController::doDetachThread(SThreadContext* context)
{
    lockOrDie();
    if (mState != 1)
    {
        unlockOrDie();
        ITC_DBG("Ignore, controller inactive");
        return;
    }
    // A null context means the calling thread; threadEnded() passes the context of the ending
    // thread.
    SThreadContext* ctx = context ? context : static_cast<SThreadContext*>(pthread_getspecific(mKey));
    if (!ctx)
    {
        unlockOrDie();
        ITC_DBG("Ignore, non-TCB/already detached thread");
        return;
    }
    HM_ASSERT(mServiceList.size() == ctx->serviceList.size());
    for (size_t i = 0; i < mServiceList.size(); ++i)
        if (ctx->serviceList[i])
            mServiceList[i]->tcbFreeContext(ctx->serviceList[i]);
    // The key still holds a context that is about to be deleted. Left in place, it would make the
    // key's destructor run on freed memory at thread exit.
    if (pthread_getspecific(mKey) == ctx)
        pthread_setspecific(mKey, nullptr);
    // The slot is emptied, not erased: tcbId is an index, and erasing would shift the ids of the
    // threads behind it.
    if (ctx->tcbId < mThreadList.size())
        mThreadList[ctx->tcbId] = nullptr;
    // The name is needed for the trace after the context is gone.
    char name[sizeof ctx->name];
    memcpy(name, ctx->name, sizeof name);
    delete ctx;
    unlockOrDie();
    ITC_DBG("thread <%s> has been detached", name);
}

void CHMTCBController::threadEnded(void* context)
{
    // The key's value is cleared before this runs: set it back so that the
    // detach finds the thread's own context.
    CHMTCBController& c = instance();
    pthread_setspecific(c.mKey, context);
    c.doDetachThread(static_cast<SThreadContext*>(context));
}

void* CHMTCBController::getContext(uint8_t serviceId)
{
    lockOrDie();
    void* result = nullptr;
    auto* ctx = static_cast<SThreadContext*>(pthread_getspecific(mKey));
    if (mState == 1 && ctx && serviceId < ctx->serviceList.size())
        result = ctx->serviceList[serviceId];
    unlockOrDie();
    return result;
}

int CHMTCBController::currentTcbId()
{
    // No lock is needed, because the key yields the caller's own value.
    auto* ctx = static_cast<SThreadContext*>(pthread_getspecific(mKey));
    return ctx ? ctx->tcbId : -1;
}

// Returns what the sink returned, or 0 if the controller is inactive or the target is detached or
// has no sink. CHMTimerService reads 0 as not sent.
int CHMTCBController::doSendEventInlined(uint8_t tcbId, CHMTCBService* service, const void* data, int size)
{
    lockOrDie();
    if (mState != 1)
    {
        unlockOrDie();
        ITC_WARN("Ignore, controller not active");
        return 0;
    }
    SThreadContext* ctx = tcbId < mThreadList.size() ? mThreadList[tcbId] : nullptr;
    if (!ctx || !ctx->sink)
    {
        unlockOrDie();
        ITC_WARN("Ignore, target thread not active");
        return 0;
    }
    // Queued while the controller is held, so that the thread cannot detach meanwhile.
    const int sent = ctx->sink->sendTCBEventInlined(service, data, size);
    unlockOrDie();
    return sent;
}

int CHMTCBController::threadsCount()
{
    lockOrDie();
    const int n = int(mThreadList.size());
    unlockOrDie();
    return n;
}

int CHMTCBController::servicesCount()
{
    lockOrDie();
    const int n = int(mServiceList.size());
    unlockOrDie();
    return n;
}

void CHMTCBController::resetForTests()
{
    // Attached threads trip the assertion, since their keys would still point to contexts the list
    // has forgotten. State 0 opens registration again.
    lockOrDie();
    for (SThreadContext* ctx : mThreadList)
        HM_ASSERT(ctx == nullptr);
    // The services of earlier tests may be gone: they are forgotten, not touched.
    mThreadList.clear();
    mServiceList.clear();
    mState = 0;
    unlockOrDie();
}
