#ifndef MOST_GQNXPULSE_HPP
#define MOST_GQNXPULSE_HPP

// The pulse sources of the NAL's event channel: every timer, interrupt,
// device notification, path-space notification and software pulse arrives as
// a pulse whose code is the source's registration number.
#include <plat/neutrino.h>

class CGQNXPulse;

// Called in the channel's thread with the source whose pulse arrived.
class IGQNXPulseHandler
{
public:
    virtual ~IGQNXPulseHandler() = default;
    virtual void onPulse(CGQNXPulse& source) = 0;
};

class CGQNXPulse
{
public:
    explicit CGQNXPulse(int priority = 10, int value = -1);
    virtual ~CGQNXPulse() = default;
    CGQNXPulse(const CGQNXPulse&) = delete;
    CGQNXPulse& operator=(const CGQNXPulse&) = delete;

    // Fills the event with the connection and the pulse code.
    virtual void setConnection(int coid, int code);
    // After the handler ran for a delivered pulse.
    virtual void afterDelivery() {}
    // When the source is removed from its channel.
    virtual void detach() {}
    // 0: there is something to handle without a pulse.
    virtual int poll() { return 1; }
    virtual void suspend() {}
    virtual void resume() {}

    // A software pulse to the channel: 0, or -1 (traced).
    int send();

    int getCode() const { return mEvent.sigev_code; }
    int getValue() const { return mValue; }
    int getGroup() const { return mGroup; }
    void setGroup(int group) { mGroup = group; }
    int getPriority() const { return mPriority; }
    const plat_sigevent& getEvent() const { return mEvent; }

protected:
    int mValue;
    int mGroup = 0;
    int mPriority;
    plat_sigevent mEvent;
};

// A timer whose expiries are pulses.
class CGQNXTimer : public CGQNXPulse
{
public:
    explicit CGQNXTimer(int priority = 10, int value = -1) : CGQNXPulse(priority, value) {}
    ~CGQNXTimer() override;

    void setConnection(int coid, int code) override;
    void detach() override;

    // First expiry and interval in ms; interval 0 is a one-shot.
    void start(unsigned firstMs, unsigned intervalMs);
    void stop();
    bool isRunning() const { return mRunning; }

private:
    bool mRunning = false;
    bool mCreated = false;
    int mTimerId = -1;
};

// An interrupt line of the node; each delivery masks it until unmask.
class CGQNXInterrupt : public CGQNXPulse
{
public:
    explicit CGQNXInterrupt(int number, int priority = 10, int value = -1)
        : CGQNXPulse(priority, value), mNumber(number)
    {
    }
    ~CGQNXInterrupt() override { detach(); }

    void attach();
    void unmask();
    void detach() override;
    bool isAttached() const { return mId != -1; }
    int getNumber() const { return mNumber; }

private:
    int mId = -1;
    int mNumber;
};

// A descriptor watched through ionotify: kind 1 input, 2 output,
// 3 out-of-band. The descriptor is set by its owner and closed on removal.
class CGQNXDevice : public CGQNXPulse
{
public:
    explicit CGQNXDevice(int kind, int priority = 10, int value = -1);
    ~CGQNXDevice() override { detach(); }

    void setFd(int fd) { mFd = fd; }
    int getFd() const { return mFd; }

    void afterDelivery() override { mArmed = false; }
    void detach() override;
    int poll() override { return service(); }
    void suspend() override { mSuspended = true; }
    void resume() override { mSuspended = false; }
    // Arms the notification: 1 when a pulse will come (or nothing is to be
    // armed), 0 when the condition holds already.
    int service();
    bool isArmed() const { return mArmed; }

private:
    int mKind;
    int mCondition;
    bool mArmed = false;
    bool mSuspended = false;
    int mFd = -1;
};

// Path-space changes (attach and detach) of this node.
class CGQNXProcMgr : public CGQNXPulse
{
public:
    explicit CGQNXProcMgr(int priority = 10, int value = -1) : CGQNXPulse(priority, value) {}
    void start();
};

#endif
