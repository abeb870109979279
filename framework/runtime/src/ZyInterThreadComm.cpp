// The process's table of dispatchers, the per-thread block, the event loop
// and the current component reference.
#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyEventSchedulerThread.hpp>
#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyIntraThreadComm.hpp>
#include <runtime/ZyThread.hpp>

#include "ZyRuntimePrivate.hpp"

#include <runtime/ZyKernelTrace.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <condition_variable>
#include <mutex>
#include <new>

// ---- current component reference ----

__thread std::uint32_t ZyComponentReferenceCurrent::tReference __attribute__((tls_model("initial-exec"))) =
    CZyComponentReferenceSingleton::NONE;

using ZyComponentReferenceCurrent::tReference;

std::uint32_t CZyComponentReferenceSingleton::getComponentReference()
{
    if (CZyThread::getCurrentThread() == nullptr)
    {
        return OUTSIDE_FRAMEWORK;
    }
    return tReference;
}

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponent_CZyComponentReferenceSingleton(
    "sys_orvex_comm_component_CZyComponent_CZyComponentReferenceSingleton", "setComponentReference");

CZyComponentReferenceSingleton::tNameFunc CZyComponentReferenceSingleton::spNameFunc = nullptr;

void CZyComponentReferenceSingleton::setComponentReference(std::uint32_t reference)
{
    if (trySetComponentReference(reference))
    {
        return;
    }
    if (CZyThread::currentContextID() == CZyThread::INVALID_CONTEXT_ID)
    {
        return;
    }
    CZyTraceScope const trace(
        gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponent_CZyComponentReferenceSingleton);
    std::uint32_t const stored = tReference & 0xFFFFu;
    if (stored == CZyThread::INVALID_CONTEXT_ID || stored == (reference & 0xFFFFu))
    {
        tReference = reference;
        if (trace.getScopeDef()->isFlagSet(0x08) && spNameFunc != nullptr)
        {
            char const* const name = spNameFunc(reference);
            if (name != nullptr)
            {
                trace.sendMessageUnconditionally("Component name is %s , id 0x%.8x", name, reference);
            }
        }
        return;
    }
    char const* const name = spNameFunc != nullptr ? spNameFunc(reference) : nullptr;
    trace.sendFormattedWarning("Component running in wrong thread. Component name is %s",
                               name != nullptr ? name : "NoComponentInfoAvailable");
}

void CZyComponentReferenceSingleton::reset()
{
    tReference = NONE;
}

// ---- inter-thread table ----

CZyInterThreadComm CZyInterThreadComm::sInstance;
CZyInterThreadComm::SEntry CZyInterThreadComm::sNullDispatcherInfo = {{nullptr}, {nullptr}, {nullptr},
                                                                      {nullptr}, {0},       {32767}};

namespace
{
// Where a dispatcher that goes away sleeps until the threads still using it
// have left; woken only when one of them sees a waiter.
struct SUsersWait
{
    std::mutex lock;
    std::condition_variable left;
};

SUsersWait& usersWait()
{
    static SUsersWait wait;
    return wait;
}
} // namespace

CZyInterThreadComm::CZyInterThreadComm() : mCount(0), mpEntries(&sNullDispatcherInfo) {}

CZyInterThreadComm::~CZyInterThreadComm()
{
    tearDown();
}

void CZyInterThreadComm::setUp(unsigned int count)
{
    if (count == 0)
    {
        return;
    }
    SEntry* const entries = new (std::nothrow) SEntry[count];
    if (entries == nullptr)
    {
        return;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        entries[i].own.store(nullptr);
        entries[i].inherited.store(nullptr);
        entries[i].delivery.store(nullptr);
        entries[i].owner.store(nullptr);
        entries[i].users.store(0);
        entries[i].contextId.store(CZyThread::INVALID_CONTEXT_ID);
    }
    tearDown();
    mpEntries = entries;
    mCount = count;
}

void CZyInterThreadComm::tearDown()
{
    if (mpEntries != &sNullDispatcherInfo)
    {
        delete[] mpEntries;
    }
    mpEntries = &sNullDispatcherInfo;
    mCount = 0;
}

