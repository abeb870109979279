// The delay job: the payload's milliseconds counted off in 50 ms ticks.
#include <swdljobs/ZyDelayJob.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>

#include "../common/JobTrace.hpp"

#include <cstdlib>
#include <string>

namespace
{
#define DLY_SCOPE SWDLJOBS_SCOPE("CZyDelayJob")
CZyTraceScopeDef sDtorDef(DLY_SCOPE, "destructor");
CZyTraceScopeDef sExecuteDef(DLY_SCOPE, "execute");
CZyTraceScopeDef sEventDef(DLY_SCOPE, "processEvent");
CZyTraceScopeDef sRequestDef(DLY_SCOPE, "requestObjectData");
CZyTraceScopeDef sReceiveDef(DLY_SCOPE, "receiveData");
CZyTraceScopeDef sTimerDef(DLY_SCOPE, "initTimer");
} // namespace

CZyDelayJob::CZyDelayJob(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mElapsed(0), mDelay(5000), mTickPeriod(50), mTicks(0), mTicksCounted(0)
{
}

CZyDelayJob::~CZyDelayJob()
{
    CZyTraceScope(sDtorDef).sendMessage("CZyDelayJob deleted");
    mTimer.reset();
}

void CZyDelayJob::requestObjectData()
{
    CZyTraceScope scope(sRequestDef);
    IZySWDLBaseData* const object = getDataObject();
    tZyUInt32 const size = object->getDataSize();
    if (size == 0 || !object->readRequest(this, size))
    {
        SwdlJobsTrace::errorLog(scope, "CZyDelayJob: no delay payload (size %u)", size);
        finish(0x1203);
    }
}

void CZyDelayJob::receiveData(tZyUInt8* data, tZyUInt32 length)
{
    CZyTraceScope scope(sReceiveDef);
    if (data == nullptr || length == 0)
    {
        SwdlJobsTrace::errorLog(scope, "CZyDelayJob: no delay received");
        finish(0x1203);
        return;
    }
    std::string const text(reinterpret_cast<char const*>(data), length);
    char const* const begin = text.c_str();
    char* end = nullptr;
    unsigned long const value = strtoul(begin, &end, 10);
    // Only a text that begins with digits gives the delay.
    if (end != begin && begin[0] >= '0' && begin[0] <= '9')
    {
        mDelay = static_cast<tZyUInt32>(value > 0xFFFFFFFFul ? 0xFFFFFFFFul : value);
    }
    initTimer();
}

void CZyDelayJob::initTimer()
{
    CZyTraceScope scope(sTimerDef);
    if (!startInWorkerThread())
    {
        mTimer.reset(new CZyTimer(*this, ""));
    }
    mTicks = mDelay / mTickPeriod;
    scope.sendFormattedMessage("CZyDelayJob::receiveData(): start timer - delay=%dms, no. of events=%d", mTickPeriod,
                               mTicks);
    // 0 ticks still take the one expiry: the delay ends on the first tick.
    if (mTimer)
    {
        mTimer->start(mTickPeriod, mTicks > 0 ? mTicks : 1);
    }
    mElapsed = mTickPeriod;
    setInitialProgress(mDelay);
}

void CZyDelayJob::processEvent(CZyTimerEvent const& event)
{
    CZyTraceScope scope(sEventDef);
    if (!mTimer || event.getData().getTimer() != mTimer.get() || isFinished())
    {
        return;
    }
    ++mTicksCounted;
    scope.sendFormattedMessage("mCurrentNumberOfTimerEvents = %d. delay=%dms/%dms", mTicksCounted, mElapsed, mDelay);
    progress(mTickPeriod);
    mElapsed += mTickPeriod;
    if (mTicksCounted >= mTicks)
    {
        scope.sendMessage("Finish the delay job... ");
        mTimer->stop();
        onDelayElapsed();
    }
}

void CZyDelayJob::onDelayElapsed()
{
    finish(0);
}
