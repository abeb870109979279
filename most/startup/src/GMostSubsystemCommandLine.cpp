// The sub-system configuration's reading of the command line. Every
// component of the process reads the same command line, so options this
// configuration does not know (the framework's, the power component's) are
// ignored.
#include "MostCommandLine.hpp"

#include <most_config/GMostSubsystemConfig.hpp>

#include <most_bintrace/MOSTBinaryTrace.hpp>

#include <model/ZyApplication.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZySyslog.hpp>

using mostconfig::beginsWith;
using mostconfig::kSyslogMajor;
using mostconfig::kSyslogMinor;
using mostconfig::optionValue;
using mostconfig::readDecimal;

namespace
{
CZyTraceScopeDef sConfigTrace("sys_most_mss_CGMostSubsystemDefaultConfig", "CGMostSubsystemDefaultConfig",
                              ZyTraceLevel::ERROR | ZyTraceLevel::WARNING,
                              ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG);

char const* truth(bool value)
{
    return value ? "true" : "false";
}
} // namespace

char const* CGMostSubsystemDefaultConfig::getUsageText()
{
    return mostconfig::subsystemUsage();
}

void CGMostSubsystemDefaultConfig::printUsage()
{
    mostconfig::printText(getUsageText());
}

int CGMostSubsystemConfig::parseCommandLine()
{
    CZyTraceScope const trace(sConfigTrace);
    char const* const process = ZyApplication::getProcessName();
    bool clientMode = false;
    bool roleSet = false;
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
                    setNetworkMaster(false);
                    break;
                case mostconfig::DEVICE_CLIENT:
                    setNetworkMaster(false);
                    clientMode = true;
                    break;
                case mostconfig::DEVICE_MASTER:
                    setNetworkMaster(true);
                    break;
                default:
                    printUsage();
                    return 1;
                }
            }
            else if ((value = optionValue(argument, "--serverRoleName=")) != nullptr)
            {
                mServerRoleName = CZyString(value);
                roleSet = roleSet || *value != '\0';
            }
            else if ((value = optionValue(argument, "--boundary=")) != nullptr)
            {
                // Only the network master decides the boundary.
                if (isNetworkMaster())
                {
                    trace.sendFormattedMessage("command line argument #%u: %s", position, argument);
                    int const boundary = readDecimal(value);
                    trace.sendFormattedMessage("Boundary=%d", boundary);
                    mBoundary = static_cast<tZyUInt8>(boundary & 0xFF);
                }
            }
            else if (beginsWith(argument, "--usepers"))
            {
                mUsePersistency = 1;
            }
            else if (beginsWith(argument, "--help"))
            {
                printUsage();
                return 1;
            }
            else if ((value = optionValue(argument, "--int=")) != nullptr)
            {
                int const vector = readDecimal(value);
                trace.sendFormattedMessage("Interrupt=%d", vector);
                mInterruptVector = static_cast<tZyUInt32>(vector);
            }
            else if ((value = optionValue(argument, "--inicClockMode=")) != nullptr)
            {
                if (beginsWith(value, "slave"))
                {
                    mInicClockMode = 1;
                    trace.sendFormattedMessage("InicClockMode=%s", "slave");
                }
                else if (beginsWith(value, "master"))
                {
                    mInicClockMode = 0;
                    trace.sendFormattedMessage("InicClockMode=%s", "master");
                }
            }
            else if ((value = optionValue(argument, "--mlbCfgFile=")) != nullptr)
            {
                if (takeMlbCfgFile(value))
                {
                    trace.sendFormattedMessage("mlbCfgFile=%s", value);
                }
                else
                {
                    trace.sendError("mlbCfgFile to long or not configured, not used");
                }
            }
            else if ((value = optionValue(argument, "--maxTrcLenConsoleB=")) != nullptr)
            {
                int const length = readDecimal(value);
                trace.sendFormattedMessage("maxTrcLenConsoleB=%d", length);
                trcSetMaxTraceMsgLen(length >= 0 && length <= 0xFFFF ? static_cast<tZyUInt16>(length) : 0xFFFF);
            }
            else if ((value = optionValue(argument, "--SIPCProtocol=")) != nullptr)
            {
                if (beginsWith(value, "tcp"))
                {
                    mNalSettings.sipcProtocol = SGMostNalSettings::SIPC_PROTOCOL_TCP;
                    trace.sendMessage("SIPCProtocol=tcp");
                }
                else if (beginsWith(value, "raw"))
                {
                    mNalSettings.sipcProtocol = SGMostNalSettings::SIPC_PROTOCOL_RAW;
                    trace.sendMessage("SIPCProtocol=raw");
                }
            }
            // Everything else, the framework's options (--tp,
            // --disable-watchdog, --map, --bp, --dsiwaitforboot) among
            // them, is not ours.
            return 0;
        });
    if (result != 0)
    {
        return result;
    }

    if (clientMode)
    {
        if (roleSet)
        {
            ZySyslog::logMsg(kSyslogMinor, kSyslogMajor, ZySyslog::INFO, "%s: \tServerRoleName = %s", process,
                             mServerRoleName.getBuffer());
        }
        else
        {
            ZySyslog::logMsg(kSyslogMinor, kSyslogMajor, ZySyslog::NOTICE,
                             "%s: \tServerRoleName = !!! ServerRoleName not set, this is mandatory for client device "
                             "mode !!!",
                             process);
        }
    }
    ZySyslog::logMsg(kSyslogMinor, kSyslogMajor, ZySyslog::NOTICE,
                     "\n%s:                \n\tNetworkMaster = %s                \n\tInterrupt = %d                "
                     "\n\tInicClockMode = %s                \n\tBoundary = %d                \n\tmaxTrcLenConsoleB = "
                     "%d                \n\tSubnetAdress = 0x%04X                \n\tSIPCMode = %d                "
                     "\n\tSIPCProtocol = %d                \n\tSIPCSubnetTarget = 0x%04X                "
                     "\n\tUsePeristency = %s\n",
                     process, truth(isNetworkMaster()), static_cast<int>(getInterruptVector()),
                     getInicClockMode() != 0 ? "Slave" : "Master", static_cast<int>(mBoundary),
                     static_cast<int>(trcGetMaxTraceMsgLen()), static_cast<unsigned int>(mNalSettings.subnetAddress),
                     static_cast<int>(mNalSettings.sipcMode), static_cast<int>(mNalSettings.sipcProtocol),
                     static_cast<unsigned int>(mNalSettings.sipcSubnetTarget), truth(mUsePersistency != 0));
    if (clientMode && !roleSet)
    {
        printUsage();
        return 1;
    }
    return 0;
}
