#include <tapserver/ZyTracePackager.hpp>
#include <tapserver/ZyTraceWriter.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <plat/neutrino.h>

#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
tZyUInt32 monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<tZyUInt32>(ts.tv_sec * 1000ull + ts.tv_nsec / 1000000);
}

struct SGuard
{
    explicit SGuard(CZyCriticalSection& cs) : mCs(cs) { mCs.lock(); }
    ~SGuard() { mCs.unlock(); }
    CZyCriticalSection& mCs;
};

static_assert(sizeof(std::atomic<tZyUInt32>) == sizeof(tZyUInt32), "the wake-up word is a futex");

// The queue lock is held for a few dozen instructions by a producer and the
// writer, a record at a time: a contended lock spins a moment before it
// sleeps, instead of costing both threads a futex call and a switch.
void spinBeforeSleeping(CZyCriticalSection& lock)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
    {
        return;
    }
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP) == 0)
    {
        pthread_mutex_t& handle = lock.getHandle();
        pthread_mutex_destroy(&handle);
        if (pthread_mutex_init(&handle, &attr) != 0)
        {
            pthread_mutex_init(&handle, nullptr);
        }
    }
    pthread_mutexattr_destroy(&attr);
}

// The writer whose wake-up this thread holds back (CZyLaterWakeUp), and
// whether one is owed.
thread_local int tLaterDepth = 0;
thread_local CZyTraceWriter* tOwed = nullptr;
} // namespace

CZyTraceWriter::CZyTraceWriter(CZyTracePackager& packager) : CZyTraceWriter(packager, 0, DISCARD_OLDEST) {}

CZyTraceWriter::CZyTraceWriter(CZyTracePackager& packager, unsigned limit)
    : CZyTraceWriter(packager, limit, DISCARD_OLDEST)
{
}

CZyTraceWriter::CZyTraceWriter(CZyTracePackager& packager, unsigned limit, EDiscardMode mode)
    : mPackager(packager), mWait(AWAKE), mLimit(limit), mMode(mode), mLost(0), mLastOrigin(0), mLastCounts(nullptr),
      mWakeWord(0), mAsleep(false), mSpin(), mWrittenBytes(0), mRunning(true)
{
    mPackager.mWriter = this;
    spinBeforeSleeping(mLock);
    mBatch.reserve(sBatchRecords);
    mWritten.reserve(sBatchRecords);
}

CZyTraceWriter::~CZyTraceWriter()
{
    stop();
    join();
    if (mPackager.mWriter == this)
    {
        mPackager.mWriter = nullptr;
    }
    while (!mNormal.empty())
    {
        CZyTraceMessageData::CZyBodyStream::release(mNormal.pop_front());
    }
    while (!mPriority.empty())
    {
        CZyTraceMessageData::CZyBodyStream::release(mPriority.pop_front());
    }
}

bool CZyTraceWriter::isTraceRecord(unsigned char kind, unsigned char value)
{
    return kind == 17 || kind == 38 || kind == 40 || ((kind == 24 || kind == 41) && value == 3) || kind > 47;
}

bool CZyTraceWriter::enQueue(tData* data, tQueue& queue)
{
    queue.push_back(data);
    return queue.size() == 1;
}

CZyTraceWriter::SKept* CZyTraceWriter::countsOf(int origin)
{
    // Records come in runs of one process: one lookup per run.
    if (origin != mLastOrigin || mLastCounts == nullptr)
    {
        auto it = mCounts.find(origin);
        if (it == mCounts.end())
        {
            return nullptr;
        }
        mLastOrigin = origin;
        mLastCounts = &it->second;
    }
    return mLastCounts;
}

void CZyTraceWriter::countLost(const tData* data)
{
    if (data->origin != 0)
    {
        SKept* c = countsOf(data->origin);
        if (c != nullptr)
        {
            ++c->lost;
        }
    }
}

