#ifndef RUNTIME_ZYWATCHDOGHANDLER_HPP
#define RUNTIME_ZYWATCHDOGHANDLER_HPP

// Reports the overruns of one framework thread's watchdog: to the process's
// error channel (8-byte messages), to the heartbeat and to the outside
// watchdog adapter. A stuck thread is reported, never killed: ending it could
// leave locks it holds taken; the error leads to the ordered shutdown.
#include <runtime/ZyWDog.hpp>

#include <cstdint>

class CZyThread;

class CZyWatchdogHandler : public IZyWatchdogHandler
{
public:
    enum EMessageKind
    {
        MSG_ERROR = 1,
        MSG_WARNING = 2
    };

    // What the heartbeat and the watchdog adapter offer; installed by the
    // layer that builds them. Without a table the heartbeat counts as
    // neither connected nor activated.
    struct SHooks
    {
        bool (*heartbeatIsConnected)();
        bool (*heartbeatIsActivated)();
        void (*heartbeatStop)();
        int (*setClientError)(int pid, int tid, int error, int reserved);
    };

    // connection -1: no reporting.
    CZyWatchdogHandler(CZyThread& thread, int errorChannelConnection);

    void timeoutWarning(CZyWDog const& watchdog) override;
    void timeoutError(CZyWDog const& watchdog) override;
    // Ends the process when the message cannot be sent.
    void sendMsg(void const* message, unsigned int size);
    // Only reports: the thread keeps running (returns 0).
    int terminateThread(CZyWDog const& watchdog);

    // False when already set up.
    static bool setUp();
    static bool tearDown();
    // The table must outlive its use; null removes it.
    static void setHooks(SHooks const* hooks);

private:
    void sendKind(std::uint32_t kind);

    int mConnection;
    CZyThread& mThread;
};

#endif
