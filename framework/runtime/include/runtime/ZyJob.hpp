#ifndef RUNTIME_ZYJOB_HPP
#define RUNTIME_ZYJOB_HPP

// Jobs: units of background work executed in steps, queued by priority in an
// intrusive list (the job is its own node). A queue owns the jobs it holds
// and disposes of them only through destroy().
#include <corekit/ZyCriticalSection.hpp>

#include <atomic>
#include <cstdint>

class CZyJobQueue;

class CZyJobID
{
public:
    CZyJobID() : mQueueId(0), mSerial(0) {}
    CZyJobID(std::uint32_t queueId, std::uint32_t serial) : mQueueId(queueId), mSerial(serial) {}

    // -1 when a is the greater, 1 when a is the smaller, else 0.
    static int compare(CZyJobID const& a, CZyJobID const& b);
    bool operator==(CZyJobID const& other) const { return compare(*this, other) == 0; }
    bool operator!=(CZyJobID const& other) const { return compare(*this, other) != 0; }

    std::uint32_t getQueueId() const { return mQueueId; }
    std::uint32_t getSerial() const { return mSerial; }

    static CZyJobID const invalid;

private:
    std::uint32_t mQueueId;
    std::uint32_t mSerial;
};

class CZyJob
{
public:
    CZyJob();
    virtual ~CZyJob();
    // Called from another thread than the one running the job; the default
    // only sets the cancelled flag.
    virtual void cancel();
    // One step in the executor's thread; true when the job is finished. The
    // argument is scratch space of the executor's.
    virtual bool execute(int& scratch) = 0;
    virtual void destroy();

    // cancel() once, while the job is cancellable.
    void doCancel();

    CZyJobID const& getID() const { return mId; }
    bool isCancelled() const { return mCancelled.load(std::memory_order_acquire); }
    bool isCancellable() const { return mCancellable.load(std::memory_order_acquire); }
    unsigned int getPriority() const { return mPriority; }
    CZyJobQueue* getQueue() const { return mpQueue; }

protected:
    void setCancellable(bool cancellable) { mCancellable.store(cancellable, std::memory_order_release); }

private:
    friend class CZyJobQueue;
    CZyJob(CZyJob const&) = delete;
    CZyJob& operator=(CZyJob const&) = delete;

    CZyJobID mId;
    CZyJob* mpNext;
    CZyJob* mpPrev;
    std::atomic<bool> mCancelled;
    std::atomic<bool> mCancellable;
    CZyJobQueue* mpQueue;
    std::uint32_t mPriority;
};

// Not locked by itself: its users lock around it.
class CZyJobQueue
{
public:
    CZyJobQueue();
    ~CZyJobQueue();

    // CZyJobID::invalid for a null job or one already queued.
    CZyJobID insert(CZyJob* job, unsigned char priority);
    CZyJob* takeNext();
    // The caller owns the job returned.
    CZyJob* remove(CZyJobID const& id);
    bool contains(CZyJobID const& id) const;
    // Destroys every queued job; the serial counter stays.
    void clear();
    bool empty() const { return mpHead == nullptr; }
    std::uint32_t getQueueId() const { return mQueueId; }

    // Tests move the counter near its wrap.
    void setSerialForTest(std::uint32_t serial) { mSerial = serial; }

private:
    CZyJobQueue(CZyJobQueue const&) = delete;
    CZyJobQueue& operator=(CZyJobQueue const&) = delete;

    CZyJob* find(CZyJobID const& id) const;
    void unlink(CZyJob& job);

    std::uint32_t mQueueId;
    std::uint32_t mSerial;
    CZyJob* mpHead;
    CZyJob* mpTail;
};

// A queue under its own lock with the job being executed: what executors
// and runners share. Any thread may cancel and ask.
class CZyGuardedJobQueue : public CZyJobQueue
{
public:
    CZyGuardedJobQueue() : mpCurrent(nullptr) {}

    // The running job is asked to cancel and goes on until finished; a
    // queued one is destroyed without its cancel().
    bool cancel(CZyJobID const& id);
    void cancelAll();
    // True also for ids never issued.
    bool isCompleted(CZyJobID const& id);

protected:
    CZyCriticalSection mLock;
    CZyJob* mpCurrent;
};

#endif
