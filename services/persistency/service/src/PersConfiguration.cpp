#include <persistency/PersConfiguration.hpp>
#include <persistency/PersTrace.hpp>

#include <corekit/ZyPath.hpp>

#include <plat/syspath.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
char const kDefaultBase[] = "/var/opt/sys";

// The value after "<prefix>=", or null when arg is not that option.
char const* optionValue(char const* arg, char const* prefix)
{
    std::size_t const n = std::strlen(prefix);
    if (std::strncmp(arg, prefix, n) != 0 || arg[n] != '=')
        return nullptr;
    return arg + n + 1;
}

// A one-character value, or 0 when it is empty or longer.
char oneChar(char const* value)
{
    return (value[0] != '\0' && value[1] == '\0') ? value[0] : '\0';
}

char const* stateName(char c)
{
    switch (c)
    {
    case 'E':
    case 'e':
        return "EarlyReadOnly";
    case 'R':
    case 'r':
        return "ReadOnly";
    case 'F':
    case 'f':
        return "FullyOperable";
    default:
        return nullptr;
    }
}
} // namespace

CPersConfiguration::CPersConfiguration() : CPersConfiguration(plat_system_path(kDefaultBase).c_str()) {}

CPersConfiguration::CPersConfiguration(char const* baseDirectory)
    : mNormalDirectory(joinDirectory(baseDirectory, "persistence/normal")),
      mEarlyDirectory(joinDirectory(baseDirectory, "persistence/early")), mBaseDirectory(baseDirectory)
{
}

CPersConfiguration::~CPersConfiguration() = default;

CZyString CPersConfiguration::joinDirectory(CZyString const& base, char const* sub)
{
    if (base.isEmpty())
        return CZyString(sub);
    std::string joined = CZyPath::canonify(base).getBuffer();
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    joined += sub;
    return CZyString(joined.c_str());
}

void CPersConfiguration::setFileOperationTimeout(std::uint32_t watchdogLimit)
{
    if (mRetryCount != 0u)
        mFileOperationTimeout = std::int32_t(watchdogLimit / mRetryCount);
}

void CPersConfiguration::parseOptions(int argc, char const* const* argv)
{
    PersTrace::message("PersSrvDBG: CPersServiceImpl clParam : %i args", argc);
    for (int i = 0; i < argc; ++i)
        PersTrace::message("PersSrvDBG: CPersServiceImpl clParam [%d] = %s \n", i, argv[i] ? argv[i] : "");
    for (int i = 1; i < argc; ++i)
    {
        char const* const arg = argv[i];
        if (arg == nullptr)
            continue;
        char const* v = nullptr;
        if ((v = optionValue(arg, "--prof")) != nullptr)
        {
            if (*v == '\0')
                continue;
            errno = 0;
            long const p = std::strtol(v, nullptr, 0);
            if (p < 0 || p > 255)
            {
                errno = ERANGE;
                mDefaultProfile = 255u;
            }
            else
                mDefaultProfile = std::uint8_t(p);
            PersTrace::warningLog("PersSrvDBG: the command line set default profile to %d", int(mDefaultProfile));
        }
        else if ((v = optionValue(arg, "--persstate")) != nullptr)
        {
            if (char const* const name = stateName(oneChar(v)))
            {
                mStartupState = name;
                PersTrace::message("PersSrvDBG: the command line set startup On/Off state to %s", name);
            }
        }
        else if ((v = optionValue(arg, "--persmaxpack")) != nullptr)
        {
            while (std::isspace(static_cast<unsigned char>(*v)))
                ++v;
            if (*v == '\0')
                continue;
            unsigned long const n = *v == '-' ? 0xFFFFFFFFul : std::strtoul(v, nullptr, 0);
            mMaxPackSize = n > 0xFFFFFFFFul ? 0xFFFFFFFFu : std::uint32_t(n);
        }
        else if ((v = optionValue(arg, "--persignorelargepack")) != nullptr)
        {
            char const c = oneChar(v);
            if (c == 'Y' || c == 'y')
                mIgnoreLargePacks = 1u;
            else if (c == 'N' || c == 'n')
                mIgnoreLargePacks = 0u;
        }
        else if ((v = optionValue(arg, "--persfspath")) != nullptr)
        {
            if (*v == '\0')
                continue;
            mFileSystemPath = v;
            PersTrace::message("PersSrvDBG: the command line set file system path to %s", v);
        }
        else if ((v = optionValue(arg, "--persfscommit")) != nullptr)
        {
            char const c = oneChar(v);
            if (c == '\0')
                continue;
            mFileSystemCommit = (c == 'Y' || c == 'y') ? 1u : 0u;
            PersTrace::message("PersSrvDBG: the command line set file system sync to %s",
                               mFileSystemCommit ? "TRUE" : "FALSE");
        }
    }
}
