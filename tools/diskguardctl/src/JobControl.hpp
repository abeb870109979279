// The job interface and the job manager, which runs one job in a worker
// thread under the job's time-out.
#pragma once

#include <corekit/ZyString.hpp>

#include <cstdint>

class IJob
{
public:
    virtual ~IJob() {}
    virtual uint32_t getTimeout() const = 0; // milliseconds
    virtual CZyString getName() const = 0;
    // Blocks in the calling thread until the job is done.
    virtual void run() = 0;
    // Called from the job manager's thread once the time-out has passed;
    // the job hands it to its own dispatch thread.
    virtual void notifyTimeout() = 0;
};

class CJobManager
{
public:
    // An empty name becomes "JobExecutor_WorkerThread_NotSpecified".
    CJobManager(const char* threadName, IJob* job);

    // Runs the job: returns when it is done; a job that ignores its time-out
    // notification for 2 s ends the process with 33.
    void execute();

    const char* threadName() const { return m_threadName.getBuffer(); }

private:
    static void* worker(void* self);

    CZyString m_threadName;
    IJob* m_job;
};
