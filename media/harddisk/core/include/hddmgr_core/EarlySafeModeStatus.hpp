// What the service does when the settings report the disk safe mode before
// or after the drive was found.
#pragma once

#include <mutex>

namespace NHddMgrGeneral
{

class CDtcReporter;
class CHddTimeoutCtrl;

class CEarlySafeModeStatus
{
public:
    enum
    {
        FG_REPORTED = 0x1,
        FG_CHECK_AGAINST_DRIVE = 0x2,
        FG_DRIVE_DETECTED = 0x4,
        FG_DTC_LOCKED = 0x8,
    };
    CEarlySafeModeStatus(CDtcReporter& dtc, CHddTimeoutCtrl& timeouts) : mDtc(dtc), mTimeouts(timeouts) {}

    void reportSafeModeStatus(bool on);
    void reportHddDetected();

    unsigned flags();
    bool statusOn();

private:
    CDtcReporter& mDtc;
    CHddTimeoutCtrl& mTimeouts;
    std::mutex mMutex;
    bool mStatusOn = false;
    unsigned mFlags = 0;
};

} // namespace NHddMgrGeneral
