#ifndef COREKIT_ZYLOGICALTIMER_HPP
#define COREKIT_ZYLOGICALTIMER_HPP

// Any number of logical timers on ONE kernel timer: the manager keeps its
// started timers sorted by expiry, arms the kernel timer for the earliest one
// and, on its pulse, calls every timer that is due. Periodic timers count
// their next expiry from the planned one, so lateness does not accumulate.
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyIntrusiveList.hpp>
#include <corekit/ZyOptional.hpp>
#include <corekit/ZyTypes.hpp>

class CLogicalTimerManager;

class CLogicalTimer
{
public:
    enum EState
    {
        NOT_FIRED = 0,
        FIRED = 1,
        REQUEUED = 2
    };

    explicit CLogicalTimer(CLogicalTimerManager& manager);
    virtual ~CLogicalTimer();

    // 0 ms returns false and changes nothing.
    bool start(unsigned int ms, bool oneShot);
    void stop();
    void handleTimeout();

    bool isStarted() const { return m_hook.isLinked(); }
    tZyUInt64 getExpiry() const { return m_expiry; }

    CZyIntrusiveListHook m_hook;

protected:
    virtual void onTimeout() = 0;

private:
    friend class CLogicalTimerManager;
    CLogicalTimer(const CLogicalTimer&);
    CLogicalTimer& operator=(const CLogicalTimer&);

    CLogicalTimerManager* m_manager;
    tZyUInt64 m_expiry; // ns relative to the monotonic bias, 0 while not started
    tZyUInt64 m_period; // ns, 0 for a one-shot timer
    tZyUInt32 m_state;
};

class CLogicalTimerManager
{
public:
    // threadSafe: timers may be started and stopped from other threads; the
    // handlers then run under the manager's lock and must not start or stop
    // timers of this manager.
    CLogicalTimerManager(int waitTimeoutMs, bool threadSafe);
    ~CLogicalTimerManager();

    void create();
    void destroy();

    void registerTimer(CLogicalTimer& timer, unsigned int ms, bool oneShot);
    void unregisterTimer(CLogicalTimer& timer);

    // Waits for the kernel timer's pulse; returns the number of timers called.
    int performWork();
    int handleSignalledTimer();

    void rearm();
    void start();
    void cancel();

    int getChannel() const { return m_channel; }
    // Started timers (under the lock of a thread-safe manager).
    unsigned int getTimerCount();

private:
    typedef TZyIntrusiveList<CLogicalTimer, &CLogicalTimer::m_hook> tList;

    class CScopedLock
    {
    public:
        explicit CScopedLock(TZyOptional<CZyCriticalSection>& lock) : m_lock(lock)
        {
            if (m_lock)
            {
                m_lock->lock();
            }
        }
        ~CScopedLock()
        {
            if (m_lock)
            {
                m_lock->unlock();
            }
        }

    private:
        TZyOptional<CZyCriticalSection>& m_lock;
    };

    CLogicalTimerManager(const CLogicalTimerManager&);
    CLogicalTimerManager& operator=(const CLogicalTimerManager&);

    void doRegisterTimer(CLogicalTimer& timer);
    void doUnregisterTimer(CLogicalTimer& timer);
    void resort();

    tList m_timers;
    int m_waitTimeout;
    int m_channel;
    int m_connection;
    int m_timerId;
    tZyUInt32 m_firing;
    tZyUInt64 m_armedExpiry; // expiry the kernel timer is armed for, 0 when disarmed
    TZyOptional<CZyCriticalSection> m_lock;
};

#endif
