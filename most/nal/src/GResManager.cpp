// The DSP mute handler: one set-mute request in flight at a time, later
// demutes folded into one sent after its answer.
#include <most/GResManager.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
// Errors also reach the node's system log, where a tester finds them.
CZyTraceScopeDef sDspMute("sys_most_mss_CGResManager", "debug", ZyTraceLevel::ERROR | ZyTraceLevel::WARNING,
                          ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG);

// The sub-codes of EVENT_Error that mean the ring lost its lock.
tZyUInt32 const kCriticalUnlock = 77;
tZyUInt32 const kShortUnlock = 83;
} // namespace

CGResManager::CGResManager(bool muteEventSwitch)
    : CDSYSDspMuteClientBase("AudioManagement"), mConnected(0), mDemutePending(0), mStartupMute(0), mInFlight(0),
      mMuteEventSwitch(muteEventSwitch ? 1 : 0)
{
}

CGResManager::~CGResManager() {}

void CGResManager::componentConnected(CZyProxyBase&)
{
    CZyTraceScope(sDspMute).sendMessage("CGResManager::componentConnected");
    mConnected = 1;
    mStartupMute = 1;
    notifyOn(DSYSDspMute::UPD_ID_DspIsMuted, true);
}

void CGResManager::componentDisconnected(CZyProxyBase&)
{
    CZyTraceScope(sDspMute).sendMessage("CGResManager::componentDisconnected");
    mConnected = 0;
    // The request in flight is answered by nobody now: a later demute must
    // not wait for it.
    mInFlight = 0;
    mDemutePending = 0;
}

void CGResManager::processEvent(CGNalEvent const& event)
{
    CGNalEventData const& data = event.getEventData();
    CZyTraceScope(sDspMute).sendFormattedMessage("CGResManager::processEvent event=0x%x", unsigned(data.getType()));
    if (mMuteEventSwitch)
        processMuteEvent(data);
    if (data.getType() == GNalTypes::EVENT_Demute && mConnected)
        demute();
}

void CGResManager::processMuteEvent(CGNalEventData const& event)
{
    if (event.getType() == GNalTypes::EVENT_MprChanged && event.getData().getLength() == 2)
    {
        tZyUInt8 const* mpr = event.getData().getData();
        if (mpr[0] < mpr[1])
        {
            CZyTraceScope(sDspMute).sendMessage("CGResManager::processMuteEvent MPR-");
            if (mConnected)
            {
                CZyTraceScope(sDspMute).sendMessage("CGResManager::processMuteEvent requestDelegateDemute");
                mpProxy->requestDelegateDemute();
            }
        }
        else
        {
            CZyTraceScope(sDspMute).sendMessage("CGResManager::processMuteEvent MPR+ or MPR=");
            if (mConnected)
                demute();
        }
    }
    else if (event.getType() == GNalTypes::EVENT_Error &&
             (event.getStatus() == kCriticalUnlock || event.getStatus() == kShortUnlock))
    {
        CZyTraceScope(sDspMute).sendMessage("CGResManager::processMuteEvent ShortUnlock, Critical Unlock");
        if (mConnected)
            demute();
    }
}

void CGResManager::demute()
{
    CZyTraceScope(sDspMute).sendMessage("CGResManager::demute");
    if (mInFlight)
    {
        mDemutePending = 1;
        return;
    }
    mInFlight = 1;
    // A request the proxy refused is answered by nobody.
    if (mpProxy->requestSetDSPMute(*this, 0) < 0)
        mInFlight = 0;
}

void CGResManager::responseSetDSPMute(DSYSDspMute::eResult)
{
    CZyTraceScope(sDspMute).sendMessage("CGResManager::responseSetDSPMute");
    answered();
}

void CGResManager::requestSetDSPMuteFailed(ZyServices::ResultType result)
{
    CZyTraceScope(sDspMute).sendFormattedError("CGResManager::requestSetDSPMuteFailed code=%d", int(result));
    // No answer follows a failure: release the mark as the answer does.
    answered();
}

void CGResManager::answered()
{
    mInFlight = 0;
    if (mDemutePending)
    {
        mDemutePending = 0;
        demute();
    }
}

void CGResManager::onDspIsMutedUpdate(bool const& value, ZyServices::DataStateType const& state)
{
    CZyTraceScope(sDspMute).sendFormattedMessage("CGResManager:OnDspIsMutedUpdate Value=%d", int(value));
    if (state != ZyServices::DATA_STATE_VALID)
    {
        CZyTraceScope(sDspMute).sendMessage("CGResManager:OnDspIsMutedUpdate: Data Invalid");
        return;
    }
    if (value && mStartupMute)
    {
        CZyTraceScope(sDspMute).sendMessage("CGResManager:OnDspIsMutedUpdate StartupMute -> Doing Demute");
        mStartupMute = 0;
        demute();
    }
}
