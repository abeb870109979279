#ifndef SWDLJOBS_ZYJOBSWDLRPMJOB_HPP
#define SWDLJOBS_ZYJOBSWDLRPMJOB_HPP

// "RPM": installs a package, or the packages of a list (a path ending in
// "txt" whose first line holds rpm's arguments), into the unit's package
// database with the rpm tool. Runs in the service thread; the tool is read
// by a worker thread ("SwdlRpmWorkerThread") whose events give the progress
// and the result. A watchdog ends the job with 0x3013 when rpm still runs
// and reports nothing new for 30 s.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <runtime/ZyTimer.hpp>
#include <runtime/ZyTypedEvent.hpp>

#include <memory>

class CZySwdlRpmWorkerEvent;

class CZyJobSwdlRpmJob : public CZySWDLJobBase,
                         public IZyTypedEventConsumer<CZySwdlRpmWorkerEvent>,
                         public IZyTimerConsumer
{
public:
    CZyJobSwdlRpmJob(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobSwdlRpmJob() override;
    bool startInWorkerThread() override { return false; }
    void execute() override;
    void processEvent(CZySwdlRpmWorkerEvent const& event) override;
    void processEvent(CZyTimerEvent const& event) override;

    static tZyUInt32 const sTimerPeriodMs = 3000;
    static tZyUInt32 const sTimeoutMs = 30000;

private:
    bool init();
    void finishRpmWorker(tZyUInt32 resultCode);
    void stopWorker();

    unsigned short mWorkerThread;
    std::unique_ptr<CZyTimer> mTimer;
    tZyUInt32 mElapsed;
    tZyUInt8 mLastProgress;
    bool mSubscribed;
};

#endif
