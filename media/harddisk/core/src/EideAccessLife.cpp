// The drive access's construction and end, apart from its operations (the
// early start-up's tests put recorders in place of those).
#include <hddmgr_core/EideAccess.hpp>

#include <hddmgr_core/HMTempSimuControl.hpp>

#include <plat/fd.h>

#include <mutex>

namespace NHddMgrGeneral
{

CEideAccess::CEideAccess(int32_t retries, ISmartDataHandler* smart, const char* path, CDtcReporter* dtc)
    : mRetries(retries < 1 ? 1 : retries), mSmart(smart), mPath(path ? path : "/dev/hd0"), mDtc(dtc)
{
    static std::once_flag once;
    std::call_once(once, [] { CHMTempSimuControl::hmTempSimu_Init(); });
}

CEideAccess::~CEideAccess()
{
    if (mActive)
    {
        if (mActive->fd >= 0)
            plat_close(mActive->fd);
        delete mActive;
    }
}

} // namespace NHddMgrGeneral
