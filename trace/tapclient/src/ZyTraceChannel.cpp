#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceCommand.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyDeviceStream.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sched.h>

typedef CZyTraceMessageData::CZyBodyStream::SZyData SZyData;

const char* const CZyTraceChannel::sDevicePath = "/dev/rq5trace/";
const char* const CZyTraceChannel::sRegisterPath = "/dev/rq5trace/register";

namespace
{
const unsigned sMaxBatch = 0x3FFFF;
const unsigned long sVersionDevctl = 0x40060502;

// A signal that lands before the reader has blocked wakes nothing: it is
// sent again after this long while the read goes on.
const auto sWakeRepeat = std::chrono::milliseconds(10);

void onWakeSignal(int) {}

// Installs the handler once per process and lets the calling thread take
// the signal (framework threads start with most signals blocked).
void acceptWakeSignal()
{
    static std::once_flag installed;
    std::call_once(installed,
                   []()
                   {
                       struct sigaction sa;
                       memset(&sa, 0, sizeof sa);
                       sa.sa_handler = &onWakeSignal; // no SA_RESTART: the wait ends
                       sigemptyset(&sa.sa_mask);
                       sigaction(CZyTraceChannel::wakeSignal(), &sa, nullptr);
                   });
    thread_local bool unblocked = false;
    if (!unblocked)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, CZyTraceChannel::wakeSignal());
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        unblocked = true;
    }
}

CZyTraceChannel::IZyCallback& defaultCallback()
{
    static CZyTraceChannel::IZyCallback callback;
    return callback;
}
} // namespace

void CZyTraceChannel::IZyCallback::operator()(const CZyTraceCommand& cmd)
{
    CZyTraceHelper::getInstance()->execute(cmd);
}

CZyTraceChannel::CZyTraceChannel(const char* name) : mCallback(defaultCallback())
{
    mName = name;
    init();
}

CZyTraceChannel::CZyTraceChannel(IZyCallback& callback, const char* name) : mCallback(callback)
{
    mName = name;
    init();
}

void CZyTraceChannel::init()
{
    // The node path and the registration live in fixed buffers: longer
    // names are cut instead of overrunning them.
    mShortName[0] = '\0';
    if (mName != nullptr)
    {
        strncpy(mShortName, mName, sMaxNameLength);
        mShortName[sMaxNameLength] = '\0';
    }
    mQueueCount = 0;
    mQueueFirst = nullptr;
    mQueueLast = nullptr;
    mBufferSize = 0;
    mCacheSize = 0;
    mDropNewest = 1;
    mOverflowReported = 0;
    mCounting = false;
    mLost = 0;
}

void CZyTraceChannel::connectionLost()
{
    mCounting.store(true, std::memory_order_relaxed);
    disconnect();
}

void CZyTraceChannel::countLost(unsigned n)
{
    if (mCounting.load(std::memory_order_relaxed))
    {
        mLost.fetch_add(n, std::memory_order_relaxed);
    }
}

CZyTraceChannel::~CZyTraceChannel()
{
    disconnect();
    dropQueue();
}

void CZyTraceChannel::dropQueue()
{
    TZyAutoLock<CZyCriticalSection> lock(mQueueLock);
    while (mQueueFirst != nullptr)
    {
        SZyData* next = mQueueFirst->link;
        CZyTraceMessageData::CZyBodyStream::release(mQueueFirst);
        mQueueFirst = next;
    }
    mQueueLast = nullptr;
    mQueueCount.store(0, std::memory_order_relaxed);
}

bool CZyTraceChannel::openDevice(const char* path)
{
    // The descriptor changes only under all three locks (as in disconnect):
    // a writer checks it under the queue lock, a batch writes under the
    // batch lock, a reader reads under the device mutex (held by the caller).
    TZyAutoLock<CZyCriticalSection> queue(mQueueLock);
    TZyAutoLock<CZyCriticalSection> batch(mBatchWriteLock);
    return mDevice.open(path, CZyIODevice::ACCESS_READ_WRITE);
}

