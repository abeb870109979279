#ifndef SVCLINK_DSISENDERTRANSPORT_HPP
#define SVCLINK_DSISENDERTRANSPORT_HPP

// The input queue of a connection's sender thread: items shaped like a
// pulse (a code and a pointer-wide value), posted or sent synchronously.
#include <plat/neutrino.h>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyList.hpp>

#include <cstdint>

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
    virtual int notificationChid() = 0;
    virtual void setNotificationChid(int chid) { (void)chid; }
    virtual bool haveDataToDispatch() = 0;
    virtual bool singleDispatch(CDSIConnection& connection) = 0;
    virtual int getInputQueueFd() = 0;
    virtual void readInputQueue(int timeoutMs) = 0;
    virtual void reply(int receiveId, int status) = 0;
};

class CDSISenderTransportChannel : public CDSISenderTransport
{
public:
    CDSISenderTransportChannel();
    ~CDSISenderTransportChannel() override { close(); }
    bool open() override;
    void close() override;
    int send(void const* item, int length) override;
    bool post(int code, intptr_t value) override;
    bool post(int priority, int code, intptr_t value) override;
    int notificationChid() override { return mChid; }
    bool haveDataToDispatch() override { return mReceiveId != -1; }
    bool singleDispatch(CDSIConnection& connection) override;
    int getInputQueueFd() override;
    void readInputQueue(int timeoutMs) override;
    void reply(int receiveId, int status) override;

private:
    int mChid;
    int mCoid;
    int mReceiveId;
    struct plat_pulse mPulse;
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
