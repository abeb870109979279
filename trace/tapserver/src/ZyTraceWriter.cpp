#include <tapserver/ZyTracePackager.hpp>
#include <tapserver/ZyTraceWriter.hpp>

#include <corekit/ZyAutoLock.hpp>

#include <ctime>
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
} // namespace

CZyTraceWriter::CZyTraceWriter(CZyTracePackager& packager) : CZyTraceWriter(packager, 0, DISCARD_OLDEST) {}

CZyTraceWriter::CZyTraceWriter(CZyTracePackager& packager, unsigned limit)
    : CZyTraceWriter(packager, limit, DISCARD_OLDEST)
{
}

CZyTraceWriter::CZyTraceWriter(CZyTracePackager& packager, unsigned limit, EDiscardMode mode)
    : mPackager(packager), mWakeUp(false), mRunning(true), mLimit(limit), mLost(0), mMode(mode)
{
    mPackager.mWriter = this;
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

void CZyTraceWriter::countLost(const tData* data)
{
    if (data->origin != 0)
    {
        auto it = mCounts.find(data->origin);
        if (it != mCounts.end())
        {
            ++it->second.lost;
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
            ++mCounts[origin].received;
        }
        if (!trace)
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
    }
    if (signal)
    {
        mWakeUp.unlock();
    }
}

void CZyTraceWriter::countRefused(int origin)
{
    if (origin == 0)
    {
        return;
    }
    SGuard guard(mLock);
    SCounts& c = mCounts[origin];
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
            out[i] = it->second;
        }
    }
    return out;
}

void CZyTraceWriter::forget(int origin)
{
    SGuard guard(mLock);
    mCounts.erase(origin);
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
    mWakeUp.unlock();
}

void CZyTraceWriter::join()
{
    SGuard guard(mThreadLock);
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
    {
        mThread.join();
    }
}

void CZyTraceWriter::run()
{
    while (mRunning)
    {
        tData* data = nullptr;
        bool pending;
        unsigned lost;
        const bool stream = mPackager.hasRealStream();
        {
            // One lock per record: the loss count and the next record together.
            SGuard guard(mLock);
            pending = !mNormal.empty() || !mPriority.empty();
            lost = mLost;
            if (pending && stream && lost == 0)
            {
                data = !mPriority.empty() ? mPriority.pop_front() : mNormal.pop_front();
                if (data->origin != 0)
                {
                    auto it = mCounts.find(data->origin);
                    if (it != mCounts.end())
                    {
                        ++it->second.forwarded;
                    }
                }
            }
        }
        if (pending && stream)
        {
            if (lost != 0)
            {
                handleMessageLoss();
                continue;
            }
            mPackager.writePacket(*data);
            CZyTraceMessageData::CZyBodyStream::release(data);
            continue;
        }
        mWakeUp.lock(-1);
    }
}

void CZyTraceWriter::handleMessageLoss()
{
    if (mMode == DISCARD_OLDEST)
    {
        unsigned lost;
        {
            SGuard guard(mLock);
            lost = mLost;
            mLost = 0;
        }
        mPackager.writePacket(generateLossMessage(lost));
        return;
    }
    SGuard guard(mLock);
    if (static_cast<unsigned>(mNormal.size()) <= mLimit)
    {
        CZyTraceMessageData loss = generateLossMessage(mLost);
        mNormal.push_back(loss.body().detach());
    }
    mLost = 0;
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

unsigned CZyTraceWriter::lost() const
{
    SGuard guard(mLock);
    return mLost;
}
