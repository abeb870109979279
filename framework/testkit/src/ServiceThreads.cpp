/*
 * Starts threads that each run one CZyServiceThread, and has the test fixture join them. The
 * communication block and the service object live on the new thread's own stack while
 * CZyThread::run works on them.
 */
#include <testkit/ServiceThreads.hpp>

#include <runtime/ZyIntraThreadComm.hpp>

namespace fwtest
{
namespace
{
struct SStart
{
    SServiceSetup setup;
    ZyTimer::SZyTimerServer* server;
};

void serviceThreadFunction(void* argument, CZyThread&)
{
    // Refers to the frame of startServiceThread, so it must not be read after CZyThread::start has
    // returned there.
    SStart const& start = *static_cast<SStart*>(argument);
    CZyIntraThreadComm block(*start.server);
    TZyThreadArg<CZyIntraThreadComm> const arg(block);
    if (start.setup.config != nullptr)
    {
        CZyServiceThread thread(arg, start.setup.creators, start.setup.count, start.setup.loadNotification,
                                start.setup.registry, *start.setup.config);
        CZyThread::run(thread);
    }
    else
    {
        CZyServiceThread thread(arg, start.setup.creators, start.setup.count, start.setup.loadNotification,
                                start.setup.registry);
        CZyThread::run(thread);
    }
}
} // namespace

unsigned short startServiceThread(char const* name, SServiceSetup const& setup, ZyTimer::SZyTimerServer& server)
{
    SStart start = {setup, &server};
    return CZyThread::start(&serviceThreadFunction, &start, name);
}

unsigned short ServiceThreadTest::startServiceThread(char const* name, SServiceSetup const& setup)
{
    unsigned short const id = fwtest::startServiceThread(name, setup, timerServer());
    if (id != CZyThread::INVALID_CONTEXT_ID)
    {
        mServiceThreads.push_back(id);
    }
    return id;
}

void ServiceThreadTest::joinServiceThread(unsigned short contextId)
{
    // Dropping the id here keeps TearDown from joining the thread again and lets its loop come to
    // an end.
    for (auto it = mServiceThreads.begin(); it != mServiceThreads.end(); ++it)
    {
        if (*it == contextId)
        {
            mServiceThreads.erase(it);
            break;
        }
    }
    CZyThread::join(contextId);
}

void ServiceThreadTest::TearDown()
{
    // Last started first, and before the base class destroys the timer server that the threads'
    // blocks use.
    while (!mServiceThreads.empty())
    {
        joinServiceThread(mServiceThreads.back());
    }
    FrameworkTest::TearDown();
}
} // namespace fwtest
