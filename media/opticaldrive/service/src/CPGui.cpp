#include <drivehandler/CPCommandLineParser.hpp>
#include <drivehandler/CPGui.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char* const kScope = "application_drivehandler_CPGui";
CZyTraceScopeDef sTraceOptions(kScope, "options");
} // namespace

CPGui::CPGui(int argc, char** argv) : mArgc(argc), mArgv(argv)
{
    CZyTraceScope const trace(sTraceOptions);
    CPCommandLineParser const parser(argc, argv);
    mVerbose = parser.hasOption("-v");
    if (!parser.getStringOption("-l", mLibraryPath, sizeof mLibraryPath))
        mLibraryPath[0] = '\0';

    char device[2] = {};
    if (parser.getStringOption("-d", device, sizeof device))
    {
        mDeviceNumber = uint8_t(std::atoi(device));
        std::snprintf(mResourceManagerName, sizeof mResourceManagerName, "/srv/zydrv%s", device[0] ? device : "0");
    }
    else
    {
        mDeviceNumber = 0;
        std::snprintf(mResourceManagerName, sizeof mResourceManagerName, "/srv/zydrv0");
    }

    // A value that does not convert, 0 or a negative one gives the default.
    int period = 0;
    if (parser.getIntOption("-t", period) && period > 0)
        mPollingPeriod = uint32_t(period);
    else
        mPollingPeriod = DEFAULT_PERIOD_MS;

    char retry[2] = {};
    if (parser.getStringOption("-r", retry, sizeof retry))
    {
        int const r = std::atoi(retry);
        if (retry[0] == '\0' || r <= 0)
        {
            mRetryBehavior = 0;
            trace.sendMessage("-  Default Retry Behavior as defined by drive firmware");
        }
        else if (r > MAX_RETRIES)
        {
            mRetryBehavior = MAX_RETRIES;
            trace.sendFormattedMessage("-  Limited to maximum allowed retry attempts = %d", int(MAX_RETRIES));
        }
        else
        {
            mRetryBehavior = uint8_t(r);
            trace.sendMessage("-  Retry Behavior is different from Default Retry Behavior");
        }
        trace.sendFormattedMessage("-   number of retry attempts: mRetryBehavior = %d", int(mRetryBehavior));
    }
}

void CPGui::printVersion() const
{
    CZyTraceScope(sTraceOptions).sendFormattedMessage("%s%s %s %s", "DRIVE HANDLER v", VERSION, DATE, TIME);
}

void CPGui::printCurrentSettings() const
{
    CZyTraceScope const trace(sTraceOptions);
    trace.sendMessage("Configuration parameters:");
    trace.sendFormattedMessage("-  ResourceManagerName: %s", mResourceManagerName);
    trace.sendFormattedMessage("-  Polling frequency: %d", int(mPollingPeriod));
    trace.sendFormattedMessage("-  DllPathName: %s", mLibraryPath);
    trace.sendMessage(mVerbose ? "-  Verbose mode: ON" : "-  Verbose mode: OFF");
    if (mRetryBehavior != 0)
        trace.sendFormattedMessage("-  Additional retry attempts (as defined by drive firmware retry strategy): %d",
                                   int(mRetryBehavior));
    else
        trace.sendMessage("-  Retry Behavior: Firmware Default");
}
