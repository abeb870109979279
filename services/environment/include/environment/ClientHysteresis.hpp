#ifndef ENVIRONMENT_CLIENTHYSTERESIS_HPP
#define ENVIRONMENT_CLIENTHYSTERESIS_HPP

// One registered client of one environment value: its rules and what it
// was last told.
#include <corekit/ZyTypes.hpp>

class CClientHysteresis
{
public:
    CClientHysteresis(tZyInt32 sessionId, tZyInt32 hysteresis, tZyInt32 debounceTime, tZyInt32 lastSentValue);
    virtual ~CClientHysteresis();

    tZyInt32 mSessionId;
    // An int16 on the wire, compared as one.
    tZyInt32 mHysteresis;
    // ms left until any change is passed on.
    tZyInt32 mCountdown;
    tZyInt32 mDebounceTime;
    tZyInt32 mLastSentValue;
};

#endif
