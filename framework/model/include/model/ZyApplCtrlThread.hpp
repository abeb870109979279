#ifndef MODEL_ZYAPPLCTRLTHREAD_HPP
#define MODEL_ZYAPPLCTRLTHREAD_HPP

// The root process's control thread of a multi-process application: starts
// children on demand, ends or restarts the whole application and collects
// every process's thread list, answering the control messages on the
// root's control channel. Messages from outside the application are refused.
#include <model/ZyApplicationController.hpp>

#include <runtime/ZyNameTable.hpp>
#include <runtime/ZyRunnable.hpp>

#include <atomic>

class CZyApplCtrlThread : public IZyRunnable
{
public:
    CZyApplCtrlThread(CZyProcessContextBlock& block, ZySystemConfig::SZySystemConfig const& config,
                      CZyProcessAdmin& admin, CZyApplicationControllerSP::Results& results,
                      ZyTimer::SZyTimerServer& server);
    ~CZyApplCtrlThread() override;

    void run() override;
    void stop() override;

    // Under the admin lock: 0 when the child runs, 1 on failure.
    int createChildProcess(int index);
    // Under the admin lock: the records in the buffer, -1 when a process
    // could not be asked.
    int collectThreadInfo();
    int translateNameToID(char const* name);

private:
    void answer(int rcvid, int status, void const* data, int size);
    void fail();

    CZyNameTable mNames;
    CZyProcessContextBlock& mBlock;
    CZyProcessAdmin& mAdmin;
    CZyApplicationControllerSP::Results& mResults;
    std::atomic<bool> mRunning;
    unsigned char* mpBuffer; // wire form: head and records
    unsigned int mCapacity;
    ZyTimer::SZyTimerServer& mServer;
    ZySystemConfig::SZySystemConfig const& mConfig;
};

#endif
