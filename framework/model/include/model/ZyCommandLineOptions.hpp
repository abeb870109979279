#ifndef MODEL_ZYCOMMANDLINEOPTIONS_HPP
#define MODEL_ZYCOMMANDLINEOPTIONS_HPP

// The framework options of an application (watchdog, kernel trace,
// heartbeat, application id) and the "--map" remapping of the generated
// export and import tables. Built once per process by the start-up.
#include <cstdint>

struct SZyDSIExportEntry;
struct SZyDSIImportEntry;

class CZyCommandLineOptions
{
public:
    // argv holds the arguments after the program name.
    CZyCommandLineOptions(int argc, char** argv, unsigned int exportCount, SZyDSIExportEntry* exports,
                          unsigned int importCount, SZyDSIImportEntry* imports);

    bool isWatchdogEnabled() const { return mWatchdogEnabled; }
    bool isKernelTraceEnabled() const { return mKernelTrace; }
    int getHeartbeatInterval() const { return mHeartbeatInterval; }
    int getHeartbeatStartupDelay() const { return mHeartbeatStartupDelay; }
    std::uint32_t getApplicationID() const { return mApplicationId; }

private:
    void applyMap(char* argument, unsigned int exportCount, SZyDSIExportEntry* exports, unsigned int importCount,
                  SZyDSIImportEntry* imports);

    bool mWatchdogEnabled;
    bool mKernelTrace;
    int mHeartbeatInterval;
    int mHeartbeatStartupDelay;
    std::uint32_t mApplicationId;
};

#endif
