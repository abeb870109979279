// Service-discovery timing of offers, finds and subscriptions, in
// milliseconds. The library only stores them; the discovery daemon runs its
// announce and subscribe machines on them.
#pragma once

#include <cstdint>

namespace SomeIP
{
class CDelegateLogger;
}

namespace SomeIPSD
{

class CAnnounceDelayConfig
{
public:
    CAnnounceDelayConfig(unsigned int ttl, unsigned int initialDelayMin, unsigned int initialDelayMax,
                         unsigned int repetitionsBaseDelay, unsigned int repetitionsMax, unsigned int cyclicDelay)
        : mTTL(ttl), mInitialDelayMin(initialDelayMin), mInitialDelayMax(initialDelayMax),
          mRepetitionsBaseDelay(repetitionsBaseDelay), mRepetitionsMax(repetitionsMax), mCyclicDelay(cyclicDelay)
    {
    }

    uint32_t mTTL;                  // lifetime given in the entries sent
    uint32_t mInitialDelayMin;      // random wait before the first announcement
    uint32_t mInitialDelayMax;      // the file requires min <= max
    uint32_t mRepetitionsBaseDelay; // delay of the repetition phase
    uint32_t mRepetitionsMax;       // number of repetitions
    uint32_t mCyclicDelay;          // main-phase period; 0 = no main-phase announcements
};

class CResponseDelayConfig
{
public:
    CResponseDelayConfig(unsigned int requestResponseDelayMin, unsigned int requestResponseDelayMax)
        : mRequestResponseDelayMin(requestResponseDelayMin), mRequestResponseDelayMax(requestResponseDelayMax)
    {
    }

    // Bounds of the random delay before a unicast answer; min <= max.
    uint32_t mRequestResponseDelayMin;
    uint32_t mRequestResponseDelayMax;
};

// Seen as a CAnnounceDelayConfig by the announce machines.
class COfferServiceTimingConfig : public CAnnounceDelayConfig, public CResponseDelayConfig
{
public:
    COfferServiceTimingConfig(unsigned int ttl, unsigned int initialDelayMin, unsigned int initialDelayMax,
                              unsigned int repetitionsBaseDelay, unsigned int repetitionsMax, unsigned int cyclicDelay,
                              unsigned int requestResponseDelayMin, unsigned int requestResponseDelayMax)
        : CAnnounceDelayConfig(ttl, initialDelayMin, initialDelayMax, repetitionsBaseDelay, repetitionsMax,
                               cyclicDelay),
          CResponseDelayConfig(requestResponseDelayMin, requestResponseDelayMax)
    {
    }
    // 3000, 10, 10, 30, 3, 1000, 10, 10.
    static COfferServiceTimingConfig builtInDefault() { return {3000, 10, 10, 30, 3, 1000, 10, 10}; }
};

class CFindServiceTimingConfig : public CAnnounceDelayConfig
{
public:
    using CAnnounceDelayConfig::CAnnounceDelayConfig;
    // 3000, 10, 10, 30, 3, 1000.
    static CFindServiceTimingConfig builtInDefault() { return {3000, 10, 10, 30, 3, 1000}; }
};

// The two delay values are kept as a response-delay part; the library reads
// neither.
class CSubscribeTimingConfig : public CResponseDelayConfig
{
public:
    // A renewal interval of 0 becomes the time to live.
    CSubscribeTimingConfig(unsigned int ttl, unsigned int firstDelay, unsigned int secondDelay, unsigned int ackWait,
                           unsigned int renewalInterval)
        : CResponseDelayConfig(firstDelay, secondDelay), mTTL(ttl), mAckWait(ackWait),
          mRenewalInterval(renewalInterval ? renewalInterval : ttl)
    {
    }
    // Built from 3000, 30, 3, 5000, 0.
    static CSubscribeTimingConfig builtInDefault() { return {3000, 30, 3, 5000, 0}; }

    uint32_t mTTL;             // lifetime of the subscription entries
    uint32_t mAckWait;         // an unacknowledged subscription is sent again after this
    uint32_t mRenewalInterval; // period of the repeated subscription
};

// Printed forms: the values in constructor order, one blank between them.
SomeIP::CDelegateLogger& operator<<(SomeIP::CDelegateLogger& log, const COfferServiceTimingConfig& t);
SomeIP::CDelegateLogger& operator<<(SomeIP::CDelegateLogger& log, const CFindServiceTimingConfig& t);
SomeIP::CDelegateLogger& operator<<(SomeIP::CDelegateLogger& log, const CSubscribeTimingConfig& t);

} // namespace SomeIPSD
