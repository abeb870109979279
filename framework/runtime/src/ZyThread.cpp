// Framework threads, their table, thread-local storage keys and thread infos.
#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThread.hpp>
#include <runtime/ZyTimerServer.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZySyslog.hpp>
#include <plat/neutrino.h>
#include <plat/sched.h>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_core_oswrapper_CZyThread_startup("sys_orvex_core_oswrapper_CZyThread",
                                                                                  "startup");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_core_oswrapper_CZyThread_runThreadProc("sys_orvex_core_oswrapper_CZyThread",
                                                                           "runThreadProc");

namespace ZyRuntimePrivate
{
// Small configured stacks are raised and larger ones kept: 16 KiB become 128 KiB in a normal
// build, while 512 KiB stay.
std::size_t stackSizeWithFloor(std::size_t configured)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' instrumentation enlarges stack frames, so their builds get twice the floor.
    std::size_t const floor = 256u * 1024u;
#else
    // The system's floor for every thread it makes: a log record alone
    // takes more than 8 KiB of stack (16 KiB made the timer server's
    // watchdog report overflow its stack).
    std::size_t const floor = 128u * 1024u;
#endif
    return configured < floor ? floor : configured;
}

std::uint64_t threadCpuTime(int tid)
{
    pthread_t const handle = plat_thread_handle(tid);
    if (handle == pthread_t{})
    {
        return 0;
    }
    clockid_t clock;
    if (pthread_getcpuclockid(handle, &clock) != 0)
    {
        return 0;
    }
    timespec ts;
    if (clock_gettime(clock, &ts) != 0)
    {
        return 0;
    }
    // Seconds and nanoseconds joined into one count: 2 s and 500 ns give 2000000500.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}
} // namespace ZyRuntimePrivate

// ---- parameters ----

CZyThreadParam::CZyThreadParam(unsigned short contextId, int watchdogLimit, int priority, int stackSize,
                               unsigned short componentRefThread, unsigned short componentRefIndex, int partitionId)
    : mContextId(contextId)
{
    mParam.watchdogLimit = static_cast<std::uint32_t>(watchdogLimit);
    // Only the low byte is kept, so 300 would become 44. setOSPriority() cuts its argument the
    // same way.
    mParam.priority = priority & 0xFF;
    mParam.stackSize = static_cast<std::uint32_t>(stackSize);
    mParam.componentRefThread = componentRefThread;
    mParam.componentRefIndex = componentRefIndex;
    mParam.partitionId = partitionId;
}

CZyThreadParam::CZyThreadParam(ZyOSTypes::SZyThreadParam const& param, unsigned short contextId)
    : mContextId(contextId), mParam(param)
{
}

// What getCurrentParams() returns on a thread that has no CZyThread object.
CZyThreadParam const CZyThread::sInvalidThreadParam(32767, 0, 255, 0, 32767, 32767, -1);

// ---- thread-local storage keys ----

CZyThreadLocalStorage* CZyThreadLocalStorage::spHead = nullptr;
// The keys form a list in order of construction. initializeSlots() walks it from the head and
// destroySlots() from the tail, so a key may rely on those made before it.
CZyThreadLocalStorage* CZyThreadLocalStorage::spTail = nullptr;
// Only ever counts up. The index of a destroyed key is not given out again, so an index can exceed
// the number of keys in the list.
int CZyThreadLocalStorage::sNumKeys = 0;
// True from setUp() until a complete tearDown(). A thread's slot array is sized when the thread is
// created, so a key added in between would have no slot in the threads that exist.
bool CZyThreadLocalStorage::sClosed = false;

CZyThreadLocalStorage::CZyThreadLocalStorage() : mpPrev(nullptr), mpNext(nullptr), mIndex(-1)
{
    // A key made while the list is closed keeps index -1 and stays out of the list. getEntry()
    // then gives nullptr and set() does nothing.
    if (sClosed)
    {
        return;
    }
    mIndex = sNumKeys++;
    mpPrev = spTail;
    if (spTail != nullptr)
    {
        spTail->mpNext = this;
    }
    else
    {
        spHead = this;
    }
    spTail = this;
}

CZyThreadLocalStorage::~CZyThreadLocalStorage()
{
    // Such a key was not linked, so there is nothing to take out.
    if (mIndex < 0)
    {
        return;
    }
    if (mpPrev != nullptr)
    {
        mpPrev->mpNext = mpNext;
    }
    else if (spHead == this)
    {
        spHead = mpNext;
    }
    if (mpNext != nullptr)
    {
        mpNext->mpPrev = mpPrev;
    }
    else if (spTail == this)
    {
        spTail = mpPrev;
    }
    mpPrev = mpNext = nullptr;
}

void CZyThreadLocalStorage::initialize(TLSEntry&) {}
void CZyThreadLocalStorage::destroy(TLSEntry&) {}

