#ifndef SWDLJOBS_ZYDELAYJOB_HPP
#define SWDLJOBS_ZYDELAYJOB_HPP

// "DLY"/"DELAY": pauses its queue for the payload's milliseconds (decimal
// text, 5000 when it is no number), in ticks of 50 ms with progress on each.
// Runs in the service thread.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <runtime/ZyTimer.hpp>

#include <memory>

class CZyDelayJob : public CZySWDLJobBase, public IZyTimerConsumer
{
public:
    CZyDelayJob(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyDelayJob() override;
    void receiveData(tZyUInt8* data, tZyUInt32 length) override;
    bool startInWorkerThread() override { return false; }
    void execute() override { requestObjectData(); }
    void processEvent(CZyTimerEvent const& event) override;
    virtual void onDelayElapsed();

protected:
    void requestObjectData();
    void initTimer();

    tZyUInt32 mElapsed;
    tZyUInt32 mDelay;
    tZyUInt32 mTickPeriod;
    tZyUInt32 mTicks;
    tZyUInt32 mTicksCounted;
    std::unique_ptr<CZyTimer> mTimer;
};

#endif
