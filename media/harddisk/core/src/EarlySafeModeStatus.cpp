#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EarlySafeModeStatus.hpp>
#include <hddmgr_core/HddTimeoutCtrl.hpp>

#include <hddmgr_common/HMCommon.hpp>

using namespace HMCommon;

namespace NHddMgrGeneral
{

void CEarlySafeModeStatus::reportSafeModeStatus(bool on)
{
    bool lockDtc = false, unlockDtc = false;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (on)
        {
            if (mFlags & FG_REPORTED)
                HM_LOG(LOG_DETAIL, "[SM] HDD safe mode is to be activated on next startup ... ");
            else if (mFlags & FG_DRIVE_DETECTED)
            {
                mFlags |= FG_REPORTED;
                HM_LOG(LOG_NOTICE, "[SM] Ignore HDD safe mode <ON> status : unrealistic, HDD has been discovered");
            }
            else
            {
                mFlags |= FG_REPORTED | FG_CHECK_AGAINST_DRIVE | FG_DTC_LOCKED;
                mStatusOn = true;
                HM_LOG(LOG_NOTICE, "[SM] HDD safe mode status is <ON>! Stop waiting for EIDE, block DTC access!");
                lockDtc = true;
            }
        }
        else
        {
            mStatusOn = false;
            mFlags |= FG_REPORTED | FG_CHECK_AGAINST_DRIVE;
            if (mFlags & FG_DTC_LOCKED)
            {
                mFlags &= ~unsigned(FG_DTC_LOCKED);
                unlockDtc = true;
            }
        }
    }
    // The other components are called without this record's lock.
    if (lockDtc)
    {
        mTimeouts.postponeHddWait();
        mDtc.lockDtcAccess();
    }
    if (unlockDtc)
    {
        mDtc.unlockDtcAccess();
        mTimeouts.startPostponedHddWait();
    }
}

void CEarlySafeModeStatus::reportHddDetected()
{
    bool unlockDtc = false;
    {
        std::lock_guard<std::mutex> g(mMutex);
        const unsigned need = FG_REPORTED | FG_CHECK_AGAINST_DRIVE;
        if ((mFlags & need) == need && !(mFlags & FG_DRIVE_DETECTED))
        {
            if (mStatusOn)
            {
                mFlags &= ~unsigned(FG_CHECK_AGAINST_DRIVE);
                HM_LOG(LOG_WARNING, "[SM] HDD has been detected while reported HDD safe mode status is <ON>!");
            }
            if (mFlags & FG_DTC_LOCKED)
            {
                mFlags &= ~unsigned(FG_DTC_LOCKED);
                unlockDtc = true;
            }
        }
        mFlags |= FG_DRIVE_DETECTED;
    }
    if (unlockDtc)
        mDtc.unlockDtcAccess();
}

unsigned CEarlySafeModeStatus::flags()
{
    std::lock_guard<std::mutex> g(mMutex);
    return mFlags;
}

bool CEarlySafeModeStatus::statusOn()
{
    std::lock_guard<std::mutex> g(mMutex);
    return mStatusOn;
}

} // namespace NHddMgrGeneral
