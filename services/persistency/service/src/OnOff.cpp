#include <persistency/IntfGate.hpp>
#include <persistency/OnOff.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/ProcessAdminSwitchState.hpp>
#include <persistency/RequestProcesses.hpp>
#include <persistency/Scheduler.hpp>

COnOff::COnOff(CScheduler* scheduler, CIntfGate* gate) : mScheduler(scheduler), mGate(gate)
{
    setManifestMajorVersion(0u);
    setManifestMinorVersion(1u);
    setCurrentOperatingState(CIntfGate::onOffStateName(CIntfGate::ONOFF_UNLOADED));
}

COnOff::~COnOff()
{
    mScheduler = nullptr;
    mGate = nullptr;
}

int COnOff::lookup(CZyString const& name)
{
    for (int i = 0; i < CIntfGate::ONOFF_COUNT; ++i)
    {
        if (CIntfGate::onOffStateName(i) == name)
        {
            return i;
        }
    }
    return -1;
}

void COnOff::switchTo(int target)
{
    if (mScheduler != nullptr)
    {
        mScheduler->add(new CProcessAdminSwitchState(target, -1, CProcessAdminSwitchState::ORIGIN_ONOFF));
    }
}

void COnOff::requestTriggerNewState(CZyString const& state)
{
    PersTrace::infoLog("PersSrvDBG:  COnOff::requestTriggerNewState() state = %s", state.getBuffer());
    int const index = lookup(state);
    if (index < 0)
    {
        PersTrace::warningLog("PersSrvDBG:  COnOff::requestTriggerNewState() : unknown state <%s>", state.getBuffer());
        responseTriggerNewState(false);
        return;
    }
    switch (index)
    {
    case CIntfGate::ONOFF_UNLOADED:
    case CIntfGate::ONOFF_STARTUP_FAILED:
        // Nothing is done for these, so they are not answered as done.
        PersTrace::errorLog("PersSrvDBG:  COnOff::requestTriggerNewState() : Critical error, unknown state <%s>",
                            state.getBuffer());
        responseTriggerNewState(false);
        return;
    default:
        break;
    }
    responseTriggerNewState(true);
    switch (index)
    {
    case CIntfGate::ONOFF_FULLY_OPERABLE:
        switchTo(3);
        break;
    case CIntfGate::ONOFF_STANDBY:
        switchTo(4);
        break;
    case CIntfGate::ONOFF_READ_ONLY:
        switchTo(2);
        break;
    case CIntfGate::ONOFF_EARLY_READ_ONLY:
        switchTo(1);
        break;
    case CIntfGate::ONOFF_SAVE_PERSISTENCY:
        if (mScheduler != nullptr)
        {
            mScheduler->add(new CProcessAdminSignalStore(PersScope::AllWithAdjust & ~PersScope::Adjust, 1,
                                                         DSYSPersistency::tLogins(), -1,
                                                         CProcessAdminSwitchState::ORIGIN_ONOFF));
        }
        switchTo(4);
        break;
    default:
        break;
    }
}

void COnOff::setStartupState(CZyString const& state)
{
    PersTrace::infoLog("PersSrvDBG:  setStartupState %s", state.getBuffer());
    int steps = 0;
    switch (lookup(state))
    {
    case CIntfGate::ONOFF_EARLY_READ_ONLY:
        steps = 1;
        break;
    case CIntfGate::ONOFF_READ_ONLY:
        steps = 2;
        break;
    case CIntfGate::ONOFF_FULLY_OPERABLE:
        steps = 3;
        break;
    default:
        break;
    }
    for (int target = 1; target <= steps; ++target)
    {
        switchTo(target);
    }
}