bool CZyInterThreadComm::registerDispatcher(unsigned short contextId, CZyDispatcher& dispatcher)
{
    unsigned short const calling = CZyThread::currentContextID();
    unsigned short const id = contextId == CZyThread::CURRENT_CONTEXT_ID ? calling : contextId;
    if (id > 32766 || id >= mCount)
    {
        return false;
    }
    SEntry& entry = mpEntries[id];
    if (entry.own.load() != nullptr)
    {
        return false;
    }
    if (dispatcher.getContextID() == CZyThread::INVALID_CONTEXT_ID)
    {
        dispatcher.setContextID(id);
    }
    entry.own.store(&dispatcher, std::memory_order_release);
    entry.delivery.store(&dispatcher, std::memory_order_release);
    if (calling == id)
    {
        entry.contextId.store(id);
        if (dispatcher.getContextID() == id)
        {
            dispatcher.setOwnerThread(CZyThread::getCurrentThread());
            entry.owner.store(CZyThread::getCurrentThread(), std::memory_order_relaxed);
        }
    }
    return true;
}

void CZyInterThreadComm::enter(SEntry& entry)
{
    // Before the pointer is read: a dispatcher that clears it afterwards
    // sees this count (both in the one order of sequentially consistent
    // operations).
    entry.users.fetch_add(1, std::memory_order_seq_cst);
}

void CZyInterThreadComm::leave(SEntry& entry)
{
    std::uint32_t const before = entry.users.fetch_sub(1, std::memory_order_release);
    if (__builtin_expect(before >= sWaiter, 0) && (before & (sWaiter - 1)) == 1)
    {
        SUsersWait& wait = usersWait();
        // Taken so that the wake cannot fall between the waiter's check and
        // its sleep.
        wait.lock.lock();
        wait.lock.unlock();
        wait.left.notify_all();
    }
}

void CZyInterThreadComm::waitForUsers(SEntry& entry)
{
    std::uint32_t const users = entry.users.fetch_add(sWaiter, std::memory_order_seq_cst);
    if ((users & (sWaiter - 1)) != 0)
    {
        SUsersWait& wait = usersWait();
        std::unique_lock<std::mutex> lock(wait.lock);
        wait.left.wait(lock, [&entry] { return (entry.users.load(std::memory_order_acquire) & (sWaiter - 1)) == 0; });
    }
    entry.users.fetch_sub(sWaiter, std::memory_order_relaxed);
}

bool CZyInterThreadComm::clearEntry(unsigned int index, CZyDispatcher& dispatcher)
{
    SEntry& entry = mpEntries[index];
    bool named = false;
    CZyOwnEventQueues* queues = &dispatcher;
    named |= entry.delivery.compare_exchange_strong(queues, nullptr);
    CZyDispatcher* expected = &dispatcher;
    named |= entry.inherited.compare_exchange_strong(expected, nullptr);
    expected = &dispatcher;
    if (entry.own.compare_exchange_strong(expected, nullptr))
    {
        named = true;
        entry.owner.store(nullptr, std::memory_order_relaxed);
        entry.contextId.store(CZyThread::INVALID_CONTEXT_ID);
        if (index == dispatcher.getContextID())
        {
            dispatcher.setOwnerThread(dispatcher.noOwner());
        }
    }
    return named;
}

void CZyInterThreadComm::unregisterDispatcher(CZyDispatcher& dispatcher)
{
    // Once no sender can load it any more, wait for those that loaded it
    // before. Twice: a thread that inherited it from an entry of the first
    // round may have stored it in its own entry meanwhile; an inheritor
    // counts itself into the entry it reads, so none is left after that.
    for (int round = 0; round < 2; ++round)
    {
        for (unsigned int i = 0; i < mCount; ++i)
        {
            if (clearEntry(i, dispatcher))
            {
                waitForUsers(mpEntries[i]);
            }
        }
    }
}

