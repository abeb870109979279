// Jobs and the intrusive job queue.
#include <runtime/ZyJob.hpp>

#include <atomic>

CZyJobID const CZyJobID::invalid(0, 0);

int CZyJobID::compare(CZyJobID const& a, CZyJobID const& b)
{
    // The larger id sorts first: the queue id decides, and the serial counts when the queue ids
    // are equal. Comparing (2,1) with (1,9) gives -1, (1,3) with (1,7) gives 1.
    if (a.mQueueId != b.mQueueId)
    {
        return a.mQueueId > b.mQueueId ? -1 : 1;
    }
    if (a.mSerial != b.mSerial)
    {
        return a.mSerial > b.mSerial ? -1 : 1;
    }
    return 0;
}

CZyJob::CZyJob()
    : mpNext(nullptr), mpPrev(nullptr), mCancelled(false), mCancellable(true), mpQueue(nullptr), mPriority(0)
{
}

CZyJob::~CZyJob()
{
    mpQueue = nullptr;
    mpNext = nullptr;
    mpPrev = nullptr;
}

void CZyJob::cancel()
{
    mCancelled.store(true, std::memory_order_release);
}

void CZyJob::destroy()
{
    // The job must have come from new, and nothing may touch it after this call.
    delete this;
}

void CZyJob::doCancel()
{
    if (isCancellable() && !isCancelled())
    {
        cancel();
        mCancelled.store(true, std::memory_order_release);
    }
}

namespace
{
std::atomic<std::uint32_t> sNextQueueId(0);
}

CZyJobQueue::CZyJobQueue() : mQueueId(sNextQueueId.fetch_add(1)), mSerial(0), mpHead(nullptr), mpTail(nullptr) {}

CZyJobQueue::~CZyJobQueue()
{
    clear();
}

// Keeps the list sorted by falling priority, with equal priorities in order of arrival. In a queue
// of 5, 5, 2 a new 5 walks past both fives, while a new 2 goes straight to the tail. A null job,
// or one that already sits in a queue, gets the invalid id and stays with the caller.
CZyJobID CZyJobQueue::insert(CZyJob* job, unsigned char priority)
{
    if (job == nullptr || job->mpQueue != nullptr)
    {
        return CZyJobID::invalid;
    }
    job->mPriority = priority;
    if (mpTail == nullptr || mpTail->mPriority >= priority)
    {
        job->mpPrev = mpTail;
        job->mpNext = nullptr;
        if (mpTail != nullptr)
        {
            mpTail->mpNext = job;
        }
        else
        {
            mpHead = job;
        }
        mpTail = job;
    }
    else if (priority > mpHead->mPriority)
    {
        job->mpPrev = nullptr;
        job->mpNext = mpHead;
        mpHead->mpPrev = job;
        mpHead = job;
    }
    else
    {
        // The tail has a smaller priority, so this ends before it.
        CZyJob* at = mpHead;
        while (at->mPriority >= priority)
        {
            at = at->mpNext;
        }
        job->mpNext = at;
        job->mpPrev = at->mpPrev;
        // The head's priority was at least the new one, so the walk has moved past it and
        // at->mpPrev exists.
        at->mpPrev->mpNext = job;
        at->mpPrev = job;
    }
    job->mpQueue = this;
    // Serial 0 would read as the invalid id of the first queue.
    ++mSerial;
    if (mSerial == 0)
    {
        mSerial = 1;
    }
    job->mId = CZyJobID(mQueueId, mSerial);
    return job->mId;
}

// The job must be in this queue. It is not destroyed, and clearing mpQueue is what lets insert()
// accept it again.
void CZyJobQueue::unlink(CZyJob& job)
{
    if (job.mpPrev != nullptr)
    {
        job.mpPrev->mpNext = job.mpNext;
    }
    else
    {
        mpHead = job.mpNext;
    }
    if (job.mpNext != nullptr)
    {
        job.mpNext->mpPrev = job.mpPrev;
    }
    else
    {
        mpTail = job.mpPrev;
    }
    job.mpNext = nullptr;
    job.mpPrev = nullptr;
    job.mpQueue = nullptr;
}

CZyJob* CZyJobQueue::takeNext()
{
    CZyJob* const job = mpHead;
    if (job != nullptr)
    {
        unlink(*job);
    }
    return job;
}

CZyJob* CZyJobQueue::find(CZyJobID const& id) const
{
    if (id.getQueueId() != mQueueId)
    {
        return nullptr;
    }
    for (CZyJob* job = mpHead; job != nullptr; job = job->mpNext)
    {
        if (job->mId.getSerial() == id.getSerial())
        {
            return job;
        }
    }
    return nullptr;
}

CZyJob* CZyJobQueue::remove(CZyJobID const& id)
{
    CZyJob* const job = find(id);
    if (job != nullptr)
    {
        unlink(*job);
    }
    return job;
}

bool CZyJobQueue::contains(CZyJobID const& id) const
{
    return find(id) != nullptr;
}

void CZyJobQueue::clear()
{
    // The list is detached first, and each next pointer is read before destroy(), which deletes
    // the job that holds it.
    CZyJob* job = mpHead;
    mpHead = nullptr;
    mpTail = nullptr;
    while (job != nullptr)
    {
        CZyJob* const next = job->mpNext;
        job->mpQueue = nullptr;
        job->mpNext = nullptr;
        job->mpPrev = nullptr;
        job->destroy();
        job = next;
    }
}

// A running job is asked to stop through its flag and counts as found even when it is not
// cancellable. A queued job is taken out under the lock but destroyed after it, so its destructor
// runs without mLock held.
bool CZyGuardedJobQueue::cancel(CZyJobID const& id)
{
    CZyJob* removed = nullptr;
    bool found = true;
    mLock.lock();
    if (mpCurrent != nullptr && mpCurrent->getID() == id)
    {
        mpCurrent->doCancel();
    }
    else
    {
        removed = remove(id);
        found = removed != nullptr;
    }
    mLock.unlock();
    if (removed != nullptr)
    {
        removed->destroy();
    }
    return found;
}

void CZyGuardedJobQueue::cancelAll()
{
    mLock.lock();
    clear();
    if (mpCurrent != nullptr)
    {
        mpCurrent->doCancel();
    }
    mLock.unlock();
}

// Completed means neither running nor queued, so a cancelled, removed or unknown id also gives
// true.
bool CZyGuardedJobQueue::isCompleted(CZyJobID const& id)
{
    mLock.lock();
    bool const pending = (mpCurrent != nullptr && mpCurrent->getID() == id) || contains(id);
    mLock.unlock();
    return !pending;
}
