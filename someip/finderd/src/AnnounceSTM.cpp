/*
 * Times the announcements of offers and finds and hands their entries to an ISDSender for sending.
 * A shared base walks through an initial wait, repetitions with doubling delays and a main phase,
 * using one phase timer whose expiry comes in through exec(). The offer and find machines supply
 * the sending steps. An offer repeats cyclically in the main phase and can also answer single
 * requesters, while a find falls silent there. start() begins the walk and stop() ends it,
 * withdrawing the entry once the initial wait is over.
 */
#include <finderd/AnnounceSTM.hpp>

#include <someip/Logger.hpp>
#include <someip/SDTimingConfig.hpp>
#include <someip/TimerQNX.hpp>

#include <arpa/inet.h>
#include <cstring>

using SomeIP::CLogger;
using SomeIP::logDebug;
using SomeIP::logError;
using SomeIP::logWarning;

namespace SomeIPSD
{

// Keeps the addresses of timing and entry, so both must outlive the machine. No timer can be
// started here: weak_from_this() yields nothing until a shared_ptr owns the object.
CAnnounceSTM::CAnnounceSTM(ISDSender& sender, const CAnnounceDelayConfig& timing, const CSDEntry* entry)
    : mServer(sender), mDispatcher(sender.dispatcher()), mTiming(&timing), mEntry(entry)
{
}

// Cancels the timer but sends no stop entry: the derived part is already destroyed, so its
// broadcastSTOP() is out of reach. Call stop() first when peers have to be told.
CAnnounceSTM::~CAnnounceSTM()
{
    deletePhaseTimer();
}

const char* CAnnounceSTM::phaseName(Phase p)
{
    switch (p)
    {
    case eInitialWaitPhase:
        return " {eInitialWaitPhase} ";
    case eRepetitionPhase:
        return " {eRepetitionPhase} ";
    case eMainPhase:
        return " {eMainPhase} ";
    default:
        return " {eNotRunning} ";
    }
}

// Replaces the running phase timer, so at most one exists. The dispatcher gets only a weak
// reference, which needs the machine to be owned by a shared_ptr. An id of 0 or less is stored as
// -1, the mark for no timer.
void CAnnounceSTM::startPhaseTimer(uint32_t ms, bool cyclic)
{
    deletePhaseTimer();
    logDebug() << "addTimer in announcement " << ms << CLogger::_ENDLOG;
    const int id = mDispatcher.addTimer(ms, weak_from_this(), cyclic);
    mTimer = id > 0 ? id : -1;
}

void CAnnounceSTM::deletePhaseTimer()
{
    if (mTimer != -1)
        mDispatcher.deleteTimer(mTimer);
    mTimer = -1;
}

void CAnnounceSTM::start()
{
    logDebug() << "CAnnounceSTM::start()" << CLogger::_ENDLOG;
    mRunning = true;
    setupInitialWaitPhase();
}

void CAnnounceSTM::setupInitialWaitPhase()
{
    logDebug() << "CAnnounceSTM::setupInitialWaitPhase()" << CLogger::_ENDLOG;
    mPhase = eInitialWaitPhase;
    // The random draw is made only for a real range. With 50 and 50, or with a minimum above the
    // maximum, the minimum is taken as it is.
    const uint32_t lo = mTiming->mInitialDelayMin, hi = mTiming->mInitialDelayMax;
    const uint32_t delay =
        hi > lo ? static_cast<uint32_t>(SomeIP::random(static_cast<int>(lo), static_cast<int>(hi))) : lo;
    logDebug() << "CAnnounceSTM::setupInitialWaitPhase()"
               << " min: " << lo << " max: " << hi << " chosen: " << delay << CLogger::_ENDLOG;
    if (delay != 0)
        startPhaseTimer(delay, false);
    else
    {
        // With no delay the first announcement goes out inside start() itself, so the sender has
        // to be usable by then.
        broadcast();
        setupRepetitionPhase();
    }
}

void CAnnounceSTM::doInitialWaitPhase()
{
    logDebug() << "CAnnounceSTM::doInitialWaitPhase()" << CLogger::_ENDLOG;
    broadcast();
    if (mTiming->mRepetitionsMax == 0 || mTiming->mRepetitionsBaseDelay == 0)
        setupMainPhase();
    else
        setupRepetitionPhase();
}

// The timer starts with the base delay because the caller has just broadcast; the first repetition
// must not follow at once.
void CAnnounceSTM::setupRepetitionPhase()
{
    logDebug() << "CAnnounceSTM::setupRepetitionPhase()" << CLogger::_ENDLOG;
    const uint32_t base = mTiming->mRepetitionsBaseDelay, max = mTiming->mRepetitionsMax;
    if (base == 0 || max == 0)
    {
        logDebug() << "CAnnounceSTM::setupRepetitionPhase(): calling setupMainPhase because: "
                   << " rep delay: " << base << " rep count: " << max << CLogger::_ENDLOG;
        setupMainPhase();
        return;
    }
    mPhase = eRepetitionPhase;
    mRepetitions = 0;
    logDebug() << "CAnnounceSTM::setupRepetitionPhase()"
               << " rep delay: " << base << " rep count: " << max << CLogger::_ENDLOG;
    startPhaseTimer(base, false);
}

// Each repetition doubles the wait before the next. With a base of 100 ms and 3 repetitions, they
// go out 100, 300 and 700 ms after the first announcement; the third brings the count to the
// maximum and enters the main phase.
void CAnnounceSTM::doRepetitionPhase()
{
    logDebug() << "CAnnounceSTM::doRepetitionPhase()" << CLogger::_ENDLOG;
    broadcast();
    ++mRepetitions;
    if (mRepetitions >= mTiming->mRepetitionsMax)
    {
        setupMainPhase();
        return;
    }
    // A shift of 32 or more would be undefined; such a delay means "never".
    const uint64_t next =
        mRepetitions < 32 ? static_cast<uint64_t>(mTiming->mRepetitionsBaseDelay) << mRepetitions : UINT32_MAX;
    // The 64-bit shift cannot overflow, but its result may exceed the timer's 32 bits. A base of
    // 100 still fits after 25 doublings and is capped from the 26th.
    const uint32_t delay = next > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(next);
    logDebug() << "CAnnounceSTM::doRepetitionPhase()"
               << " rep delay: " << delay << " ms"
               << " rep count: " << mRepetitions << " of " << mTiming->mRepetitionsMax << CLogger::_ENDLOG;
    startPhaseTimer(delay, false);
}

// Sends nothing on entry: the next announcement follows one full cyclic delay later. With a delay
// of zero the machine stays in this phase without a timer, so stop() still withdraws the offer.
void CAnnounceSTM::setupMainPhase()
{
    logDebug() << "CAnnounceSTM::setupMainPhase()" << CLogger::_ENDLOG;
    mPhase = eMainPhase;
    logDebug() << "CAnnounceSTM::setupMainPhase() "
               << "cyclic delay: " << mTiming->mCyclicDelay << CLogger::_ENDLOG;
    if (mTiming->mCyclicDelay != 0)
        startPhaseTimer(mTiming->mCyclicDelay, true);
    else
    {
        deletePhaseTimer();
        logWarning() << "CAnnounceSTM::setupMainPhase(): CYCLIC_OFFER_DELAY for is set to zero. No messages will be "
                        "sent in main phase."
                     << CLogger::_ENDLOG;
    }
}

void CAnnounceSTM::doMainPhase()
{
    logDebug() << "CAnnounceSTM::doMainPhase()" << CLogger::_ENDLOG;
    broadcast();
}

void CAnnounceSTM::execPhase()
{
    switch (mPhase)
    {
    case eInitialWaitPhase:
        doInitialWaitPhase();
        break;
    case eRepetitionPhase:
        doRepetitionPhase();
        break;
    case eMainPhase:
        doMainPhase();
        break;
    default:
        deletePhaseTimer();
        break;
    }
}

int CAnnounceSTM::exec(int timerId, int flags)
{
    logDebug() << "CAnnounceSTM::exec(" << timerId << ", " << flags << ")" << CLogger::_ENDLOG;
    // An expiry of a timer that was replaced or deleted carries another id and must not advance
    // the phase.
    if (timerId != mTimer || mTimer == -1)
        return 0;
    // A one-shot timer that fired is gone; a cyclic one keeps its id.
    if (mPhase != eMainPhase)
        mTimer = -1;
    // Has to follow the reset of mTimer: the step may store a new timer id there, which a later
    // reset would lose.
    execPhase();
    return 0;
}

void CAnnounceSTM::stop()
{
    logDebug() << "CAnnounceSTM::stop()" << CLogger::_ENDLOG;
    deletePhaseTimer();
    // During the initial wait of an ordinary run nothing has been announced, so there is nothing
    // to withdraw. A second stop() also sends nothing, since the phase is then eNotRunning.
    if (mPhase == eRepetitionPhase || mPhase == eMainPhase)
        broadcastSTOP();
    mRunning = false;
    mPhase = eNotRunning;
}

COfferServiceAnnounceSTM::COfferServiceAnnounceSTM(ISDSender& sender, const COfferServiceTimingConfig& timing,
                                                   const CSDEntry* entry)
    : CAnnounceSTM(sender, timing, entry), mOfferTiming(&timing)
{
}

// Drops the delayed answers still waiting; the base destructor handles the phase timer.
COfferServiceAnnounceSTM::~COfferServiceAnnounceSTM()
{
    for (const auto& p : mPendingUnicasts)
        mDispatcher.deleteTimer(p.first);
}

// Expiries are either the phase timer's or those of delayed answers, told apart by id. Unknown ids
// are ignored.
int COfferServiceAnnounceSTM::exec(int timerId, int flags)
{
    logDebug() << "COfferServiceAnnounceSTM::exec" << CLogger::_ENDLOG;
    if (timerId == mTimer && mTimer != -1)
        return CAnnounceSTM::exec(timerId, flags);
    auto it = mPendingUnicasts.find(timerId);
    if (it == mPendingUnicasts.end())
        return 0;
    // Copied because erasing the map element destroys the record that the send below still needs.
    const PendingUnicast p = it->second;
    mPendingUnicasts.erase(it);
    mDispatcher.deleteTimer(timerId);
    _unicast(p.mSessionId, reinterpret_cast<const sockaddr*>(&p.mDestination));
    return 0;
}

int COfferServiceAnnounceSTM::broadcast()
{
    if (!mEntry)
        return 0;
    logDebug() << "COfferServiceAnnounceSTM::broadcast(): " << *mEntry << CLogger::_ENDLOG;
    // The time is noted only on success, so a failed multicast does not count as recent when
    // unicast() decides how to answer.
    if (mServer.multicastEntry(*mEntry))
        mLastMulticast = nowMs();
    else
        logError() << "COfferServiceAnnounceSTM::broadcast: error broadcasting" << CLogger::_ENDLOG;
    return 0;
}

int COfferServiceAnnounceSTM::broadcastSTOP()
{
    if (!mEntry)
        return 0;
    logDebug() << "COfferServiceAnnounceSTM::broadcastSTOP(): " << *mEntry << CLogger::_ENDLOG;
    if (!mServer.multicastEntry(makeStopEntry(*mEntry)))
        logError() << "COfferServiceAnnounceSTM::broadcastSTOP: error broadcasting" << CLogger::_ENDLOG;
    return 0;
}

// Answers one requester. If the last multicast is older than half the cyclic delay, a multicast
// serves everyone instead: with a cycle of 2000 ms, a request 1200 ms after it is multicast, one
// 800 ms after it gets a unicast. The unicast waits for a delay from the configured response
// range.
int COfferServiceAnnounceSTM::unicast(unsigned short sessionId, const sockaddr* destination)
{
    if (mEntry)
        logDebug() << "COfferServiceAnnounceSTM::unicast(): " << *mEntry << " sessionid: " << sessionId
                   << CLogger::_ENDLOG;
    if (!destination)
        return 0;
    // Time from the dispatcher's monotonic clock: a wall-clock step cannot
    // flip the half-cycle rule.
    if (nowMs() - mLastMulticast > (mTiming->mCyclicDelay >> 1))
    {
        broadcast();
        return 0;
    }
    const uint32_t lo = mOfferTiming->mRequestResponseDelayMin, hi = mOfferTiming->mRequestResponseDelayMax;
    const uint32_t delay =
        hi > lo ? static_cast<uint32_t>(SomeIP::random(static_cast<int>(lo), static_cast<int>(hi))) : lo;
    logDebug() << "COfferServiceAnnounceSTM::unicast(): "
               << "announce delay: " << delay << CLogger::_ENDLOG;
    if (delay == 0)
        return _unicast(sessionId, destination);
    const int id = mDispatcher.addTimer(delay, weak_from_this(), false);
    if (id > 0)
    {
        PendingUnicast p{sessionId, {}};
        // The address is copied since the caller's may be gone when the timer fires.
        std::memcpy(&p.mDestination, destination, sizeof p.mDestination);
        mPendingUnicasts[id] = p;
    }
    return 0;
}

int COfferServiceAnnounceSTM::_unicast(unsigned short sessionId, const sockaddr* destination)
{
    const auto* in = reinterpret_cast<const sockaddr_in*>(destination);
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &in->sin_addr, addr, sizeof addr);
    if (mEntry)
        logDebug() << "COfferServiceAnnounceSTM::_unicast(): " << *mEntry << " sessionid: " << sessionId
                   << " destination: " << addr << CLogger::_ENDLOG;
    // Checked at sending time, because stop() leaves delayed answers pending: after it the phase
    // is no longer eMainPhase and they are dropped here. Requests during the repetitions get no
    // unicast either.
    if (mPhase != eMainPhase || !mEntry)
        return 0;
    if (!mServer.unicastEntry(*mEntry, destination))
        logError() << "COfferServiceAnnounceSTM::_unicast: error unicasting" << CLogger::_ENDLOG;
    return 0;
}

