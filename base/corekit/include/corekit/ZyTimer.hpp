#ifndef COREKIT_ZYTIMER_HPP
#define COREKIT_ZYTIMER_HPP

// Timers of a thread that runs its own work loop: each CTimer owns a kernel
// timer whose expiries arrive as pulses on the manager's private channel and
// are turned into onTimeout calls by the manager's performWork.
#include <corekit/ZyIntrusiveSlist.hpp>
#include <corekit/ZyTypes.hpp>

#include <cstdint>

class CTimerManager;

class CTimerBase
{
public:
    explicit CTimerBase(CTimerManager& manager);
    virtual ~CTimerBase();

    bool doStart(unsigned int ms, bool oneShot);
    void doStop();

    // The pulse value of this timer: its address, and in the bits above the
    // address its generation, so that a stale pulse of a destroyed timer does
    // not fire a new timer at the same address.
    std::uintptr_t getPulseValue() const;

protected:
    int m_timerId;
    CTimerManager* m_manager;

private:
    CTimerBase(const CTimerBase&);
    CTimerBase& operator=(const CTimerBase&);
    tZyUInt16 m_generation;
};

class CTimer : public CTimerBase
{
public:
    explicit CTimer(CTimerManager& manager);
    ~CTimer() override;

    void start(unsigned int ms, bool oneShot);
    void stop();
    bool isRunning() const { return m_running; }
    void handleTimeout();

    CZyIntrusiveSlistHook m_hook;

protected:
    virtual void onTimeout() = 0;

private:
    bool m_running;
    bool m_oneShot;
};

class CTimerManager
{
public:
    // waitTimeoutMs: how long performWork waits for a pulse (0 becomes 1,
    // negative waits without limit).
    explicit CTimerManager(int waitTimeoutMs);
    ~CTimerManager();

    void registerTimer(CTimer& timer);
    void unregisterTimer(CTimer& timer);

    // Waits for one pulse; true when it called a timer.
    bool performWork();

    int getChannel() const { return m_channel; }
    int getConnection() const { return m_connection; }

private:
    CTimerManager(const CTimerManager&);
    CTimerManager& operator=(const CTimerManager&);

    TZyIntrusiveSlist<CTimer, &CTimer::m_hook> m_timers;
    int m_waitTimeout;
    int m_channel;
    int m_connection;
};

#endif
