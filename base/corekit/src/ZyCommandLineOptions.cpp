#include <corekit/ZyCommandLineOptions.hpp>

#include <corekit/ZyStartupOptions.hpp>
#include <corekit/ZySyslog.hpp>

#include <pthread.h>

#include <atomic>
#include <cstring>

namespace
{
const unsigned short kCommandLineSection = 0;

pthread_mutex_t gFillLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> gFilled(false);
bool gWin32Prefixes = true;
int gArgc = 0;
char* gArgv[ZyCommandLineOptions::sMaxArguments + 1] = {};

bool isPrefix(char c)
{
    return c == '-' || (c == '/' && gWin32Prefixes);
}

const char* skipPrefixes(const char* text)
{
    while (*text != '\0' && isPrefix(*text))
    {
        ++text;
    }
    return text;
}

// Option-file entries live for the life of the process.
char* keepCopy(const char* text)
{
    const std::size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

// Arguments from this index on are copies read from option files.
int gFirstCopy = 0;

// Fills the table from argv and the option files it names (under gFillLock);
// false for an implausible argument count, which leaves the table empty.
bool fillFrom(int argc, char** argv)
{
    for (int i = gFirstCopy; i < gArgc; ++i)
    {
        delete[] gArgv[i];
    }
    gArgc = 0;
    gFirstCopy = 0;
    gArgv[0] = nullptr;
    gWin32Prefixes = true;
    if (argc < 1 || argc > 100 || argv == nullptr)
    {
        ZySyslog::logMsg(0, ZySyslog::NOTICE,
                         "ZyCommandLineOptions: _argc corrupt due to bug in statically linked libc on ARM");
        ZySyslog::logMsg(0, ZySyslog::NOTICE, "ZyCommandLineOptions: command line arguments will NOT be evaluated");
        return false;
    }
    for (int i = 0; i < argc; ++i)
    {
        gArgv[i] = argv[i];
    }
    gArgv[argc] = nullptr;
    gArgc = argc;
    gFirstCopy = argc;

    ZyCommandLineOptions::CommandLineConfigParser appender;
    for (int i = 1; i < gArgc; ++i) // gArgc grows while option files are read
    {
        const char* arg = gArgv[i];
        if (arg == nullptr || arg[0] != '@')
        {
            continue;
        }
        CZyConfigFileParser parser;
        parser.addSectionCallback(CZyString("COMMANDLINE"), kCommandLineSection, &appender);
        if (!parser.parse(CZyString(arg + 1)))
        {
            ZySyslog::logMsg(0, ZySyslog::ERROR, "Error opening command line option file %s", arg + 1);
        }
    }
    return true;
}

void fill()
{
    if (gFilled.load(std::memory_order_acquire))
    {
        return;
    }
    gWin32Prefixes = true;
    pthread_mutex_lock(&gFillLock);
    if (!gFilled.load(std::memory_order_relaxed))
    {
        if (fillFrom(ZyPrivate::getProcessArgc(), ZyPrivate::getProcessArgv()))
        {
            gFilled.store(true, std::memory_order_release);
        }
        else
        {
            ZyPrivate::setProcessArgc(0);
        }
    }
    pthread_mutex_unlock(&gFillLock);
}
} // namespace

void ZyPrivate::refillCommandLine(int argc, char** argv)
{
    pthread_mutex_lock(&gFillLock);
    fillFrom(argc, argv);
    gFilled.store(true, std::memory_order_release);
    pthread_mutex_unlock(&gFillLock);
}

namespace
{
// The argument after the prefixes when arg is an option, else null.
const char* optionBody(const char* arg)
{
    if (arg == nullptr || !isPrefix(arg[0]))
    {
        return nullptr;
    }
    return skipPrefixes(arg);
}
} // namespace

int ZyCommandLineOptions::getARGC()
{
    fill();
    return gArgc;
}

char** ZyCommandLineOptions::getARGV()
{
    fill();
    return gArgv;
}

const char* ZyCommandLineOptions::getARG(int i)
{
    fill();
    return (i < 0 || i >= gArgc) ? nullptr : gArgv[i];
}

bool ZyCommandLineOptions::isOptionSet(const char* name)
{
    fill();
    if (name == nullptr)
    {
        return false;
    }
    name = skipPrefixes(name);
    const std::size_t n = std::strlen(name);
    for (int i = 1; i < gArgc; ++i)
    {
        const char* body = optionBody(gArgv[i]);
        if (body != nullptr && std::strncmp(body, name, n) == 0 && (body[n] == '\0' || body[n] == '='))
        {
            return true;
        }
    }
    return false;
}

const char* ZyCommandLineOptions::getOptionArg(const char* name)
{
    fill();
    if (name == nullptr)
    {
        return nullptr;
    }
    name = skipPrefixes(name);
    const std::size_t n = std::strlen(name);
    for (int i = 1; i < gArgc; ++i)
    {
        const char* body = optionBody(gArgv[i]);
        if (body == nullptr || std::strncmp(body, name, n) != 0)
        {
            continue;
        }
        if (body[n] == '=')
        {
            return body + n + 1;
        }
        if (body[n] == '\0' && i + 1 < gArgc && !isPrefix(gArgv[i + 1][0]))
        {
            return gArgv[i + 1];
        }
    }
    return nullptr;
}

bool ZyCommandLineOptions::win32PrefixesEnabled()
{
    fill();
    return gWin32Prefixes;
}

void ZyCommandLineOptions::disableWin32Prefixes()
{
    fill();
    gWin32Prefixes = false;
}

bool ZyCommandLineOptions::CommandLineConfigParser::processLine(unsigned short sectionId, char* line)
{
    return processConfigFileEntry(sectionId, line);
}

bool ZyCommandLineOptions::CommandLineConfigParser::processConfigFileEntry(unsigned short, const char* entry)
{
    if (entry == nullptr || gArgc >= sMaxArguments)
    {
        return false;
    }
    gArgv[gArgc++] = keepCopy(entry);
    gArgv[gArgc] = nullptr;
    return true;
}
