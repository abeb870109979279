#include "MostCommandLine.hpp"

#include <model/ZyApplication.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
char const* const kUsageLines[] = {
    "=================\n",
    "\t most [--devmode=master|slave|client] [--serverRoleName=ServerRoleName] [--int=MLBInterruptvector]\n\n",
    "\t --devmode=        Device mode of most binary (master|slave|client)\n",
    "\t            master Used if control channel is directly connected and transceiver mode is TIMING_MASTER\n",
    "\t            slave  Used if control channel is directly connected and transceiver mode is TIMING_SLAVE\n",
    "\t            client Used if control channel is not directly connected.\n",
    "\t                   This most binary acts as a client that is connected to a server mostsubsystem,\n",
    "\t                   parameter serverRoleName must be filled in addition\n",
    "\n\t --serverRoleName= RoleName of the MOSTServer mostsubsystem\n",
    "\t                   This parameter is mandatory if device mode client is used\n",
    "\t --int=            MLB interrupt vector that shall be used\n",
    "\t --inicClockMode=  INIC can be a clock master or a clock slave \n",
    "\t --boundary=       Set Most Boundary instead of using Config String (in Master Mode)(has to be supported in "
    "Project Config)\n",
    // The power component has none of the options from here on.
    "\t --maxTrcLenConsoleB=  set the maximum payload length to trace over console B (0 - 0xFFFF)\n",
    "\t --SIPCProtocol=   Defines which Socket IPC protocol shall be used. Be sure to define the same IPC protocol on "
    "each CPU.\n",
    "\t               tcp TCP IPC protocol shall be used.\n",
    "\t               raw NRAW IPC protocol shall be used.\n",
};
std::size_t const kLineCount = sizeof(kUsageLines) / sizeof(kUsageLines[0]);
std::size_t const kSubsystemOnlyLines = 4;

std::string usage(char const* title, std::size_t lines)
{
    std::string text(title);
    for (std::size_t i = 0; i < lines; ++i)
    {
        text += kUsageLines[i];
    }
    return text;
}
} // namespace

namespace mostconfig
{
char const* optionValue(char const* argument, char const* option)
{
    std::size_t const length = std::strlen(option);
    return std::strncmp(argument, option, length) == 0 ? argument + length : nullptr;
}

bool beginsWith(char const* text, char const* word)
{
    return optionValue(text, word) != nullptr;
}

void traceNullArgument(CZyTraceScope const& trace, unsigned int position)
{
    trace.sendFormattedMessage("0 was passed as command line argument #%u", position);
}

eDeviceMode readDeviceMode(CZyTraceScope const& trace, unsigned int position, char const* argument, char const* value)
{
    trace.sendFormattedMessage("command line argument #%u: %s", position, argument);
    if (beginsWith(value, "slave"))
    {
        trace.sendMessage("MostDeviceMode= Slave");
        return DEVICE_SLAVE;
    }
    if (beginsWith(value, "client"))
    {
        trace.sendMessage("MostDeviceMode= Client");
        return DEVICE_CLIENT;
    }
    if (beginsWith(value, "master"))
    {
        trace.sendMessage("MostDeviceMode= Master");
        return DEVICE_MASTER;
    }
    ZySyslog::logMsg(kSyslogMinor, kSyslogMajor, ZySyslog::NOTICE, "%s: Unknown Device Mode !!!",
                     ZyApplication::getProcessName());
    return DEVICE_UNKNOWN;
}

void printText(char const* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

int readDecimal(char const* text)
{
    char* end = nullptr;
    errno = 0;
    long const value = std::strtol(text, &end, 10);
    if (end == text)
    {
        return 0;
    }
    if (value > INT_MAX || (errno == ERANGE && value > 0))
    {
        return INT_MAX;
    }
    if (value < INT_MIN || (errno == ERANGE && value < 0))
    {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

char const* subsystemUsage()
{
    static std::string const sText = usage("\nMSS binary usage\n", kLineCount);
    return sText.c_str();
}

char const* powerUsage()
{
    static std::string const sText = usage("\nMOST Power binary usage\n", kLineCount - kSubsystemOnlyLines);
    return sText.c_str();
}
} // namespace mostconfig
