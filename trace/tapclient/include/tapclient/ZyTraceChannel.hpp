#ifndef TAPCLIENT_ZYTRACECHANNEL_HPP
#define TAPCLIENT_ZYTRACECHANNEL_HPP

// The connection of one process to its node of the trace device: register,
// version query, direct / buffered / cached record writes and command reads.
#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyMutex.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyVersion.hpp>
#include <tapclient/ZyTraceMessageData.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

class CZyTraceCommand;

// Holds a locked mutex; unlock releases it at most once.
template <class M> class TZyAutoUnLocker
{
public:
    explicit TZyAutoUnLocker(M& m) : mMutex(m), mLocked(true) {}
    ~TZyAutoUnLocker() { unlock(); }
    void unlock()
    {
        if (mLocked)
        {
            mLocked = false;
            mMutex.unlock();
        }
    }
    TZyAutoUnLocker(const TZyAutoUnLocker&) = delete;
    TZyAutoUnLocker& operator=(const TZyAutoUnLocker&) = delete;

private:
    M& mMutex;
    bool mLocked;
};

class IZyTraceChannel
{
public:
    IZyTraceChannel() : mConnected(0) {}
    virtual ~IZyTraceChannel() {}
    virtual bool writeMessage(const CZyTraceMessageData& msg) = 0;
    virtual bool connect() = 0;
    virtual void disconnect() = 0;
    virtual bool getTraceServerVersion(CZyVersion& out) = 0;
    virtual void setBufferSize(unsigned) {}
    virtual void setCacheSize(unsigned) {}
    virtual void setRingBufferingMode(bool) {}
    virtual unsigned getCacheSize() const { return 0; }
    virtual void flushBuffer() {}

    // Acquire: a thread that sees the channel connected sees its device open.
    bool isConnected() const { return mConnected.load(std::memory_order_acquire) != 0; }

    std::atomic<unsigned char> mConnected;
};

class CZyTraceChannel : public IZyTraceChannel
{
public:
    class IZyCallback
    {
    public:
        virtual ~IZyCallback() {}
        // Default: CZyTraceHelper::getInstance()->execute.
        virtual void operator()(const CZyTraceCommand& cmd);
    };

    static const char* const sDevicePath;   // "/dev/rq5trace/"
    static const char* const sRegisterPath; // "/dev/rq5trace/register"
    // Process names are cut to this length (the node path must fit 132 bytes,
    // the registration 128).
    static const unsigned sMaxNameLength = 117;

    explicit CZyTraceChannel(const char* name);
    CZyTraceChannel(IZyCallback& callback, const char* name);
    ~CZyTraceChannel() override;
    CZyTraceChannel(const CZyTraceChannel&) = delete;
    CZyTraceChannel& operator=(const CZyTraceChannel&) = delete;

    bool connect() override;
    void disconnect() override;
    bool getTraceServerVersion(CZyVersion& out) override;
    bool writeMessage(const CZyTraceMessageData& msg) override;
    void readMessage(int timeoutMs);
    // Ends a read in progress at once and makes every later read return
    // without reading: for a stop, whose join would otherwise wait out the
    // read time-out. The reader is woken by wakeSignal() (a handler that does
    // nothing is installed); the server answers the interrupted read as a
    // time-out.
    void wakeReader();
    static int wakeSignal();
    void flushBuffer() override;
    void setBufferSize(unsigned size) override { mBufferSize = static_cast<int>(size); }
    void setCacheSize(unsigned size) override { mCacheSize = static_cast<int>(size); }
    void setRingBufferingMode(bool ring) override { mDropNewest = ring ? 0 : 1; }
    unsigned getCacheSize() const override { return static_cast<unsigned>(mCacheSize); }
    unsigned getBufferSize() const { return static_cast<unsigned>(mBufferSize); }
    bool isRingBufferingMode() const { return mDropNewest == 0; }
    int getQueueCount() const { return mQueueCount.load(std::memory_order_relaxed); }
    const char* getProcessName() const { return mName; }
    // Once connected again after a lost connection: reports the records
    // lost since (not written and not kept in the cache) with the in-band
    // loss record of process pid.
    void reportLost(tZyUInt32 pid);

private:
    // A failed write or read: from now on every record that is not kept is
    // counted.
    void connectionLost();
    // Opens the device node; the device mutex is held.
    bool openDevice(const char* path);
    void countLost(unsigned n);
    // One record on the device, the identification first when it is due:
    // 1 written, 0 the write failed (the connection is lost), -1 not open.
    int writeDirect(const CZyTraceMessageData& msg);
    void init();
    void enqueue(const CZyTraceMessageData& msg);
    void queueSIDIfNeeded();
    void flushBufferIntern();
    void dropQueue();

    CZyIODevice mDevice;
    const char* mName;
    char mShortName[sMaxNameLength + 1];
    // Lock order: device mutex, queue lock, batch lock. The descriptor is
    // opened and closed with all three held.
    CZyMutex mDeviceMutex;
    IZyCallback& mCallback;
    // Changed under the queue lock only; read without it to skip empty flushes.
    std::atomic<int> mQueueCount;
    CZyTraceMessageData::CZyBodyStream::SZyData* mQueueFirst;
    CZyTraceMessageData::CZyBodyStream::SZyData* mQueueLast;
    CZyCriticalSection mQueueLock;
    // Keeps batches in queue order on the device: taken under the queue lock,
    // held for the device write only.
    CZyCriticalSection mBatchWriteLock;
    int mBufferSize;
    int mCacheSize;
    unsigned char mDropNewest;
    unsigned char mOverflowReported;
    std::atomic<bool> mCounting;
    std::atomic<unsigned> mLost;
    // The reader inside a device read, which wakeReader signals.
    std::mutex mWakeLock;
    std::condition_variable mReadEnded;
    bool mWakeRequested = false;
    bool mReading = false;
    pthread_t mReader{};
};

#endif
