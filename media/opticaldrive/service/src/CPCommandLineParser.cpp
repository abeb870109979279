#include <drivehandler/CPCommandLineParser.hpp>

#include <corekit/ZyAssert.hpp>

#include <cstdio>
#include <cstring>

namespace
{
const char kSource[] = "CPCommandLineParser.cpp";
}

CPCommandLineParser::CPCommandLineParser(int argc, char** argv) : mArgc(argc), mArgv(argv)
{
    if (!mArgv && mArgc > 0)
    {
        doAssert(__LINE__, kSource, "no argument vector");
        mArgc = 0;
        return;
    }
    for (int i = 0; i < mArgc; ++i)
    {
        if (!mArgv[i])
        {
            doAssert(__LINE__, kSource, "null argument");
            mArgc = i;
            break;
        }
    }
}

bool CPCommandLineParser::hasOption(const char* name) const
{
    for (int i = 0; i < mArgc; ++i)
        if (std::strcmp(mArgv[i], name) == 0)
            return true;
    return false;
}

const char* CPCommandLineParser::findValue(const char* name) const
{
    size_t const n = std::strlen(name);
    for (int i = 0; i < mArgc; ++i)
    {
        if (std::strncmp(mArgv[i], name, n) != 0)
            continue;
        if (mArgv[i][n] != '\0')
            return mArgv[i] + n;
        if (i + 1 < mArgc && mArgv[i + 1][0] != '-')
            return mArgv[i + 1];
    }
    return nullptr;
}

bool CPCommandLineParser::getStringOption(const char* name, char* buffer, size_t size) const
{
    if (!buffer || size == 0)
        return false;
    std::memset(buffer, 0, size);
    const char* const value = findValue(name);
    if (!value || std::strlen(value) >= size)
        return false;
    std::memcpy(buffer, value, std::strlen(value));
    return true;
}

bool CPCommandLineParser::getIntOption(const char* name, int& result) const
{
    const char* const value = findValue(name);
    if (!value)
        return false;
    // A value that does not convert is none.
    return std::sscanf(value, "%d", &result) == 1;
}
