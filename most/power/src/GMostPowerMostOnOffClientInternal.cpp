/*
 * Passes the power requests to the network management's proxy and brings the outcomes back to the
 * server callback as result codes. An outcome comes by one of two routes: a response method with a
 * status, or a framework error that processEvent turns into a call of the matching Failed method.
 * Both routes end in the same callback method, so the server need not tell them apart except by
 * the code. Both also depend on the notifications that componentConnected switches on.
 */
#include <most_power/GMostPowerMostOnOffClientInternal.hpp>

#include <most_power/GMostPowerComponent.hpp>

#include <most_config/GMostPowerConfig.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
char const kScope[] = "sys_most_pf_power_CGMostPowerMostOnOffClientInternal";
tZyUInt32 const kLevels = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
tZyUInt32 const kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
// Three groups under one scope: connection changes, outgoing requests and their outcomes, all with
// the same levels and media.
CZyTraceScopeDef sInitTrace(kScope, "initialisations", kLevels, kMedia);
CZyTraceScopeDef sCallbackTrace(kScope, "callbacks", kLevels, kMedia);
CZyTraceScopeDef sResponseTrace(kScope, "response", kLevels, kMedia);

// The power mode of requestConnectNetwork for a device mode, with its trace
// text; false for a mode that has none.
bool powerMode(tZyUInt32 deviceMode, tZyUInt32& mode, char const*& text)
{
    // Several device modes share a power mode: 1, 2 and 4 all give 1, and 4 differs only in its
    // trace text. The numbers are not the same on both sides, since device mode 3 gives power mode
    // 2.
    switch (deviceMode)
    {
    case 0:
        mode = 0;
        text = "MPWR: OnOffClientInt connect to network PWR_MASTER";
        return true;
    case 1:
    case 2:
        mode = 1;
        text = "MPWR: OnOffClientInt connect to network PWR_SLAVE";
        return true;
    case 3:
        mode = 2;
        text = "MPWR: OnOffClientInt connect to network PWR_CLIENT";
        return true;
    case 4:
        mode = 1;
        text = "MPWR: OnOffClientInt connect to network PWR_SIMPLE";
        return true;
    default:
        // mode and text stay as the caller set them, so they must not be used after false.
        return false;
    }
}

// The start and stop answers' ErrStatus as a result code, with the warning
// of a failure (texts[0] chip error, [1] busy, [2] wrong parameter, [3] other).
tZyUInt32 errStatusResult(tZyUInt32 errStatus, char const* const texts[4])
{
    // Not a valid index: each case that reaches the warning has to set text. The code starts as
    // the unknown error, which is why the default case sets only the text.
    int text = -1;
    tZyUInt32 code = IMostPowerServerCallback::PWR_RESULT_UNKNOWN_ERROR;
    switch (errStatus)
    {
    // Success is 1 here, not 0, and returns before any warning is sent; 0 is the chip error.
    case 1:
        return IMostPowerServerCallback::PWR_RESULT_OK;
    case 0:
        code = IMostPowerServerCallback::PWR_RESULT_CHIP_ERROR;
        text = 0;
        break;
    case 2:
        code = IMostPowerServerCallback::PWR_RESULT_BUSY;
        text = 1;
        break;
    case 3:
        code = IMostPowerServerCallback::PWR_RESULT_WRONG_PARAMETER;
        text = 2;
        break;
    default:
        text = 3;
        break;
    }
    CZyTraceScope(sResponseTrace).sendWarning(texts[text]);
    return code;
}

// The order is tied to the indexes in errStatusResult: an ErrStatus of 2 picks entry 1, the busy
// text.
char const* const kStartTexts[4] = {
    "MPWR: StartNetwork fails - Most Chip error", "MPWR: StartNetwork fails - Most Chip busy",
    "MPWR: StartNetwork fails - wrong parameter", "MPWR: StartNetwork fails - unknown error"};
char const* const kStopTexts[4] = {
    "MPWR: StopNetwork fails - Most Chip error", "MPWR: StopNetwork fails - Most Chip busy",
    "MPWR: StopNetwork fails - wrong parameter", "MPWR: StopNetwork fails - unknown error"};

// The format must hold exactly one %d, because the result is passed as a single int.
void traceFailure(char const* format, ZyServices::ResultType result)
{
    CZyTraceScope(sResponseTrace).sendFormattedError(format, static_cast<int>(result));
}
} // namespace

// The client is built while the component is still under construction and before its server
// member, so the reference may only be stored here, not called through.
CGMostPowerMostOnOffClientInternal::CGMostPowerMostOnOffClientInternal(CGMostPowerComponent& component)
    : CDSYSNetworkManagementInternalClientBase("MOSTSubSystem"), mConnected(false), mComponent(component)
{
}

