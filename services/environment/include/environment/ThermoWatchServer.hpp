#ifndef ENVIRONMENT_THERMOWATCHSERVER_HPP
#define ENVIRONMENT_THERMOWATCHSERVER_HPP

// The requests of the ThermoWatch interface: registration of a client for
// a value, unregistration by session, value requests and the sleep-state
// control of the processor.
#include <environment/ThermoWatchIntelValueMonitor.hpp>
#include <environment/ThermoWatchSender.hpp>

#include <interfaces/ThermoWatchStub.hpp>

#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyPair.hpp>
#include <corekit/ZyVector.hpp>
#include <runtime/ZyTimer.hpp>

class CThermoWatchServer : public CThermoWatchStub, public IZyTimerConsumer, public IThermoWatchSender
{
public:
    enum : tZyInt32
    {
        // The session and result of a failed registration.
        SESSION_NONE = -128,
        // The value of a service id without a monitor.
        VALUE_NO_DEVICE = -65534,
        // The value written to the sleep-state driver.
        SLEEP_STATE_VALUE = 3
    };
    static constexpr int SET_SLEEP_STATE = static_cast<int>(0x80040504u);

    typedef TZyMap<tZyInt32, CThermoWatchIntelValueMonitor*> tMonitorMap;
    typedef TZyVector<TZyPair<tZyInt32, tZyInt32>> tSessionList;

    CThermoWatchServer();
    ~CThermoWatchServer() override;

    void setRegistry(tMonitorMap* registry) { mpRegistry = registry; }
    tSessionList const& getSessions() const { return mSessions; }

    void requestRegisterThermoWatchValue(tZyInt32 serviceId, tZyInt32 debounceTime, tZyInt16 hysteresis) override;
    void requestUnregisterThermoWatchValue(int sessionId) override;
    void requestGetThermoWatchValue(tZyInt32 serviceId) override;
    void requestReserved(tZyInt32 reserved1, tZyInt32 reserved2) override;
    void requestSetSleepState(tZyInt32 sleepState) override;
    void requestSetSleepStateDelayed(tZyInt32 sleepState, tZyInt32 delay) override;

    void processEvent(CZyTimerEvent const& event) override;
    using CThermoWatchStub::processEvent;

    void sendValue(tZyInt32 session, tZyInt32 deviceId, tZyInt32 value) override;
    void sendRegisterAnswer(tZyInt32 deviceId, tZyInt32 session, tZyInt32 result) override;

private:
    void applySleepState();
    void answerFailedRegistration(tZyInt32 serviceId, tZyInt32 session);

    tMonitorMap* mpRegistry;
    tSessionList mSessions;
    CZyIODevice mSleepDevice;
    bool mSleepPending;
    CZyTimer mSleepTimer;
    tZyInt32 mSleepState;
};

#endif
