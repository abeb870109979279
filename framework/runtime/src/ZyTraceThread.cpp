// The trace thread: registration at the trace device and the command loop,
// with the thread's events dispatched in between.
#include <runtime/ZyTraceThread.hpp>

#include <model/ZyServicesTrace.hpp>

#include <runtime/ZyKernelTrace.hpp>

#include <svclink_tap/MulticoreConsole.hpp>
#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTracePersistence.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>

namespace
{
// Slice of the wait between two registration attempts: events sent to the
// thread meanwhile wait at most this long.
int const sDispatchSliceMs = 20;
} // namespace

// The config owns the channel created here and the thread only borrows the pointer. The config
// must therefore outlive the thread, whose destructor still calls disconnect() on it.
CZyTraceThread::CZyConfig::CZyConfig(int argc, char** argv, char const* processName, IZyTracePersistence& persistence)
    : mArgc(argc), mArgv(argv), mProcessName(processName != nullptr ? processName : ""), mPersistence(persistence),
      mChannel(nullptr)
{
    ZY_ASSERT_MSG(processName != nullptr, "trace thread without a process name");
    mChannel = new CZyTraceChannel(mProcessName);
}

CZyTraceThread::CZyConfig::~CZyConfig()
{
    mChannel->disconnect();
    delete mChannel;
}

CZyTraceThread::CZyTraceThread(TZyThreadArg<CZyIntraThreadComm> const& block, CZyConfig& config,
                               CZyComponentRegistry const& registry)
    : CZyServiceThread(block, nullptr, 0, CZyComponentAddress(), registry), mChannel(config.mChannel),
      mHelper(CZyTraceHelper::getInstancePtr())
{
    ZyServices::setUpTracing(&registry);
    mHelper->setPersistence(&config.mPersistence);
    mHelper->setChannel(mChannel);
    mHelper->setThreadIdFunction(&CZyTraceThread::evalThreadID);
    CMulticoreConsole::setThreadIDGetFunction(&CZyTraceThread::evalThreadID);
    mHelper->setProcessName(config.mProcessName);
    mHelper->initialize(config.mArgc, config.mArgv, true);
    // Without a cache, one attempt is made during construction and its result is not looked at.
    // With a cache, registration is left to run(), which can retry.
    if (mChannel->getCacheSize() == 0)
    {
        mHelper->requestRegister2();
    }
    ZyKernelTrace::traceThreadStart(ZyKernelTrace::TRACE_THREAD);
}

CZyTraceThread::~CZyTraceThread()
{
    ZyServices::setUpTracing(nullptr);
    mChannel->disconnect();
    // The helper is a shared instance: it is detached only while it still refers to this thread's
    // channel, so a channel set since then keeps its persistence.
    if (mHelper->getChannel() == mChannel)
    {
        mHelper->setChannel(nullptr);
        mHelper->setPersistence(nullptr);
    }
}

void CZyTraceThread::stop()
{
    // The stop comes before the wake-up: in the other order run() could wake, find isRunning()
    // still true and wait in readMessage() again.
    CZyServiceThread::stop();
    mChannel->wakeReader();
}

int CZyTraceThread::evalThreadID()
{
    return CZyThread::currentContextID();
}

// Returns false once the thread is stopped and true when the time is up. Events are dispatched at
// least once, even for a timeout of 0.
bool CZyTraceThread::dispatchFor(int timeoutMs)
{
    std::uint64_t const end = ZyOperatingSystem::getMonotonicTime() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
    for (;;)
    {
        dispatch();
        if (!isRunning())
        {
            return false;
        }
        std::uint64_t const now = ZyOperatingSystem::getMonotonicTime();
        if (now >= end)
        {
            return true;
        }
        // Rounded up, so that 300 ns left still sleeps 1 ms instead of spinning with 0. A wait of
        // 45 ms sleeps about 20, 20 and 5 ms.
        std::uint64_t const leftMs = (end - now + 999999u) / 1000000u;
        ZyOperatingSystem::sleepMs(static_cast<unsigned>(leftMs < sDispatchSliceMs ? leftMs : sDispatchSliceMs));
    }
}

void CZyTraceThread::run()
{
    resumeWatchdog();
    mBlock.getDispatcher().dispatchInternalEvents();
    suspendWatchdog();
    if (mChannel->getCacheSize() != 0)
    {
        if (mHelper->getStartupDelay() > 0 && !dispatchFor(static_cast<int>(mHelper->getStartupDelay())))
        {
            return;
        }
        // -1 is a server not there yet; -2 one that cannot be used, which
        // leaves the channel closed.
        while (mHelper->requestRegister2() == -1)
        {
            if (!dispatchFor(sRegisterRetryMs))
            {
                return;
            }
        }
        // Also reached after -2; the channel is then closed and the loop below ends at once.
        mChannel->flushBuffer();
        CMulticoreConsole::reset();
    }
    // A lost connection ends the thread's work, as nothing here registers again. An event that
    // arrives during the read waits until readMessage() returns.
    while (isRunning() && mChannel->isConnected())
    {
        dispatch();
        mChannel->readMessage(sReadTimeoutMs);
        mChannel->flushBuffer();
    }
}
