/*
 * Turns the command line into the startup settings of the process, which settings() holds in one
 * shared object. parseCommandLine first walks the arguments, where a later value replaces an
 * earlier one, and only then settles the configuration name and the role. The role comes last
 * because it is appended to both the profile and the trace prefix. For that reason a settings
 * object should be parsed only once: a second pass would append the bracketed role again.
 */
#include <sqlstored/DmsStartupSettings.hpp>

#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace
{
int const sLogMajor = 17;

std::string trimmed(std::string const& s)
{
    // The two ends move towards each other and stop when they meet, so a text of blanks only gives
    // an empty string.
    std::size_t a = 0;
    std::size_t b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r' || s[a] == '\f' || s[a] == '\v'))
    {
        ++a;
    }
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r' || s[b - 1] == '\f' ||
                     s[b - 1] == '\v'))
    {
        --b;
    }
    return s.substr(a, b - a);
}

// Removes any run of dashes and slashes, so "--config", "-config" and "/config" all compare as
// "config".
std::string stripLeading(std::string const& s)
{
    std::size_t i = 0;
    while (i < s.size() && (s[i] == '-' || s[i] == '/'))
    {
        ++i;
    }
    return s.substr(i);
}

// -1: invalid letter; -2: empty, keep the current setting.
int traceSetting(std::string const& letter)
{
    if (letter.empty())
    {
        return -2;
    }
    // Only the first letter counts, in either case: "d", "D" and "Debug" all give 1.
    switch (letter[0])
    {
    case 'P':
    case 'p':
        return 0;
    case 'D':
    case 'd':
        return 1;
    case 'S':
    case 's':
        return 2;
    default:
        return -1;
    }
}

// The position in this list is the case number in parseCommandLine, so both must change together.
// "--connect" has to stay last, because it is left out by shortening the search by one.
char const* const kOptions[] = {"--map",     "--config", "--confdir", "--eng",    "--profile",
                                "--prfpref", "--trace",  "--trcpref", "--connect"};
// The order matches the roles array in parseCommandLine.
char const* const kInterfaces[] = {"DSYSDmsSql", "DSYSDmsAdministration", "DSYSOnOff"};

void message(char const* format, char const* program, char const* value)
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, format, program, value);
}
} // namespace

