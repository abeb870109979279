#ifndef SQLSTORE_CLIENT_DMSDISPATCHER_HPP
#define SQLSTORE_CLIENT_DMSDISPATCHER_HPP

// The process-wide queue through which the connection threads hand answers
// and connection changes to the thread that calls dispatch.
#include <corekit/ZyCriticalSection.hpp>

#include <deque>

namespace NDmsFacadeDSI
{
class IDmsDispatch
{
public:
    virtual ~IDmsDispatch() {}
    // Delivers the event (unless cancelled) and deletes it.
    virtual void dispatch() = 0;
    // Drops the delivery when the event is addressed to target; true when
    // that cancelled a delivery still due.
    virtual bool cancel(void const* target) = 0;
};

class CDmsDispatcher
{
public:
    static CDmsDispatcher* getInstance();
    // Deletes the dispatcher and the events still queued.
    static void releaseInstance();

    // The dispatcher owns the event from here on.
    void addEvent(IDmsDispatch* event);
    // Runs the queued events in order, also those added meanwhile; returns
    // when the queue is empty. Each event leaves the queue before it runs.
    void dispatch();
    // Queued events for target deliver nothing; how many that were.
    int cancelEvents(void const* target);

    CDmsDispatcher(CDmsDispatcher const&) = delete;
    CDmsDispatcher& operator=(CDmsDispatcher const&) = delete;

private:
    CDmsDispatcher() {}
    ~CDmsDispatcher();

    CZyCriticalSection mLock;
    std::deque<IDmsDispatch*> mEvents;
};
} // namespace NDmsFacadeDSI

#endif
