#include "Jobs.hpp"

#include "HddPowerCtlJob.hpp"
#include "SafeModeCtlJob.hpp"
#include "SafeModeKeyCtlJob.hpp"
#include "StatusInfoJob.hpp"

IJob* createJob(const CLInput::SCLInput& input)
{
    switch (input.command)
    {
    case CLInput::CMD_READ_STATUS:
        return new CStatusInfoJob(input);
    case CLInput::CMD_SAFEMODE_SYSETKEY_ENABLE:
    case CLInput::CMD_SAFEMODE_SYSETKEY_DISABLE:
        return new CSafeModeKeyCtlJob(input);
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
