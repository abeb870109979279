// The framework options of an application and the "--map" remapping.
#include <model/ZyCommandLineOptions.hpp>

#include <transport/ZyDSITables.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace
{
char const* after(char const* arg, char const* prefix)
{
    std::size_t const n = std::strlen(prefix);
    return std::strncmp(arg, prefix, n) == 0 ? arg + n : nullptr;
}
} // namespace

CZyCommandLineOptions::CZyCommandLineOptions(int argc, char** argv, unsigned int exportCount,
                                             SZyDSIExportEntry* exports, unsigned int importCount,
                                             SZyDSIImportEntry* imports)
    : mWatchdogEnabled(true), mKernelTrace(false), mHeartbeatInterval(0), mHeartbeatStartupDelay(0), mApplicationId(0)
{
    for (int i = 0; argv != nullptr && i < argc; ++i)
    {
        char* const arg = argv[i];
        char const* rest = nullptr;
        if (arg == nullptr)
        {
            continue;
        }
        if (std::strcmp(arg, "--disable-watchdog") == 0)
        {
            mWatchdogEnabled = false;
        }
        else if (std::strcmp(arg, "--enable-watchdog") == 0)
        {
            mWatchdogEnabled = true;
        }
        else if (std::strcmp(arg, "--enable-kernel-trace") == 0)
        {
            mKernelTrace = true;
        }
        else if (std::strcmp(arg, "--disable-kernel-trace") == 0)
        {
            mKernelTrace = false;
        }
        else if ((rest = after(arg, "--heartbeat-interval=")) != nullptr)
        {
            mHeartbeatInterval = std::atoi(rest);
        }
        else if ((rest = after(arg, "--heartbeat-startup-delay=")) != nullptr)
        {
            mHeartbeatStartupDelay = std::atoi(rest);
        }
        else if (after(arg, "--map") != nullptr)
        {
            applyMap(arg, exportCount, exports, importCount, imports);
        }
        else if ((rest = after(arg, "--applicationID=")) != nullptr)
        {
            if (*rest >= '0' && *rest <= '9')
            {
                mApplicationId = static_cast<std::uint32_t>(std::strtoul(rest, nullptr, 10));
            }
        }
    }
    char const* const kernelTrace = std::getenv("ORVEX_ENABLE_KERNEL_TRACE");
    if (kernelTrace != nullptr)
    {
        char upper[5] = {0};
        for (int i = 0; i < 4 && kernelTrace[i] != '\0'; ++i)
        {
            upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(kernelTrace[i])));
        }
        mKernelTrace = std::strcmp(upper, "TRUE") == 0;
    }
    char const* const interval = std::getenv("ORVEX_HEARTBEAT_INTERVAL");
    if (interval != nullptr)
    {
        mHeartbeatInterval = std::atoi(interval);
    }
}

void CZyCommandLineOptions::applyMap(char* argument, unsigned int exportCount, SZyDSIExportEntry* exports,
                                     unsigned int importCount, SZyDSIImportEntry* imports)
{
    char const* const name = argument + 5;
    char const* const equals = std::strchr(name, '=');
    if (equals == nullptr)
    {
        return;
    }
    std::size_t const length = static_cast<std::size_t>(equals - name);
    char const* const newName = equals + 1;
    if (exports != nullptr && exportCount > 0)
    {
        for (unsigned int i = 0; i < exportCount; ++i)
        {
            char const* const declared = exports[i].name;
            if (declared != nullptr && std::strlen(declared) == length && std::memcmp(declared, name, length) == 0)
            {
                // The argument lives as long as the process.
                exports[i].effectiveName = newName;
                return;
            }
        }
    }
    if (imports != nullptr && importCount > 0)
    {
        for (unsigned int i = 0; i < importCount; ++i)
        {
            CZyString const& declared = imports[i].name;
            if (declared.getByteLength() == length && std::memcmp(declared.getBuffer(), name, length) == 0)
            {
                imports[i].effectiveName = CZyString(newName);
                return;
            }
        }
    }
}