CZyThreadLocalStorage::TLSEntry* CZyThreadLocalStorage::getEntry() const
{
    return CZyThread::getTLSEntry(mIndex);
}

// The value belongs to the calling thread. Outside a framework thread it is dropped without a
// message.
void CZyThreadLocalStorage::set(TLSEntry const& entry)
{
    TLSEntry* const slot = getEntry();
    if (slot != nullptr)
    {
        *slot = entry;
    }
}

// ---- thread infos ----

CZyThreadInfo::CZyThreadInfo()
{
    // The cast limits the clearing to the plain base record. The fields whose unset value is not
    // zero follow, and processName gets an empty string so that readers need no null check.
    std::memset(static_cast<ZyOSTypes::SZyThreadInfo*>(this), 0, sizeof(ZyOSTypes::SZyThreadInfo));
    contextId = 32767;
    processIndex = -2;
    processId = 0xFFFFFFFFu;
    processName = "";
}

CZyThreadInfo::CZyThreadInfo(ZyOSTypes::SZyThreadInfo const& info) : ZyOSTypes::SZyThreadInfo(info)
{
    if (processName == nullptr)
    {
        processName = "";
    }
}

// A null array gives a count of 0, which leaves the lambda no index to read from it.
CZyThreadInfoVector::CZyThreadInfoVector(ZyOSTypes::SZyThreadInfoArray const* array)
    : mBlock(array != nullptr ? array->count : 0u,
             [array](unsigned int i)
             {
                 ZyOSTypes::SZyThreadInfo const* const records = array->infos;
                 return CZyThreadInfo(records[i]);
             })
{
}

CZyThreadInfo const& CZyThreadInfoVector::operator[](int index) const
{
    CZyThreadInfo const* const record = mBlock.get(index);
    if (record == nullptr)
    {
        doAssert(__LINE__, "CZyThreadInfoVector", "index out of range");
        // The vector can stand in as a record itself, so a bad index still yields a valid
        // reference after the assertion.
        return *this;
    }
    return *record;
}

// ---- runnable ----

void IZyRunnable::runFromThread(CZyThread* thread)
{
    // The watchdog pointer holds only while run() is active, and is null when the runnable is run
    // without a framework thread.
    mpWatchdog = thread != nullptr ? &thread->getWatchdog() : nullptr;
    run();
    mpWatchdog = nullptr;
}

// ---- the thread table ----

__thread CZyThread* ZyThreadCurrent::tpThread __attribute__((tls_model("initial-exec"))) = nullptr;

namespace
{
using ZyThreadCurrent::tpThread;

void logSyslog(ZySyslog::Severity severity, char const* text, char const* name)
{
    if (name != nullptr)
    {
        ZySyslog::logMsg(ZyRuntimePrivate::sSyslogCode, severity, "%s \"%s\"", text, name);
    }
    else
    {
        ZySyslog::logMsg(ZyRuntimePrivate::sSyslogCode, severity, "%s", text);
    }
}
} // namespace

// State and steps shared by the static methods of CZyThread. The administration exists from
// setUp() until a tearDown() that finds no threads left; a null spAdmin tells the methods that
// there is no table.
struct CZyThreadPrivate
{
    struct SAdmin
    {
        // Kept apart from the list below: findLocked() looks at it separately, and join() refuses
        // it.
        CZyThread* root;
        char const* processName;
        CZyThread* head;
        // Guards the list and the threads found through it, since join() must take a thread out
        // under this lock before deleting it. Where a thread's mRunnableLock is needed too, this
        // lock is taken first.
        CZyCriticalSection lock;
        int watchdogWarningPercentage;
        int errorChannelConnection;
        ZyTimer::SZyTimerServer* timerServer;
        bool watchdogsEnabled;
        int processIndex;
        IZyThreadConfigurator* configurator;
    };

    static SAdmin* spAdmin;

    // Watchdog settings of a new thread: the root runs without.
    struct SWatchdogSettings
    {
        int errorChannelConnection;
        bool enabled;
        int warningPercentage;
    };

