#ifndef SWDL_COMMON_ZYSWDLUPDATEHANDLER_HPP
#define SWDL_COMMON_ZYSWDLUPDATEHANDLER_HPP

// The update handler takes every new job (CZySWDLJobAddedEvent) and puts
// it into a job queue: the one named by its object's "QueueId", the
// file-copy queue for tag "FIL", else the default queue. A queue runs its
// jobs one after the other, the next only after the finished event of the
// current one; queues run beside each other. The first job that fails
// empties every queue and puts the handler into error mode, in which new
// jobs are deleted on arrival, until resetErrorMode. A job deleted unrun
// hands its object the code that caused it (0 at resetErrorMode).
//
// Executor threads: the default queue "SWDLJobWorkerThread0", further
// queues "SWDLJobWorkerThread1" to "SWDLJobWorkerThread14" in creation
// order (the count restarts with each handler), the file-copy queue
// "SWDLFileCopyJobWorkerThread". An id that finds no name left gets no
// queue: its jobs go to the file-copy or default queue, with an error trace.
//
// Everything here runs in the service thread that created the handler.
#include <swdl_common/ZySWDLComponentBase.hpp>
#include <swdl_common/ZySWDLEvents.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <memory>
#include <vector>

class CZyJobExecutor;
class CZySWDLDeviceController;
class CZySWDLJobBase;
class CZySWDLUpdateHandler;

class CZySWDLJobQueue : public IZySWDLJobFinishedEventConsumer
{
public:
    CZySWDLJobQueue(CZySWDLUpdateHandler* owner, CZyString const& id, char const* threadName);
    // Stops the executor (its running job ends first); pending jobs are
    // deleted unrun with code 0.
    ~CZySWDLJobQueue() override;
    CZySWDLJobQueue(CZySWDLJobQueue const&) = delete;
    CZySWDLJobQueue& operator=(CZySWDLJobQueue const&) = delete;

    void processEvent(CZySWDLJobFinishedEvent const& event) override;

    void addJob(CZySWDLJobBase* job);
    void startJob(CZySWDLJobBase* job);
    // Deletes the pending jobs, newest first; each hands its object
    // errorCode. The current job runs on.
    void reset(tZyUInt32 errorCode);
    bool isIdle() const { return !mBusy && mPending.empty(); }
    bool hasId(CZyString const& id) const { return mId == id; }
    CZyString const& getId() const { return mId; }

    // A job that never ran: its object gets errorCode as its result.
    static void deleteUnrun(CZySWDLJobBase* job, tZyUInt32 errorCode);

private:
    CZyString mId;
    tZyUInt16 mReserved;
    std::unique_ptr<CZyJobExecutor> mExecutor;
    CZySWDLUpdateHandler* mOwner;
    std::vector<CZySWDLJobBase*> mPending;
    CZySWDLJobBase* mCurrentJob;
    bool mOwnsCurrentJob;
    bool mBusy;
};

class CZySWDLUpdateHandler : public CZySWDLComponentBase, public IZySWDLJobAddedEventConsumer
{
public:
    enum
    {
        MAX_FURTHER_QUEUES = 14
    };

    explicit CZySWDLUpdateHandler(CZySWDLDeviceController* owner);
    ~CZySWDLUpdateHandler() override;

    void start() override;
    // Stops taking new jobs.
    void finish() override;
    void cleanUp() override;
    void processEvent(CZySWDLJobAddedEvent const& event) override;

    // By a queue whose job failed (errorCode != 0), and with 0 by
    // resetErrorMode: every queue is reset, then error mode is on.
    void handleError(tZyUInt32 errorCode);
    // On every initialise request: pending jobs are deleted (code 0) and
    // normal operation resumes; without a handler only the flag changes.
    static void resetErrorMode();
    static bool isInErrorMode();

    // The executor thread of the next queue; null when none is left.
    char const* takeThreadName();
    tZyUInt32 getThreadNameCount() const { return mThreadNameCount; }

private:
    CZySWDLDeviceController* mOwner;
    tZyUInt32 mThreadNameCount;
    std::unique_ptr<CZySWDLJobQueue> mDefaultQueue;
    std::unique_ptr<CZySWDLJobQueue> mFileCopyQueue;
    std::vector<CZySWDLJobQueue*> mQueues;
};

#endif
