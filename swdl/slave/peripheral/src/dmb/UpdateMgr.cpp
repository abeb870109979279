// The DMB update manager (packets, result join), the update threads and
// the listener's forwarding.
#include <swdlperiph/DMBUpdate.hpp>

#include "../common/PeriphTrace.hpp"

#include <runtime/ZyThread.hpp>
#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZyAssert.hpp>

#include <algorithm>
#include <cstring>

namespace
{
#define MGR_SCOPE SWDLPERIPH_SCOPE("CUpdateMgr")
CZyTraceScopeDef const sMgr(MGR_SCOPE, "moduleFinished");
CZyTraceScopeDef const sThread(SWDLPERIPH_SCOPE("CDMBOrvexThread"), "start");

// The updates the calling thread is running (takeWork to workDone).
thread_local int tRunsHere = 0;

// Polls its module's update for a command once a millisecond.
class CDMBUpdateWorker : public CZyWorkerThread
{
public:
    explicit CDMBUpdateWorker(tZyUInt32& module) : mModule(module) {}
    int execute() override
    {
        tZyUInt32 command = CDMBUpdate::CMD_NONE;
        CDMBUpdate* const update = CDMBThreadMgr::getInstance().takeWork(mModule, command);
        if (update != nullptr)
        {
            ++tRunsHere;
            update->execute(command);
            --tRunsHere;
            CDMBThreadMgr::getInstance().workDone();
        }
        return 1;
    }

private:
    tZyUInt32 const mModule;
};

// The managers are made from the thread that registers the first module;
// they go when it ends.
bool sCleanupAdded = false;
void addCleanup()
{
    if (!sCleanupAdded)
    {
        sCleanupAdded = true;
        CZyThread::addCleanup(&dmbShutdown);
    }
}
} // namespace

void dmbShutdown()
{
    // The update threads first: once joined, nothing they did races with
    // the deletes below.
    delete CDMBThreadMgr::spInstance;
    CDMBThreadMgr::spInstance = nullptr;
    delete CUpdateMgr::spInstance;
    CUpdateMgr::spInstance = nullptr;
    CSerComMgr::destroyInstance();
    sCleanupAdded = false;
}

CUpdateMgr* CUpdateMgr::spInstance = nullptr;
CDMBThreadMgr* CDMBThreadMgr::spInstance = nullptr;

CUpdateMgr& CUpdateMgr::getInstance()
{
    if (spInstance == nullptr)
    {
        addCleanup();
        spInstance = new CUpdateMgr;
    }
    return *spInstance;
}

CUpdateMgr::CUpdateMgr()
    : mListener(nullptr), mLock(true), mPacketCount(0), mOverflowCount(0), mJoinedResult(0), mPacket(), mOverflow()
{
}

CUpdateMgr::~CUpdateMgr()
{
    cleanup();
}

bool CUpdateMgr::addModule(tZyUInt32 module, CDMBUpdateListener* listener)
{
    if (!ZY_ASSERT(listener != nullptr))
    {
        return false;
    }
    mListener = listener;
    for (CDMBUpdate* u : mUpdates)
    {
        if (u->getModule() == module)
        {
            return true;
        }
    }
    CDMBUpdate* const update = new CDMBUpdate;
    if (!update->Init(module))
    {
        delete update;
        return false;
    }
    mUpdates.push_back(update);
    return true;
}