bool CZyTraceChannel::connect()
{
    // Connects on the trace thread while other threads write or disconnect:
    // the device mutex is taken first, as by disconnect.
    TZyAutoLock<CZyMutex> lock(mDeviceMutex);
    if (mDevice.isOpened())
    {
        mConnected.store(1, std::memory_order_release);
        return true;
    }
    char path[132];
    snprintf(path, sizeof path, "%s%s", sDevicePath, mShortName);
    if (openDevice(path))
    {
        mConnected.store(1, std::memory_order_release);
        return true;
    }
    CZyIODevice reg;
    if (!reg.open(sRegisterPath, CZyIODevice::ACCESS_WRITE))
    {
        mConnected = 0;
        return false;
    }
    char message[128];
    const int len = snprintf(message, sizeof message, "mk:%s", mShortName) + 1;
    const int written = reg.write(message, len, -1);
    reg.close();
    if (written < 1)
    {
        mConnected = 0;
        return false;
    }
    if (!openDevice(path))
    {
        ZyOperatingSystem::sleepMs(50);
        if (!openDevice(path))
        {
            ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Cannot open trace device: %d",
                             static_cast<int>(mDevice.getLastError()));
            ZY_ASSERT_MSG(false, "Cannot open trace device");
            mConnected = 0;
            return false;
        }
    }
    mConnected.store(1, std::memory_order_release);
    return true;
}

void CZyTraceChannel::disconnect()
{
    // Cleared before waiting: the serving thread then starts no new read and
    // writers stop using the device, so this waits for the read or write in
    // progress only. A reader that kept taking the device mutex back would
    // otherwise hold a failed writer here for one read time-out after
    // another.
    mConnected.store(0, std::memory_order_release);
    TZyAutoLock<CZyMutex> lock(mDeviceMutex);
    // The descriptor is closed only between writes, never under one.
    TZyAutoLock<CZyCriticalSection> queue(mQueueLock);
    TZyAutoLock<CZyCriticalSection> batch(mBatchWriteLock);
    mDevice.close();
    mConnected.store(0, std::memory_order_release);
    mOverflowReported = 0;
}

bool CZyTraceChannel::getTraceServerVersion(CZyVersion& out)
{
    out = CZyVersion(0, 0, 0);
    CZyIODevice reg;
    CZyIODevice* device = &mDevice;
    // As a command read: a disconnect on another thread closes the
    // descriptor only once the query on it is answered.
    TZyAutoLock<CZyMutex> lock(mDeviceMutex);
    if (!isConnected() || !mDevice.isOpened())
    {
        if (!reg.open(sRegisterPath, CZyIODevice::ACCESS_READ))
        {
            return false;
        }
        device = &reg;
    }
    tZyUInt16 version[3] = {0, 0, 0};
    device->devctl(static_cast<int>(sVersionDevctl), version, sizeof version);
    out = CZyVersion(version[0], version[1], version[2]);
    return true;
}

void CZyTraceChannel::queueSIDIfNeeded()
{
    if (!ZyTraceSID::claim())
    {
        return;
    }
    if (CZyTraceHelper::getSIDIdentInfo() != nullptr)
    {
        CZyTraceMessageData sid = CZyTraceHelper::getInstance()->createSIDIdentMessage();
        enqueue(sid);
    }
    else
    {
        ZySyslog::logMsg(0, ZySyslog::WARNING, "[%s] sha-1 identification for SID has not been initialized",
                         mName != nullptr ? mName : "");
    }
}

