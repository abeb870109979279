#include <corekit/ZyStartupOptions.hpp>

#include <corekit/ZyString.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
char* sNoArgs[1] = {nullptr};
int sArgc = 0;
char** sArgv = sNoArgs;
bool sArgsCaptured = false;

SZyModuleData sModuleData = {1, 0};
bool sModuleDataRead = false;

// glibc hands (argc, argv, envp) to every initialiser of a loaded object;
// the early priority runs this before the library's static objects.
__attribute__((constructor(101))) void captureArguments(int argc, char** argv, char**)
{
    if (argv != nullptr && argc >= 0)
    {
        sArgc = argc;
        sArgv = argv;
        sArgsCaptured = true;
    }
}

void applyArgument(const char* arg)
{
    static const char kMemtrace[] = "--memtrace=";
    if (std::strcmp(arg, "--nobreak") == 0)
    {
        sModuleData.breakEnabled = 0;
    }
    else if (std::strncmp(arg, kMemtrace, sizeof(kMemtrace) - 1) == 0)
    {
        const char* value = arg + sizeof(kMemtrace) - 1;
        char* end = nullptr;
        errno = 0;
        const unsigned long level = std::strtoul(value, &end, 10);
        if (end != value && *end == '\0' && errno == 0 && level <= 1 && value[0] != '-')
        {
            sModuleData.memoryTraceLevel = static_cast<int>(level);
        }
    }
}

// Before the library's initialisers ran (an allocation from an earlier
// loaded library) the arguments come from the kernel's copy, read in
// chunks on the stack. Only the head of each argument matters here.
void readArgumentsFromProc()
{
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return;
    }
    char chunk[512];
    char arg[64];
    std::size_t used = 0;
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof(chunk))) > 0 || (got < 0 && errno == EINTR))
    {
        for (ssize_t i = 0; i < got; ++i)
        {
            if (chunk[i] == '\0')
            {
                arg[used] = '\0';
                applyArgument(arg);
                used = 0;
            }
            else if (used < sizeof(arg) - 1)
            {
                arg[used++] = chunk[i];
            }
            else
            {
                // Too long for any option of ours: spoil it so it matches nothing.
                arg[0] = '\x01';
            }
        }
    }
    ::close(fd);
}

const SZyModuleData& moduleData()
{
    if (!sModuleDataRead)
    {
        if (sArgsCaptured)
        {
            for (int i = 0; i < sArgc && sArgv[i] != nullptr; ++i)
            {
                applyArgument(sArgv[i]);
            }
        }
        else
        {
            readArgumentsFromProc();
        }
        sModuleDataRead = true;
    }
    return sModuleData;
}

struct SReadAtLoad
{
    SReadAtLoad() { moduleData(); }
} sReadAtLoad;
} // namespace

namespace ZyStartupOptions
{
int getMemoryTraceLevel()
{
    return moduleData().memoryTraceLevel;
}

bool isBreakEnabled()
{
    return moduleData().breakEnabled != 0;
}

CZyString getCommandLine()
{
    CZyString line;
    for (int i = 1; i < sArgc && sArgv[i] != nullptr; ++i)
    {
        if (i > 1)
        {
            line.append(" ");
        }
        line.append(sArgv[i]);
    }
    return line;
}
} // namespace ZyStartupOptions

namespace ZyPrivate
{
int getProcessArgc()
{
    return sArgc;
}

char** getProcessArgv()
{
    return sArgv;
}

void setProcessArgc(int argc)
{
    sArgc = argc;
}
} // namespace ZyPrivate
