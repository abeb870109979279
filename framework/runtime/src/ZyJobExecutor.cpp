// Job executors (a thread of their own) and job runners (a host thread's loop).
#include <runtime/ZyJobExecutor.hpp>
#include <runtime/ZyJobRunner.hpp>
#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <chrono>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_itc_CZyJobExecutor_general("sys_orvex_comm_itc_CZyJobExecutor",
                                                                                 "general");

// ---- executor thread ----

namespace
{
// The runner of this thread, while it runs.
thread_local CZyJobExecutor::CZyJobRunner* tpRunner = nullptr;
} // namespace

CZyJobExecutor::CZyJobRunner::CZyJobRunner(CZyJobExecutor& executor)
    : mWakeup(false), mpExecutor(&executor), mStop(false), mPosts(0u), mSpin()
{
}

void CZyJobExecutor::CZyJobRunner::waitForWakeup()
{
    // A job handed in while the runner spins costs no wake-up from sleep
    // (on an idle CPU that is most of a short job's hand-off). The count is
    // read before the semaphore is tried: a wakeup after the try changes it.
    unsigned const seen = mPosts.load(std::memory_order_acquire);
    // A wakeup that is already pending is consumed here, without spinning.
    if (mWakeup.lock(0))
    {
        return;
    }
    CZySpinSeat& seat = mpExecutor->mRunnerSeat;
    seat.take();
    CZySpinSeat::handOver();
    struct SWatch
    {
        CZyJobRunner* runner;
        unsigned seen;
    } watch{this, seen};
    // Run repeatedly by the spin. The changed count says that trying is worthwhile, and lock(0)
    // then consumes the wakeup itself; without it the same wakeup would end the next wait too.
    auto const woken = [](void* d)
    {
        SWatch* const w = static_cast<SWatch*>(d);
        w->runner->mpExecutor->mRunnerSeat.take();
        return w->runner->mPosts.load(std::memory_order_acquire) != w->seen && w->runner->mWakeup.lock(0) ? 1 : 0;
    };
    // Zero means the spin gave up with no wakeup consumed, so the runner leaves its seat and
    // blocks until one comes.
    if (plat_spin_until(plat_spin_begin(&mSpin), woken, &watch) == 0)
    {
        seat.leave();
        mWakeup.lock(-1);
    }
    plat_spin_end(&mSpin);
}

void CZyJobExecutor::CZyJobRunner::run()
{
    tpRunner = this;
    // One wakeup may stand for several jobs, so the queue is drained before the next wait. The
    // inner loop repeats the same job while execute() returns true, and assignNextJob() then
    // destroys it and fetches the next. A wakeup that finds the queue empty just goes round again.
    for (;;)
    {
        suspendWatchdog();
        waitForWakeup();
        while (mpExecutor->assignNextJob())
        {
            do
            {
                resumeWatchdog();
            } while (mpExecutor->execute());
        }
        // Jobs handed in while stopping still run before the thread ends.
        if (mStop.load(std::memory_order_acquire))
        {
            break;
        }
    }
    tpRunner = nullptr;
}

void CZyJobExecutor::CZyJobRunner::stop()
{
    {
        // Under the pause's lock: a pause either sees the flag or is woken.
        std::lock_guard<std::mutex> const guard(mPauseLock);
        mStop.store(true, std::memory_order_release);
    }
    // Three kinds of waiting are ended here: a job inside pause(), a runner that spins on the
    // count and a runner that blocks on the semaphore.
    mPauseEnd.notify_all();
    mPosts.fetch_add(1u, std::memory_order_release);
    mWakeup.unlock();
}

// True means the full time passed; false means stop was requested, before the call or during it.
// The predicate keeps a spurious wake from ending the pause early.
bool CZyJobExecutor::CZyJobRunner::pause(unsigned ms)
{
    std::unique_lock<std::mutex> lock(mPauseLock);
    return !mPauseEnd.wait_for(lock, std::chrono::milliseconds(ms),
                               [this] { return mStop.load(std::memory_order_acquire); });
}

int CZyJobExecutor::CZyJobRunner::wakeup()
{
    mPosts.fetch_add(1u, std::memory_order_release);
    mWakeup.unlock();
    return 0;
}

// ---- executor ----

bool CZyJobExecutor::pause(unsigned ms)
{
    // A thread without a runner has no stop request to listen for, so it sleeps the whole time and
    // reports a full pause.
    if (tpRunner == nullptr)
    {
        ZyOperatingSystem::sleepMs(ms);
        return true;
    }
    return tpRunner->pause(ZyOperatingSystem::scaledMs(ms));
}

CZyJobExecutor::CZyJobExecutor(char const* name, bool deferStart)
    : mName(name != nullptr ? name : ""), mStartState(NOT_STARTED), mContextId(CZyThread::INVALID_CONTEXT_ID),
      mScratch(0)
{
    // With deferStart the thread is created by the first execute(), which calls start() itself.
    if (!deferStart && !start())
    {
        CZyTraceScope(gsTraceServerScopeDef_sys_orvex_comm_itc_CZyJobExecutor_general)
            .sendError("JobExecutor Thread could not be started");
    }
}

CZyJobExecutor::~CZyJobExecutor()
{
    // The thread has to be joined before mpCurrent is touched, because the runner uses that
    // pointer while it works.
    if (!stop())
    {
        CZyTraceScope(gsTraceServerScopeDef_sys_orvex_comm_itc_CZyJobExecutor_general)
            .sendError("JobExecutor Thread could not be stopped");
    }
    if (mpCurrent != nullptr)
    {
        CZyJob* const current = mpCurrent;
        mpCurrent = nullptr;
        current->destroy();
    }
}

