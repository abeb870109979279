// The drive control's part of the error memory: the client interface the
// error memory asks for explicit tests, the worker events that decide the
// trouble codes, the software-reset timer and the reports to the error
// memory's proxy. Lives in the component's service thread.
#pragma once

#include <discctl/DtcLogic.hpp>
#include <discctl/WorkerEvents.hpp>

#include <interfaces/DSYSErrorMemoryAppClientBase.hpp>
#include <interfaces/DSYSErrorMemoryAppClientStub.hpp>
#include <runtime/ZyTimer.hpp>

#include <memory>

class CGOptDriveIntErrorMemoryClient : public CDSYSErrorMemoryAppClientStub,
                                       public IZyTypedEventConsumer<CGOptDriveIntCtrlEvent>,
                                       public IZyTypedEventConsumer<CGDiscTypeEvent>,
                                       public IZyTypedEventConsumer<CGDiscStatusEvent>,
                                       public IZyTypedEventConsumer<CGErrorCodeEvent>,
                                       public IZyTimerConsumer,
                                       private IDtcReportSink
{
public:
    CGOptDriveIntErrorMemoryClient();
    ~CGOptDriveIntErrorMemoryClient() override;
    CGOptDriveIntErrorMemoryClient(CGOptDriveIntErrorMemoryClient const&) = delete;
    CGOptDriveIntErrorMemoryClient& operator=(CGOptDriveIntErrorMemoryClient const&) = delete;

    using CDSYSErrorMemoryAppClientStub::processEvent;
    void processEvent(CGOptDriveIntCtrlEvent const& event) override;
    void processEvent(CGDiscTypeEvent const& event) override;
    void processEvent(CGDiscStatusEvent const& event) override;
    void processEvent(CGErrorCodeEvent const& event) override;
    void processEvent(CZyTimerEvent const& event) override;

    void requestDoTest(TZyVector<tZyUInt32> const& testIds) override;
    void requestStartTest(TZyVector<tZyUInt32> const&) override {}
    void requestStopTest(TZyVector<tZyUInt32> const&) override {}

    DtcLogic const& dtcLogic() const { return mDtcLogic; }
    bool isSwResetTimerRunning() const { return mTimer.getTimePending() != 0xFFFFFFFFu; }

private:
    class CProxyHolder;

    void setDTC(tZyUInt32 dtcId, tZyUInt32 testResult, CZyBuffer const& environment, char const* reporter,
                tZyUInt16 param1, tZyUInt16 param2) override;
    void applyTimerControl();
    void onErrorMemory(bool connected);

    std::unique_ptr<CProxyHolder> mProxy;
    DtcLogic mDtcLogic;
    CZyTimer mTimer;
};
