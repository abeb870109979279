#ifndef COREKIT_NET_ZYIOSTALLWATCH_HPP
#define COREKIT_NET_ZYIOSTALLWATCH_HPP

// The rules every TCP listener of the unit keeps against idle, half-sent and
// hostile peers, in one place:
//   * Stall rule: a peer that sends no complete frame within a bound (10 s,
//     or the protocol's own time-out) is closed. A StallWatch holds the
//     deadlines of all connections of one dispatcher on a single native
//     timer, so a connection costs no descriptor of its own for its
//     deadline: an idle peer holds one descriptor, and no timer creation
//     can fail per connection.
//   * Accept pause: an accept that fails (descriptors exhausted: EMFILE,
//     ENFILE, ...) pauses the listener instead of spinning on its readable
//     backlog; it is armed again after a short pause and retried until a
//     descriptor is free. Its timer is made with the listener.
// Everything belongs to the dispatcher's thread.
#include <corekit_net/ZyIODispatcher.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ZyIO
{
unsigned int const DEFAULT_STALL_TIMEOUT_MS = 10000u;

// The stall bound in ms: the environment's ZY_NET_STALL_TIMEOUT_MS (1 to
// 3600000) when set, else protocolMs.
unsigned int stallTimeoutMs(unsigned int protocolMs = DEFAULT_STALL_TIMEOUT_MS);

// True for the accept(2)/socket(2) errors that mean "no descriptor or buffer
// now" (EMFILE, ENFILE, ENOBUFS, ENOMEM): the listener pauses, nothing ends.
bool isResourceShortage(error_code ec);

class StallWatch
{
public:
    // A watched connection derives from Entry.
    class Entry
    {
    public:
        Entry() = default;
        Entry(Entry const&) = delete;
        Entry& operator=(Entry const&) = delete;
        bool isWatched() const { return mWatch != nullptr; }

    protected:
        // Leaves its watch.
        virtual ~Entry();
        // The deadline passed: called once, in the dispatcher's thread,
        // after the entry has left the watch; the connection may delete
        // itself here.
        virtual void handleStalled() = 0;

    private:
        friend class StallWatch;
        StallWatch* mWatch = nullptr;
        Entry* mPrev = nullptr;
        Entry* mNext = nullptr;
        std::uint64_t mDeadlineNs = 0;
    };

    explicit StallWatch(Dispatcher& dispatcher);
    ~StallWatch();
    StallWatch(StallWatch const&) = delete;
    StallWatch& operator=(StallWatch const&) = delete;

    // (Re)starts the entry's deadline timeoutMs from now. False when the
    // watch's timer cannot be made (descriptors exhausted): the caller drops
    // the connection. Once one watch succeeded the timer stays, and later
    // ones cannot fail.
    bool watch(Entry& entry, unsigned int timeoutMs);
    // Ends the entry's deadline (a complete frame came); nothing when it
    // has none.
    void unwatch(Entry& entry);
    std::size_t size() const { return mCount; }

private:
    bool handleTimer();
    bool ensureTimer();
    void armFor(std::uint64_t deadlineNs, std::uint64_t nowNs);

    Dispatcher& mDispatcher;
    NativeTimer* mTimer = nullptr;
    // Ordered by deadline, earliest first.
    Entry* mHead = nullptr;
    Entry* mTail = nullptr;
    std::size_t mCount = 0;
    // The deadline the timer is armed for (0: not armed).
    std::uint64_t mArmedNs = 0;
};

class AcceptPause
{
public:
    // pauseMs: how long a listener rests after a failed accept.
    explicit AcceptPause(Dispatcher& dispatcher, unsigned int pauseMs = 100u);
    ~AcceptPause();
    AcceptPause(AcceptPause const&) = delete;
    AcceptPause& operator=(AcceptPause const&) = delete;

    // False when the timer could not be made with the listener.
    bool isValid() const;
    // After a failed accept (the accept handler then returns false): logs
    // the first failure of a series and calls rearm once after the pause.
    // A pause already running keeps its time and calls every rearm given
    // meanwhile (one per listener). False (logged) when there is no timer:
    // the listener stays off.
    bool pause(error_code ec, char const* what, std::function<void()> rearm);
    // Arms a listener at its start through the same path, at once, so that
    // what runs after an exhaustion has run while descriptors were there.
    // False when there is no timer (arm the listener directly).
    bool armSoon(std::function<void()> arm);
    bool isPaused() const;

private:
    bool handleTimer();
    bool startTimer(unsigned int ms);

    NativeTimer mTimer;
    unsigned int mPauseMs;
    std::vector<std::function<void()>> mRearms;
    // When the listener was last armed again: a failure soon after it
    // belongs to the same series and is not logged again.
    std::uint64_t mRearmedNs = 0;
    bool mPaused = false;
};
} // namespace ZyIO

#endif
