// The hard-disk manager's state machine, as far as its trigger raisers see it.
#pragma once

namespace NHddMgrGeneral
{

enum EHddMgrFsmTriggers
{
    trigTerminate = 0,
    trigNormalMode = 1,
    trigDummyMode = 2,
    trigHddAvailable = 3,
    trigHddUnavailable = 4,
    trigPartitionsAvailable = 5,
    trigExplicitEnvirCondNormal = 6,
    trigExplicitEnvirCondCritical = 7,
    trigPartitionsJobAccomplished = 8,
    trigPartitionsJobCanceled = 9,
    trigStartupModeExit = 11,
    trigOnOffAllowFullyOperable = 12,
    trigExitEarlyStartup = 15,
};

class CHddMgrFsm
{
public:
    // 0 or an error number; any thread.
    static int raiseTrigger(EHddMgrFsmTriggers trigger);
};

} // namespace NHddMgrGeneral