    // Gives nullptr when the name has no context id or no parameters, or when a timer or memory is
    // lacking. On success the thread owns the timer and gives it back through releaseTimer().
    static CZyThread* createThread(char const* name, IZyThreadConfigurator& configurator,
                                   ZyTimer::SZyTimerServer& server, int processIndex, SWatchdogSettings const& watchdog)
    {
        unsigned short const contextId = configurator.getContextID(name);
        if (contextId == CZyThread::INVALID_CONTEXT_ID)
        {
            return nullptr;
        }
        ZyOSTypes::SZyThreadParam const* const param = configurator.getThreadParam(contextId);
        if (param == nullptr)
        {
            return nullptr;
        }
        // The configurator may run the thread under another name; null keeps the one given.
        char const* runName = configurator.getThreadName(name);
        if (runName == nullptr)
        {
            runName = name;
        }
        std::uint32_t const timer = ZyTimer::createTimer(server);
        if (timer == ZyTimer::INVALID_HANDLE)
        {
            return nullptr;
        }
        // The number of keys is final here, because setUp() closes the key list before it creates
        // the first thread.
        int const numSlots = CZyThreadLocalStorage::sNumKeys;
        // With watchdogs off the watchdog gets a limit of 0, while the parameters keep the
        // configured limit for getWatchdogLimit() and the thread infos.
        CZyThread* const thread =
            new (std::nothrow) CZyThread(runName, CZyThreadParam(*param, contextId), timer, &server, processIndex,
                                         static_cast<unsigned int>(numSlots), watchdog.errorChannelConnection,
                                         watchdog.enabled ? param->watchdogLimit : 0u, watchdog.warningPercentage);
        if (thread == nullptr)
        {
            // No thread took over the timer, so it has to be returned here.
            ZyTimer::destroyTimer(server, timer);
        }
        return thread;
    }

    // Under the table lock.
    static CZyThread* findLocked(unsigned short contextId)
    {
        // The result may be used only while the table lock is held; after that a join() can delete
        // the thread.
        if (spAdmin == nullptr)
        {
            return nullptr;
        }
        if (contextId == CZyThread::CURRENT_CONTEXT_ID)
        {
            // The caller's own thread, without a search. Null on a thread the framework did not
            // start or adopt as root.
            return tpThread;
        }
        if (spAdmin->root != nullptr && spAdmin->root->mContextId == contextId)
        {
            return spAdmin->root;
        }
        for (CZyThread* t = spAdmin->head; t != nullptr; t = t->mpNext)
        {
            if (t->mContextId == contextId)
            {
                return t;
            }
        }
        return nullptr;
    }

    static bool unlinkLocked(CZyThread* thread)
    {
        // Walks the links rather than the threads, so the first entry needs no case of its own.
        // False means the thread is not in the list, for instance because another join() has taken
        // it.
        for (CZyThread** link = &spAdmin->head; *link != nullptr; link = &(*link)->mpNext)
        {
            if (*link == thread)
            {
                *link = thread->mpNext;
                thread->mpNext = nullptr;
                return true;
            }
        }
        return false;
    }

    // Runs on the thread that owns the slots, after tpThread is set, so a key's initialize() can
    // already use getEntry().
    static void initializeSlots(CZyThread& thread)
    {
        int keys = 0;
        for (CZyThreadLocalStorage* key = CZyThreadLocalStorage::spHead; key != nullptr; key = key->getNext())
        {
            ++keys;
            if (key->getIndex() >= 0 && static_cast<unsigned int>(key->getIndex()) < thread.mNumSlots)
            {
                key->initialize(thread.mpSlots[key->getIndex()]);
            }
        }
        ZY_ASSERT_MSG(keys <= static_cast<int>(thread.mNumSlots), "CZyThread: storage keys and slots differ");
    }

    // Goes through the keys in reverse order of construction. tpThread must still be set, so that
    // a key's destroy() can reach other slots.
    static void destroySlots(CZyThread& thread)
    {
        for (CZyThreadLocalStorage* key = CZyThreadLocalStorage::spTail; key != nullptr; key = key->getPrev())
        {
            if (key->getIndex() >= 0 && static_cast<unsigned int>(key->getIndex()) < thread.mNumSlots)
            {
                key->destroy(thread.mpSlots[key->getIndex()]);
            }
        }
    }

    // May be called repeatedly: body() calls it at the end of the thread and the destructor once
    // more, and the invalid handle makes the second call do nothing.
    static void releaseTimer(CZyThread& thread)
    {
        if (thread.mTimerHandle != ZyTimer::INVALID_HANDLE && thread.mpTimerServer != nullptr)
        {
            if (!ZyTimer::destroyTimer(*thread.mpTimerServer, thread.mTimerHandle))
            {
                logSyslog(ZySyslog::NOTICE, "cannot destroy timer", nullptr);
            }
            thread.mTimerHandle = ZyTimer::INVALID_HANDLE;
        }
    }

    static void releaseStarter(CZyThread& thread)
    {
        // The exchange lets only the first caller signal. run(), body() and terminate() all come
        // here, and whichever is first lets start() return.
        CZyBinarySemaphore* const starter = thread.mpStartSemaphore.exchange(nullptr);
        if (starter != nullptr)
        {
            starter->unlock();
        }
    }

