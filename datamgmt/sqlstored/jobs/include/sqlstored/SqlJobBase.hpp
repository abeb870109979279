#ifndef SQLSTORED_SQLJOBBASE_HPP
#define SQLSTORED_SQLJOBBASE_HPP

// The jobs of a role: built and queued by the service thread, run in steps
// on the role's worker, each reporting back through one internal event that
// the worker sends to the service thread's dispatcher.
#include <sqlstore_values/DmsResult.hpp>

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>
#include <runtime/ZyJob.hpp>
#include <runtime/ZyTypedEvent.hpp>

#include <corekit/ZyCriticalSection.hpp>

#include <atomic>
#include <cstdint>

class ISqlDatabase;

// What every outcome event carries.
struct CSqlJobEventData
{
    std::uint32_t sessionHandle = 0;
    std::uint32_t jobEventId = 0;
    CDmsResult result;
    CZyJobID jobId;
};

template <class E> using ISqlJobEventConsumer = IZyTypedEventConsumer<E>;

// An outcome event holding its own copy of the data record D.
template <class E, class D> class TSqlJobEvent : public TZyTypedEvent<E>
{
public:
    typedef D tData;
    explicit TSqlJobEvent(D const& data) : mData(data) {}
    D const& getData() const { return mData; }

    // Clones the record into a new event and sends it.
    static bool post(D const& data) { return (new E(data))->send(); }

private:
    D mData;
};

class CSqlJobStandardEvent : public TSqlJobEvent<CSqlJobStandardEvent, CSqlJobEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobBase : public CZyJob
{
public:
    CSqlJobBase(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database);
    ~CSqlJobBase() override;

    // Interrupts the running statement; nothing while the database is closed.
    void cancel() override;
    // The service thread's call before it cancels the job; jobs that answer
    // a cancelled request themselves override it.
    virtual void requestCancel();
    CDmsResult getResult() const { return mResult; }
    void sendStandardEvent();
    ISqlDatabase* getDatabase() const { return mpDatabase; }

    std::uint32_t getSessionHandle() const { return mSessionHandle; }
    std::uint32_t getJobEventId() const { return mJobEventId; }
    bool isCancelRequested() const { return mCancelRequested.load(std::memory_order_acquire) != 0; }
    bool isStarted() const { return mStarted.load(std::memory_order_acquire) != 0; }

protected:
    void fillEventData(CSqlJobEventData& data) const;
    void setCancelRequested() { mCancelRequested.store(1, std::memory_order_release); }
    void setStarted() { mStarted.store(1, std::memory_order_release); }
    bool isDatabaseOpen() const;

    std::uint32_t mSessionHandle;
    std::uint32_t mJobEventId;
    std::atomic<std::uint8_t> mCancelRequested;
    std::atomic<std::uint8_t> mStarted;
    CDmsResult mResult;
    ISqlDatabase* mpDatabase;
};

namespace SqlJobs
{
// The answer of a request cancelled by its client.
CDmsResult canceledResult();
} // namespace SqlJobs

// A job that answers its request itself when cancelled before its start;
// execute() holds mLock throughout and returns at once when that answer went.
class CSqlJobSelfAnswering : public CSqlJobBase
{
public:
    void requestCancel() override;

protected:
    CSqlJobSelfAnswering(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database,
                         CDmsResult const& cancelledAnswer = SqlJobs::canceledResult());
    // Posts the job's outcome event with mResult.
    virtual void sendResult() = 0;

    CZyCriticalSection mLock;
    bool mAnsweredBeforeStart;

private:
    CDmsResult const mCancelledAnswer;
};

#endif
