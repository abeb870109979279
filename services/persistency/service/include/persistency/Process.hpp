#ifndef PERSISTENCY_PROCESS_HPP
#define PERSISTENCY_PROCESS_HPP

// The common frame of a request process: name, time-out timer, resource
// masks, state and the callback that learns of its end.
#include <corekit/ZyString.hpp>
#include <runtime/ZyTimer.hpp>

#include <cstdint>
#include <functional>

class CProcess;

// Who is told when a process ended: a target and one of its members.
class CProcessDone
{
public:
    CProcessDone() : mTarget(nullptr) {}
    template <class T>
    CProcessDone(T* target, void (T::*member)(CProcess*, bool))
        : mTarget(target), mCall([target, member](CProcess* p, bool ok) { (target->*member)(p, ok); })
    {
    }
    bool isEmpty() const { return mTarget == nullptr || !mCall; }
    void operator()(CProcess* process, bool success) const { mCall(process, success); }

private:
    void const* mTarget;
    std::function<void(CProcess*, bool)> mCall;
};

class CProcess : public IZyTimerConsumer
{
public:
    enum EState : std::int32_t
    {
        RUNNING = 0,
        START_POSTED = 1,
        ENDED = 2,
        WAITING = 3
    };

    explicit CProcess(std::uint32_t kind);
    ~CProcess() override;
    CProcess(CProcess const&) = delete;
    CProcess& operator=(CProcess const&) = delete;

    void processEvent(CZyTimerEvent const& event) override;
    virtual void start();
    virtual void doStart() = 0;
    virtual void onTimeOut();
    virtual void done(bool success);

    CZyString const& getName() const { return mName; }
    std::uint32_t getKind() const { return mKind; }
    std::uint32_t getTimeout() const { return mTimeout; }
    std::uint32_t getSharedMask() const { return mSharedMask; }
    std::uint32_t getExclusiveMask() const { return mExclusiveMask; }
    std::int32_t getState() const { return mState; }
    void setState(std::int32_t state) { mState = state; }
    void setOnDone(CProcessDone const& onDone) { mOnDone = onDone; }
    bool isTimerRunning() const { return mTimer.isRunning(); }

protected:
    void setName(CZyString const& name) { mName = name; }
    void setTimeout(std::uint32_t ms) { mTimeout = ms; }
    void setMasks(std::uint32_t shared, std::uint32_t exclusive)
    {
        mSharedMask = shared;
        mExclusiveMask = exclusive;
    }

private:
    CZyString mName;
    CZyTimer mTimer;
    std::uint32_t mTimeout = 3000u;
    CProcessDone mOnDone;
    std::uint32_t mSharedMask = 0u;
    std::uint32_t mExclusiveMask = 0x4FFFFu;
    std::int32_t mState = WAITING;
    std::uint32_t mKind;
};

#endif