void CZyTraceWriter::sendMessage(const CZyTraceMessageData& record, int origin)
{
    if (record.isEmpty())
    {
        return;
    }
    const bool trace = isTraceRecord(record.getKind(), record.body().getValue());
    tData* data = record.body().detach();
    // Only trace records are counted: they are what a full queue drops.
    data->origin = trace ? origin : 0;
    bool signal = false;
    {
        SGuard guard(mLock);
        if (data->origin != 0)
        {
            SKept* c = countsOf(origin);
            if (c == nullptr)
            {
                c = &mCounts[origin];
                mLastOrigin = origin;
                mLastCounts = c;
            }
            ++c->received;
        }
        if (!trace && static_cast<unsigned>(mPriority.size()) >= kMaxControlRecords)
        {
            CZyTraceMessageData::CZyBodyStream::release(data);
            ++mLost;
        }
        else if (!trace)
        {
            signal = enQueue(data, mPriority);
        }
        else if (mLimit != 0 && static_cast<unsigned>(mNormal.size()) >= mLimit)
        {
            if (mMode == DISCARD_OLDEST)
            {
                tData* oldest = mNormal.pop_front();
                countLost(oldest);
                CZyTraceMessageData::CZyBodyStream::release(oldest);
                mNormal.push_back(data);
            }
            else
            {
                countLost(data);
                CZyTraceMessageData::CZyBodyStream::release(data);
            }
            ++mLost;
        }
        else
        {
            signal = enQueue(data, mNormal);
        }
        // A writer that is awake takes the record without being told.
        signal = signal && alarm(true);
    }
    if (!signal)
    {
        return;
    }
    if (tLaterDepth > 0 && (tOwed == nullptr || tOwed == this))
    {
        tOwed = this;
        return;
    }
    setGoing();
}

void CZyTraceWriter::setGoing()
{
    // Outside the lock, so that the writer it sets going does not find the
    // lock still held; a writer that read the word before does not sleep.
    mWakeWord.fetch_add(1);
    wakeSleeper();
}

bool CZyTraceWriter::alarm(bool records)
{
    if (mWait == AWAKE || (records && mWait != FOR_RECORDS))
    {
        return false;
    }
    mWait = AWAKE;
    return true;
}

