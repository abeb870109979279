// Application controllers of single- and multi-process applications.
#include <model/ZyApplicationController.hpp>

#include <runtime/ZyProcessContextBlock.hpp>
#include <runtime/ZyThread.hpp>
#include <runtime/ZyTimerServer.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
std::atomic<IZyApplicationController*> spCurrent(nullptr);
} // namespace

// ---- shared helpers ----

ZyOSTypes::SZyThreadInfoArray* ZyApplicationPrivate::allocateInfos(unsigned int capacity)
{
    void* const memory = std::calloc(1, ZyProcessControl::arrayBytes(capacity));
    return static_cast<ZyOSTypes::SZyThreadInfoArray*>(memory);
}

void ZyApplicationPrivate::freeInfos(ZyOSTypes::SZyThreadInfoArray* infos)
{
    std::free(infos);
}

bool ZyApplicationPrivate::timerServerRecord(ZyTimer::SZyTimerServer const& server, ZyOSTypes::SZyThreadInfo& info,
                                             int processIndex, char const* processName, char const* name)
{
    ZyTimer::SZyTimerServerInfo serverInfo;
    if (!ZyTimer::getTimerServerInfo(server, serverInfo))
    {
        return false;
    }
    std::memset(&info, 0, sizeof(info));
    info.contextId = 32767;
    info.processIndex = processIndex;
    info.osThreadId = serverInfo.threadId;
    info.processId = static_cast<std::uint32_t>(getpid());
    info.executionTime = serverInfo.cpuTime;
    info.processName = processName != nullptr ? processName : "";
    std::snprintf(info.threadName, sizeof(info.threadName), "%s", name);
    info.watchdogLimit = 0;
    return true;
}

void ZyApplicationPrivate::sortInfos(ZyOSTypes::SZyThreadInfoArray& infos, bool byProcess)
{
    ZyOSTypes::SZyThreadInfo* const first = infos.infos;
    std::stable_sort(first, first + infos.count,
                     [byProcess](ZyOSTypes::SZyThreadInfo const& a, ZyOSTypes::SZyThreadInfo const& b)
                     {
                         if (byProcess && a.processIndex != b.processIndex)
                         {
                             return a.processIndex < b.processIndex;
                         }
                         return a.contextId < b.contextId;
                     });
}

// ---- interface ----

IZyApplicationController::~IZyApplicationController()
{
    IZyApplicationController* self = this;
    spCurrent.compare_exchange_strong(self, nullptr);
}

bool IZyApplicationController::setCurrent(IZyApplicationController* controller)
{
    if (controller == nullptr)
    {
        spCurrent.store(nullptr);
        return true;
    }
    IZyApplicationController* expected = nullptr;
    return spCurrent.compare_exchange_strong(expected, controller);
}

IZyApplicationController* IZyApplicationController::getCurrent()
{
    return spCurrent.load();
}

bool IZyApplicationController::shutdown(int exitCode)
{
    IZyApplicationController* const current = spCurrent.load();
    return current != nullptr && current->doShutdown(exitCode);
}

void IZyApplicationController::restart()
{
    IZyApplicationController* const current = spCurrent.load();
    if (current != nullptr)
    {
        current->doRestart();
    }
}

void IZyApplicationController::getThreadInfo(CZyThreadInfoVector& infos)
{
    IZyApplicationController* const current = spCurrent.load();
    if (current != nullptr)
    {
        current->doGetThreadInfo(infos);
    }
}

void IZyApplicationController::clearThreadInfo(ZyOSTypes::SZyThreadInfo& info)
{
    std::memset(&info, 0, sizeof(info));
    info.contextId = 32767;
    info.processIndex = -2;
    info.processId = 0xFFFFFFFFu;
    info.processName = nullptr;
}

void IZyApplicationController::getThreadInfo(std::uint16_t contextId, ZyOSTypes::SZyThreadInfo& info)
{
    IZyApplicationController* const current = spCurrent.load();
    if (current != nullptr)
    {
        clearThreadInfo(info);
        current->doGetThreadInfo(contextId, info);
    }
}

ZySystemConfig::SZySystemConfig const* IZyApplicationController::getSystemConfig()
{
    IZyApplicationController* const current = spCurrent.load();
    return current != nullptr ? current->doGetSystemConfig() : nullptr;
}

// ---- single process ----

CZyApplicationControllerSP::CZyApplicationControllerSP(Results& results, unsigned int numThreads,
                                                       ZyTimer::SZyTimerServer& server, int processIndex,
                                                       char const* processName,
                                                       ZySystemConfig::SZySystemConfig const* config)
    : mPid(-1), mAdmin(&mPid, 1, 0, nullptr), mResults(results), mRequested(false), mpInfos(nullptr),
      mCapacity(numThreads + 1), mServer(server), mProcessIndex(processIndex),
      mpProcessName(processName != nullptr ? processName : ""), mpConfig(config)
{
    mResults.exitCode = 0;
    mResults.restart = false;
    mpInfos = ZyApplicationPrivate::allocateInfos(mCapacity);
}

