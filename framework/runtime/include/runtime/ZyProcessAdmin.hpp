#ifndef RUNTIME_ZYPROCESSADMIN_HPP
#define RUNTIME_ZYPROCESSADMIN_HPP

// The child processes of a multi-process application and the main thread's
// signal loop, which turns signals into calls of an exception handler and
// of the application manager's signal callbacks.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>

class CZyProcessContextBlock;

class CZyProcessAdmin
{
public:
    class IZyExceptionHandler
    {
    public:
        virtual ~IZyExceptionHandler() {}
        virtual void onInterrupted() = 0;
        virtual void onTerminateRequest() = 0;
        virtual void onPowerFail() = 0;
        virtual void onOSError(int) {}
    };

    // The pid table belongs to the caller; every slot is set to -1.
    CZyProcessAdmin(int* pids, unsigned int count, int argc, char** argv);
    ~CZyProcessAdmin();

    // "./name" with the block's shared memory as descriptor 3; the pid or -1.
    int spawnProcess(char const* name, CZyProcessContextBlock const& block);
    void setProcess(int slot, int pid);
    // -1 for a slot without pid.
    int getProcess(int slot) const;
    unsigned int getCount() const { return mCount; }
    // -1 without pid, 0 when the child has exited (not reaped), else 1.
    int isProcessRunning(int slot);
    // -1 without pid; clears the slot and reaps: 0 for exit status 0.
    int join(int slot);
    void kill(int slot);

    // Held around every change of the pid table and around the wait; the
    // same thread may take it again.
    void lock();
    void unlock();

    // The signal loop, called with the lock held: the slot of a child that
    // ended, or -2 when unblocked or the wait failed.
    int waitForAnyProcess(IZyExceptionHandler* handler);
    // Ends a wait in progress; does nothing otherwise. Called with the lock held.
    void unblock();
    bool isWaiting() const { return mWaiting.load(); }

    // The signals the loop takes, for masks set up elsewhere.
    static void addLoopSignals(sigset_t& set);

private:
    CZyProcessAdmin(CZyProcessAdmin const&) = delete;
    CZyProcessAdmin& operator=(CZyProcessAdmin const&) = delete;

    int slotOf(int pid) const;
    int exitedSlot() const;

    unsigned int mCount;
    int* mpPids;
    pthread_t mWaiter;
    pthread_mutex_t mMutex;
    std::atomic<bool> mWaiting;
    // Tells a wake-up of this wait from one left over from an earlier wait.
    std::uint32_t mWaitGeneration;
    int mArgc;
    char** mpArgv;
};

#endif