bool CZyInterThreadComm::inheritDispatcher()
{
    unsigned short const calling = CZyThread::currentContextID();
    if (calling > 32766 || calling >= mCount)
    {
        return false;
    }
    SEntry& entry = mpEntries[calling];
    if (entry.inherited.load() != nullptr)
    {
        return false;
    }
    unsigned short id = calling;
    for (;;)
    {
        id = CZyThread::parentContextID(id);
        if (id > 32766)
        {
            return false;
        }
        if (id >= mCount)
        {
            continue;
        }
        SEntry& ancestor = mpEntries[id];
        // Counted in until it is stored: the ancestor's dispatcher, going
        // away, then finds it in this entry.
        enter(ancestor);
        CZyDispatcher* const found = ancestor.own.load(std::memory_order_seq_cst);
        if (found != nullptr)
        {
            // Events to this thread go to the ancestor now: none inline.
            entry.owner.store(nullptr, std::memory_order_relaxed);
            entry.inherited.store(found, std::memory_order_seq_cst);
            entry.delivery.store(found, std::memory_order_seq_cst);
        }
        leave(ancestor);
        if (found != nullptr)
        {
            return true;
        }
    }
}

bool CZyInterThreadComm::sendEvent(CZyEvent& event, unsigned int contextId, bool secondQueue)
{
    if (contextId >= mCount)
    {
        return false;
    }
    SEntry& entry = mpEntries[contextId];
    enter(entry);
    CZyDispatcher* const dispatcher =
        static_cast<CZyDispatcher*>(entry.delivery.load(std::memory_order_seq_cst)); // every entry holds one
    if (dispatcher != nullptr)
    {
        // Lock-free only for the dispatcher's own thread (the one that
        // registered it as its own); any other poster goes through the lock,
        // whatever the event's creator.
        unsigned short const owner = dispatcher->getContextID();
        if (__builtin_expect(owner == event.getCreatorContextID() && dispatcher->isOwnedByCallingThread(), 1))
        {
            dispatcher->addOwnEvent(event, secondQueue, owner);
        }
        else
        {
            dispatcher->addExtEvent(event);
        }
    }
    leave(entry);
    return dispatcher != nullptr;
}

bool CZyEvent::send(unsigned short contextId, bool secondQueue)
{
    unsigned int const target = contextId == CZyThread::CURRENT_CONTEXT_ID ? mCreatorContextId : contextId;
    if (!CZyInterThreadComm::sInstance.sendEvent(*this, target, secondQueue))
    {
        delete this;
        return false;
    }
    return true;
}

CZyDispatcher* CZyInterThreadComm::ownDispatcher(unsigned short contextId) const
{
    if (contextId > 32766 || contextId >= mCount)
    {
        return nullptr;
    }
    return mpEntries[contextId].own.load(std::memory_order_acquire);
}

CZyDispatcher* CZyInterThreadComm::getCurrentDispatcher() const
{
    return ownDispatcher(CZyThread::currentContextID());
}

CZyDispatcher* CZyInterThreadComm::getDeliveryDispatcher(unsigned int contextId) const
{
    // Every entry holds a dispatcher.
    return contextId < mCount
               ? static_cast<CZyDispatcher*>(mpEntries[contextId].delivery.load(std::memory_order_acquire))
               : nullptr;
}

bool CZyInterThreadComm::getQueueState(unsigned short contextId, CZyQueueState& state, bool external)
{
    unsigned short const id = contextId == CZyThread::CURRENT_CONTEXT_ID ? CZyThread::currentContextID() : contextId;
    if (id > 32766 || id >= mCount)
    {
        return false;
    }
    SEntry& entry = mpEntries[id];
    enter(entry);
    CZyDispatcher* const dispatcher = entry.own.load(std::memory_order_seq_cst);
    if (dispatcher != nullptr)
    {
        if (external)
        {
            dispatcher->getExternalQueueState(state);
        }
        else
        {
            dispatcher->getInternalQueueState(state);
        }
    }
    leave(entry);
    return dispatcher != nullptr;
}

bool CZyInterThreadComm::getExternalQueueState(unsigned short contextId, CZyQueueState& state)
{
    return getQueueState(contextId, state, true);
}