CZyApplicationControllerSP::~CZyApplicationControllerSP()
{
    ZyApplicationPrivate::freeInfos(mpInfos);
}

void CZyApplicationControllerSP::wake()
{
    mAdmin.lock();
    mAdmin.unblock();
    mAdmin.unlock();
}

bool CZyApplicationControllerSP::doShutdown(int exitCode)
{
    {
        TZyAutoLock<CZyCriticalSection> const lock(mResultsLock);
        if (mResults.exitCode == 0)
        {
            mResults.exitCode = exitCode;
        }
        mRequested = true;
    }
    wake();
    return true;
}

void CZyApplicationControllerSP::doRestart()
{
    {
        TZyAutoLock<CZyCriticalSection> const lock(mResultsLock);
        mResults.restart = true;
        mRequested = true;
    }
    wake();
}

void CZyApplicationControllerSP::waitForTerminate(CZyProcessAdmin::IZyExceptionHandler* handler)
{
    mAdmin.lock();
    bool requested;
    {
        TZyAutoLock<CZyCriticalSection> const lock(mResultsLock);
        requested = mRequested;
    }
    // A request made before the wait (in the boot, say) must not be lost.
    if (!requested)
    {
        int const result = mAdmin.waitForAnyProcess(handler);
        if (result != -2)
        {
            doAssert(__LINE__, "CZyApplicationControllerSP", "unexpected end of the wait");
        }
    }
    mAdmin.unlock();
}

void CZyApplicationControllerSP::doGetThreadInfo(std::uint16_t contextId, ZyOSTypes::SZyThreadInfo& info)
{
    std::uint16_t const id = contextId == CZyThread::CURRENT_CONTEXT_ID ? CZyThread::currentContextID() : contextId;
    CZyThread::getLocalThreadInfo(id, info);
}

void CZyApplicationControllerSP::doGetThreadInfo(CZyThreadInfoVector& infos)
{
    if (mpInfos == nullptr)
    {
        return;
    }
    TZyAutoLock<CZyCriticalSection> const lock(mInfoLock);
    mpInfos->count = CZyThread::getLocalThreadInfo(mpInfos->infos, mCapacity - 1);
    if (ZyApplicationPrivate::timerServerRecord(mServer, mpInfos->infos[mpInfos->count], mProcessIndex, mpProcessName,
                                                "[timerServer]"))
    {
        ++mpInfos->count;
    }
    ZyApplicationPrivate::sortInfos(*mpInfos, false);
    infos = CZyThreadInfoVector(mpInfos);
}

// ---- multi process ----

CZyApplicationControllerMP::CZyApplicationControllerMP(CZyProcessContextBlock& block,
                                                       ZySystemConfig::SZySystemConfig const& config)
    : mBlock(block), mpInfos(nullptr), mCapacity(config.threadConfig.count + config.processConfig.count),
      mConfig(config)
{
    if (mCapacity == 0)
    {
        mCapacity = 1;
    }
    mpInfos = ZyApplicationPrivate::allocateInfos(mCapacity);
}

CZyApplicationControllerMP::~CZyApplicationControllerMP()
{
    ZyApplicationPrivate::freeInfos(mpInfos);
}

bool CZyApplicationControllerMP::doShutdown(int exitCode)
{
    return mBlock.terminate(exitCode);
}

void CZyApplicationControllerMP::doRestart()
{
    mBlock.restart();
}

void CZyApplicationControllerMP::doGetThreadInfo(std::uint16_t contextId, ZyOSTypes::SZyThreadInfo& info)
{
    if (contextId == CZyThread::INVALID_CONTEXT_ID)
    {
        return;
    }
    if (contextId == CZyThread::CURRENT_CONTEXT_ID)
    {
        CZyThread::getLocalThreadInfo(CZyThread::currentContextID(), info);
        return;
    }
    if (contextId >= mConfig.threadConfig.count || mConfig.threadConfig.threads == nullptr)
    {
        return;
    }
    int const owner = static_cast<int>(mConfig.threadConfig.threads[contextId].processIndex);
    mBlock.getThreadInfo(contextId, owner, info, mConfig.processConfig);
}

void CZyApplicationControllerMP::doGetThreadInfo(CZyThreadInfoVector& infos)
{
    if (mpInfos == nullptr)
    {
        return;
    }
    TZyAutoLock<CZyCriticalSection> const lock(mLock);
    if (mBlock.getThreadInfo(*mpInfos, mCapacity, mConfig.processConfig) == 0)
    {
        ZyApplicationPrivate::sortInfos(*mpInfos, true);
        infos = CZyThreadInfoVector(mpInfos);
    }
}
