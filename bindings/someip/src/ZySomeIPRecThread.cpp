#include <someiporvex/ZySomeIPRecThread.hpp>

#include <someip/Dispatcher.hpp>

#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScope.hpp>

namespace
{
CZyTraceScopeDef sRecTraceConstructor("sys_someip_orvex_CZySomeIPRecThread", "constructor");
CZyTraceScopeDef sRecTraceExecute("sys_someip_orvex_CZySomeIPRecThread", "execute");
} // namespace

CZySomeIPRecThread::CZySomeIPRecThread(SomeIP::CDispatcher& engine) : mEngine(engine)
{
    CZyTraceScope(sRecTraceConstructor).sendMessage("CZySomeIPRecThread::initRun");
    mEngine.initRun();
}

CZySomeIPRecThread::~CZySomeIPRecThread() = default;

void CZySomeIPRecThread::run()
{
    CZyWorkerThread::run();
    // Here the dispatcher's stop is its own thread's: a stop from another
    // thread before the first step would set its flag unsynchronised.
    mEngine.stop();
}

void CZySomeIPRecThread::stop()
{
    CZyWorkerThread::stop();
    // A step waiting for the dispatcher's descriptors returns at once.
    mEngine.wakeup();
}

int CZySomeIPRecThread::execute()
{
    CZyTraceScope(sRecTraceExecute).sendMessage("CZySomeIPRecThread::execute");
    mEngine.step();
    return 0;
}

void CZySomeIPRecThread::threadProc(void* engine, CZyThread&)
{
    CZySomeIPRecThread worker(*static_cast<SomeIP::CDispatcher*>(engine));
    CZyThread::run(worker);
}
