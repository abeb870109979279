// The dispatch loop of a component device's server thread.
#include <runtime/ZyPOSIXInterface.hpp>
#include <runtime/ZyPOSIXServerThread.hpp>

// Keeps dispatching on the interface until another thread calls stop.
CZyPOSIXServerThread::CZyPOSIXServerThread(CZyPOSIXInterface& interface) : mpInterface(&interface), mRunning(true) {}

CZyPOSIXServerThread::~CZyPOSIXServerThread()
{
    mpInterface = nullptr;
}

void CZyPOSIXServerThread::run()
{
    while (mRunning.load(std::memory_order_acquire))
    {
        mpInterface->dispatch();
    }
}

void CZyPOSIXServerThread::stop()
{
    // The flag falls before the unblock, so a dispatch that returns because of it finds the loop
    // ended.
    mRunning.store(false, std::memory_order_release);
    mpInterface->unblock();
}
