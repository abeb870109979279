#ifndef SVCLINK_DSISENDERTRANSPORT_HPP
#define SVCLINK_DSISENDERTRANSPORT_HPP

// The input queue of a connection's sender thread: items shaped like a
// pulse (a code and a pointer-wide value), posted or sent synchronously.
#include <plat/neutrino.h>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyList.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class CDSIConnection;

class CDSISenderTransport
{
public:
    virtual ~CDSISenderTransport() {}
    virtual bool open() = 0;
    virtual void close() = 0;
    // Returns when the sender thread handled the item: its reply status, or -1.
    virtual int send(void const* item, int length) = 0;
    virtual bool post(int code, intptr_t value) = 0;
    virtual bool post(int priority, int code, intptr_t value) = 0;
    // A post whose wake-up of a sleeping sender is left to wakeSender(), so
    // that the poster can first answer whoever is blocked on it.
    virtual bool postUnwoken(int priority, int code, intptr_t value) { return post(priority, code, value); }
    virtual void wakeSender() {}
    virtual int notificationChid() = 0;
    virtual void setNotificationChid(int chid) { (void)chid; }
    virtual bool haveDataToDispatch() = 0;
    virtual bool singleDispatch(CDSIConnection& connection) = 0;
    virtual int getInputQueueFd() = 0;
    virtual void readInputQueue(int timeoutMs) = 0;
    virtual void reply(int receiveId, int status) = 0;
};

// The sender thread's own queue in the process: a post appends under one
// lock and wakes the sender with one futex wake when it sleeps on the queue
// (none while it is busy, or spins briefly before it sleeps while its
// recent waits were that short); the sender
// takes everything queued under one lock per wake-up. Items leave in
// priority order, first in first out within one priority. Notifications
// from other processes go to the connection's receive channel
// (setNotificationChid), whose receiver thread posts them.
class CDSISenderTransportQueue : public CDSISenderTransport
{
public:
    CDSISenderTransportQueue();
    ~CDSISenderTransportQueue() override { close(); }
    bool open() override;
    void close() override;
    int send(void const* item, int length) override;
    bool post(int code, intptr_t value) override;
    bool post(int priority, int code, intptr_t value) override;
    bool postUnwoken(int priority, int code, intptr_t value) override;
    void wakeSender() override;
    int notificationChid() override { return mNotificationChid; }
    void setNotificationChid(int chid) override { mNotificationChid = chid; }
    bool haveDataToDispatch() override { return mNext < mBatch.size(); }
    bool singleDispatch(CDSIConnection& connection) override;
    int getInputQueueFd() override;
    // Waits up to timeoutMs (< 0: no limit) for items when none is queued.
    void readInputQueue(int timeoutMs) override;
    void reply(int receiveId, int status) override;

private:
    struct Waiter;
    struct Item
    {
        int priority;
        struct plat_pulse pulse;
        Waiter* waiter; // a thread blocked in send(), or null
    };
    bool push(Item const& item, bool wakeNow);
    bool pushPulse(int priority, int code, intptr_t value, bool wakeNow);
    static void release(Item const& item, int status);

    std::mutex mMutex;
    std::vector<Item> mQueue; // guarded by mMutex
    bool mOpen;               // guarded by mMutex
    bool mSleeping;           // guarded by mMutex: the sender waits on mWake
    std::atomic<std::uint32_t> mWake;
    std::atomic<bool> mWakeHeld;        // a postUnwoken found the sender asleep
    std::atomic<std::uint32_t> mPosted; // items queued so far
    // The sender thread's own: mPosted when it last took the queue.
    std::uint32_t mTaken;
    // The sender thread's own: whether its waits are short enough to spin.
    plat_spinner_t mSpin;
    // The sender thread's own.
    std::vector<Item> mBatch;
    std::size_t mNext;
    Waiter* mCurrent;
    int mNotificationChid;
};

class CDSISenderTransportSocket : public CDSISenderTransport
{
public:
    CDSISenderTransportSocket();
    ~CDSISenderTransportSocket() override { close(); }
    bool open() override;
    void close() override;
    int send(void const* item, int length) override;
    bool post(int code, intptr_t value) override;
    bool post(int priority, int code, intptr_t value) override;
    int notificationChid() override { return mNotificationChid; }
    void setNotificationChid(int chid) override { mNotificationChid = chid; }
    bool haveDataToDispatch() override;
    bool singleDispatch(CDSIConnection& connection) override;
    int getInputQueueFd() override { return mReadFd; }
    void readInputQueue(int timeoutMs) override;
    void reply(int receiveId, int status) override;

    struct QueuedElement
    {
        int receiveId; // -1 none, 0 posted, 1 sent
        struct plat_pulse pulse;
    };

private:
    int mWriteFd;
    int mReadFd;
    int mNotificationChid;
    CZyCriticalSection mSendLock;
    CZyCriticalSection mQueueLock;
    TZyList<QueuedElement> mQueue;
    QueuedElement mReading;
};

#endif
