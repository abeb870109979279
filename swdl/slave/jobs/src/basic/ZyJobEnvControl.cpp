// The environment switch: one state request to the life-cycle service, then
// its notification, a refusal or the time-out, whichever comes first.
#include <swdljobs/ZyJobEnvControl.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobTrace.hpp"

namespace
{
#define ENV_SCOPE SWDLJOBS_SCOPE("CZyJobEnvControl")
CZyTraceScopeDef sDtorDef(ENV_SCOPE, "destructor");
CZyTraceScopeDef sExecuteDef(ENV_SCOPE, "execute");
CZyTraceScopeDef sEventDef(ENV_SCOPE, "processEvent");
CZyTraceScopeDef sCleanUpDef(ENV_SCOPE, "cleanUp");
CZyTraceScopeDef sTimerDef(ENV_SCOPE, "processEventTimer");
CZyTraceScopeDef sConnectedDef(ENV_SCOPE, "componentConnected");

char const kRole[] = "EnvOnOffClient";
} // namespace

CZyJobEnvControl::CZyJobEnvControl(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mConnected(false), mPending(false), mProxy(nullptr), mTimer(*this, "timeOut")
{
    mProxy = CDSYSOnOffProxy::createProxy(kRole, *this);
}

CZyJobEnvControl::~CZyJobEnvControl()
{
    CZyTraceScope(sDtorDef).sendMessage("CZyJobEnvControl deleted");
    mTimer.stop();
    // A job deleted unfinished (its queue was reset) still holds the proxy.
    releaseProxy();
}

void CZyJobEnvControl::execute()
{
    CZyTraceScope scope(sExecuteDef);
    mTargetState = getDataObject()->getValue(ZySWDLKeys::KEY_SetToOperationMode);
    scope.sendFormattedMessage("[SWDL-CORE] CZyJobEnvControl have to switch to '%s'", mTargetState.getBuffer());
    mPending = true;
    mTimer.start(SWITCH_TIMEOUT_MS, 1);
    if (mConnected)
    {
        scope.sendFormattedMessage("[SWDL-CORE] CZyJobEnvControl: we're already connected, so switch to '%s' now",
                                   mTargetState.getBuffer());
        switchState();
    }
}

void CZyJobEnvControl::componentConnected(CZyProxyBase&)
{
    CZyTraceScope scope(sConnectedDef);
    scope.sendMessage("[SWDL-CORE] CZyJobEnvControl: we're connected to Env now!");
    mConnected = true;
    if (mPending && !isFinished())
    {
        scope.sendFormattedMessage("[SWDL-CORE] CZyJobEnvControl: switch to '%s' now", mTargetState.getBuffer());
        switchState();
        mPending = false;
    }
}

void CZyJobEnvControl::componentDisconnected(CZyProxyBase&)
{
    mConnected = false;
}

void CZyJobEnvControl::switchState()
{
    if (mProxy == nullptr)
    {
        return;
    }
    mProxy->requestTriggerNewState(*this, mTargetState);
    mProxy->setNotification(DSYSOnOff::UPD_ID_currentOperatingState, *this);
}

void CZyJobEnvControl::processEvent(CDSYSOnOffNotificationEvent const& delivery)
{
    CZyTraceScope scope(sEventDef);
    CDSYSOnOffNotification const& n = delivery.mNotification;
    if (isFinished() || mProxy == nullptr || n.mProxy != mProxy)
    {
        return;
    }
    if (n.mResult == ZyServices::RESULT_DATA_OK && n.mUpdateId == DSYSOnOff::UPD_ID_currentOperatingState &&
        mProxy->getState(DSYSOnOff::UPD_ID_currentOperatingState) == ZyServices::DATA_STATE_VALID &&
        mProxy->getCurrentOperatingState() == mTargetState)
    {
        scope.sendFormattedMessage("[SWDL-CORE] CZyJobEnvControl did switch to %s", mTargetState.getBuffer());
        mTimer.stop();
        finish(0);
    }
    else if (n.mResult == ZyServices::RESULT_OK && n.mUpdateId == DSYSOnOff::UPD_ID_responseTriggerNewState &&
             !mProxy->getTriggerOk())
    {
        mTimer.stop();
        SwdlJobsTrace::errorLog(scope, "[SWDL-CORE] CZyJobEnvControl could not switch to %s, error=%Xh",
                                mTargetState.getBuffer(), 0x1206u);
        finish(0x1206);
    }
    else
    {
        scope.sendFormattedMessage("[SWDL-CORE] CZyJobEnvControl: event %Xh (result %d, state '%s') ignored",
                                   n.mUpdateId, static_cast<int>(n.mResult),
                                   mProxy->getCurrentOperatingState().getBuffer());
    }
}

void CZyJobEnvControl::processEvent(CZyTimerEvent const& event)
{
    CZyTraceScope scope(sTimerDef);
    if (event.getData().getTimer() != &mTimer || isFinished())
    {
        return;
    }
    SwdlJobsTrace::errorLog(scope, "[SWDL-CORE] CZyJobEnvControl: timeout could not switch to %s, error=%Xh",
                            mTargetState.getBuffer(), 0x3012u);
    finish(0x3012);
}

void CZyJobEnvControl::onFinished()
{
    CZyTraceScope(sCleanUpDef).sendMessage("CZyJobEnvControl releases its proxy");
    releaseProxy();
    mTimer.stop();
}

void CZyJobEnvControl::releaseProxy()
{
    if (mProxy != nullptr)
    {
        CDSYSOnOffProxy* const proxy = mProxy;
        mProxy = nullptr;
        proxy->clearAllNotifications(*this);
        proxy->freeProxy(*this);
    }
}
