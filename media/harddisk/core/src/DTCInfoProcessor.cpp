#include <hddmgr_core/DTCInfoProcessor.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>

#include <hddmgr_common/HMCommon.hpp>

namespace NHddMgrGeneral
{

CDTCInfoProcessor::CDTCInfoProcessor(SDTCList& list, const SDTCSetup& setup, CEnvironmentController* env)
    : mList(list), mProcessor(list.data, setup, env)
{
    mList.data[DTC_BITFLIP_DETECTION].active = 1;
}

CDTCInfoProcessor& CDTCInfoProcessor::instance(const SDTCSetup& setup, CEnvironmentController* env)
{
    // Lives until exit: reports may come from any thread until then.
    static CDTCInfoProcessor* front = new CDTCInfoProcessor(getDTCList(), setup, env);
    return *front;
}

void CDTCInfoProcessor::check(const CLock& lock) const
{
    HM_ASSERT(lock.holds(*this));
}

bool CDTCInfoProcessor::changed(bool changed)
{
    if (changed)
        publishDTCList();
    return changed;
}

const CCommonDTCInfoProcessor& CDTCInfoProcessor::processor(const CLock& lock) const
{
    check(lock);
    return mProcessor;
}

SDTCList& CDTCInfoProcessor::list(const CLock& lock)
{
    check(lock);
    return mList;
}

} // namespace NHddMgrGeneral
