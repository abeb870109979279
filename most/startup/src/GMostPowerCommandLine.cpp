// The power configuration's reading of the command line, which every
// component of the process shares: options of others are ignored.
#include "MostCommandLine.hpp"

#include <most_config/GMostPowerConfig.hpp>

#include <model/ZyApplication.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZySyslog.hpp>

using mostconfig::beginsWith;
using mostconfig::kSyslogMajor;
using mostconfig::kSyslogMinor;
using mostconfig::optionValue;

namespace
{
CZyTraceScopeDef sPowerConfigTrace("sys_most_pf_power_CGMostPowerDefaultConfig", "CGMostPowerDefaultConfig",
                                   ZyTraceLevel::ERROR | ZyTraceLevel::WARNING,
                                   ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG);
} // namespace

char const* CGMostPowerDefaultConfig::getUsageText()
{
    return mostconfig::powerUsage();
}

void CGMostPowerDefaultConfig::printUsage()
{
    mostconfig::printText(getUsageText());
}

int CGMostPowerDefaultConfig::parseCommandLine()
{
    CZyTraceScope const trace(sPowerConfigTrace);
    char const* const process = ZyApplication::getProcessName();
    int const result = mostconfig::forEachArgument(
        trace,
        [&](unsigned int position, char const* argument)
        {
            char const* value = nullptr;
            if ((value = optionValue(argument, "--devmode=")) != nullptr)
            {
                switch (mostconfig::readDeviceMode(trace, position, argument, value))
                {
                case mostconfig::DEVICE_SLAVE:
                    mDeviceMode = isSlaveWakeable() ? POWER_SLAVE_WAKEABLE : POWER_SLAVE;
                    break;
                case mostconfig::DEVICE_CLIENT:
                    mDeviceMode = CLIENT;
                    break;
                case mostconfig::DEVICE_MASTER:
                    mDeviceMode = POWER_MASTER;
                    break;
                default:
                    printUsage();
                    return 1;
                }
            }
            else if ((value = optionValue(argument, "--poweron=")) != nullptr)
            {
                trace.sendFormattedMessage("command line argument #%u: %s", position, argument);
                if (beginsWith(value, "true"))
                {
                    mForcedPowerOn = FORCED_TRUE;
                    trace.sendMessage("Force power on condition");
                }
                else
                {
                    mForcedPowerOn = FORCED_FALSE;
                    trace.sendMessage("Force power off condition");
                }
            }
            else if (beginsWith(argument, "--help"))
            {
                printUsage();
                return 1;
            }
            return 0;
        });
    if (result != 0)
    {
        return result;
    }

    ZySyslog::logMsg(kSyslogMinor, kSyslogMajor, ZySyslog::INFO, "%s: MOST boot settings:", process);
    if (mDeviceMode == POWER_SLAVE && isSlaveWakeable())
    {
        mDeviceMode = POWER_SLAVE_WAKEABLE;
    }
    static char const* const sModes[] = {"Power Master", "Power Slave", "Power Slave (wakeable)", "Client"};
    if (mDeviceMode < sizeof(sModes) / sizeof(sModes[0]))
    {
        ZySyslog::logMsg(kSyslogMinor, kSyslogMajor, ZySyslog::INFO, "%s: \tMostDeviceMode = %s", process,
                         sModes[mDeviceMode]);
    }
    tZyUInt32 const forced = getForcedPowerOn();
    ZySyslog::logMsg(kSyslogMinor, kSyslogMajor, ZySyslog::NOTICE, "%s: \tforced poweron = %s", process,
                     forced == FORCED_FALSE  ? "false"
                     : forced == FORCED_TRUE ? "true"
                                             : "not initialized");
    return 0;
}
