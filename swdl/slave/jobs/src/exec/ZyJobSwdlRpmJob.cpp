// The RPM job: worker thread, its events and the progress watchdog.
#include <swdljobs/ZyJobSwdlRpmJob.hpp>

#include "ZySwdlRpmWorker.hpp"
#include "ZySwdlRpmWorkerEvent.hpp"

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>

#include "../common/JobTrace.hpp"

#include <runtime/ZyThread.hpp>

namespace
{
#define RPMJ_SCOPE SWDLJOBS_SCOPE("CZyJobSwdlRpmJob")
CZyTraceScopeDef sCtorDef(RPMJ_SCOPE, "ctor");
CZyTraceScopeDef sExecuteDef(RPMJ_SCOPE, "execute");
CZyTraceScopeDef sInitDef(RPMJ_SCOPE, "init");
CZyTraceScopeDef sFinishDef(RPMJ_SCOPE, "finishRpmWorker");
CZyTraceScopeDef sTimerDef(RPMJ_SCOPE, "timerevent");
CZyTraceScopeDef sEventDef(RPMJ_SCOPE, "workerevent");

char const* const kThreadName = "SwdlRpmWorkerThread";
unsigned short const kNoThread = CZyThread::INVALID_CONTEXT_ID;
} // namespace

CZyJobSwdlRpmJob::CZyJobSwdlRpmJob(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mWorkerThread(kNoThread), mElapsed(0), mLastProgress(0), mSubscribed(false)
{
    CZyTraceScope(sCtorDef).sendMessage("CZyJobSwdlRpmJob created");
}

CZyJobSwdlRpmJob::~CZyJobSwdlRpmJob()
{
    stopWorker();
    mTimer.reset();
    if (mSubscribed)
    {
        CZySwdlRpmWorkerEvent::removeListener(*this);
    }
}

void CZyJobSwdlRpmJob::execute()
{
    CZyTraceScope scope(sExecuteDef);
    if (!init())
    {
        SwdlJobsTrace::errorLog(scope, "Some problems occured with RPM...");
        finishRpmWorker(0x3017);
    }
}

bool CZyJobSwdlRpmJob::init()
{
    CZyTraceScope scope(sInitDef);
    setInitialProgress(100);
    if (mWorkerThread != kNoThread)
    {
        scope.sendFormattedError("RPM workerthread '%s' already started: ID=%Xh", kThreadName, mWorkerThread);
        return false;
    }
    mSubscribed = CZySwdlRpmWorkerEvent::addListener(*this);
    CZyString path = getDataObject()->getFullPath();
    mWorkerThread = TZyThread<CZySwdlRpmWorker>::start(kThreadName, path);
    if (mWorkerThread == kNoThread)
    {
        scope.sendFormattedError("WorkerThread %s could not be started", kThreadName);
        return false;
    }
    scope.sendFormattedMessage("RPM workerthread started, ID=%Xh, name=%s", mWorkerThread, kThreadName);
    mTimer.reset(new CZyTimer(*this, ""));
    mTimer->start(sTimerPeriodMs, 1);
    return true;
}

void CZyJobSwdlRpmJob::stopWorker()
{
    if (mWorkerThread != kNoThread && CZyThread::join(mWorkerThread))
    {
        CZyTraceScope(sFinishDef)
            .sendFormattedMessage("RPM workerthread '%s' with ID %Xh stopped, new ID=%Xh", kThreadName, mWorkerThread,
                                  kNoThread);
        mWorkerThread = kNoThread;
    }
}

void CZyJobSwdlRpmJob::finishRpmWorker(tZyUInt32 resultCode)
{
    CZyTraceScope scope(sFinishDef);
    if (isFinished())
    {
        return;
    }
    if (mWorkerThread != kNoThread)
    {
        // Stops the worker; a tool that still runs is ended and reaped first.
        stopWorker();
        if (mWorkerThread != kNoThread)
        {
            scope.sendFormattedError("Could not stop workerthread '%s' (ID=%Xh)!!!", kThreadName, mWorkerThread);
            return;
        }
    }
    if (mTimer)
    {
        mTimer->stop();
    }
    if (mSubscribed)
    {
        CZySwdlRpmWorkerEvent::removeListener(*this);
        mSubscribed = false;
    }
    if (resultCode == 0)
    {
        scope.sendMessage("CZyJobSwdlRpmJob finishes with no error");
    }
    else
    {
        SwdlJobsTrace::errorLog(scope, "CZyJobSwdlRpmJob finishes with error %Xh (%s)", resultCode,
                                CGSwdlToolbox::getErrorText(resultCode).getBuffer());
    }
    finish(resultCode);
}

void CZyJobSwdlRpmJob::processEvent(CZySwdlRpmWorkerEvent const& event)
{
    CZyTraceScope scope(sEventDef);
    if (isFinished())
    {
        return;
    }
    SZySwdlRpmWorkerEventData const& d = event.getData();
    int const delta = static_cast<int>(d.progress) - static_cast<int>(mLastProgress);
    scope.sendFormattedMessage("RPM: state=%d, progress=%d%%(delta=%d%%), err=%Xh, tout=%d", d.state, d.progress, delta,
                               d.error, mElapsed);
    switch (d.state)
    {
    case CZySwdlRpmOutput::IDLE:
        progress(0);
        scope.sendMessage("RPM=idle");
        break;
    case CZySwdlRpmOutput::BUSY:
        scope.sendError("RPM=busy");
        finishRpmWorker(d.error);
        break;
    case CZySwdlRpmOutput::WORKING:
        if (delta != 0)
        {
            scope.sendFormattedMessage("RPM=working, progress=%d%%", d.progress);
            mElapsed = 0;
            // The base counts units upwards only.
            if (delta > 0)
            {
                progress(static_cast<tZyUInt32>(delta));
            }
            mLastProgress = d.progress;
        }
        else if (d.heartbeat != 0)
        {
            scope.sendMessage("RPM=working (heartbeat recognized)");
            mElapsed = 0;
        }
        break;
    case CZySwdlRpmOutput::FINISHED:
        if (mLastProgress < 100)
        {
            progress(100u - mLastProgress);
        }
        mLastProgress = 100;
        if (d.error == 0)
        {
            scope.sendMessage("RPM=finished");
        }
        else
        {
            scope.sendFormattedError("RPM=finished, error=%Xh", d.error);
        }
        finishRpmWorker(d.error);
        break;
    case CZySwdlRpmOutput::ERROR:
        scope.sendFormattedError("RPM=error, code=%Xh", d.error);
        finishRpmWorker(d.error);
        break;
    default:
        scope.sendFormattedWarning(" Unknown state %Xh: treat as RPM error!", d.state);
        finishRpmWorker(d.error);
        break;
    }
}

void CZyJobSwdlRpmJob::processEvent(CZyTimerEvent const& event)
{
    CZyTraceScope scope(sTimerDef);
    if (!mTimer || event.getData().getTimer() != mTimer.get() || isFinished())
    {
        return;
    }
    mTimer->stop();
    mElapsed += sTimerPeriodMs;
    scope.sendFormattedMessage("processTimerEvent, timer=%d", mElapsed);
    if (mElapsed < sTimeoutMs)
    {
        mTimer->start(sTimerPeriodMs, 1);
        return;
    }
    // rpm still runs and has said nothing new: it is stopped, whatever its percentage.
    SwdlJobsTrace::errorLog(scope, "Timeout with RPM at %d%%", mLastProgress);
    finishRpmWorker(0x3013);
}
