// The subscribe machine: INIT until its first SUBSCRIBE goes out, then
// WAITING_ACK (the ACK wait repeats it) and ACKNOWLEDGED (the renewal
// interval repeats it). It sends only while it has both the daemon's SD
// sender and the offering node's SD endpoint.
#include <finderd/SDServer.hpp>
#include <finderd/SubscribeSTM.hpp>

#include <someip/Logger.hpp>
#include <someip/SDTimingConfig.hpp>

#include <cstring>

using SomeIP::CLogger;
using SomeIP::logDebug;
using SomeIP::logError;
using SomeIP::logWarning;

namespace SomeIPSD
{

// The timing is kept as a pointer and read again whenever a timer is set, so the object passed in
// must outlive the machine.
CSubscribeEventAnnounceSTM::CSubscribeEventAnnounceSTM(CSDServer& server, const CSubscribeTimingConfig& timing)
    : mServer(server), mTiming(&timing)
{
}

// Both timers are cancelled whatever the state, so that the dispatcher keeps no timer for a
// machine that is gone.
CSubscribeEventAnnounceSTM::~CSubscribeEventAnnounceSTM()
{
    deleteTimer(mAckTimer);
    deleteTimer(mRenewalTimer);
}

const char* CSubscribeEventAnnounceSTM::stateName(State s)
{
    switch (s)
    {
    case WAITING_ACK:
        return " {state: WAITING_ACK}";
    case ACKNOWLEDGED:
        return " {state: ACKNOWLEDGED}";
    default:
        return " {state: INIT}";
    }
}

// The quiet test, for callers to whom a missing sender or address is a normal situation. canSend()
// tests the same two things but logs which one is missing.
bool CSubscribeEventAnnounceSTM::ready() const
{
    return !mpMulticastHandler.expired() && mpServerAddr != nullptr;
}

bool CSubscribeEventAnnounceSTM::canSend(const char* who) const
{
    const char* missing = mpMulticastHandler.expired() ? "mpMulticastHandler"
                          : !mpServerAddr              ? "mpServerAddr"
                                                       : nullptr;
    if (missing)
        logError() << who << missing << " is not set." << CLogger::_ENDLOG;
    return missing == nullptr;
}

// A running timer is replaced, so each slot holds at most one. The dispatcher gets a weak
// reference, which works only if a shared_ptr owns the machine; without such an owner the
// reference would be empty.
void CSubscribeEventAnnounceSTM::startTimer(int& timer, uint32_t ms)
{
    deleteTimer(timer);
    const int id = mServer.dispatcher().addTimer(ms, weak_from_this(), false);
    // An id of zero or below counts as a failure and becomes -1, the mark for "no timer" that
    // deleteTimer() tests.
    timer = id > 0 ? id : -1;
}

void CSubscribeEventAnnounceSTM::deleteTimer(int& timer)
{
    if (timer != -1)
        mServer.dispatcher().deleteTimer(timer);
    timer = -1;
}

// The timer is picked by the current state, so callers run this before they set mState to INIT.
// Afterwards neither branch would match and the timer would keep running.
void CSubscribeEventAnnounceSTM::deleteStateTimers()
{
    if (mState == WAITING_ACK)
        deleteTimer(mAckTimer);
    else if (mState == ACKNOWLEDGED)
        deleteTimer(mRenewalTimer);
}

// Returns 0 only if the server reports as many entries sent as it was given. State and timers are
// left to the caller, because a first send, a repeat and a renewal each continue differently.
int CSubscribeEventAnnounceSTM::announce(bool repeat)
{
    logDebug() << "CSubscribeEventAnnounceSTM::announce(" << repeat << "): " << CLogger::_ENDLOG;
    if (!canSend("CSubscribeEventAnnounceSTM::announce(): "))
        return -1;
    std::vector<CSDEntry> entries;
    if (repeat && enableSIP_SD_844())
    {
        logWarning() << "CSubscribeEventAnnounceSTM::announce: adding stop subscribe for unacknowledged subscribe: "
                     << mEntry << CLogger::_ENDLOG;
        // The stop stands before the subscribe, so the subscription is requested again at the end.
        // The list then holds two entries, and the send below must report 2 instead of 1.
        entries.push_back(makeStopEntry(mEntry));
    }
    entries.push_back(mEntry);
    if (mServer.unicastEntries(entries, reinterpret_cast<const sockaddr*>(mpServerAddr.get())) !=
        static_cast<int>(entries.size()))
    {
        logError() << "CSubscribeEventAnnounceSTM::announce: error announcing" << CLogger::_ENDLOG;
        return -1;
    }
    return 0;
}

// Runs after each event that may supply the last missing condition, so subscribe(), networkUp()
// and serviceUp() may come in any order. announce() stands last in the test: nothing is sent, or
// logged as missing, before the rest holds. After a failed send the state is still INIT, and the
// next such event tries again.
void CSubscribeEventAnnounceSTM::announceIfWanted()
{
    if (mState == INIT && ready() && mRequested && announce(false) == 0)
    {
        mState = WAITING_ACK;
        startTimer(mAckTimer, mTiming->mAckWait);
    }
}

void CSubscribeEventAnnounceSTM::subscribe(uint16_t)
{
    logDebug() << "CSubscribeEventAnnounceSTM::subscribe(): " << CLogger::_ENDLOG;
    if (mState != INIT)
        return;
    mRequested = true;
    announceIfWanted();
}

void CSubscribeEventAnnounceSTM::networkUp(const std::weak_ptr<SomeIP::sender_receiver_t>& handler)
{
    logDebug() << "CSubscribeEventAnnounceSTM::networkUp(): " << (handler.expired() ? 1 : 0) << CLogger::_ENDLOG;
    // An expired handler does not replace the one already held; clearing it is left to
    // networkDown().
    if (!handler.expired())
        mpMulticastHandler = handler;
    announceIfWanted();
}

void CSubscribeEventAnnounceSTM::serviceUp(const sockaddr* address, const CSDEntry& entry)
{
    logDebug() << "CSubscribeEventAnnounceSTM::serviceUp(): " << CLogger::_ENDLOG;
    if (address)
    {
        // A whole sockaddr_in is copied, so a non-null address must point to an IPv4 one of at
        // least that size.
        mpServerAddr.reset(new sockaddr_in);
        std::memcpy(mpServerAddr.get(), address, sizeof(sockaddr_in));
    }
    else
        mpServerAddr.reset();
    // The entry is a copy: changes the caller makes to its own record later, to the counter or the
    // options, do not reach the machine.
    mEntry = entry;
    announceIfWanted();
}

void CSubscribeEventAnnounceSTM::repeatSubscribe(uint16_t)
{
    logDebug() << "CSubscribeEventAnnounceSTM::repeatSubscribe(): " << CLogger::_ENDLOG;
    // After a failed send, state and timers stay as they were, so a running renewal goes on. After
    // a good one the machine waits for an ACK again, and the renewal timer has to go.
    if (ready() && mRequested && announce(false) == 0)
    {
        mState = WAITING_ACK;
        deleteTimer(mRenewalTimer);
        startTimer(mAckTimer, mTiming->mAckWait);
    }
}

// For a subscribe that CSDServer::repeatSubscribes() has already sent in a joint message. It makes
// the same transition as repeatSubscribe() without sending, as that would put the entry on the
// network twice.
void CSubscribeEventAnnounceSTM::subscribeRepeated()
{
    logDebug() << "CSubscribeEventAnnounceSTM::subscribeRepeated(): " << CLogger::_ENDLOG;
    if (ready() && mRequested)
    {
        mState = WAITING_ACK;
        deleteTimer(mRenewalTimer);
        startTimer(mAckTimer, mTiming->mAckWait);
    }
}

void CSubscribeEventAnnounceSTM::acknowledged()
{
    logDebug() << "CSubscribeEventAnnounceSTM::acknowledged()" << CLogger::_ENDLOG;
    // An ACK that comes after a stop, or after the service or the network went down, has nothing
    // left to confirm.
    if (mState == INIT)
        return;
    if (mState == WAITING_ACK)
    {
        mState = ACKNOWLEDGED;
        deleteTimer(mAckTimer);
    }
    // An interval of 0 means no renewal. The timer fires once, so exec() starts it again after
    // each renewal it has sent; the machine stays ACKNOWLEDGED meanwhile.
    if (mTiming->mRenewalInterval != 0)
        startTimer(mRenewalTimer, mTiming->mRenewalInterval);
}

// The state stays WAITING_ACK with no ACK timer running, so exec() no longer repeats the
// subscribe, while an ACK that still arrives is accepted.
void CSubscribeEventAnnounceSTM::negativeAcknowledged()
{
    logDebug() << "CSubscribeEventAnnounceSTM::negativeAcknowledged()" << CLogger::_ENDLOG;
    // It waits for the node's next offer to subscribe again.
    if (mState == WAITING_ACK)
        deleteTimer(mAckTimer);
}

void CSubscribeEventAnnounceSTM::stopSubscribe()
{
    logDebug() << "CSubscribeEventAnnounceSTM::stopSubscribe(): " << CLogger::_ENDLOG;
    mRequested = false;
    if (mState == INIT)
        return;
    // A subscription the node holds is withdrawn there, not left to expire.
    deleteStateTimers();
    mState = INIT;
    announceStop();
}

int CSubscribeEventAnnounceSTM::announceStop()
{
    logDebug() << "CSubscribeEventAnnounceSTM::announceStop()" << CLogger::_ENDLOG;
    if (!canSend("CSubscribeEventAnnounceSTM::announceStop(): "))
        return -1;
    if (mServer.unicastEntry(makeStopEntry(mEntry), reinterpret_cast<const sockaddr*>(mpServerAddr.get())) != 1)
        logError() << "CSubscribeEventAnnounceSTM::announceStop: error announcing" << CLogger::_ENDLOG;
    return 0;
}

// mRequested is kept, so the next serviceUp() with an address subscribes without a new request.
// Nothing is sent to the node here, in contrast to stopSubscribe().
void CSubscribeEventAnnounceSTM::serviceDown()
{
    logDebug() << "CSubscribeEventAnnounceSTM::serviceDown(): " << CLogger::_ENDLOG;
    mpServerAddr.reset();
    deleteStateTimers();
    mState = INIT;
}

// The counterpart of serviceDown(): here the node's address is kept, so a networkUp() with a live
// sender is enough to subscribe again.
void CSubscribeEventAnnounceSTM::networkDown()
{
    logDebug() << "CSubscribeEventAnnounceSTM::networkDown(): " << CLogger::_ENDLOG;
    mpMulticastHandler.reset();
    deleteStateTimers();
    mState = INIT;
}

int CSubscribeEventAnnounceSTM::exec(int timerId, int flags)
{
    logDebug() << "CSubscribeEventAnnounceSTM::exec(" << timerId << ", " << flags << "): " << CLogger::_ENDLOG;
    if (timerId == mAckTimer)
    {
        // The timer has fired and its id is spent. Clearing the slot first keeps startTimer() from
        // deleting an id that no longer belongs to this machine.
        mAckTimer = -1;
        if (mState == WAITING_ACK && ready() && mRequested)
        {
            logWarning() << "ACK wait timer expired for subscribe: " << mEntry << CLogger::_ENDLOG;
            if (announce(true) == 0)
                startTimer(mAckTimer, mTiming->mAckWait);
        }
    }
    else if (timerId == mRenewalTimer)
    {
        mRenewalTimer = -1;
        if ((mState == WAITING_ACK || mState == ACKNOWLEDGED) && ready() && mRequested && announce(false) == 0)
            startTimer(mRenewalTimer, mTiming->mRenewalInterval);
    }
    return 0;
}

} // namespace SomeIPSD