void CZyTraceChannel::enqueue(const CZyTraceMessageData& msg)
{
    SZyData* block = msg.body().detach();
    if (block == nullptr)
    {
        return;
    }
    block->link = nullptr;
    if (mQueueLast != nullptr)
    {
        mQueueLast->link = block;
    }
    else
    {
        mQueueFirst = block;
    }
    mQueueLast = block;
    mQueueCount.store(mQueueCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

int CZyTraceChannel::writeDirect(const CZyTraceMessageData& msg)
{
    bool ok = true;
    bool sidMissing = false;
    {
        // The flag is claimed under the lock that orders the writes, so
        // that no other thread's record can overtake the identification.
        TZyAutoLock<CZyCriticalSection> lock(mQueueLock);
        if (!mDevice.isOpened())
        {
            return -1; // a disconnect came in between: lost as when not connected
        }
        if (ZyTraceSID::claim())
        {
            if (CZyTraceHelper::getSIDIdentInfo() != nullptr)
            {
                CZyTraceMessageData sid = CZyTraceHelper::getInstance()->createSIDIdentMessage();
                ok = mDevice.write(sid.getStreamPtr(), static_cast<int>(sid.getStreamLength()), -1) ==
                     static_cast<int>(sid.getStreamLength());
            }
            else
            {
                sidMissing = true;
            }
        }
        if (ok)
        {
            ok = mDevice.write(msg.getStreamPtr(), static_cast<int>(msg.getStreamLength()), -1) ==
                 static_cast<int>(msg.getStreamLength());
        }
    }
    if (sidMissing)
    {
        ZySyslog::logMsg(0, ZySyslog::WARNING, "[%s] sha-1 identification for SID has not been initialized",
                         mName != nullptr ? mName : "");
    }
    if (!ok)
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "Error during write(), closing trace device [%d]",
                         static_cast<int>(mDevice.getLastError()));
        connectionLost();
        return 0;
    }
    return 1;
}

void CZyTraceChannel::reportLost(tZyUInt32 pid)
{
    const unsigned lost = mLost.load(std::memory_order_relaxed);
    if (lost == 0 || !isConnected())
    {
        return;
    }
    // Ahead of what the cache kept; the report itself is never counted, and
    // a count that could not be reported waits for the next connection.
    const tZyUInt32 ms = static_cast<tZyUInt32>(ZyOperatingSystem::getMonotonicTime() / 1000000ull);
    if (writeDirect(CZyTraceMessageData::lossRecord(lost, ms, pid)) == 1)
    {
        mLost.fetch_sub(lost, std::memory_order_relaxed);
    }
}