// Can be called repeatedly: once started it just returns true. A failed start is remembered, so
// later calls return false without another try until stop() sets the state back to NOT_STARTED.
// The lock keeps start() and stop() from overlapping.
bool CZyJobExecutor::start()
{
    std::lock_guard<std::mutex> const guard(mStartLock);
    int const state = mStartState.load(std::memory_order_acquire);
    if (state != NOT_STARTED)
    {
        return state != START_FAILED;
    }
    mStartState.store(STARTED, std::memory_order_release);
    unsigned short const id = TZyThread<CZyJobRunner>::start(mName.getBuffer(), *this);
    mContextId.store(id, std::memory_order_release);
    if (id == CZyThread::INVALID_CONTEXT_ID)
    {
        mStartState.store(START_FAILED, std::memory_order_release);
        return false;
    }
    return true;
}

bool CZyJobExecutor::stop()
{
    std::lock_guard<std::mutex> const guard(mStartLock);
    unsigned short const id = mContextId.load(std::memory_order_acquire);
    if (id == CZyThread::INVALID_CONTEXT_ID)
    {
        mStartState.store(NOT_STARTED, std::memory_order_release);
        return true;
    }
    // When the join fails, the id and state are kept, so stop() can be called again. After a
    // successful one, a later execute() starts a new thread.
    if (!CZyThread::join(id))
    {
        return false;
    }
    mContextId.store(CZyThread::INVALID_CONTEXT_ID, std::memory_order_release);
    mStartState.store(NOT_STARTED, std::memory_order_release);
    return true;
}

// The job is destroyed here when the thread cannot be started, so the caller must not use it
// afterwards. A job that insert() refuses is not destroyed. The wakeup is sent after unlocking, so
// the runner does not wake just to wait for mLock.
CZyJobID CZyJobExecutor::execute(CZyJob* job, unsigned char priority)
{
    if (!start())
    {
        if (job != nullptr)
        {
            job->destroy();
        }
        return CZyJobID::invalid;
    }
    mLock.lock();
    CZyJobID const id = insert(job, priority);
    mLock.unlock();
    if (id == CZyJobID::invalid)
    {
        return id;
    }
    CZyThread::wakeup(mContextId.load(std::memory_order_acquire));
    mRunnerSeat.signalled();
    return id;
}

// The finished job leaves mpCurrent under the lock, so cancel() and isCompleted() no longer see
// it, and is destroyed outside it. The next job moves from the queue to mpCurrent in one locked
// step; otherwise isCompleted() could find it in neither place and report it as done.
bool CZyJobExecutor::assignNextJob()
{
    mLock.lock();
    CZyJob* const finished = mpCurrent;
    mpCurrent = nullptr;
    mLock.unlock();
    if (finished != nullptr)
    {
        finished->destroy();
    }
    mLock.lock();
    mpCurrent = takeNext();
    bool const more = mpCurrent != nullptr;
    mLock.unlock();
    return more;
}

bool CZyJobExecutor::execute()
{
    // Only this thread writes the current job.
    CZyJob* const current = mpCurrent;
    if (current == nullptr)
    {
        return false;
    }
    // The job returns true when it is done; the result here is the opposite, true for another
    // pass.
    return !current->execute(mScratch);
}

// ---- runner ----

CZyJobRunner::CZyJobRunner() : mContextId(CZyThread::INVALID_CONTEXT_ID), mScratch(0) {}

CZyJobRunner::~CZyJobRunner()
{
    if (mpCurrent != nullptr)
    {
        CZyJob* const current = mpCurrent;
        mpCurrent = nullptr;
        current->destroy();
    }
}

CZyJobID CZyJobRunner::execute(CZyJob* job, unsigned char priority)
{
    mLock.lock();
    CZyJobID const id = insert(job, priority);
    unsigned short const contextId = mContextId;
    mLock.unlock();
    // Without a registered context id nobody is woken, and the host thread has to find the job by
    // calling executeNextJob() itself.
    if (id != CZyJobID::invalid && contextId != CZyThread::INVALID_CONTEXT_ID)
    {
        CZyThread::wakeup(contextId);
    }
    return id;
}

// Runs one pass of one job. True means that this job is unfinished and stays current for the next
// call. False means that it finished or that there was none, so further jobs may still be queued;
// hasJobs() tells.
bool CZyJobRunner::executeNextJob()
{
    mLock.lock();
    if (mpCurrent == nullptr)
    {
        mpCurrent = takeNext();
    }
    CZyJob* const current = mpCurrent;
    mLock.unlock();
    if (current == nullptr)
    {
        return false;
    }
    if (!current->execute(mScratch))
    {
        return true;
    }
    mLock.lock();
    mpCurrent = nullptr;
    mLock.unlock();
    current->destroy();
    return false;
}

bool CZyJobRunner::hasJobs()
{
    mLock.lock();
    bool const jobs = !empty() || mpCurrent != nullptr;
    mLock.unlock();
    return jobs;
}

unsigned short CZyJobRunner::setThreadContextID(unsigned short contextId)
{
    // CURRENT_CONTEXT_ID is a placeholder and is replaced by the calling thread's real id, since
    // execute() later reads mContextId from other threads.
    if (contextId == CZyThread::CURRENT_CONTEXT_ID)
    {
        contextId = CZyThread::currentContextID();
    }
    mLock.lock();
    unsigned short const previous = mContextId;
    mContextId = contextId;
    mLock.unlock();
    return previous;
}

unsigned short CZyJobRunner::getThreadContextID()
{
    mLock.lock();
    unsigned short const id = mContextId;
    mLock.unlock();
    return id;
}
