/*
 * Feeds the drive's events into mDtcLogic and connects that logic with a timer and with the error
 * memory. Worker state, disc type, disc status and error code events go to the matching method of
 * the logic, and applyTimerControl then carries out the timer request it left. CProxyHolder
 * reports when the error memory comes and goes, and setDTC sends a test result through its proxy.
 */
#include <discctl/CGOptDriveIntErrorMemoryClient.hpp>

#include <model/ZyComponentMux.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
char const* const kScope = "sys_media_optdriveint_CGOptDriveIntErrorMemoryClient";
CZyTraceScopeDef sDebug(kScope, "debug");
CZyTraceScopeDef sWorkerEvent(kScope, "processWorkerEvent");
CZyTraceScopeDef sCommon(kScope, "common");
} // namespace

// The error memory's proxy for the role "ErrorMemory"; its connection and
// its failed requests go to the client.
class CGOptDriveIntErrorMemoryClient::CProxyHolder : public CDSYSErrorMemoryAppClientBase
{
public:
    explicit CProxyHolder(CGOptDriveIntErrorMemoryClient& client)
        : CDSYSErrorMemoryAppClientBase("ErrorMemory"), mClient(client)
    {
    }

    void componentConnected(CZyProxyBase&) override { mClient.onErrorMemory(true); }
    void componentDisconnected(CZyProxyBase&) override { mClient.onErrorMemory(false); }
    void responseInvalid(DSYSErrorMemoryApp::UpdateIdEnum id) override
    {
        CZyTraceScope(sCommon).sendFormattedWarning("responseInvalid (%i)", int(id));
    }
    void requestSetDTCFailed(ZyServices::ResultType result) override
    {
        CZyTraceScope(sCommon).sendFormattedWarning("requestSetDTCFailed (%i)", int(result));
    }

    // A proxy can exist without being connected, so both are tested, the pointer first.
    bool connected() const { return mpProxy != nullptr && mpProxy->isConnected(); }

private:
    // The client owns this holder through mProxy and resets it in its destructor, so the reference
    // stays valid for the holder's whole life.
    CGOptDriveIntErrorMemoryClient& mClient;
};

// The listeners are added in the body, after the members are built, so an event that arrives at
// once finds the logic and the timer ready.
CGOptDriveIntErrorMemoryClient::CGOptDriveIntErrorMemoryClient()
    : mProxy(new CProxyHolder(*this)), mDtcLogic(*this), mTimer(*this, nullptr)
{
    CGOptDriveIntCtrlEvent::addListener(*this);
    CGDiscTypeEvent::addListener(*this);
    CGDiscStatusEvent::addListener(*this);
    CGErrorCodeEvent::addListener(*this);
    CZyComponentMux::setInterfaceRegistration(static_cast<unsigned>(getComponentAddress().getIndex()), true);
}

// The listeners go first, so that no further drive event restarts the timer after it has been
// stopped. The proxy is released while mDtcLogic still exists, because a connection callback would
// call into it.
CGOptDriveIntErrorMemoryClient::~CGOptDriveIntErrorMemoryClient()
{
    CGOptDriveIntCtrlEvent::removeListener(*this);
    CGDiscTypeEvent::removeListener(*this);
    CGDiscStatusEvent::removeListener(*this);
    CGErrorCodeEvent::removeListener(*this);
    mTimer.stop();
    mProxy.reset();
}

// The logic does not touch the timer itself but leaves a request, so the four drive event handlers
// call this right after passing on their event. Without the call a requested start or stop would
// wait until the next event.
void CGOptDriveIntErrorMemoryClient::applyTimerControl()
{
    switch (mDtcLogic.takeTimerControl())
    {
    case DtcLogic::TIMER_START:
        CZyTraceScope(sWorkerEvent).sendMessage(">> Start SW reset timer ...");
        mTimer.start(DtcLogic::kSwResetTimeoutMs, 1);
        break;
    case DtcLogic::TIMER_STOP:
        CZyTraceScope(sWorkerEvent).sendMessage(">> Stop SW reset timer ...");
        mTimer.stop();
        break;
    case DtcLogic::TIMER_NOTHING:
        break;
    }
}

void CGOptDriveIntErrorMemoryClient::processEvent(CGOptDriveIntCtrlEvent const& event)
{
    mDtcLogic.onWorkerState(event.getPayload());
    applyTimerControl();
}

void CGOptDriveIntErrorMemoryClient::processEvent(CGDiscTypeEvent const& event)
{
    mDtcLogic.onDiscType(event.getPayload());
    applyTimerControl();
}

void CGOptDriveIntErrorMemoryClient::processEvent(CGDiscStatusEvent const& event)
{
    mDtcLogic.onDiscStatus(event.getPayload());
    applyTimerControl();
}

void CGOptDriveIntErrorMemoryClient::processEvent(CGErrorCodeEvent const& event)
{
    mDtcLogic.onErrorCode(event.getPayload());
    applyTimerControl();
}

// The expiry goes to the logic before the timer is stopped, and applyTimerControl is not involved
// here.
void CGOptDriveIntErrorMemoryClient::processEvent(CZyTimerEvent const&)
{
    mDtcLogic.onTimerExpired();
    mTimer.stop();
}

void CGOptDriveIntErrorMemoryClient::requestDoTest(TZyVector<tZyUInt32> const& testIds)
{
    // An empty vector is passed as null with a count of 0, because &testIds[0] needs at least one
    // element.
    mDtcLogic.explicitTest(testIds.empty() ? nullptr : &testIds[0], static_cast<tZyUInt32>(testIds.size()));
}

void CGOptDriveIntErrorMemoryClient::onErrorMemory(bool connected)
{
    const CZyTraceScope trace(sDebug);
    if (!connected)
    {
        trace.sendMessage("ErrorMemory disconnected");
        mDtcLogic.onErrorMemoryDisconnected();
        return;
    }
    trace.sendMessage("ErrorMemory connected");
    mDtcLogic.onErrorMemoryConnected();
}

// Returns nothing and queues nothing: a result set while the error memory is disconnected is not
// sent later from here, so a repeat after the reconnect has to come from the caller.
void CGOptDriveIntErrorMemoryClient::setDTC(tZyUInt32 dtcId, tZyUInt32 testResult, CZyBuffer const& environment,
                                            char const* reporter, tZyUInt16 param1, tZyUInt16 param2)
{
    CDSYSErrorMemoryAppProxy* const proxy = mProxy->getProxy();
    // A request without an answer goes nowhere while the error memory is away.
    if (proxy == nullptr || !mProxy->connected())
    {
        return;
    }
    proxy->requestSetDTC(DSYSErrorMemoryApp::ErrorMemoryTest(dtcId, testResult, environment, reporter, param1, param2));
}
