#ifndef SWDL_COMMON_ZYSWDLJOBBASE_HPP
#define SWDL_COMMON_ZYSWDLJOBBASE_HPP

// The base of every update job. A job works on one data object, reports
// progress into it and ends with finish(code), exactly once, from any
// thread. Its queue runs it on the queue's executor thread when
// startInWorkerThread answers true, else in the service thread. A worker
// job whose execute returns without finish is called again (its start time
// stays the first one). The finished event tells the queues; the
// destructor counts the object's jobs down and hands it the result.
#include <swdl_common/ZySWDLDataReceiver.hpp>

#include <runtime/ZyJob.hpp>

#include <corekit/ZyTypes.hpp>

#include <atomic>

class IZySWDLBaseData;
class CZySWDLJobQueue;

class CZySWDLJobBase : public IZySWDLDataReceiver, public CZyJob
{
public:
    // dataObject null: the shared dummy object.
    CZySWDLJobBase(IZySWDLBaseData* dataObject, tZyUInt32 jobId);

    // Jobs that ask their object for data replace these two.
    void receiveData(tZyUInt8* data, tZyUInt32 length) override;
    void dataWritten(tZyUInt32 written) override;
    ~CZySWDLJobBase() override;
    // The executor's entry: startExecution, then the finished flag.
    bool execute(int& scratch) final;
    virtual bool startInWorkerThread() = 0;
    // The job's work.
    virtual void execute() = 0;
    // After finish sent the finished event.
    virtual void onFinished();

    void startExecution();
    IZySWDLBaseData* getDataObject();
    void setInitialProgress(tZyUInt32 total);
    // Adds units (at most up to the total) and reports the percentage.
    void progress(tZyUInt32 units);
    void finish(tZyUInt32 errorCode);
    bool isRunning() const { return mRunning.load(); }
    bool isFinished() const { return mFinished.load(); }
    tZyUInt32 getErrorCode() const { return mErrorCode.load(); }
    tZyUInt64 getStartTime() const { return mStartTime.load(); }
    tZyUInt32 getJobId() const { return mJobId; }
    tZyUInt32 getCurrentProgress() const { return mCurrentProgress; }

    // The object of jobs without one: a read-only file object "dummy".
    static IZySWDLBaseData* getDummyDataObject();

protected:
    tZyUInt8 mSpare8;
    tZyUInt16 mSpare16;
    tZyUInt32 mSpare32;

private:
    // The queues set the running flag and, for a job deleted unrun, the
    // result its object gets.
    friend class CZySWDLJobQueue;

    std::atomic<bool> mRunning;
    std::atomic<bool> mFinished;
    std::atomic<tZyUInt64> mStartTime;
    tZyUInt32 mCurrentProgress;
    tZyUInt32 mTotalProgress;
    std::atomic<tZyUInt32> mErrorCode;
    IZySWDLBaseData* mDataObject;
    bool mHasDataObject;
    tZyUInt32 mJobId;
};

#endif