    // Everything before the function call has to be in place when the starter is released, because
    // start() then returns and others may use the thread's id and runnable.
    static void body(CZyThread& thread, CZyThread::tThreadFunction function, void* argument)
    {
        // join() waits on this id, so it is stored before anything can release the starter.
        thread.mOSThreadId = static_cast<std::uint32_t>(plat_thread_self());
        tpThread = &thread;
        CZyComponentReferenceSingleton::reset();
        ZyOperatingSystem::setThreadName(thread.mName);
        initializeSlots(thread);
        CZyTraceScope(gsTraceServerScopeDef_sys_orvex_core_oswrapper_CZyThread_runThreadProc)
            .sendFormattedMessage("Starting Orvex thread %s OS_TID %u ThreadContextID: %d", thread.mName,
                                  static_cast<unsigned int>(thread.mOSThreadId), static_cast<int>(thread.mContextId));
        function(argument, thread);
        // A function that returned without running a runnable still lets
        // its starter go.
        releaseStarter(thread);
        // run() has set this already for a thread with a runnable; here it also covers functions
        // that return without one.
        thread.mTerminated.store(true);
        // Before tpThread is cleared, as getTLSEntry() finds the slots through it.
        destroySlots(thread);
        releaseTimer(thread);
        tpThread = nullptr;
    }
};

CZyThreadPrivate::SAdmin* CZyThreadPrivate::spAdmin = nullptr;

// Lives on the stack of start(), which returns once the starter semaphore is released.
struct CZyThread::SStartRecord
{
    CZyBinarySemaphore* semaphore;
    void* argument;
    CZyThread* thread;
    tThreadFunction function;
    int startPriority;
};

namespace
{
void* threadEntry(void* p)
{
    CZyThread::SStartRecord* const record = static_cast<CZyThread::SStartRecord*>(p);
    // Blocked in framework threads, so that such a signal sent to the process goes to a thread
    // that leaves it open.
    int const signals[] = {SIGPWR, SIGTERM, SIGINT, SIGQUIT, SIGPIPE};
    if (ZyOperatingSystem::setSignalMask(signals, 5u, nullptr, ZyOSTypes::SIGNAL_MASK_BLOCK) == -1)
    {
        ZY_FATAL_ERROR("cannot set signal mask for thread");
    }
    // Thread id 0 addresses the caller.
    plat_thread_set_priority(0, record->startPriority);
    // Copied out before body() runs: the record disappears with start(), and start() may return
    // while the function is still at work.
    CZyThread& thread = *record->thread;
    CZyThread::tThreadFunction const function = record->function;
    void* const argument = record->argument;
    CZyThreadPrivate::body(thread, function, argument);
    return nullptr;
}
} // namespace

// Runs on the creating thread, which is why currentContextID() gives the parent here. The server
// must not be null, as the watchdog takes it by reference.
CZyThread::CZyThread(char const* name, CZyThreadParam const& params, std::uint32_t timer,
                     ZyTimer::SZyTimerServer* server, int processIndex, unsigned int numSlots,
                     int errorChannelConnection, unsigned int watchdogLimit, int warningPercentage)
    : mpNext(nullptr), mJoinSemaphore(false), mpStartSemaphore(nullptr), mStartedSemaphore(false), mOSThreadId(0),
      mProcessId(static_cast<std::uint32_t>(getpid())), mProcessIndex(processIndex),
      mParentContextId(currentContextID()), mTerminated(false), mTimerHandle(timer), mpTimerServer(server),
      mpRunnable(nullptr), mParams(params), mContextId(params.getContextID()),
      mWatchdogHandler(*this, errorChannelConnection),
      mWatchdog(*server, timer, mWatchdogHandler, watchdogLimit, warningPercentage), mTerminateRequested(false),
      mPriorityRaised(false), mNumSlots(numSlots),
      mpSlots(numSlots > 0 ? new CZyThreadLocalStorage::TLSEntry[numSlots] : nullptr)
{
    std::memcpy(mMarker, "TLS ", 4);
    std::memset(mName, 0, sizeof mName);
    if (name != nullptr)
    {
        // The array was cleared and its last byte is left out, so a name that is too long is cut
        // and still terminated.
        std::strncpy(mName, name, sizeof mName - 1);
    }
    for (unsigned int i = 0; i < mNumSlots; ++i)
    {
        mpSlots[i].value = 0;
    }
}

// Runs on whichever thread deletes the object, such as the one in join(), and not on the thread it
// describes. The timer is gone already if body() came to its end.
CZyThread::~CZyThread()
{
    CZyThreadPrivate::releaseTimer(*this);
    mCleanup.cleanup();
    delete[] mpSlots;
}

