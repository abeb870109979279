#include <corekit/ZyAssert.hpp>

#include <corekit/ZyBacktrace.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZySyslog.hpp>

#include "ZyBacktracePrivate.hpp"

#include <cstdio>
#include <cstdlib>

CZyAsserter::SData CZyAsserter::sData = {0, 0};

namespace
{
int sBacktracesWritten = 0;
}

bool CZyAsserter::logAssertion(unsigned int line, const char* file, const char* text)
{
    const std::uint32_t before = sData.occurred;
    sData.occurred = before + 1;
    if (sData.expected > before)
    {
        return false;
    }
    if (file == nullptr)
    {
        file = "";
    }
    if (text != nullptr)
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "%s:%u: ASSERTION \"%s\" failed", file, line, text);
        std::fprintf(stderr, "\n%s:%u: ASSERTION \"%s\" failed\n", file, line, text);
    }
    else
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "%s:%u: ASSERTION failed", file, line);
        std::fprintf(stderr, "\n%s:%u: ASSERTION failed\n", file, line);
    }
    return true;
}

void CZyAsserter::logFatalError(unsigned int line, const char* file, const char* text)
{
    if (file == nullptr)
    {
        file = "";
    }
    if (text != nullptr)
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "%s:%u: FATAL ERROR \"%s\" occured", file, line, text);
        std::fprintf(stderr, "\n%s:%u: FATAL ERROR \"%s\" occured\n", file, line, text);
    }
    else
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR, "%s:%u: FATAL ERROR occured", file, line);
        std::fprintf(stderr, "\n%s:%u: FATAL ERROR occured\n", file, line);
    }
}

void CZyAsserter::setExpectedAssertions(std::uint32_t count)
{
    sData.expected = count;
}

std::uint32_t CZyAsserter::getExpectedAssertions()
{
    return sData.expected;
}

void CZyAsserter::setOccuredAssertions(std::uint32_t count)
{
    sData.occurred = count;
}

std::uint32_t CZyAsserter::getOccuredAssertions()
{
    return sData.occurred;
}

namespace ZyPrivate
{
int getMaxNumOfBacktraces()
{
    const char* value = std::getenv("ZY_ASSERTION_BACKTRACE_MAX");
    int max = 0;
    if (value == nullptr || std::sscanf(value, "%d", &max) != 1)
    {
        return 0;
    }
    return max;
}
} // namespace ZyPrivate

extern "C" void doAssert(unsigned int line, const char* file, const char* text)
{
    if (!CZyAsserter::logAssertion(line, file, text))
    {
        return;
    }
    const char* shownText = text != nullptr ? text : "???";
    const char* shownFile = file != nullptr ? file : "";
    ZySyslog::logMsg(0, ZySyslog::CRITICAL, "ASSERTION \"%s\" failed in %s %u", shownText, shownFile, line);
    if (std::getenv("ZY_ENABLE_ABORT_ON_ASSERTION") != nullptr)
    {
        std::abort();
    }
    static const int sMaxBacktraces = ZyPrivate::getMaxNumOfBacktraces();
    if (sMaxBacktraces != 0 && sMaxBacktraces <= sBacktracesWritten)
    {
        return;
    }
    char info[1024];
    std::snprintf(info, sizeof(info), "ASSERTION \"%s\" failed in %s %u", shownText, shownFile, line);
    char dir[512];
    ZyPrivate::writeBacktrace(info, ZyPrivate::getBacktraceDirectory(dir, sizeof(dir)), "ass", true, true);
    ++sBacktracesWritten;
}

extern "C" void doCheapAssert(unsigned int line, const char* file)
{
    doAssert(line, file, nullptr);
}

extern "C" void doFatalError(unsigned int line, const char* file, const char* text)
{
    CZyAsserter::logFatalError(line, file, text);
    if (file == nullptr)
    {
        file = "";
    }
    if (std::getenv("ZY_ENABLE_ABORT_ON_FATAL_ERROR") == nullptr)
    {
        if (text != nullptr)
        {
            ZyError::criticalError(0, "%s:%d: FATAL ERROR \"%s\" occured", file, static_cast<int>(line), text);
        }
        ZyError::criticalError(0, "%s:%d: FATAL ERROR occured", file, static_cast<int>(line));
    }
    ZySyslog::logMsg(0, ZySyslog::CRITICAL, "%s:%d: FATAL ERROR \"%s\" occured", file, static_cast<int>(line),
                     text != nullptr ? text : "???");
    std::abort();
}

extern "C" void doCheapFatalError(unsigned int line, const char* file)
{
    doFatalError(line, file, nullptr);
}
