#include <most_testconfig/TestConfig.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mosttestconfig
{
namespace
{
// The positions --set may override, and the largest value each takes.
struct SSettable
{
    int position;
    tZyUInt32 max;
};
SSettable const kSettable[] = {
    {2, 1},
    {19, 1},
    {22, 0xFFFFFFFFu},
    {29, 0xFFFFFFFFu},
    {72, 0xFFFFFFFFu},
    {73, 0xFFFFFFFFu},
    {79, 0xFFFFFFFFu},
    {81, 0xFFFFFFFFu},
};
// Not positions: the system's MOST variant and the NAL's socket-IPC
// subnet target (0xFFFF: none).
int const kVariant = -1;
int const kSipcTarget = -2;
char const* const kPositions = "2, 19, 22, 29, 72, 73, 79, 81, variant or sipctarget";

// Decimal, or hexadecimal with "0x"; the whole text, at most 32 bits.
bool value32(std::string const& text, tZyUInt32& value)
{
    bool const hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string const digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    errno = 0;
    unsigned long long const parsed = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno != 0 || parsed > 0xFFFFFFFFull)
        return false;
    value = static_cast<tZyUInt32>(parsed);
    return true;
}
} // namespace

CTestConfig::CTestConfig()
{
    readSettings();
}

CTestConfig::CTestConfig(SProcessStart start) : CGMostSubsystemConfig(start)
{
    readSettings();
}

void CTestConfig::readSettings()
{
    char const* const arg0 = ZyCommandLineOptions::getARG(0);
    char const* const slash = arg0 != nullptr ? std::strrchr(arg0, '/') : nullptr;
    char const* const program = slash != nullptr ? slash + 1 : arg0 != nullptr ? arg0 : "most";
    for (std::string const& setting : settingsOfCommandLine())
    {
        std::string error;
        if (!set(setting, error))
        {
            std::fprintf(stderr, "%s: --set %s: %s\n", program, setting.c_str(), error.c_str());
            mValid = false;
        }
    }
    auto const target = mOverrides.find(kSipcTarget);
    if (target != mOverrides.end())
        mNalSettings.sipcSubnetTarget = static_cast<tZyUInt16>(target->second);
    // Installed before any part reads it: the configuration is made first.
    auto const variant = mOverrides.find(kVariant);
    if (variant != mOverrides.end())
    {
        mMostConfig.reset(new CTestMOSTConfig(variant->second));
        ZySystemConfig::setMOSTConfig(mMostConfig.get());
    }
}

CTestConfig::~CTestConfig()
{
    if (mMostConfig)
        ZySystemConfig::setMOSTConfig(nullptr);
}

std::vector<std::string> CTestConfig::settingsOfCommandLine()
{
    std::vector<std::string> settings;
    int const argc = ZyCommandLineOptions::getARGC();
    for (int i = 1; i < argc; ++i)
    {
        char const* const arg = ZyCommandLineOptions::getARG(i);
        if (arg == nullptr)
            continue;
        if (std::strcmp(arg, "--set") == 0)
        {
            char const* const next = ZyCommandLineOptions::getARG(i + 1);
            settings.push_back(next != nullptr ? next : "");
            if (next != nullptr)
                ++i;
        }
        else if (std::strncmp(arg, "--set=", 6) == 0)
            settings.push_back(arg + 6);
    }
    return settings;
}

bool CTestConfig::set(std::string const& setting, std::string& error)
{
    std::size_t const eq = setting.find('=');
    if (eq == std::string::npos)
    {
        error = "expected POS=VALUE";
        return false;
    }
    std::string const pos = setting.substr(0, eq);
    tZyUInt32 value = 0;
    if (!value32(setting.substr(eq + 1), value))
    {
        error = "VALUE is no 32-bit number (decimal, or hexadecimal with 0x)";
        return false;
    }
    if (pos == "variant")
    {
        if (value > 1)
        {
            error = "the variant is 0 or 1";
            return false;
        }
        mOverrides[kVariant] = value;
        return true;
    }
    if (pos == "sipctarget")
    {
        if (value > 0xFFFF)
        {
            error = "the socket-IPC subnet target takes at most 0xFFFF";
            return false;
        }
        mOverrides[kSipcTarget] = value;
        return true;
    }
    tZyUInt32 position = 0;
    if (pos.compare(0, 2, "0x") == 0 || !value32(pos, position))
        position = 0;
    for (SSettable const& s : kSettable)
    {
        if (static_cast<tZyUInt32>(s.position) != position)
            continue;
        if (value > s.max)
        {
            error = "position " + pos + " takes at most " + std::to_string(s.max);
            return false;
        }
        mOverrides[s.position] = value;
        return true;
    }
    error = "POS is none of " + std::string(kPositions);
    return false;
}

tZyUInt32 CTestConfig::answer(int position, tZyUInt32 fallback) const
{
    auto const it = mOverrides.find(position);
    return it != mOverrides.end() ? it->second : fallback;
}

bool CTestConfig::isScannerOption() const
{
    return answer(2, CGMostSubsystemConfig::isScannerOption() ? 1 : 0) != 0;
}
bool CTestConfig::isScannerIgnoreFlag() const
{
    return answer(19, CGMostSubsystemConfig::isScannerIgnoreFlag() ? 1 : 0) != 0;
}
tZyUInt32 CTestConfig::getScannerValue22() const
{
    return answer(22, CGMostSubsystemConfig::getScannerValue22());
}
tZyUInt32 CTestConfig::getScannerValue29() const
{
    return answer(29, CGMostSubsystemConfig::getScannerValue29());
}
tZyUInt32 CTestConfig::getValue72() const
{
    return answer(72, CGMostSubsystemConfig::getValue72());
}
tZyUInt32 CTestConfig::getAvailabilityScanPeriod() const
{
    return answer(73, CGMostSubsystemConfig::getAvailabilityScanPeriod());
}
tZyUInt32 CTestConfig::getScannerValue79() const
{
    return answer(79, CGMostSubsystemConfig::getScannerValue79());
}
tZyUInt32 CTestConfig::getScannerValue81() const
{
    return answer(81, CGMostSubsystemConfig::getScannerValue81());
}
} // namespace mosttestconfig