// Makes the calling thread the root, so it belongs on the main thread before any start(). Each
// failure undoes the steps before it, which allows another attempt; a second call while set up
// gives false.
bool CZyThread::setUp(SZySetupParams const& params)
{
    if (CZyThreadPrivate::spAdmin != nullptr || params.timerServer == nullptr || params.configurator == nullptr)
    {
        return false;
    }
    if (!CZyWatchdogHandler::setUp())
    {
        return false;
    }
    if (!CZyWDog::setUp(params.threadCount))
    {
        CZyWatchdogHandler::tearDown();
        return false;
    }
    // Closed before the root is created, so the root's slot array covers all keys.
    CZyThreadLocalStorage::sClosed = true;
    CZyThreadPrivate::SWatchdogSettings const rootWatchdog = {-1, false, 0};
    CZyThread* const root = CZyThreadPrivate::createThread(params.rootThreadName, *params.configurator,
                                                           *params.timerServer, params.processIndex, rootWatchdog);
    if (root == nullptr)
    {
        ZyOperatingSystem::setThreadName(nullptr);
        CZyWDog::tearDown();
        CZyWatchdogHandler::tearDown();
        CZyThreadLocalStorage::sClosed = false;
        return false;
    }
    CZyThreadPrivate::SAdmin* const admin = new CZyThreadPrivate::SAdmin;
    admin->root = root;
    // Only the pointer is kept and later handed out in thread infos, so the string must outlive
    // them.
    admin->processName = params.processName != nullptr ? params.processName : "";
    admin->head = nullptr;
    admin->watchdogWarningPercentage = params.watchdogWarningPercentage;
    admin->errorChannelConnection = params.errorChannelConnection;
    admin->timerServer = params.timerServer;
    admin->watchdogsEnabled = params.watchdogsEnabled;
    admin->processIndex = params.processIndex;
    admin->configurator = params.configurator;
    root->mOSThreadId = static_cast<std::uint32_t>(plat_thread_self());
    // The root was not started by a framework thread, so it has no parent.
    root->mParentContextId = INVALID_CONTEXT_ID;
    // Published only when filled in, because the other methods test nothing but this pointer.
    CZyThreadPrivate::spAdmin = admin;
    ZyOperatingSystem::setThreadName(root->mName);
    tpThread = root;
    CZyComponentReferenceSingleton::reset();
    CZyThreadPrivate::initializeSlots(*root);
    return true;
}

// Wants all other threads joined first. With threads left it gives false and keeps the
// administration, so that they can still be joined and tearDown() called again.
bool CZyThread::tearDown()
{
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    if (admin == nullptr)
    {
        return false;
    }
    bool ok = true;
    admin->lock.lock();
    bool const threadsLeft = admin->head != nullptr;
    admin->lock.unlock();
    if (threadsLeft)
    {
        // Running threads keep their objects; they must be joined first.
        ok = false;
    }
    CZyThread* const root = admin->root;
    // Slots are destroyed only on the root thread itself. Clearing tpThread keeps a repeated call
    // from destroying them twice.
    if (tpThread == root)
    {
        CZyThreadPrivate::destroySlots(*root);
        tpThread = nullptr;
    }
    CZyThreadPrivate::spAdmin = threadsLeft ? admin : nullptr;
    if (!threadsLeft)
    {
        delete root;
        delete admin;
        CZyThreadLocalStorage::sClosed = false;
        // The call stands before ok in the condition, so it is made even if an earlier step
        // failed.
        ok = CZyWDog::tearDown() && ok;
        ok = CZyWatchdogHandler::tearDown() && ok;
    }
    ZyOperatingSystem::setThreadName(nullptr);
    return ok;
}