void CUpdateMgr::writeData(tZyUInt8 const* data, tZyUInt32 length, bool final)
{
    if (!ZY_ASSERT_MSG(length <= sizeof mPacket, "length exceedes buffsize") || !ZY_ASSERT(mListener != nullptr))
    {
        return;
    }
    if (mOverflowCount > 0)
    {
        memcpy(mPacket, mOverflow, mOverflowCount);
        mPacketCount = mOverflowCount;
        mOverflowCount = 0;
    }
    if (final)
    {
        if (mPacketCount == 0)
        {
            mListener->OperationFinished(0);
            return;
        }
    }
    else
    {
        if (!ZY_ASSERT(data != nullptr || length == 0))
        {
            return;
        }
        if (mPacketCount + length < sizeof mPacket)
        {
            if (length > 0)
            {
                memcpy(mPacket + mPacketCount, data, length);
            }
            mPacketCount = (tZyUInt16)(mPacketCount + length);
            mListener->OperationFinished(0);
            return;
        }
        tZyUInt32 const fit = sizeof mPacket - mPacketCount;
        memcpy(mPacket + mPacketCount, data, fit);
        mOverflowCount = (tZyUInt16)(length - fit);
        memcpy(mOverflow, data + fit, mOverflowCount);
        mPacketCount = sizeof mPacket;
    }
    tZyUInt16 const count = mPacketCount;
    mPacketCount = 0;
    for (CDMBUpdate* u : mUpdates)
    {
        u->Flash(mPacket, count);
    }
}

void CUpdateMgr::startErase()
{
    mPacketCount = 0;
    mOverflowCount = 0;
    for (CDMBUpdate* u : mUpdates)
    {
        u->Erase();
    }
}

void CUpdateMgr::startVerify()
{
    for (CDMBUpdate* u : mUpdates)
    {
        u->Verify();
    }
}

void CUpdateMgr::cleanup()
{
    for (CDMBUpdate* u : mUpdates)
    {
        if (CDMBThreadMgr::spInstance != nullptr)
        {
            CDMBThreadMgr::spInstance->clearUpdates();
        }
        delete u;
    }
    mUpdates.clear();
}

void CUpdateMgr::moduleFinished(tZyUInt32 module, tZyUInt32 result)
{
    CZyTraceScope const scope(sMgr);
    mLock.lock();
    scope.sendFormattedMessage("module %d reported %d", (int)module, (int)result);
    if (result != 0)
    {
        mJoinedResult = result;
    }
    if (!mUpdates.empty())
    {
        mFinished.push_back(module);
        bool const all =
            std::all_of(mUpdates.begin(), mUpdates.end(),
                        [this](CDMBUpdate* u)
                        { return std::find(mFinished.begin(), mFinished.end(), u->getModule()) != mFinished.end(); });
        if (all)
        {
            mFinished.clear();
            tZyUInt32 const joined = mJoinedResult;
            mListener->OperationFinished(joined);
            mJoinedResult = 0;
        }
    }
    mLock.unlock();
}

bool CDMBUpdateListener::addModule(tZyUInt32 module)
{
    return CUpdateMgr::getInstance().addModule(module, this);
}

void CDMBUpdateListener::writeData(tZyUInt8 const* data, tZyUInt32 length, bool final)
{
    CUpdateMgr::getInstance().writeData(data, length, final);
}

void CDMBUpdateListener::startErase()
{
    CUpdateMgr::getInstance().startErase();
}

void CDMBUpdateListener::startVerify()
{
    CUpdateMgr::getInstance().startVerify();
}

void CDMBUpdateListener::cleanup()
{
    CUpdateMgr::getInstance().cleanup();
}

CDMBThreadMgr& CDMBThreadMgr::getInstance()
{
    if (spInstance == nullptr)
    {
        addCleanup();
        spInstance = new CDMBThreadMgr;
    }
    return *spInstance;
}

CDMBThreadMgr::CDMBThreadMgr() : mLock(true) {}

CDMBThreadMgr::~CDMBThreadMgr()
{
    clearUpdates();
    for (IDMBThread* t : mThreads)
    {
        delete t;
    }
}

