// The service implementation of DSYSMountables in the thread "Main": starts
// the launcher worker and the over-current watcher, receives their results
// and the jobs' as events, keeps the known devices and the detection
// counters and answers the requests (blocking ones through jobs on its job
// executor). Its state is touched in its own thread only.
#pragma once

#include <mountables/CConnectionCtrl.hpp>
#include <mountables/CGMountablesEvent.hpp>
#include <mountables/CGRemountEvent.hpp>
#include <mountables/CGUSBPowerEvent.hpp>
#include <mountables/TMTEventHandler.hpp>

#include <interfaces/DSYSMountablesStub.hpp>

#include <model/ZyComponent.hpp>
#include <runtime/ZyJobExecutor.hpp>

#include <cstdint>

class CJob;

class CGMountablesDevCtrl : public CZyComponent, public CDSYSMountablesStub
{
public:
    static unsigned short const kNoThread = 32767;
    static std::uint32_t const kRetryDelayMs = 2000;
    static unsigned char const kJobPriority = 127;

    CGMountablesDevCtrl();
    ~CGMountablesDevCtrl() override;

    void ejectDevice(CZyString const& deviceIdentifier) override;
    void switchUSBPower(bool switchValue) override;
    void getUSBPowerState() override;
    void followBackPath(DSYSMountables::PathList const& paths) override;
    void getVolumeLabel(DSYSMountables::PathList const& paths) override;
    void remountPath(CZyString const& path, bool readOnly) override;

    void processPowerEvent(CGUSBPowerEvent const& event);
    void processRemountEvent(CGRemountEvent const& event);

private:
    CGMountablesDevCtrl(CGMountablesDevCtrl const&) = delete;
    CGMountablesDevCtrl& operator=(CGMountablesDevCtrl const&) = delete;
    friend class TMTEventHandler;

    class CLauncherConsumer : public IGMountablesEventConsumer
    {
    public:
        explicit CLauncherConsumer(TMTEventHandler& handler) : mHandler(handler) {}
        void processEvent(CGMountablesEvent const& event) override { mHandler.processEventData(event.mEntries); }

    private:
        TMTEventHandler& mHandler;
    };
    class CPowerConsumer : public IGUSBPowerEventConsumer
    {
    public:
        explicit CPowerConsumer(CGMountablesDevCtrl& ctrl) : mCtrl(ctrl) {}
        void processEvent(CGUSBPowerEvent const& event) override { mCtrl.processPowerEvent(event); }

    private:
        CGMountablesDevCtrl& mCtrl;
    };
    class CRemountConsumer : public IGRemountEventConsumer
    {
    public:
        explicit CRemountConsumer(CGMountablesDevCtrl& ctrl) : mCtrl(ctrl) {}
        void processEvent(CGRemountEvent const& event) override { mCtrl.processRemountEvent(event); }

    private:
        CGMountablesDevCtrl& mCtrl;
    };

    bool isValid(DSYSMountables::UpdateIdEnum id) const;
    void queue(CJob* job);
    // Stops a worker thread, ends a blocking call it waits in, joins it.
    static void endWorker(unsigned short& thread);

    CZyJobExecutor mExecutor;
    CConnectionCtrl mConnections;
    tZyUInt8 mLastSwitchValue;
    tZyUInt8 mReadyFlag;
    tZyUInt8 mLauncherConnected;
    tZyUInt8 mPowerMonitorConnected;
    std::uint32_t mRetryDelayMs;
    unsigned short mWorkerThread;
    unsigned short mPowerThread;
    TMTEventHandler mMTEventHandler;
    CLauncherConsumer mLauncherConsumer;
    CPowerConsumer mPowerConsumer;
    CRemountConsumer mRemountConsumer;
};
