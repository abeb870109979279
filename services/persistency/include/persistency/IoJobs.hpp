#ifndef PERSISTENCY_IOJOBS_HPP
#define PERSISTENCY_IOJOBS_HPP

// The file jobs of the worker "PersistencyFileIOWorkerThread" and the events
// with which they report back. A job is created in the service thread, runs
// on the worker and sends its event to the worker's dispatcher, which is the
// one the worker inherited from the service thread. Every event holds its
// own tracked reference, so a handler outlives the consumption of the event.
#include <persistency/ZyTrackedRef.hpp>

#include <corekit/ZyPath.hpp>
#include <corekit/ZyString.hpp>
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>
#include <runtime/ZyJob.hpp>
#include <runtime/ZyTypedEvent.hpp>

#include <cstdint>

template <class E> using IPersEventConsumer = IZyTypedEventConsumer<E>;

// The internal events of the persistency service, each with its class name.
template <class E> using TPersEvent = TZyTypedEvent<E>;

// Handler reference, context and result (0 done, 1 error, 2 nothing to do).
template <class E> class TPersIoEvent : public TPersEvent<E>
{
public:
    TPersIoEvent(ZyTrackedRef const& handler, int context, int result)
        : mHandler(handler), mContext(context), mResult(result)
    {
    }
    ZyTrackedRef const& handler() const { return mHandler; }
    int context() const { return mContext; }
    int result() const { return mResult; }

private:
    ZyTrackedRef mHandler;
    int mContext;
    int mResult;
};

class CReadEvent : public TPersIoEvent<CReadEvent>
{
public:
    using TPersIoEvent::TPersIoEvent;
    static CZyClassID const sClassID;
};

class CWriteEvent : public TPersIoEvent<CWriteEvent>
{
public:
    CWriteEvent(ZyTrackedRef const& handler, int context, int result, bool reportError)
        : TPersIoEvent(handler, context, result), mReportError(reportError)
    {
    }
    bool reportError() const { return mReportError; }
    static CZyClassID const sClassID;

private:
    bool mReportError;
};

class CDeleteEvent : public TPersIoEvent<CDeleteEvent>
{
public:
    using TPersIoEvent::TPersIoEvent;
    static CZyClassID const sClassID;
};

// Request id and failed flag (1 failed, 0 done).
template <class E> class TPersDirEvent : public TPersEvent<E>
{
public:
    TPersDirEvent(int requestId, int failed) : mRequestId(requestId), mFailed(failed) {}
    int requestId() const { return mRequestId; }
    int failed() const { return mFailed; }

private:
    int mRequestId;
    int mFailed;
};

class CCheckDirEvent : public TPersDirEvent<CCheckDirEvent>
{
public:
    using TPersDirEvent::TPersDirEvent;
    static CZyClassID const sClassID;
};

class CPrepareEvent : public TPersDirEvent<CPrepareEvent>
{
public:
    using TPersDirEvent::TPersDirEvent;
    static CZyClassID const sClassID;
};

// The priority the worker gets for every job.
constexpr unsigned char sPersJobPriority = 127;

class CIoHandlerNorReadJob : public CZyJob
{
public:
    CIoHandlerNorReadJob(ZyTrackedRef const& handler, int context) : mHandler(handler), mContext(context) {}
    bool execute(int& scratch) override;

private:
    ZyTrackedRef mHandler;
    int mContext;
};

class CIoHandlerNorWriteJob : public CZyJob
{
public:
    CIoHandlerNorWriteJob(ZyTrackedRef const& handler, int context, int retries, bool force, bool reportError,
                          std::uint32_t waitMs)
        : mHandler(handler), mContext(context), mRetryCount(retries), mForce(force), mReportError(reportError),
          mWaitTimeout(waitMs)
    {
    }
    // False while a failed attempt leaves retries: the executor runs it again.
    bool execute(int& scratch) override;

private:
    ZyTrackedRef mHandler;
    int mContext;
    int mRetryCount;
    bool mForce;
    bool mReportError;
    std::uint32_t mWaitTimeout;
};

class CIoHandlerNorDeleteJob : public CZyJob
{
public:
    CIoHandlerNorDeleteJob(ZyTrackedRef const& handler, int context, CZyString const& name)
        : mHandler(handler), mContext(context), mName(name)
    {
    }
    bool execute(int& scratch) override;

private:
    ZyTrackedRef mHandler;
    int mContext;
    CZyString mName;
};

class CCheckDirJob : public CZyJob
{
public:
    CCheckDirJob(CZyPath const& path, int requestId);
    bool execute(int& scratch) override;

private:
    CZyPath mPath;
    int mRequestId;
};

class CPrepareJob : public CZyJob
{
public:
    CPrepareJob(CZyPath const& first, CZyPath const& second, int requestId);
    bool execute(int& scratch) override;

private:
    CZyPath mFirst;
    CZyPath mSecond;
    int mRequestId;
};

// The diagnostic error codes that the jobs hand in and the event that carries
// one to the diagnostic object in the service thread.
namespace PersDTC
{
enum
{
    CHECKSUM_FAILED = 2,
    IO_FAILED = 5
};
// The diagnostic object registers itself here while it exists.
void setInstance(void const* object);
// Sends the code when a diagnostic object exists; drops it otherwise.
void reportErrorCode(std::uint32_t code);
} // namespace PersDTC

class CPersDTCEvent : public TPersEvent<CPersDTCEvent>
{
public:
    explicit CPersDTCEvent(std::uint32_t code) : mCode(code) {}
    std::uint32_t code() const { return mCode; }
    static CZyClassID const sClassID;

private:
    std::uint32_t mCode;
};

#endif
