// The subscribe machine of one subscription to an event group of another
// node's service: it sends the SUBSCRIBE to the offering node's SD endpoint,
// waits for the acknowledgement, sends again when none comes and renews the
// subscription while it is acknowledged.
#pragma once

#include <finderd/SDMessage.hpp>

#include <someip/SomeIPProtocolAdapter.hpp>

#include <memory>
#include <netinet/in.h>

namespace SomeIPSD
{
class CSDServer;
class CSubscribeTimingConfig;

class CSubscribeEventAnnounceSTM : public SomeIP::CHandler,
                                   public std::enable_shared_from_this<CSubscribeEventAnnounceSTM>
{
public:
    enum State
    {
        INIT = 0,
        WAITING_ACK = 1,
        ACKNOWLEDGED = 2
    };

    // timing is owned by the caller (the configuration or a built-in record)
    // and outlives the machine.
    CSubscribeEventAnnounceSTM(CSDServer& server, const CSubscribeTimingConfig& timing);
    ~CSubscribeEventAnnounceSTM() override;
    CSubscribeEventAnnounceSTM(const CSubscribeEventAnnounceSTM&) = delete;
    CSubscribeEventAnnounceSTM& operator=(const CSubscribeEventAnnounceSTM&) = delete;

    int exec(int timerId, int flags) override;

    void networkUp(const std::weak_ptr<SomeIP::sender_receiver_t>& handler);
    void serviceUp(const sockaddr* address, const CSDEntry& entry);
    void subscribe(uint16_t counter);
    void repeatSubscribe(uint16_t counter);
    // The entry went out with the other subscriptions of a renewed offer.
    void subscribeRepeated();
    void acknowledged();
    void negativeAcknowledged();
    void stopSubscribe();
    int announceStop();
    void serviceDown();
    void networkDown();
    // 0 when the entries went out, else -1.
    int announce(bool repeat);

    State state() const { return mState; }
    static const char* stateName(State s);

private:
    bool ready() const;
    // Whether it can send; else logs what is missing behind who.
    bool canSend(const char* who) const;
    void startTimer(int& timer, uint32_t ms);
    void deleteTimer(int& timer);
    void deleteStateTimers();
    // The first announce of a requested subscription, once it can send.
    void announceIfWanted();

    CSDServer& mServer;
    std::weak_ptr<SomeIP::sender_receiver_t> mpMulticastHandler;
    CSDEntry mEntry;
    const CSubscribeTimingConfig* mTiming;
    std::unique_ptr<sockaddr_in> mpServerAddr;
    bool mRequested = false;
    int mAckTimer = -1;
    int mRenewalTimer = -1;
    State mState = INIT;
};

} // namespace SomeIPSD
