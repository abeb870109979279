#include <model/ZyAppExceptionHandler.hpp>
#include <model/ZyApplicationEvents.hpp>

#include <corekit/ZyError.hpp>
#include <tapclient/ZyTraceScope.hpp>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyAppExceptionHandler_onInterrupted(
    "sys_orvex_appbase_application_base_CZyAppExceptionHandler", "onInterrupted");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyAppExceptionHandler_onTerminateRequest(
    "sys_orvex_appbase_application_base_CZyAppExceptionHandler", "onTerminateRequest");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyAppExceptionHandler_onPowerFail(
    "sys_orvex_appbase_application_base_CZyAppExceptionHandler", "onPowerFail");

CZyAppExceptionHandler::CZyAppExceptionHandler(std::uint16_t rootContextId, int& errorState)
    : mRootContextId(rootContextId), mErrorState(errorState)
{
}

void CZyAppExceptionHandler::onInterrupted()
{
    CZyTraceScope const trace(
        gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyAppExceptionHandler_onInterrupted);
    trace.sendMessage("interrupted exception received");
    (new CZyTerminateRequestEvent(mRootContextId, CZyTerminateParameter::INTERRUPT))->send();
}

void CZyAppExceptionHandler::onTerminateRequest()
{
    CZyTraceScope const trace(
        gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyAppExceptionHandler_onTerminateRequest);
    trace.sendMessage("terminate request exception received");
    (new CZyTerminateRequestEvent(mRootContextId, CZyTerminateParameter::TERMINATE_REQUEST))->send();
}

void CZyAppExceptionHandler::onPowerFail()
{
    CZyTraceScope const trace(
        gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyAppExceptionHandler_onPowerFail);
    trace.sendMessage("power fail exception received");
    (new CZyTerminateRequestEvent(mRootContextId, CZyTerminateParameter::POWER_FAIL))->send();
}

void CZyAppExceptionHandler::onOSError(int code)
{
    if (code == 0)
    {
        return;
    }
    ZyError::reportOSError(0, ZySyslog::CRITICAL, code, "error while waiting for terminate request");
    mErrorState = code;
}