namespace DmsStartup
{
// Created on the first call and kept until the process ends; every caller gets the same object and
// can change it.
SDmsStartupSettings& settings()
{
    static SDmsStartupSettings s;
    return s;
}

// Returns false only when the role mapping is inconsistent. By then the other options and the
// configuration name have already been written to s, but the role and the bracketed prefixes have
// not.
bool parseCommandLine(int argc, char const* const* argv, SDmsStartupSettings& s, bool withConnect)
{
    char const* const program = argc > 0 && argv[0] != nullptr ? argv[0] : "sqlstored";
    std::string roles[3];
    bool anyRole = false;
    std::string configName = s.sConfigName.getBuffer();
    for (int i = 1; i < argc; ++i)
    {
        std::string const arg = argv[i] != nullptr ? argv[i] : "";
        ZySyslog::logMsg(sLogMajor, ZySyslog::DEBUG1, "%s: argv[%d] = %s \n", program, i, arg.c_str());
        // An argument without a leading dash or slash is the configuration name. A path that
        // starts with a slash is taken as an option, so it has to be given with --config.
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/'))
        {
            std::string const bare = trimmed(arg);
            if (!bare.empty())
            {
                configName = bare;
            }
            continue;
        }
        std::string const stripped = stripLeading(arg);
        int option = -1;
        std::string value;
        int const options = withConnect ? 9 : 8;
        for (int o = 0; o < options && option < 0; ++o)
        {
            std::string const name = stripLeading(kOptions[o]);
            // Only the start has to match, and the equals sign is optional: "--engX" and "--eng=X"
            // both give the value "X". The first match wins, so no option name may begin with an
            // earlier one.
            if (stripped.compare(0, name.size(), name) == 0)
            {
                option = o;
                value = stripped.substr(name.size());
            }
        }
        // Unknown options are skipped without a message. This includes --connect when withConnect
        // is false.
        if (option < 0)
        {
            continue;
        }
        if (!value.empty() && value[0] == '=')
        {
            value.erase(0, 1);
        }
        value = trimmed(value);
        switch (option)
        {
        case 0: // --map: the role of each interface this value names
            for (int k = 0; k < 3; ++k)
            {
                std::string const prefix = std::string("Dms.") + kInterfaces[k] + "=";
                if (value.compare(0, prefix.size(), prefix) != 0)
                {
                    continue;
                }
                // The role is the part before the first dot: "Dms.DSYSOnOff=Store.x" gives "Store"
                // for the third interface. A value without a dot is ignored. One value can match
                // only one interface, so a full mapping takes three --map options.
                std::string const rest = trimmed(value.substr(prefix.size()));
                std::size_t const dot = rest.find('.');
                if (dot != std::string::npos)
                {
                    roles[k] = trimmed(rest.substr(0, dot));
                    anyRole = true;
                }
            }
            break;
        case 1:
            // Unlike a blank bare argument, an empty value here clears the name, which brings back
            // the default below.
            configName = value;
            break;
        case 2:
            s.sConfigDir = CZyString(value.c_str());
            break;
        case 3:
            s.sEngineeringRole = CZyString(value.c_str());
            break;
        case 4: // --profile=L[,threshold]
        {
            std::size_t const comma = value.find(',');
            std::string const letter = trimmed(value.substr(0, comma));
            std::string const number = comma == std::string::npos ? std::string() : trimmed(value.substr(comma + 1));
            int const setting = traceSetting(letter);
            // An invalid letter leaves profiling as it was. An empty one still activates it and
            // keeps the current setting, so ",50" changes only the threshold.
            if (setting == -1)
            {
                break;
            }
            long threshold = 0;
            if (!number.empty())
            {
                errno = 0;
                // Base 0 accepts prefixes: "100" is 100, "0x10" is 16 and "010" is 8. Without a
                // number the threshold becomes 0.
                threshold = std::strtol(number.c_str(), nullptr, 0);
            }
            s.sProfileActive = true;
            if (setting >= 0)
            {
                s.sProfileSetting = static_cast<std::uint32_t>(setting);
            }
            s.sProfileThreshold = static_cast<std::int32_t>(threshold);
            message("%s: SQL profile activated: <%s>", program, value.c_str());
            break;
        }
        case 5:
            s.sProfilePrefix = CZyString(value.c_str());
            message("%s: SQL profile prefix <%s>\n", program, value.c_str());
            break;
        case 6:
        {
            int const setting = traceSetting(value);
            if (setting == -1)
            {
                break;
            }
            s.sTraceActive = true;
            if (setting >= 0)
            {
                s.sTraceSetting = static_cast<std::uint32_t>(setting);
            }
            message("%s: SQL trace activated: <%s>", program, value.c_str());
            break;
        }
        case 7:
            s.sTracePrefix = CZyString(value.c_str());
            message("%s: SQL trace prefix <%s>\n", program, value.c_str());
            break;
        case 8:
            s.sConnectDatabase = CZyString(value.c_str());
            break;
        default:
            break;
        }
    }
    if (configName.empty())
    {
        configName = "sqlstoreconfig";
        message("%s: use default configuration <%s>\n", program, configName.c_str());
    }
    else
    {
        message("%s: use custom configuration <%s>\n", program, configName.c_str());
    }
    s.sConfigName = CZyString(configName.c_str());
    if (!anyRole)
    {
        s.sRoleName = CZyString("Dms");
        message("%s: use default role/database <%s>\n", program, "Dms");
    }
    else
    {
        // An interface that was not mapped has an empty role, so mapping just one or two of the
        // three to a name fails here as well.
        if (roles[0] != roles[1] || roles[1] != roles[2])
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                             "%s: wrong role mapping, --map option must be set for all interfaces with the same role "
                             "name",
                             program);
            return false;
        }
        s.sRoleName = CZyString(roles[0].c_str());
        message("%s: use mapped role/database name <%s>\n", program, roles[0].c_str());
    }
    // With the default role, a prefix "sql" becomes "sql[Dms] ".
    std::string const bracket = "[" + std::string(s.sRoleName.getBuffer()) + "] ";
    s.sProfilePrefix = CZyString((std::string(s.sProfilePrefix.getBuffer()) + bracket).c_str());
    s.sTracePrefix = CZyString((std::string(s.sTracePrefix.getBuffer()) + bracket).c_str());
    return true;
}
} // namespace DmsStartup
