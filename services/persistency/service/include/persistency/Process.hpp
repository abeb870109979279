#ifndef PERSISTENCY_PROCESS_HPP
#define PERSISTENCY_PROCESS_HPP

// The common frame of a request process: name, time-out timer, resource
// masks, state and the callback that learns of its end.
#include <corekit/ZyString.hpp>
#include <runtime/ZyTimer.hpp>
#include <persistency/ProcessCallBack.hpp>

#include <cstdint>

class CIoSlotMask;
class CPersClient;
class CProcess;

// Who is told when a process ended: a target and one of its members.
typedef TPersCallBack<CProcess> CProcessDone;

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
    // The shared patterns of the processes, on the core's gates.
    // Reads the slots of the mask that the client has not loaded, creating
    // handlers; the callback runs once, also for nothing to read.
    void loadMissingSlots(CPersClient& client, CIoSlotMask const& mask, ProcessCallBack const& callback);
    // Writes the client's existing handlers of the mask; the callback learns
    // whether every write succeeded (a failed slot stays marked unwritten).
    void writeSlots(CPersClient& client, CIoSlotMask const& mask, ProcessCallBack const& callback);
    // The client's data of the mask to one session key, or to all with -1.
    static void sendData(CPersClient& client, CIoSlotMask const& mask, std::uint8_t origin, int sessionKey);
    int pendingReads() const;
    int pendingWrites() const;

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
