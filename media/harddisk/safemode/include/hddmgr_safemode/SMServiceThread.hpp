// The safe-mode service thread: posts 12-byte input events from any thread
// to "HMSafeModeServiceThread", where the engine and its three timers live.
#pragma once

#include <hddmgr_safemode/HMEventThread.hpp>
#include <hddmgr_safemode/HMTimer.hpp>
#include <hddmgr_safemode/SMEngineLimited.hpp>

#include <memory>

class CSMServiceThread : private IHMEventConsumer, private IHMEventThreadHooks, private IHMTimerConsumer
{
public:
    // outputs gets every action but the timer ones, on the service thread.
    CSMServiceThread(const CSMEngineLimited::SSettings& settings, CSMEngineLimited::CActionAccess& outputs);
    ~CSMServiceThread() override;

    void start();
    // Every event queued before is processed first.
    void stop();
    // Callable from any thread; false when the thread refused it.
    bool post(uint32_t code, uint32_t value1 = 0, uint32_t value2 = 0);
    CHMEventThread& thread() { return mThread; }
    // Option -q of the command line into the switch limits; a bad or missing
    // argument ends the process with -1.
    static void doSetupSMSwitchLimits(int argc, char* const argv[], CSMEngineLimited::SSettings& settings);
    // Only on the service thread while it runs.
    CSMEngineLimited* engine() { return mEngine.get(); }

private:
    class CTimedActions;
    void processEvent(int eventType, void* data) override;
    void onThreadStart() override;
    void onThreadStop() override;
    void timerExpired(CHMTimer& timer) override;

    CSMEngineLimited::SSettings mSettings;
    CSMEngineLimited::CActionAccess& mOutputs;
    CHMEventThread mThread;
    std::unique_ptr<CTimedActions> mActions;
    std::unique_ptr<CHMTimer> mTimers[CSMEngineLimited::TIMER_CNT];
    std::unique_ptr<CSMEngineLimited> mEngine;
};