bool CZyTraceChannel::writeMessage(const CZyTraceMessageData& msg)
{
    if (msg.isEmpty())
    {
        return false;
    }
    if (isConnected() && mBufferSize == 0 && mCacheSize == 0)
    {
        const bool ok = writeDirect(msg) == 1;
        if (!ok)
        {
            countLost(1);
        }
        return ok;
    }
    if (isConnected())
    {
        mQueueLock.lock();
        queueSIDIfNeeded();
        enqueue(msg);
        if (mQueueCount >= mBufferSize)
        {
            flushBufferIntern();
        }
        else
        {
            mQueueLock.unlock();
        }
        return true;
    }
    if (mCacheSize < 1)
    {
        countLost(1);
        return false;
    }
    bool queued = true;
    {
        TZyAutoLock<CZyCriticalSection> lock(mQueueLock);
        queueSIDIfNeeded();
        if (mQueueCount < mCacheSize)
        {
            enqueue(msg);
        }
        else
        {
            if (!mDropNewest && mQueueFirst != nullptr)
            {
                // The identification stays in front; the oldest record after it goes.
                SZyData** victim = &mQueueFirst;
                if (mQueueFirst->kind == ZyTraceRecord::SID_IDENT && mQueueFirst->link != nullptr)
                {
                    victim = &mQueueFirst->link;
                }
                SZyData* drop = *victim;
                *victim = drop->link;
                if (mQueueLast == drop)
                {
                    mQueueLast = victim == &mQueueFirst ? nullptr : mQueueFirst;
                }
                CZyTraceMessageData::CZyBodyStream::release(drop);
                mQueueCount.store(mQueueCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
                enqueue(msg);
            }
            else
            {
                queued = false;
            }
            countLost(1);
            if (!mOverflowReported)
            {
                mOverflowReported = 1;
                ZySyslog::logMsg(0, ZySyslog::NOTICE, "Cache overflow - skipping messages...");
            }
        }
    }
    return queued;
}

void CZyTraceChannel::flushBuffer()
{
    if (getQueueCount() > 0)
    {
        mQueueLock.lock();
        flushBufferIntern();
    }
}

void CZyTraceChannel::flushBufferIntern()
{
    // Called with the queue lock held; releases it.
    if (!mDevice.isOpened() || mQueueFirst == nullptr)
    {
        mQueueLock.unlock();
        return;
    }
    unsigned size = 0;
    for (SZyData* p = mQueueFirst; p != nullptr && size <= sMaxBatch; p = p->link)
    {
        size += p->bodyLength + 24;
    }
    CZyByteStream batch(size);
    for (;;)
    {
        unsigned records = 0;
        while (mQueueFirst != nullptr && batch.getLength() <= sMaxBatch)
        {
            ++records;
            SZyData* block = mQueueFirst;
            mQueueFirst = block->link;
            if (mQueueFirst == nullptr)
            {
                mQueueLast = nullptr;
            }
            mQueueCount.store(mQueueCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
            batch.write(block->record(), block->recordLength());
            CZyTraceMessageData::CZyBodyStream::release(block);
        }
        const bool more = mQueueFirst != nullptr;
        mBatchWriteLock.lock();
        mQueueLock.unlock();

        const int length = static_cast<int>(batch.getLength());
        const int written = mDevice.write(batch.getData(), length, -1);
        mBatchWriteLock.unlock();
        if (written != length)
        {
            const int savedErrno = errno;
            if (written < 0)
            {
                ZySyslog::logMsg(0, ZySyslog::ERROR, "Write buffer error: lastError=%d, errno=%d",
                                 static_cast<int>(mDevice.getLastError()), savedErrno);
            }
            else
            {
                ZySyslog::logMsg(0, ZySyslog::ERROR, "Write buffer error: only wrote %d bytes, lastError=%d", written,
                                 static_cast<int>(mDevice.getLastError()));
            }
            errno = savedErrno;
            ZySyslog::logMsg(0, ZySyslog::ERROR, "Error during buffer write(), closing trace device [%d]",
                             static_cast<int>(mDevice.getLastError()));
            connectionLost();
            countLost(records);
            return;
        }
        if (!more)
        {
            return;
        }
        batch.clear();
        mQueueLock.lock();
        if (!mDevice.isOpened())
        {
            mQueueLock.unlock();
            return;
        }
    }
}

int CZyTraceChannel::wakeSignal()
{
    return SIGRTMIN + 3;
}

void CZyTraceChannel::wakeReader()
{
    std::unique_lock<std::mutex> lock(mWakeLock);
    mWakeRequested = true;
    while (mReading)
    {
        pthread_kill(mReader, wakeSignal());
        mReadEnded.wait_for(lock, sWakeRepeat);
    }
}

void CZyTraceChannel::readMessage(int timeoutMs)
{
    sched_yield();
    if (!isConnected())
    {
        return;
    }
    mDeviceMutex.lock();
    TZyAutoUnLocker<CZyMutex> locker(mDeviceMutex);
    if (!isConnected())
    {
        return;
    }
    acceptWakeSignal();
    {
        std::lock_guard<std::mutex> wake(mWakeLock);
        if (mWakeRequested)
        {
            return;
        }
        mReading = true;
        mReader = pthread_self();
    }
    TZyDeviceStream<CZyIODevice> stream(mDevice, timeoutMs);
    CZyTraceCommand cmd(stream);
    const tZyUInt32 error = mDevice.getLastError();
    const unsigned flags = stream.getFlags();
    {
        std::lock_guard<std::mutex> wake(mWakeLock);
        mReading = false;
        if (mWakeRequested)
        {
            mReadEnded.notify_all();
        }
    }
    locker.unlock();
    if (error == CZyIODevice::ERROR_FAILURE || (flags & TZyDeviceStreamFlags::IO_ERROR) != 0)
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "Error during read(), closing trace device");
        connectionLost();
        return;
    }
    if (error == CZyIODevice::ERROR_NONE && (flags & TZyDeviceStreamFlags::READ_TIMEOUT) == 0)
    {
        mCallback(cmd);
    }
}