void CZyTraceWriter::wakeSleeper()
{
    // The word moved before this look: a writer that is not in the futex
    // yet sees it move and does not go in.
    if (mAsleep.load())
    {
        syscall(SYS_futex, &mWakeWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
}

void CZyTraceWriter::sleepOn(tZyUInt32 seen, bool spin)
{
    // Records that come while it spins cost their producer no system call.
    // It spins as the platform's own waiters do: not while its waits are
    // longer than a spin.
    if (spin)
    {
        struct SSeen
        {
            CZyTraceWriter* writer;
            tZyUInt32 seen;
        } wait{this, seen};
        auto const moved = [](void* w)
        {
            auto const* const s = static_cast<SSeen*>(w);
            return s->writer->mWakeWord.load(std::memory_order_relaxed) != s->seen ? 1 : 0;
        };
        plat_spin_until(plat_spin_begin(&mSpin), moved, &wait);
    }
    mAsleep.store(true);
    // Returns at once when the word moved since it was read.
    if (mWakeWord.load() == seen)
    {
        syscall(SYS_futex, &mWakeWord, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
    mAsleep.store(false);
    if (spin)
    {
        plat_spin_end(&mSpin);
    }
}

void CZyTraceWriter::wakeUp()
{
    bool sleeping;
    {
        SGuard guard(mLock);
        // Also a thread about to sleep sees the word move and stays awake.
        mWakeWord.fetch_add(1);
        sleeping = alarm(false);
    }
    if (sleeping)
    {
        wakeSleeper();
    }
}

CZyTraceWriter::CZyLaterWakeUp::CZyLaterWakeUp()
{
    ++tLaterDepth;
}

CZyTraceWriter::CZyLaterWakeUp::~CZyLaterWakeUp()
{
    wakeNow();
    --tLaterDepth;
}

void CZyTraceWriter::CZyLaterWakeUp::wakeNow()
{
    CZyTraceWriter* owed = tOwed;
    tOwed = nullptr;
    if (owed != nullptr)
    {
        owed->setGoing();
    }
}

void CZyTraceWriter::countRefused(int origin)
{
    if (origin == 0)
    {
        return;
    }
    SGuard guard(mLock);
    SKept& c = mCounts[origin];
    ++c.received;
    ++c.lost;
}

std::vector<CZyTraceWriter::SCounts> CZyTraceWriter::counts(const std::vector<int>& pids) const
{
    std::vector<SCounts> out(pids.size());
    SGuard guard(mLock);
    for (size_t i = 0; i < pids.size(); ++i)
    {
        auto it = mCounts.find(pids[i]);
        if (it != mCounts.end())
        {
            out[i].received = it->second.received;
            out[i].forwarded = it->second.forwarded;
            out[i].lost = it->second.lost;
        }
    }
    return out;
}

void CZyTraceWriter::forget(int origin)
{
    SGuard guard(mLock);
    mCounts.erase(origin);
    mLastCounts = nullptr;
}

void CZyTraceWriter::start()
{
    SGuard guard(mThreadLock);
    if (mThread.joinable() || !mRunning)
    {
        return;
    }
    mThread = std::thread([this] { run(); });
}

void CZyTraceWriter::stop()
{
    mRunning = false;
    wakeUp();
}

void CZyTraceWriter::join()
{
    SGuard guard(mThreadLock);
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
    {
        mThread.join();
    }
}

void CZyTraceWriter::takeBatch()
{
    // Control records first, as one at a time would take them; then trace
    // records, all in queue order.
    unsigned bytes = 0;
    while (mBatch.size() < sBatchRecords && bytes < sBatchBytes && !(mPriority.empty() && mNormal.empty()))
    {
        tData* data = !mPriority.empty() ? mPriority.pop_front() : mNormal.pop_front();
        bytes += data->recordLength() + CZyTracePackager::sFrameOverhead;
        mBatch.push_back(data);
    }
}

void CZyTraceWriter::countWritten()
{
    // A record counts as forwarded once its whole frame went out; one that
    // a failing stream cut off or never took is lost.
    size_t at = 0;
    for (const tData* data : mWritten)
    {
        at += CZyTracePackager::frameLength(*data);
        if (data->origin == 0)
        {
            continue;
        }
        SKept* c = countsOf(data->origin);
        if (c != nullptr)
        {
            ++(at <= mWrittenBytes ? c->forwarded : c->lost);
        }
    }
}

void CZyTraceWriter::releaseWritten()
{
    for (tData* data : mWritten)
    {
        CZyTraceMessageData::CZyBodyStream::release(data);
    }
    mWritten.clear();
}

void CZyTraceWriter::run()
{
    for (;;)
    {
        unsigned lost = 0;
        tZyUInt32 seen = 0;
        bool sleep = false;
        bool forRecords = false;
        bool running = true;
        {
            // One lock per write: what the last write took, the loss count
            // and every record the next one carries.
            SGuard guard(mLock);
            countWritten();
            mWait = AWAKE;
            running = mRunning;
            // Read under the lock: a new stream's wake-up comes after it.
            const bool stream = mPackager.hasRealStream();
            if (running && stream && mLost != 0)
            {
                // The loss goes out in the round that takes the records
                // after it: a writer that only reported losses while records
                // went on being lost would forward none of them.
                lost = takeLoss();
            }
            const bool pending = !mNormal.empty() || !mPriority.empty();
            if (running && pending && stream)
            {
                takeBatch();
            }
            else if (running && lost == 0)
            {
                mWait = pending ? FOR_STREAM : FOR_RECORDS;
                seen = mWakeWord.load();
                sleep = true;
                forRecords = !pending;
            }
        }
        releaseWritten();
        if (!running)
        {
            return;
        }
        if (sleep)
        {
            sleepOn(seen, forRecords);
            continue;
        }
        if (lost != 0 && mMode == DISCARD_OLDEST)
        {
            // Those lost were older than every record still queued.
            mPackager.writePacket(generateLossMessage(lost));
        }
        if (mBatch.empty())
        {
            continue;
        }
        // One write to the tool for everything taken; counted at the next
        // turn of the loop.
        mWrittenBytes = mPackager.writePackets(mBatch.data(), mBatch.size());
        mWritten.swap(mBatch);
    }
}

unsigned CZyTraceWriter::takeLoss()
{
    const unsigned lost = mLost;
    mLost = 0;
    if (mMode == DISCARD_NEWEST && static_cast<unsigned>(mNormal.size()) <= mLimit)
    {
        // Those lost came after every record queued: the report follows them.
        CZyTraceMessageData loss = generateLossMessage(lost);
        mNormal.push_back(loss.body().detach());
    }
    return lost;
}

CZyTraceMessageData CZyTraceWriter::generateLossMessage(unsigned lost) const
{
    return CZyTraceMessageData::lossRecord(lost, monotonicMs(), static_cast<tZyUInt32>(getpid()));
}

unsigned CZyTraceWriter::queued() const
{
    SGuard guard(mLock);
    return static_cast<unsigned>(mNormal.size() + mPriority.size());
}

bool CZyTraceWriter::idle() const
{
    SGuard guard(mLock);
    return mWait == FOR_RECORDS;
}

unsigned CZyTraceWriter::lost() const
{
    SGuard guard(mLock);
    return mLost;
}
