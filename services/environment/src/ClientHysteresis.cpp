/*
 * Starts each record with a full countdown; a debounce time of 0 therefore counts as expired from
 * the start.
 */
#include <environment/ClientHysteresis.hpp>

CClientHysteresis::CClientHysteresis(tZyInt32 sessionId, tZyInt32 hysteresis, tZyInt32 debounceTime,
                                     tZyInt32 lastSentValue)
    : mSessionId(sessionId), mHysteresis(hysteresis), mCountdown(debounceTime), mDebounceTime(debounceTime),
      mLastSentValue(lastSentValue)
{
}

CClientHysteresis::~CClientHysteresis() {}
