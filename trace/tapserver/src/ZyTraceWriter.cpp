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

void CZyTraceWriter::sendMessage(const CZyTraceMessageData& record)
{
    if (record.isEmpty())
    {
        return;
    }
    const bool trace = isTraceRecord(record.getKind(), record.body().getValue());
    tData* data = record.body().detach();
    bool signal = false;
    {
        SGuard guard(mLock);
        if (!trace)
        {
            signal = enQueue(data, mPriority);
        }
        else if (mLimit != 0 && static_cast<unsigned>(mNormal.size()) >= mLimit)
        {
            if (mMode == DISCARD_OLDEST)
            {
                CZyTraceMessageData::CZyBodyStream::release(mNormal.pop_front());
                mNormal.push_back(data);
            }
            else
            {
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
        bool pending;
        unsigned lost;
        {
            SGuard guard(mLock);
            pending = !mNormal.empty() || !mPriority.empty();
            lost = mLost;
        }
        if (pending && mPackager.hasRealStream())
        {
            if (lost != 0)
            {
                handleMessageLoss();
                continue;
            }
            tData* data = nullptr;
            {
                SGuard guard(mLock);
                if (!mPriority.empty())
                {
                    data = mPriority.pop_front();
                }
                else if (!mNormal.empty())
                {
                    data = mNormal.pop_front();
                }
            }
            if (data != nullptr)
            {
                mPackager.writePacket(*data);
                CZyTraceMessageData::CZyBodyStream::release(data);
            }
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