// Only logs; phase and timers carry on unchanged.
void COfferServiceAnnounceSTM::networkDown()
{
    logDebug() << "COfferServiceAnnounceSTM::networkDown()" << CLogger::_ENDLOG;
}

// Replaces the cyclic sending of the base: once the repetitions are used up, a find is not sent
// again. The phase is still set, so that a later stop() sends the stop entry.
void CFindServiceAnnounceSTM::setupMainPhase()
{
    logDebug() << "CFindServiceAnnounceSTM::setupMainPhase()" << CLogger::_ENDLOG;
    mPhase = eMainPhase;
    logDebug() << "CFindServiceAnnounceSTM::setupMainPhase(): stopping broadcast timer" << CLogger::_ENDLOG;
    deletePhaseTimer();
}

// Reports a missing entry or a failed send as -1, unlike the offer's version, but the phase steps
// ignore the result and keep their schedule.
int CFindServiceAnnounceSTM::broadcast()
{
    if (!mEntry)
        return -1;
    logDebug() << "CFindServiceAnnounceSTM::broadcast(): " << *mEntry << CLogger::_ENDLOG;
    if (!mServer.multicastEntry(*mEntry))
    {
        logError() << "CFindServiceAnnounceSTM::broadcast: error broadcasting" << CLogger::_ENDLOG;
        return -1;
    }
    return 0;
}

int CFindServiceAnnounceSTM::broadcastSTOP()
{
    if (!mEntry)
    {
        logWarning() << "CFindServiceAnnounceSTM::broadcastSTOP()"
                     << ";no service entry" << CLogger::_ENDLOG;
        return 0;
    }
    logDebug() << "CFindServiceAnnounceSTM::broadcastSTOP()" << *mEntry << CLogger::_ENDLOG;
    // Also after an offer came: the find was announced and is ended now.
    if (!mServer.multicastEntry(makeStopEntry(*mEntry)))
        logError() << "CFindServiceAnnounceSTM::broadcastSTOP: error broadcasting" << CLogger::_ENDLOG;
    return 0;
}

// Ends the search early by cancelling whatever timer is pending. An offer arriving after the first
// of three repetitions suppresses the other two.
void CFindServiceAnnounceSTM::onOfferRecieved()
{
    logDebug() << "CFindServiceAnnounceSTM::onOfferRecieved()" << CLogger::_ENDLOG;
    setupMainPhase();
    mOfferReceived = true;
}

void CFindServiceAnnounceSTM::networkDown()
{
    logDebug() << "CFindServiceAnnounceSTM::networkDown()" << CLogger::_ENDLOG;
}

} // namespace SomeIPSD
