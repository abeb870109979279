#include "Jobs.hpp"

#include "HddPowerCtlJob.hpp"
#include "SafeModeCtlJob.hpp"

IJob* createJob(const CLInput::SCLInput& input)
{
    switch (input.command)
    {
    case CLInput::CMD_HDD_POWER_ENABLE:
    case CLInput::CMD_HDD_POWER_DISABLE:
        return new CHddPowerCtlJob(input);
    case CLInput::CMD_SAFEMODE_ENABLE:
    case CLInput::CMD_SAFEMODE_DISABLE:
        return new CSafeModeCtlJob(input);
    default:
        return nullptr;
    }
}
