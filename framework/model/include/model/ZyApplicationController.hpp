#ifndef MODEL_ZYAPPLICATIONCONTROLLER_HPP
#define MODEL_ZYAPPLICATIONCONTROLLER_HPP

// The one object per process through which any thread ends or restarts the
// application and asks for thread information: the single-process
// controller, on which the start-up thread waits, and the multi-process
// controller, which asks the root process through the context block.
#include <runtime/ZyProcessAdmin.hpp>
#include <runtime/ZySystemConfig.hpp>
#include <runtime/ZyThreadInfo.hpp>

#include <corekit/ZyCriticalSection.hpp>

#include <cstdint>

namespace ZyTimer
{
struct SZyTimerServer;
}
class CZyProcessContextBlock;

class IZyApplicationController
{
public:
    virtual ~IZyApplicationController();

    // False when one is installed and controller is not null.
    static bool setCurrent(IZyApplicationController* controller);
    static IZyApplicationController* getCurrent();
    static bool shutdown(int exitCode);
    static void restart();
    static void getThreadInfo(CZyThreadInfoVector& infos);
    // Without a controller the record stays untouched; with one it is reset
    // to the record that describes nothing first.
    static void getThreadInfo(std::uint16_t contextId, ZyOSTypes::SZyThreadInfo& info);
    static ZySystemConfig::SZySystemConfig const* getSystemConfig();

    // The record that describes nothing.
    static void clearThreadInfo(ZyOSTypes::SZyThreadInfo& info);

protected:
    virtual bool doShutdown(int exitCode) = 0;
    virtual void doRestart() = 0;
    virtual void doGetThreadInfo(CZyThreadInfoVector& infos) = 0;
    virtual void doGetThreadInfo(std::uint16_t contextId, ZyOSTypes::SZyThreadInfo& info) = 0;
    virtual ZySystemConfig::SZySystemConfig const* doGetSystemConfig() = 0;
};

class CZyApplicationControllerSP : public IZyApplicationController
{
public:
    struct Results
    {
        int exitCode; // 0: none yet
        bool restart;
    };

    // Clears the results.
    CZyApplicationControllerSP(Results& results, unsigned int numThreads, ZyTimer::SZyTimerServer& server,
                               int processIndex, char const* processName,
                               ZySystemConfig::SZySystemConfig const* config);
    ~CZyApplicationControllerSP() override;

    // Blocks until shutdown or restart is asked for; signals become calls
    // of the handler meanwhile. Returns at once when it was asked before.
    void waitForTerminate(CZyProcessAdmin::IZyExceptionHandler* handler);
    CZyProcessAdmin& getProcessAdmin() { return mAdmin; }

protected:
    bool doShutdown(int exitCode) override;
    void doRestart() override;
    void doGetThreadInfo(CZyThreadInfoVector& infos) override;
    void doGetThreadInfo(std::uint16_t contextId, ZyOSTypes::SZyThreadInfo& info) override;
    ZySystemConfig::SZySystemConfig const* doGetSystemConfig() override { return mpConfig; }

private:
    void wake();

    int mPid;
    CZyProcessAdmin mAdmin;
    CZyCriticalSection mResultsLock;
    Results& mResults;
    bool mRequested;
    CZyCriticalSection mInfoLock;
    ZyOSTypes::SZyThreadInfoArray* mpInfos;
    unsigned int mCapacity;
    ZyTimer::SZyTimerServer& mServer;
    int mProcessIndex;
    char const* mpProcessName;
    ZySystemConfig::SZySystemConfig const* mpConfig;
};

class CZyApplicationControllerMP : public IZyApplicationController
{
public:
    CZyApplicationControllerMP(CZyProcessContextBlock& block, ZySystemConfig::SZySystemConfig const& config);
    ~CZyApplicationControllerMP() override;

protected:
    bool doShutdown(int exitCode) override;
    void doRestart() override;
    void doGetThreadInfo(CZyThreadInfoVector& infos) override;
    void doGetThreadInfo(std::uint16_t contextId, ZyOSTypes::SZyThreadInfo& info) override;
    ZySystemConfig::SZySystemConfig const* doGetSystemConfig() override { return &mConfig; }

private:
    CZyProcessContextBlock& mBlock;
    CZyCriticalSection mLock;
    ZyOSTypes::SZyThreadInfoArray* mpInfos;
    unsigned int mCapacity;
    ZySystemConfig::SZySystemConfig const& mConfig;
};

namespace ZyApplicationPrivate
{
// An owned array of capacity records (count 0).
ZyOSTypes::SZyThreadInfoArray* allocateInfos(unsigned int capacity);
void freeInfos(ZyOSTypes::SZyThreadInfoArray* infos);
// The timer server's record, false when its thread is not known.
bool timerServerRecord(ZyTimer::SZyTimerServer const& server, ZyOSTypes::SZyThreadInfo& info, int processIndex,
                       char const* processName, char const* name);
// By context id; with byProcess first by process index.
void sortInfos(ZyOSTypes::SZyThreadInfoArray& infos, bool byProcess);
} // namespace ZyApplicationPrivate

#endif