CGMostPowerMostOnOffClientInternal::~CGMostPowerMostOnOffClientInternal() {}

void CGMostPowerMostOnOffClientInternal::sendConnectNetworkRequest(tZyUInt32 deviceMode)
{
    CZyTraceScope const trace(sCallbackTrace);
    tZyUInt32 mode = 0;
    char const* text = nullptr;
    // An unknown device mode ends here with an error trace: no request goes out and the server
    // gets no result code. Device mode 3 passes and leads to requestConnectNetwork(2).
    if (!powerMode(deviceMode, mode, text))
    {
        trace.sendFormattedError("MPWR: OnOffClientInt sendConnectNetworkRequest unknown: %d",
                                 static_cast<int>(deviceMode));
        return;
    }
    trace.sendMessage(text);
    // Without a proxy the request is dropped; it is neither queued nor reported to the server. The
    // other three requests do the same.
    if (mpProxy != nullptr)
    {
        mpProxy->requestConnectNetwork(mode);
    }
}

// The diagnosis value is handed on unchanged. The call only starts the work; the outcome arrives
// later through responseStartNetwork or requestStartNetworkFailed.
void CGMostPowerMostOnOffClientInternal::triggerStartup(tZyUInt32 diagnosis)
{
    CZyTraceScope(sCallbackTrace)
        .sendFormattedMessage("MPWR: OnOffClientInt - trigger startup diag: %d", static_cast<int>(diagnosis));
    if (mpProxy != nullptr)
    {
        mpProxy->requestStartNetwork(diagnosis);
    }
}

// The counterpart of triggerStartup, with its outcome in responseStopNetwork or
// requestStopNetworkFailed.
void CGMostPowerMostOnOffClientInternal::triggerShutdown(tZyUInt32 diagnosis)
{
    CZyTraceScope(sCallbackTrace)
        .sendFormattedMessage("MPWR: OnOffClientInt trigger shutdown diag %d", static_cast<int>(diagnosis));
    if (mpProxy != nullptr)
    {
        mpProxy->requestStopNetwork(diagnosis);
    }
}

void CGMostPowerMostOnOffClientInternal::disconnectNetwork()
{
    if (mpProxy != nullptr)
    {
        mpProxy->requestDisconnectNetwork();
    }
}

void CGMostPowerMostOnOffClientInternal::componentConnected(CZyProxyBase&)
{
    CZyTraceScope(sInitTrace).sendMessage("MPWR: CGMostPowerMostOnOffClientIntDefault - connected");
    // Set before the server is called below, so isConnected() is already true if asked from there.
    mConnected = true;
    // The answers go to every notified client only.
    notifyOn(DSYSNetworkManagementInternal::UPD_ID_responseConnectNetwork, true);
    notifyOn(DSYSNetworkManagementInternal::UPD_ID_responseDisconnectNetwork, true);
    notifyOn(DSYSNetworkManagementInternal::UPD_ID_responseStartNetwork, true);
    notifyOn(DSYSNetworkManagementInternal::UPD_ID_responseStopNetwork, true);
    // The four requests have no response of their own: a framework error
    // on one goes to the listeners of the request's id.
    notifyOn(DSYSNetworkManagementInternal::UPD_ID_requestConnectNetwork, true);
    notifyOn(DSYSNetworkManagementInternal::UPD_ID_requestDisconnectNetwork, true);
    notifyOn(DSYSNetworkManagementInternal::UPD_ID_requestStartNetwork, true);
    notifyOn(DSYSNetworkManagementInternal::UPD_ID_requestStopNetwork, true);
    // Comes last so that a request made from inside this call already has its response and error
    // notifications switched on.
    mComponent.getServerCallback().onNetworkManagementConnected();
}

void CGMostPowerMostOnOffClientInternal::componentDisconnected(CZyProxyBase&)
{
    CZyTraceScope(sInitTrace).sendWarning("MPWR: OnOffClientInt - disconnected");
    // Only the flag changes and the server is not told. The next componentConnected switches the
    // notifications on again.
    mConnected = false;
}

