#ifndef MOST_NETMGMT_GMOSTDIAGNOSTICS_HPP
#define MOST_NETMGMT_GMOSTDIAGNOSTICS_HPP

// Light, lock and message errors of the ring, counted from the network
// layer's events into the attributes of the DSYSNetworkManagement stub, and
// the coding-error count on request. MOST thread only; the operations left
// empty here are for a product-specific subclass.
#include <most_netmgmt/IGNetServicesDiagnosis.hpp>

#include <interfaces/DSYSNetworkManagementStub.hpp>

#include <most/GNalTypes.hpp>

#include <runtime/ZyTimer.hpp>

#include <vector>

class CGMostSubsystemConfig;

class CGMOSTDiagnostics : public IZyTimerConsumer
{
public:
    enum eTimer
    {
        TIMER_NET_ON,
        TIMER_MPR,
        TIMER_LIGHT_NOT_OFF,
        TIMER_CODING_TIMEOUT,
        TIMER_CODING_POLL,
        TIMER_CONFIG_STATUS,
        TIMER_COUNT
    };

    CGMOSTDiagnostics(CGMostSubsystemConfig const& config, IGNetServicesDiagnosis& netServices,
                      CDSYSNetworkManagementStub& networkManagement);
    ~CGMOSTDiagnostics() override;

    CGMOSTDiagnostics(CGMOSTDiagnostics const&) = delete;
    CGMOSTDiagnostics& operator=(CGMOSTDiagnostics const&) = delete;

    void processEvent(CZyTimerEvent const& event) override;
    void processNalEvent(CGNalEventData const& event);

    virtual void reportShutdownReasons(std::vector<tZyUInt8> const& reasons);
    virtual tZyUInt32 storeDefaultRegistry();
    virtual DSYSMOSTTypes::Registry getDefaultRegistry();
    virtual tZyUInt8 getMostDiagDelay();
    virtual void controlRingbreakDiagnostic();
    virtual void startCodingErrorCounter(tZyUInt32 hysteresis, tZyUInt32 timeout);
    virtual void stopCodingErrorCounter();
    virtual void getCodingErrorCounter();
    virtual void resetMostCodingErrorCounter();
    virtual void restartCodingErrorPoll();
    virtual void onShortUnlockEvent();
    virtual void onMPRChangedEvent();
    virtual void onMPRChangedDelayedEvent(tZyUInt8 newValue, tZyUInt8 oldValue);
    virtual void onNetOnEvent();
    virtual void onLockStableEvent();
    virtual void onNetOffEvent();
    virtual void onCriticalUnlockEvent();
    virtual void onNormalShutdown();
    virtual void onMOSTMsgNotACK(CZyByteStream const& message);
    virtual void onNetOnTimeStatus(tZyUInt32 info);
    virtual void onRingBreakDiagInfo(tZyUInt8 info);
    virtual void saveSSOResult(tZyUInt8 result);
    virtual void onNsError(tZyUInt8 code);
    virtual void reportConfigurationStatus(tZyUInt32 status);
    virtual void reportDeviceNoAnswer(tZyUInt16 address, tZyUInt8 fblock, tZyUInt8 instance, tZyUInt16 function,
                                      tZyUInt8 opType);
    virtual void forwardNetServicesMode(tZyInt32 mode, int argument);
    virtual void requestResetErrorCounters();
    virtual void getVersionInfo();
    virtual void onMostChipReset();
    virtual void onAbilityToWakeChanged(tZyUInt8 value);
    // An error-memory entry for the node whose diagnosis FBlock has this
    // instance id stopped answering; a diagnostics with an error memory keeps it.
    virtual void storeErrorEntry(tZyUInt8 diagnosisAddress);

    // The long timers' expiries are delivered to processEvent in tests.
    CZyTimer& getTimer(eTimer which) { return mTimers[which]; }
    int getShortUnlockState() const { return mShortUnlockState; }

private:
    void increment(tZyUInt32 CDSYSNetworkManagementStub::*counter,
                   void (CDSYSNetworkManagementStub::*setter)(tZyUInt32));
    void dumpAll();
    void onCodingErrors(CZyByteStream const& data);

    CGMostSubsystemConfig const& mConfig;
    int mShortUnlockState;
    CZyTimer mTimers[TIMER_COUNT];
    tZyUInt32 mCodingErrorHysteresis;
    bool mCodingErrorCounting;
    tZyUInt32 mCodingErrorTotal;
    bool mNormalShutdown;
    bool mCriticalUnlock;
    IGNetServicesDiagnosis& mNetServices;
    CDSYSNetworkManagementStub& mNetworkManagement;
    DSYSMOSTTypes::Registry mDefaultRegistry;
    tZyUInt32 mConfigurationStatus;
    bool mNetOff;
};

#endif
