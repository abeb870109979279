// The transport options of the process.
#include <model/ZyDSIStartupOptions.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace
{
// Fields are atomics: getters may read while the start-up thread
// completes the evaluation.
struct SRecord
{
    std::atomic<unsigned int> traceLevel{0};
    // Only the pointer is kept, never a copy. It refers to this literal or into the command-line
    // argument itself, so that argument's text must stay in place for the life of the process.
    std::atomic<char const*> mountPoint{"/srv/nameregistry"};
    std::atomic<bool> useTcp{true};
    std::atomic<bool> forceTcp{false};
    std::atomic<bool> useIpc{false};
    std::atomic<bool> forceIpc{false};
    std::atomic<bool> waitForBoot{false};
    std::atomic<unsigned int> waitTime{0};
    // Becomes true only once a command line was available; until then each getter evaluates again.
    std::atomic<bool> evaluated{false};
};

SRecord sRecord;

// The rest after prefix when arg begins with it, else null.
char const* after(char const* arg, char const* prefix)
{
    std::size_t const n = std::strlen(prefix);
    return std::strncmp(arg, prefix, n) == 0 ? arg + n : nullptr;
}

// An unsigned decimal number at the start of text.
bool readNumber(char const* text, unsigned long& value)
{
    // The first character must be a digit, since strtoul would also take blanks and signs and turn
    // "-1" into a huge value. Text after the digits is ignored, so "7x" reads as 7. An overflowing
    // number becomes the largest unsigned long and then fails the callers' range checks.
    if (text == nullptr || *text < '0' || *text > '9')
    {
        return false;
    }
    value = std::strtoul(text, nullptr, 10);
    return true;
}

void evaluateArgument(char const* arg)
{
    unsigned long n = 0;
    char const* rest = nullptr;
    if ((rest = after(arg, "--dsitrace=")) != nullptr)
    {
        // Values outside 0 to 7 leave the level as it was: "--dsitrace=9" has no effect.
        if (readNumber(rest, n) && n <= 7)
        {
            sRecord.traceLevel = static_cast<unsigned int>(n);
        }
    }
    else if ((rest = after(arg, "--dsinameregistry=")) != nullptr)
    {
        sRecord.mountPoint = rest;
    }
    else if ((rest = after(arg, "--dsiforcetcp=")) != nullptr)
    {
        // The force options can only switch on. "--dsiforcetcp=0" changes nothing, whereas the use
        // options below also switch off.
        if (readNumber(rest, n) && n == 1)
        {
            sRecord.forceTcp = true;
        }
    }
    else if ((rest = after(arg, "--dsiforceipc=")) != nullptr)
    {
        if (readNumber(rest, n) && n == 1)
        {
            sRecord.forceIpc = true;
        }
    }
    else if ((rest = after(arg, "--dsiusetcp=")) != nullptr)
    {
        // Assigned in either case: anything but 1, including unreadable text, turns TCP off.
        sRecord.useTcp = readNumber(rest, n) && n == 1;
    }
    else if ((rest = after(arg, "--dsiuseipc=")) != nullptr)
    {
        sRecord.useIpc = readNumber(rest, n) && n == 1;
    }
    else if ((rest = after(arg, "--dsiwaitforboot=")) != nullptr)
    {
        if (readNumber(rest, n) && n == 1)
        {
            sRecord.waitForBoot = true;
        }
    }
    else if ((rest = after(arg, "--SBWaitTime=")) != nullptr)
    {
        // A value above 5000 is dropped, not cut down to the limit.
        if (readNumber(rest, n) && n <= 5000)
        {
            sRecord.waitTime = static_cast<unsigned int>(n);
        }
    }
}

void environmentFlag(char const* name, std::atomic<bool>& flag)
{
    char const* const value = std::getenv(name);
    // An unset variable keeps the current value. A set one decides either way, and since atoi
    // yields 0 for text, "true" counts as off.
    if (value != nullptr)
    {
        flag = std::atoi(value) != 0;
    }
}

void evaluate()
{
    int const argc = ZyCommandLineOptions::getARGC();
    // Static initialisation may come before the command line is known. In that case only the
    // environment is applied, and record() tries again later.
    if (argc > 0)
    {
        sRecord.evaluated = true;
        for (int i = 0; i < argc; ++i)
        {
            char const* const arg = ZyCommandLineOptions::getARG(i);
            if (arg != nullptr)
            {
                evaluateArgument(arg);
            }
        }
    }
    // The environment is read after the arguments and so overrides them: "--dsitrace=3" with
    // ORVEX_DSITRACE=5 gives level 5. The mount point, boot wait and wait time have no variable.
    char const* const trace = std::getenv("ORVEX_DSITRACE");
    if (trace != nullptr)
    {
        int const level = std::atoi(trace);
        if (level >= 0 && level <= 7)
        {
            sRecord.traceLevel = static_cast<unsigned int>(level);
        }
    }
    environmentFlag("DSI_FORCE_TCP", sRecord.forceTcp);
    environmentFlag("DSI_FORCE_IPC", sRecord.forceIpc);
    environmentFlag("DSI_USE_TCP", sRecord.useTcp);
    environmentFlag("DSI_USE_IPC", sRecord.useIpc);
}

// The getters all come through here, so options read before the command line was available are
// completed on a later call.
SRecord& record()
{
    if (!sRecord.evaluated.load())
    {
        evaluate();
    }
    return sRecord;
}

struct SEvaluateAtLoad
{
    // Runs during static initialisation. sRecord is defined earlier in the same source, so it is
    // already initialised at this point.
    SEvaluateAtLoad() { evaluate(); }
} const sEvaluateAtLoad;
} // namespace

unsigned int ZyStartupOptions::getDSITraceLevel()
{
    return record().traceLevel;
}
// The returned text is not a copy, and the caller must not free it.
char const* ZyStartupOptions::getNameregistryMountpoint()
{
    return record().mountPoint;
}
bool ZyStartupOptions::getDSIUseTcp()
{
    return record().useTcp;
}
bool ZyStartupOptions::getDSIForceTcp()
{
    return record().forceTcp;
}
bool ZyStartupOptions::getDSIUseIPC()
{
    return record().useIpc;
}
bool ZyStartupOptions::getDSIForceIPC()
{
    return record().forceIpc;
}
bool ZyStartupOptions::getDSIWaitForBoot()
{
    return record().waitForBoot;
}
unsigned int ZyStartupOptions::getSBWaitTime()
{
    return record().waitTime;
}