// Returns only when the new thread has entered run() or its function has ended without it. The id
// it gives is then good for stop(), wakeup() and join().
unsigned short CZyThread::start(tThreadFunction function, void* argument, char const* name)
{
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    if (admin == nullptr || function == nullptr)
    {
        return INVALID_CONTEXT_ID;
    }
    CZyThreadPrivate::SWatchdogSettings const watchdog = {admin->errorChannelConnection, admin->watchdogsEnabled,
                                                          admin->watchdogWarningPercentage};
    CZyThread* const thread =
        CZyThreadPrivate::createThread(name, *admin->configurator, *admin->timerServer, admin->processIndex, watchdog);
    if (thread == nullptr)
    {
        return INVALID_CONTEXT_ID;
    }
    // Copied now, because the thread may be joined and deleted by others by the time start()
    // returns.
    unsigned short const contextId = thread->mContextId;
    CZyBinarySemaphore& started = thread->mStartedSemaphore;
    SStartRecord record = {&started, argument, thread, function, 0};
    thread->mpStartSemaphore.store(&started);

    admin->lock.lock();
    // A context id can be in the table only once: a second start() of the same name fails until
    // the first thread has been joined.
    if (CZyThreadPrivate::findLocked(thread->mContextId) != nullptr)
    {
        admin->lock.unlock();
        delete thread;
        return INVALID_CONTEXT_ID;
    }
    // Entered before the platform thread exists, so a parallel start() of the same id is refused
    // and the new thread can find itself in the table.
    thread->mpNext = admin->head;
    admin->head = thread;
    admin->lock.unlock();

    // Start at the creator's priority when it is higher; the thread lowers
    // itself when its runnable starts.
    int callerPriority = 0;
    plat_thread_get_priority(0, &callerPriority);
    int const configured = thread->mParams.getPriority();
    record.startPriority = configured;
    if (callerPriority > configured)
    {
        // A caller at 30 starting a thread configured for 10 lets it begin at 30, so it is not
        // held back while the caller waits. run() then sets it to 10. A caller at 5 changes
        // nothing.
        record.startPriority = callerPriority;
        thread->mPriorityRaised = true;
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, ZyRuntimePrivate::stackSizeWithFloor(thread->mParams.getStackSize()));
    int tid = 0;
    int rc;
    do
    {
        rc = plat_thread_create(&tid, &attr, &threadEntry, &record);
    } while (rc == EINTR);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        admin->lock.lock();
        // Taken out under the lock before the object is deleted, so that no search can come upon
        // it.
        CZyThreadPrivate::unlinkLocked(thread);
        admin->lock.unlock();
        delete thread;
        return INVALID_CONTEXT_ID;
    }

    int const partition = thread->mParams.getPartitionId();
    // A negative id means no partition. If joining fails, this is logged and the thread keeps
    // running where it is.
    if (partition >= 0)
    {
        plat_aps_join_parms join = {partition, 0, tid};
        CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_core_oswrapper_CZyThread_startup);
        if (plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &join, sizeof join) != 0)
        {
            trace.sendFormattedError("APS partition ID: %d could not be set", partition);
            ZySyslog::logMsg(ZyRuntimePrivate::sSyslogCode, ZySyslog::INFO, "APS partition ID: %d could not be set",
                             partition);
        }
        else
        {
            trace.sendFormattedMessage("APS partition ID: %d was set successfully", partition);
        }
    }

    // Also keeps the record on this stack alive until threadEntry() has copied it.
    started.lock(-1);
    return contextId;
}

// Called by the thread's function on the thread itself. It returns only after join() has been
// called, even if the runnable ends much earlier.
void CZyThread::run(IZyRunnable& runnable)
{
    CZyThread* const self = tpThread;
    if (self == nullptr)
    {
        doAssert(__LINE__, "CZyThread", "run outside a framework thread");
        return;
    }
    self->mRunnableLock.lock();
    self->mpRunnable = &runnable;
    self->mRunnableLock.unlock();
    // Released after mpRunnable is set, so a stop() that directly follows start() finds the
    // runnable.
    CZyThreadPrivate::releaseStarter(*self);
    if (self->mPriorityRaised)
    {
        if (!setOSPriority(self->mParams.getPriority(), CURRENT_CONTEXT_ID))
        {
            ZyError::criticalError(ZyRuntimePrivate::sSyslogCode, "cannot change thread priority");
        }
    }
    runnable.runFromThread(self);
    self->mTerminated.store(true);
    // Waits for join() to finish with the runnable. Without this the runnable could be destroyed
    // here while join() is still calling its stop().
    self->mJoinSemaphore.lock(-1);
    self->mRunnableLock.lock();
    self->mpRunnable = nullptr;
    self->mRunnableLock.unlock();
}

// Stops the runnable, waits for the platform thread to end and deletes the object. Afterwards the
// context id is free for another start().
bool CZyThread::join(unsigned short contextId)
{
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    // The comparison also turns away CURRENT_CONTEXT_ID, as a thread cannot wait for itself.
    if (admin == nullptr || contextId >= INVALID_CONTEXT_ID)
    {
        return false;
    }
    admin->lock.lock();
    CZyThread* const thread = CZyThreadPrivate::findLocked(contextId);
    // Unlinking decides between two joins of the same thread: the first gets it, the second gives
    // false.
    if (thread == nullptr || thread == admin->root || !CZyThreadPrivate::unlinkLocked(thread))
    {
        admin->lock.unlock();
        return false;
    }
    admin->lock.unlock();

    // Held across stop(), so that terminate() cannot clear the pointer in the middle of the call.
    thread->mRunnableLock.lock();
    if (thread->mpRunnable != nullptr)
    {
        thread->mpRunnable->stop();
    }
    thread->mRunnableLock.unlock();
    // Lets run() go on. It comes after stop(), since the runnable may be destroyed from here on.
    thread->mJoinSemaphore.unlock();
    int rc;
    do
    {
        rc = plat_thread_join(static_cast<int>(thread->mOSThreadId), nullptr);
    } while (rc == EINTR);
    if (rc != 0)
    {
        admin->lock.lock();
        // Back into the table, so the thread can be joined again and tearDown() still counts it.
        thread->mpNext = admin->head;
        admin->head = thread;
        admin->lock.unlock();
        return false;
    }
    delete thread;
    return true;
}

