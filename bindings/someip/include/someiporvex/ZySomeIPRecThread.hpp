#ifndef SOMEIPORVEX_ZYSOMEIPRECTHREAD_HPP
#define SOMEIPORVEX_ZYSOMEIPRECTHREAD_HPP

// The framework worker that steps the SOME/IP dispatcher: each step waits at
// most the dispatcher's own bound (3 s) and the next follows at once, so the
// watchdog limit of its thread must lie above that bound. Its stop, from any
// thread, wakes a waiting step; the dispatcher itself is stopped in its own
// thread when the loop ends.
#include <runtime/ZyWorkerThread.hpp>

class CZyThread;

namespace SomeIP
{
class CDispatcher;
}

class CZySomeIPRecThread : public CZyWorkerThread
{
public:
    // Prepares the dispatcher for running in the calling thread.
    explicit CZySomeIPRecThread(SomeIP::CDispatcher& engine);
    ~CZySomeIPRecThread() override;

    void run() override;
    void stop() override;
    int execute() override;

    // The thread procedure for CZyThread::start; the argument is the dispatcher.
    static void threadProc(void* engine, CZyThread& thread);

private:
    SomeIP::CDispatcher& mEngine;
};

#endif
