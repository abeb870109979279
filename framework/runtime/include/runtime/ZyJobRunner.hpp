#ifndef RUNTIME_ZYJOBRUNNER_HPP
#define RUNTIME_ZYJOBRUNNER_HPP

// A job queue for a thread that runs the jobs in its own loop.
#include <runtime/ZyJob.hpp>

#include <corekit/ZyCriticalSection.hpp>

class CZyJobRunner : public CZyGuardedJobQueue
{
public:
    CZyJobRunner();
    ~CZyJobRunner();

    // Wakes the set thread unless none is set.
    CZyJobID execute(CZyJob* job, unsigned char priority);
    // One step of the current (or next) job; true while it wants more steps.
    bool executeNextJob();
    bool hasJobs();
    // 65535: the calling thread. Returns the previous id.
    unsigned short setThreadContextID(unsigned short contextId);
    unsigned short getThreadContextID();

private:
    unsigned short mContextId;
    int mScratch;
};

#endif