// Only asks the runnable to stop and does not wait for the end. True means that the thread was
// found, even if it has no runnable at the moment.
bool CZyThread::stop(unsigned short contextId)
{
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    if (admin == nullptr || contextId == INVALID_CONTEXT_ID || contextId == CURRENT_CONTEXT_ID)
    {
        return false;
    }
    admin->lock.lock();
    CZyThread* const thread = CZyThreadPrivate::findLocked(contextId);
    if (thread != nullptr)
    {
        // Taken inside the table lock, which keeps join() from unlinking and deleting the thread
        // during the call.
        thread->mRunnableLock.lock();
        if (thread->mpRunnable != nullptr)
        {
            thread->mpRunnable->stop();
        }
        thread->mRunnableLock.unlock();
    }
    admin->lock.unlock();
    return thread != nullptr;
}

void CZyThread::wakeup(unsigned short contextId)
{
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    if (admin == nullptr || contextId == INVALID_CONTEXT_ID || contextId == CURRENT_CONTEXT_ID)
    {
        return;
    }
    admin->lock.lock();
    CZyThread* const thread = CZyThreadPrivate::findLocked(contextId);
    if (thread != nullptr)
    {
        thread->mRunnableLock.lock();
        // A thread without a runnable counts as a failed wakeup and is logged like one.
        int const result = thread->mpRunnable != nullptr ? thread->mpRunnable->wakeup() : -1;
        thread->mRunnableLock.unlock();
        if (result != 0)
        {
            logSyslog(ZySyslog::NOTICE, "cannot wakeup runnable of thread", thread->mName);
        }
    }
    admin->lock.unlock();
}

namespace
{
// The platform thread id of a context id (65535: the caller), 0 when unknown.
int osThreadOf(unsigned short contextId)
{
    if (contextId == CZyThread::CURRENT_CONTEXT_ID)
    {
        // Asked from the platform directly, so the priority methods also work for callers outside
        // the framework.
        return plat_thread_self();
    }
    return static_cast<int>(CZyThread::getOSThreadID(contextId));
}
} // namespace

int CZyThread::getOSPriority(unsigned short contextId)
{
    int const tid = osThreadOf(contextId);
    // 0 means an unknown context id, or a thread that has not yet stored its platform id.
    if (tid <= 0)
    {
        return -1;
    }
    int priority = -1;
    if (plat_thread_get_priority(tid, &priority) != 0)
    {
        doAssert(__LINE__, "CZyThreadQNX", "cannot get thread priority");
        return -1;
    }
    return priority;
}

bool CZyThread::setOSPriority(int priority, unsigned short contextId)
{
    int const tid = osThreadOf(contextId);
    if (tid <= 0)
    {
        return false;
    }
    if (plat_thread_set_priority(tid, priority & 0xFF) != 0)
    {
        doAssert(__LINE__, "CZyThreadQNX", "cannot set thread priority");
        return false;
    }
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    if (admin != nullptr)
    {
        admin->lock.lock();
        CZyThread* const thread = CZyThreadPrivate::findLocked(contextId);
        if (thread != nullptr)
        {
            // An explicit priority replaces the raised start priority. If the function sets one
            // before run(), run() finds the flag cleared and leaves that priority alone.
            thread->mPriorityRaised = false;
        }
        admin->lock.unlock();
    }
    return true;
}

std::uint32_t CZyThread::getOSThreadID(unsigned short contextId)
{
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    if (admin == nullptr)
    {
        return 0;
    }
    admin->lock.lock();
    CZyThread* const thread = CZyThreadPrivate::findLocked(contextId);
    std::uint32_t const id = thread != nullptr ? thread->mOSThreadId : 0u;
    admin->lock.unlock();
    return id;
}

// False does not prove that the thread is running: an unknown or already joined id gives false as
// well.
bool CZyThread::hasTerminated(unsigned short contextId)
{
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    if (admin == nullptr)
    {
        return false;
    }
    admin->lock.lock();
    CZyThread* const thread = CZyThreadPrivate::findLocked(contextId);
    bool const terminated = thread != nullptr && thread->mTerminated.load();
    admin->lock.unlock();
    return terminated;
}

unsigned short CZyThread::parentContextID(unsigned short contextId)
{
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    if (admin == nullptr)
    {
        return INVALID_CONTEXT_ID;
    }
    admin->lock.lock();
    CZyThread* const thread = CZyThreadPrivate::findLocked(contextId);
    unsigned short const parent = thread != nullptr ? thread->mParentContextId : INVALID_CONTEXT_ID;
    admin->lock.unlock();
    return parent;
}