bool CZyInterThreadComm::getInternalQueueState(unsigned short contextId, CZyQueueState& state)
{
    return getQueueState(contextId, state, false);
}

unsigned int CZyInterThreadComm::getLocalDispatcherInfo(SZyDispatcherInfo* infos, unsigned int maximum)
{
    if (infos == nullptr || maximum == 0)
    {
        return 0;
    }
    unsigned int filled = 0;
    for (unsigned int i = 0; i < mCount && filled < maximum; ++i)
    {
        SEntry& entry = mpEntries[i];
        enter(entry);
        CZyDispatcher* const dispatcher = entry.own.load(std::memory_order_seq_cst);
        if (dispatcher != nullptr && entry.contextId.load() == dispatcher->getContextID())
        {
            dispatcher->getInformation(infos[filled++]);
        }
        leave(entry);
    }
    return filled;
}

// ---- per-thread block ----

CZyIntraThreadComm::CZyIntraThreadComm(ZyTimer::SZyTimerServer& server)
    : mDispatcher(), mTimerManager(mDispatcher, server), mSetUp(false)
{
}

CZyIntraThreadComm::~CZyIntraThreadComm()
{
    tearDown();
}

bool CZyIntraThreadComm::setUp()
{
    if (!registerDispatcher(CZyThread::CURRENT_CONTEXT_ID))
    {
        return false;
    }
    if (CZyTimerManager::getInstance() != nullptr || !mTimerManager.setUp())
    {
        return false;
    }
    CZyTimerManager::setCurrent(&mTimerManager);
    mSetUp = true;
    return true;
}

void CZyIntraThreadComm::tearDown()
{
    if (mSetUp)
    {
        if (CZyTimerManager::getInstance() == &mTimerManager)
        {
            CZyTimerManager::setCurrent(nullptr);
        }
        mSetUp = false;
    }
    mTimerManager.tearDown();
}

bool CZyIntraThreadComm::registerDispatcher(unsigned short contextId)
{
    return CZyInterThreadComm::sInstance.registerDispatcher(contextId, mDispatcher);
}

// ---- event loop ----

CZyEventSchedulerThread::CZyEventSchedulerThread(CZyIntraThreadComm& block) : mBlock(block), mRunning(true)
{
    mBlock.setUp();
    CZyComponentReferenceSingleton::setComponentReference(static_cast<std::uint32_t>(CZyThread::currentContextID()) |
                                                          0xFFFF0000u);
}

CZyEventSchedulerThread::~CZyEventSchedulerThread()
{
    mBlock.tearDown();
}

void CZyEventSchedulerThread::run()
{
    CZyDispatcher& dispatcher = mBlock.getDispatcher();
    resumeWatchdog();
    dispatcher.dispatchInternalEvents();
    suspendWatchdog();
    while (mRunning.load(std::memory_order_acquire))
    {
        dispatcher.waitForTrigger();
        dispatch();
    }
}

void CZyEventSchedulerThread::dispatch()
{
    CZyDispatcher& dispatcher = mBlock.getDispatcher();
    CZyTimerManager& timers = mBlock.getTimerManager();
    bool more;
    do
    {
        resumeWatchdog();
        // A tick with nothing to handle returns at once: the measurement just
        // begun (same tick stamp) already covers the dispatch.
        if (timers.isTickPending())
        {
            timers.processTick();
            resumeWatchdog();
        }
        more = dispatcher.dispatch();
        suspendWatchdog();
    } while (more && mRunning.load(std::memory_order_acquire));
}

void CZyEventSchedulerThread::stop()
{
    mRunning.store(false, std::memory_order_release);
    mBlock.getDispatcher().signalTrigger();
}

CZyInheritedDispatcherThread::CZyInheritedDispatcherThread()
{
    CZyInterThreadComm::sInstance.inheritDispatcher();
    CZyComponentReferenceSingleton::setComponentReference(CZyThread::getCurrentParams().getComponentReference());
    ZyKernelTrace::traceThreadStart(ZyKernelTrace::INHERITED_DISPATCHER_THREAD);
}
