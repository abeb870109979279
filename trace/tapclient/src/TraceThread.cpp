#include <tapclient/TraceThread.hpp>
#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTracePersistence.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyKernelTrace.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <cstring>

const char* const CTraceThread::sThreadName = "FWC_traceThread";
void (*CTraceThread::spUserResetFunction)() = nullptr;

CTraceThread::CZyConfig::CZyConfig(int argc, char** argv, const char* name, IZyTracePersistence& storage)
    : mArgc(argc), mArgv(argv), mProcessName(nullptr), mStorage(storage), mChannel(nullptr)
{
    ZY_ASSERT_MSG(name != nullptr, "trace thread without a process name");
    if (name == nullptr)
    {
        name = "";
    }
    mChannel = new CZyTraceChannel(name);
    const char* slash = strrchr(name, '/');
    mProcessName = slash != nullptr ? slash + 1 : name;
}

CTraceThread::CZyConfig::~CZyConfig()
{
    delete mChannel;
}

CTraceThread::CTraceThread(const CZyConfig& config)
    : mChannel(config.mChannel), mHelper(CZyTraceHelper::getInstance()), mRunning(true)
{
    mHelper->setPersistence(&config.mStorage);
    mHelper->setChannel(mChannel);
    mHelper->setProcessName(config.mProcessName);
    mHelper->initialize(config.mArgc, config.mArgv, true);
    if (mChannel->getCacheSize() == 0)
    {
        mHelper->requestRegister2();
    }
    ZyKernelTrace::addStringUserEvent(4, "TraceThread started!");
}

CTraceThread::~CTraceThread()
{
    stop();
    mChannel->disconnect();
    if (CZyTraceHelper::spThis == mHelper)
    {
        mHelper->setChannel(nullptr);
        mHelper->setPersistence(nullptr);
    }
}

void CTraceThread::stop()
{
    mRunning.store(false, std::memory_order_relaxed);
    mChannel->wakeReader();
}

void CTraceThread::registerWithRetries()
{
    int result = mHelper->requestRegister2();
    while (result == -1 && isRunning())
    {
        ZyOperatingSystem::sleepMs(sRegisterRetryMs);
        result = mHelper->requestRegister2();
    }
}

void CTraceThread::run()
{
    ZyOperatingSystem::setThreadName(sThreadName);
    if (mChannel->getCacheSize() != 0)
    {
        if (mHelper->getStartupDelay() > 0)
        {
            ZyOperatingSystem::sleepMs(mHelper->getStartupDelay());
        }
        registerWithRetries();
        mChannel->flushBuffer();
        if (spUserResetFunction != nullptr)
        {
            spUserResetFunction();
        }
    }
    if (!mChannel->isConnected())
    {
        return; // not registered at start (no server, an incompatible one)
    }
    for (;;)
    {
        while (isRunning() && mChannel->isConnected())
        {
            mChannel->readMessage(sReadTimeoutMs);
            mChannel->flushBuffer();
        }
        if (!isRunning())
        {
            return;
        }
        // The connection ended (a failed write or read: the server may have
        // gone): register as at start, a retry time later so that a server
        // that takes the connection and fails every write is not hammered;
        // meanwhile the channel keeps what its cache holds and counts the
        // rest.
        ZyOperatingSystem::sleepMs(sRegisterRetryMs);
        registerWithRetries();
        if (!isRunning() || !mChannel->isConnected())
        {
            return; // stopped, or the server is incompatible now
        }
        mHelper->announceAgain();
        mChannel->reportLost(mHelper->getProcessId());
        mChannel->flushBuffer();
    }
}