// The locks are released on return, so the caller must make sure that the thread is not joined
// while the pointer is in use.
IZyRunnable* CZyThread::getRunnable(unsigned short contextId)
{
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    if (admin == nullptr)
    {
        return nullptr;
    }
    admin->lock.lock();
    CZyThread* const thread = CZyThreadPrivate::findLocked(contextId);
    IZyRunnable* runnable = nullptr;
    if (thread != nullptr)
    {
        thread->mRunnableLock.lock();
        runnable = thread->mpRunnable;
        thread->mRunnableLock.unlock();
    }
    admin->lock.unlock();
    return runnable;
}

bool CZyThread::getLocalThreadInfo(unsigned short contextId, ZyOSTypes::SZyThreadInfo& info)
{
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    if (admin == nullptr)
    {
        return false;
    }
    admin->lock.lock();
    CZyThread* const thread = CZyThreadPrivate::findLocked(contextId);
    if (thread != nullptr)
    {
        thread->writeThreadInfo(info);
        // writeThreadInfo() leaves an empty name, as the process name is known only to the
        // administration.
        info.processName = admin->processName;
    }
    admin->lock.unlock();
    return thread != nullptr;
}

unsigned int CZyThread::getLocalThreadInfo(ZyOSTypes::SZyThreadInfo* infos, unsigned int maximum)
{
    CZyThreadPrivate::SAdmin* const admin = CZyThreadPrivate::spAdmin;
    if (admin == nullptr || infos == nullptr)
    {
        return 0;
    }
    unsigned int count = 0;
    admin->lock.lock();
    // The root comes first, then the list with the newest thread leading. With threads A and B
    // started in this order and a maximum of 2, the result is the root and B.
    for (CZyThread* t = admin->root; t != nullptr && count < maximum; t = (t == admin->root) ? admin->head : t->mpNext)
    {
        t->writeThreadInfo(infos[count]);
        infos[count].processName = admin->processName;
        ++count;
    }
    admin->lock.unlock();
    return count;
}

CZyThreadParam const& CZyThread::getCurrentParams()
{
    CZyThread const* const t = tpThread;
    return t != nullptr ? t->mParams : sInvalidThreadParam;
}

std::uint32_t CZyThread::getWatchdogLimit()
{
    CZyThread const* const t = tpThread;
    return t != nullptr ? t->mParams.getWatchdogLimit() : 0xFFFFFFFFu;
}

CZyThreadLocalStorage::TLSEntry* CZyThread::getTLSEntry(int index)
{
    CZyThread* const t = tpThread;
    // Covers keys without an index (-1) and callers without a framework thread.
    if (t == nullptr || index < 0 || static_cast<unsigned int>(index) >= t->mNumSlots)
    {
        return nullptr;
    }
    return &t->mpSlots[index];
}

// The function is kept with the calling thread and handled when its object is deleted; outside a
// framework thread the call has no effect.
void CZyThread::addCleanup(void (*function)())
{
    CZyThread* const t = tpThread;
    if (t != nullptr)
    {
        t->mCleanup.addFunction(function);
    }
}

// Ends the calling thread at once and does not return. The object stays in the table until join(),
// whose delete also gives back the timer.
void CZyThread::terminate()
{
    CZyThread* const t = tpThread;
    if (t == nullptr)
    {
        std::abort();
    }
    t->mTerminateRequested = true;
    logSyslog(ZySyslog::INFO, "terminating thread", t->mName);
    // The thread may end before run(), and start() would then wait forever.
    CZyThreadPrivate::releaseStarter(*t);
    t->mRunnableLock.lock();
    // The runnable may lie on the stack that is about to go, so stop(), wakeup() and join() must
    // no longer find it.
    t->mpRunnable = nullptr;
    t->mRunnableLock.unlock();
    t->mTerminated.store(true);
    ZyOperatingSystem::setThreadName(nullptr);
    tpThread = nullptr;
    pthread_exit(nullptr);
}

std::uint64_t CZyThread::getExecutionTime() const
{
    return ZyRuntimePrivate::threadCpuTime(static_cast<int>(mOSThreadId));
}

// The callers in this class hold the table lock, so the thread cannot be deleted while its fields
// are copied.
void CZyThread::writeThreadInfo(ZyOSTypes::SZyThreadInfo& info) const
{
    std::memset(&info, 0, sizeof info);
    info.contextId = mContextId;
    info.processIndex = mProcessIndex;
    info.osThreadId = mOSThreadId;
    info.processId = mProcessId;
    info.executionTime = getExecutionTime();
    info.processName = "";
    std::memcpy(info.threadName, mName, sizeof mName);
    // Ends the name in the record even if the copied bytes fill it completely.
    info.threadName[sizeof info.threadName - 1] = '\0';
    info.watchdogLimit = mParams.getWatchdogLimit();
}
