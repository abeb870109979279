// The announce machines of offers and finds: an initial wait of random
// length, a repetition phase whose delays double, then a main phase in which
// offers repeat at a fixed cycle and finds stop. They run on the dispatcher's
// timers and send through an ISDSender (the daemon's server).
#pragma once

#include <finderd/SDMessage.hpp>

#include <someip/Dispatcher.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <netinet/in.h>

namespace SomeIPSD
{
class CAnnounceDelayConfig;
class COfferServiceTimingConfig;

class ISDSender
{
public:
    virtual ~ISDSender() = default;
    // 1 when an SD message carrying just this entry went out, else 0
    // (also while discovery is stopped).
    virtual int multicastEntry(const CSDEntry& entry) = 0;
    virtual int unicastEntry(const CSDEntry& entry, const sockaddr* destination) = 0;
    virtual SomeIP::CDispatcher& dispatcher() = 0;
};

class CAnnounceSTM : public SomeIP::CHandler, public std::enable_shared_from_this<CAnnounceSTM>
{
public:
    enum Phase
    {
        eNotRunning = 0,
        eInitialWaitPhase = 1,
        eRepetitionPhase = 2,
        eMainPhase = 3
    };

    // timing and entry are owned by the caller and outlive the machine.
    CAnnounceSTM(ISDSender& sender, const CAnnounceDelayConfig& timing, const CSDEntry* entry);
    ~CAnnounceSTM() override;

    int exec(int timerId, int flags) override;
    void start();
    void stop();

    Phase phase() const { return mPhase; }
    bool running() const { return mRunning; }
    static const char* phaseName(Phase p);

protected:
    virtual void setupMainPhase();
    virtual void doInitialWaitPhase();
    virtual void doRepetitionPhase();
    virtual void doMainPhase();
    virtual int broadcast() = 0;
    virtual int broadcastSTOP() = 0;

    void setupInitialWaitPhase();
    void setupRepetitionPhase();
    // Replaces the phase timer; -1 when it could not be started.
    void startPhaseTimer(uint32_t ms, bool cyclic);
    void deletePhaseTimer();
    void execPhase();
    uint32_t nowMs() { return static_cast<uint32_t>(mDispatcher.nowMs()); }

    ISDSender& mServer;
    SomeIP::CDispatcher& mDispatcher;
    const CAnnounceDelayConfig* mTiming;
    bool mRunning = false;
    Phase mPhase = eNotRunning;
    int mTimer = -1;
    uint32_t mRepetitions = 0;
    const CSDEntry* mEntry;
};

class COfferServiceAnnounceSTM : public CAnnounceSTM
{
public:
    COfferServiceAnnounceSTM(ISDSender& sender, const COfferServiceTimingConfig& timing, const CSDEntry* entry);
    ~COfferServiceAnnounceSTM() override;

    int exec(int timerId, int flags) override;
    // Answers a find from another node: a fresh multicast when the last one
    // lies more than half a cycle back, else a unicast after the
    // request-response delay.
    virtual int unicast(unsigned short sessionId, const sockaddr* destination);
    void networkDown();
    // Multicasts the offer at once (a find that takes no unicast answer).
    int broadcast() override;

protected:
    int broadcastSTOP() override;
    virtual int _unicast(unsigned short sessionId, const sockaddr* destination);

private:
    struct PendingUnicast
    {
        unsigned short mSessionId;
        sockaddr_in mDestination;
    };
    const COfferServiceTimingConfig* mOfferTiming;
    std::map<int, PendingUnicast> mPendingUnicasts;
    uint32_t mLastMulticast = 0;
};

class CFindServiceAnnounceSTM : public CAnnounceSTM
{
public:
    using CAnnounceSTM::CAnnounceSTM;
    void onOfferRecieved();
    void networkDown();

protected:
    void setupMainPhase() override;
    int broadcast() override;
    int broadcastSTOP() override;

private:
    bool mOfferReceived = false;
};

} // namespace SomeIPSD
