#ifndef ENVIRONMENT_THERMOWATCHINTELVALUEMONITOR_HPP
#define ENVIRONMENT_THERMOWATCHINTELVALUEMONITOR_HPP

// One environment value and the clients registered for it: decides per
// client, by its hysteresis and debounce time, whether a change is passed
// on. The device monitors feed it from their drivers.
#include <environment/ClientHysteresis.hpp>
#include <environment/ThermoWatchSender.hpp>

#include <corekit/ZyMap.hpp>

class CZyTimerEvent;

class CThermoWatchIntelValueMonitor
{
public:
    enum : tZyInt32
    {
        // No value read yet.
        VALUE_NONE = -65535,
        // Values below this are kept but never sent (-127.9 degrees Celsius).
        VALUE_LOWEST_SENT = -1279
    };
    typedef TZyMap<tZyInt32, CClientHysteresis*> tClientMap;

    CThermoWatchIntelValueMonitor(tZyInt32 deviceId, tZyInt32 pollPeriodMs, tZyInt32 tickMs,
                                  IThermoWatchSender* sender);
    virtual ~CThermoWatchIntelValueMonitor();

    virtual tZyInt32 getNoValue() const;
    virtual tZyInt32 getValue() const;
    virtual void setValue(tZyInt32 value);
    // Applies the current value again.
    virtual void refresh();
    virtual void getValue(tZyInt32& value) const;
    virtual void readDevice() = 0;
    // A client record entered under its session; false (and nothing
    // changed) when the session has one already.
    virtual bool createClient(tZyInt32 hysteresis, tZyInt32 debounceTime, tZyInt32 sessionId);
    virtual void processEvent(CZyTimerEvent const& event) = 0;

    // Registers a client and answers the registration: 1 when the session
    // has a client record afterwards, 0 when none could be made.
    tZyInt32 addClient(tZyInt32 hysteresis, tZyInt32 debounceTime, tZyInt32 sessionId);
    bool removeClient(tZyInt32 sessionId);
    // One tick of the debounce countdowns.
    void countdownStep();

    tZyInt32 getDeviceId() const { return mDeviceId; }
    tZyInt32 getPollPeriod() const { return mPollPeriod; }
    tZyInt32 getTick() const { return mTick; }
    tClientMap const& getClients() const { return mClients; }

protected:
    tZyInt32 mCurrentValue;
    tZyInt32 mPollPeriod;
    tClientMap mClients;
    tZyInt32 mDeviceId;
    tZyInt32 mTick;
    IThermoWatchSender* mpSender;

private:
    CThermoWatchIntelValueMonitor(CThermoWatchIntelValueMonitor const&) = delete;
    CThermoWatchIntelValueMonitor& operator=(CThermoWatchIntelValueMonitor const&) = delete;
};

#endif
