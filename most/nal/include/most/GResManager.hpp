#ifndef MOST_GRESMANAGER_HPP
#define MOST_GRESMANAGER_HPP

// The DSP mute handler: keeps the audio DSP demuted while the ring carries
// audio, through the audio management's DSYSDspMute. It answers the NAL's
// EVENT_Demute and, with its mute-event switch set, MPR changes and unlocks.
// At most one set-mute request is in flight; demutes asked for meanwhile
// are folded into one sent after the answer. Runs in the MOST thread.
#include <most/GNalTypes.hpp>

#include <interfaces/DSYSDspMuteClientBase.hpp>

#include <corekit/ZyTypes.hpp>

class CGResManager : public CDSYSDspMuteClientBase, public IGNalEventConsumer
{
public:
    explicit CGResManager(bool muteEventSwitch);
    ~CGResManager() override;
    CGResManager(CGResManager const&) = delete;
    CGResManager& operator=(CGResManager const&) = delete;

    using CDSYSDspMuteClientBase::processEvent;
    // Every NAL event of the NetServices wrapper.
    void processEvent(CGNalEvent const& event) override;

    void onDspIsMutedUpdate(bool const& value, ZyServices::DataStateType const& state) override;
    void requestSetDSPMuteFailed(ZyServices::ResultType result) override;
    void responseSetDSPMute(DSYSDspMute::eResult result) override;
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;

    bool isConnected() const { return mConnected != 0; }
    bool isInFlight() const { return mInFlight != 0; }
    bool isDemutePending() const { return mDemutePending != 0; }

private:
    void demute();
    // The request in flight is done: send the demute folded meanwhile.
    void answered();
    void processMuteEvent(CGNalEventData const& event);

    tZyUInt8 mConnected;
    tZyUInt8 mDemutePending;
    tZyUInt8 mStartupMute;
    tZyUInt8 mInFlight;
    tZyUInt8 mMuteEventSwitch;
};

#endif
