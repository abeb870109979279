#ifndef RUNTIME_ZYPOSIXSERVERTHREAD_HPP
#define RUNTIME_ZYPOSIXSERVERTHREAD_HPP

// The runnable of a component device's resource-manager thread: dispatches
// the clients' messages until stopped. It posts through its creator's
// dispatcher.
#include <runtime/ZyEventSchedulerThread.hpp>

#include <atomic>

class CZyPOSIXInterface;

class CZyPOSIXServerThread : public CZyInheritedDispatcherThread
{
public:
    explicit CZyPOSIXServerThread(CZyPOSIXInterface& interface);
    ~CZyPOSIXServerThread() override;

    void run() override;
    void stop() override;

private:
    CZyPOSIXInterface* mpInterface;
    std::atomic<bool> mRunning;
};

#endif
