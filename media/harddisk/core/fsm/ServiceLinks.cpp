// What the environment objects call of the on/off state logic and the job
// processor, through the process's state machine and its services.
#include <hddmgr_core/EnvironmentLinks.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_core/JobProcessor.hpp>
#include <hddmgr_core/OnOffStateImpl.hpp>

namespace NHddMgrGeneral
{

namespace
{
const SHddMgrServices* services()
{
    CHddMgrFsm* fsm = CHddMgrFsm::current();
    return fsm ? &fsm->services() : nullptr;
}
} // namespace

void reportOnOffCondition(EOnOffCondition condition, bool critical)
{
    const SHddMgrServices* s = services();
    if (s && s->onOff && condition == ENV_CONDITIONS)
        s->onOff->reportEnvConditions(critical);
}

// Without a job processor a job cannot be queued: the caller's refusal path.
bool addEnvironmentJob()
{
    const SHddMgrServices* s = services();
    return s && s->jobs && s->jobs->addEnvJob();
}

bool addEnvironmentUpdateJob()
{
    const SHddMgrServices* s = services();
    return s && s->jobs && s->jobs->addEnvUpdateJob();
}

bool addFsmJob()
{
    const SHddMgrServices* s = services();
    return s && s->jobs && s->jobs->addFSMJob();
}

} // namespace NHddMgrGeneral