void CGMostPowerMostOnOffClientInternal::processEvent(CDSYSNetworkManagementInternalNotificationEvent const& delivery)
{
    CDSYSNetworkManagementInternalNotification const& n = delivery.mNotification;
    // Both conditions count: one of these two results and the id of a power request. Anything
    // else, such as an error under another id, goes on to the base class; the returns keep a
    // failure handled here from being processed there too.
    if (n.mResult == ZyServices::RESULT_REQUEST_ERROR || n.mResult == ZyServices::RESULT_REQUEST_BUSY)
    {
        switch (n.mUpdateId)
        {
        case DSYSNetworkManagementInternal::UPD_ID_requestConnectNetwork:
            requestConnectNetworkFailed(n.mResult);
            return;
        case DSYSNetworkManagementInternal::UPD_ID_requestDisconnectNetwork:
            requestDisconnectNetworkFailed(n.mResult);
            return;
        case DSYSNetworkManagementInternal::UPD_ID_requestStartNetwork:
            requestStartNetworkFailed(n.mResult);
            return;
        case DSYSNetworkManagementInternal::UPD_ID_requestStopNetwork:
            requestStopNetworkFailed(n.mResult);
            return;
        default:
            break;
        }
    }
    CDSYSNetworkManagementInternalClientBase::processEvent(delivery);
}

void CGMostPowerMostOnOffClientInternal::responseConnectNetwork(
    DSYSNetworkManagementInternal::SConnectResult const& result)
{
    // Status 1 is the only success. Any other value gives the unknown error, so a Status of 0
    // reaches the server as code 6, with no finer cause.
    tZyUInt32 code = IMostPowerServerCallback::PWR_RESULT_OK;
    if (result.Status != 1)
    {
        CZyTraceScope(sResponseTrace).sendError("MPWR: OnOffClientInt connect network failed");
        code = IMostPowerServerCallback::PWR_RESULT_UNKNOWN_ERROR;
    }
    mComponent.getServerCallback().onConnectNetworkResult(code);
}

void CGMostPowerMostOnOffClientInternal::responseDisconnectNetwork(tZyUInt32 status)
{
    // The same rule as for connecting, though the status comes as a plain number instead of a
    // structure.
    tZyUInt32 code = IMostPowerServerCallback::PWR_RESULT_OK;
    if (status != 1)
    {
        CZyTraceScope(sResponseTrace).sendError("MPWR: OnOffClientInt disconnect network failed");
        code = IMostPowerServerCallback::PWR_RESULT_UNKNOWN_ERROR;
    }
    mComponent.getServerCallback().onDisconnectNetworkResult(code);
}

void CGMostPowerMostOnOffClientInternal::responseStartNetwork(tZyUInt32 errStatus)
{
    // Unlike connecting, starting tells causes apart: an ErrStatus of 2 becomes PWR_RESULT_BUSY,
    // which is 4, with the busy warning traced on the way.
    mComponent.getServerCallback().onStartNetworkResult(errStatusResult(errStatus, kStartTexts));
}

void CGMostPowerMostOnOffClientInternal::responseStopNetwork(tZyUInt32 errStatus)
{
    // Shares the mapping with starting; only the warning texts differ.
    mComponent.getServerCallback().onStopNetworkResult(errStatusResult(errStatus, kStopTexts));
}

// A framework error and a framework busy both become PWR_RESULT_REQUEST_FAILED; which one it was
// shows only in the trace. PWR_RESULT_BUSY is kept for an ErrStatus answer to start or stop.
void CGMostPowerMostOnOffClientInternal::requestConnectNetworkFailed(ZyServices::ResultType result)
{
    traceFailure("MPWR: requestConnectNetworkFailed resulttype: %d ", result);
    mComponent.getServerCallback().onConnectNetworkResult(IMostPowerServerCallback::PWR_RESULT_REQUEST_FAILED);
}

void CGMostPowerMostOnOffClientInternal::requestDisconnectNetworkFailed(ZyServices::ResultType result)
{
    traceFailure("MPWR: requestDisconnectNetworkFailed resulttype: %d ", result);
    mComponent.getServerCallback().onDisconnectNetworkResult(IMostPowerServerCallback::PWR_RESULT_REQUEST_FAILED);
}

// Uses the callback of a regular start answer, so a start that was not accepted still yields a
// result for the server.
void CGMostPowerMostOnOffClientInternal::requestStartNetworkFailed(ZyServices::ResultType result)
{
    traceFailure("MPWR: requestStartNetworkFailed resulttype: %d ", result);
    mComponent.getServerCallback().onStartNetworkResult(IMostPowerServerCallback::PWR_RESULT_REQUEST_FAILED);
}

// Likewise ends in the stop callback, where code 3 marks a failed request as opposed to a chip
// that answered with an error.
void CGMostPowerMostOnOffClientInternal::requestStopNetworkFailed(ZyServices::ResultType result)
{
    traceFailure("MPWR: requestStopNetworkFailed resulttype: %d ", result);
    mComponent.getServerCallback().onStopNetworkResult(IMostPowerServerCallback::PWR_RESULT_REQUEST_FAILED);
}