bool CDMBThreadMgr::addUpdate(CDMBUpdate* update)
{
    if (!ZY_ASSERT(update != nullptr) ||
        !ZY_ASSERT_MSG(update->getModule() != 0, "Don't set invalid updates to the Thread MGR") ||
        !ZY_ASSERT_MSG(mThreads.size() <= 3,
                       "The size of parallel updates must not exceed 3 ->remove unnecessary updates"))
    {
        return false;
    }
    tZyUInt32 const module = update->getModule();
    bool served = false;
    for (IDMBThread* t : mThreads)
    {
        if (t->getModule() == module)
        {
            t->start(module);
            served = true;
        }
    }
    mLock.lock();
    mUpdates.erase(
        std::remove_if(mUpdates.begin(), mUpdates.end(), [module](CDMBUpdate* u) { return u->getModule() == module; }),
        mUpdates.end());
    mUpdates.push_back(update);
    mLock.unlock();
    if (!served)
    {
        CDMBOrvexThread* const t = new CDMBOrvexThread;
        t->start(module);
        mThreads.push_back(t);
    }
    return true;
}

CDMBUpdate* CDMBThreadMgr::findUpdate(tZyUInt32 module)
{
    mLock.lock();
    CDMBUpdate* found = nullptr;
    for (CDMBUpdate* u : mUpdates)
    {
        if (u->getModule() == module)
        {
            found = u;
        }
    }
    mLock.unlock();
    return found;
}

CDMBUpdate* CDMBThreadMgr::takeWork(tZyUInt32 module, tZyUInt32& command)
{
    mLock.lock();
    CDMBUpdate* found = nullptr;
    for (CDMBUpdate* u : mUpdates)
    {
        if (u->getModule() == module)
        {
            command = u->takeCommand();
            found = command != CDMBUpdate::CMD_NONE ? u : nullptr;
        }
    }
    if (found != nullptr)
    {
        // Counted under the list's lock: a clear after it waits for this run.
        std::lock_guard<std::mutex> const running(mRunMutex);
        ++mRunning;
    }
    mLock.unlock();
    return found;
}

void CDMBThreadMgr::workDone()
{
    std::lock_guard<std::mutex> const running(mRunMutex);
    --mRunning;
    mRunEnded.notify_all();
}

void CDMBThreadMgr::clearUpdates()
{
    mLock.lock();
    mUpdates.clear();
    mLock.unlock();
    // A job still running uses its update until it returns. A job's own
    // result ends the sequence from inside its run: that run is not waited
    // for.
    std::unique_lock<std::mutex> running(mRunMutex);
    mRunEnded.wait(running, [this] { return mRunning == tRunsHere; });
}

CDMBOrvexThread::CDMBOrvexThread() : mModule(0), mThreadId(CZyThread::INVALID_CONTEXT_ID) {}

CDMBOrvexThread::~CDMBOrvexThread()
{
    if (mThreadId != CZyThread::INVALID_CONTEXT_ID)
    {
        CZyThread::stop(mThreadId);
        CZyThread::join(mThreadId);
    }
}

char const* CDMBOrvexThread::threadNameOf(tZyUInt32 module)
{
    switch (module)
    {
    case 1:
        return "SwdlDMBUpdateThread_DMB1";
    case 2:
        return "SwdlDMBUpdateThread_DMB2";
    case 3:
        return "SwdlDMBUpdateThread_DMB3";
    default:
        return nullptr;
    }
}

void CDMBOrvexThread::start(tZyUInt32 module)
{
    if (!ZY_ASSERT_MSG(module != 0, "Not allowed: eDMB_INVALID == eDMBModule"))
    {
        return;
    }
    mModule = module;
    if (mThreadId != CZyThread::INVALID_CONTEXT_ID)
    {
        return;
    }
    char const* const name = threadNameOf(module);
    if (!ZY_ASSERT_MSG(name != nullptr, "Unknown DMB Thread"))
    {
        return;
    }
    mThreadId = TZyThread<CDMBUpdateWorker>::start(name, mModule);
    CZyTraceScope(sThread).sendFormattedMessage("%s started, id %d", name, (int)mThreadId);
}
