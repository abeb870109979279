#include "CLInput.hpp"

#include "CommonHelpers.hpp"

#include <hddmgr_common/HMCommon.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

using CommonHelpers::EXIT_FATAL_BUG;
using CommonHelpers::EXIT_INVALID_PARAMS;
using CommonHelpers::exitTool;

namespace CLInput
{

namespace
{

// Table indexes of the tool's options.
enum
{
    OPT_V,
    OPT_S,
    OPT_I,
    OPT_P,
    OPT_K,
    OPT_R,
    OPT_B,
    OPT_M,
    OPT_COUNT,
};
const uint32_t kAny = 0xFFFFFFFFu;
const uint32_t kCommandMask = (1u << OPT_V) | (1u << OPT_R); // 33
const uint32_t kCommandOptions = 0xDE;                       // -s -i -p -k -b -m
const size_t kRoleNameMax = 48;

[[noreturn]] void invalid(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void invalid(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    CommonHelpers::vmessage(CommonHelpers::OUT_ALL, CommonHelpers::LEVEL_ERROR, fmt, ap);
    va_end(ap);
    exitTool(EXIT_INVALID_PARAMS);
}

[[noreturn]] void testBug(const char* what)
{
    DGC_ERROR("Error: Test bug has been detected: '%s'! Terminate...\n", what);
    exitTool(EXIT_FATAL_BUG);
}

// A token of the command line: the argument it is in and where it starts.
struct SToken
{
    int arg;
    size_t at;
    std::string text;
};

// Splits every argument at blanks.
std::vector<SToken> tokenize(int argc, char** argv)
{
    std::vector<SToken> tokens;
    for (int a = 1; a < argc; ++a)
    {
        const char* s = argv[a];
        size_t i = 0;
        while (s[i])
        {
            while (s[i] == ' ')
                ++i;
            if (!s[i])
                break;
            size_t const start = i;
            while (s[i] && s[i] != ' ')
                ++i;
            tokens.push_back(SToken{a, start, std::string(s + start, i - start)});
        }
    }
    return tokens;
}

// At least two characters, a '-' first, nothing after the letter.
bool isOptionToken(const std::string& t)
{
    return t.size() == 2 && t[0] == '-';
}

// A token that begins with '-' but is a negative number goes to the option
// before it as its argument (-b -1, -m -5); option letters are no digits.
bool endsArgument(const std::string& t)
{
    return t[0] == '-' && !(t.size() > 1 && std::isdigit(static_cast<unsigned char>(t[1])));
}

// The command-line text from a token on: the rest of its argument, then the
// arguments after it.
std::string textFrom(int argc, char** argv, const SToken& t)
{
    std::string s = argv[t.arg] + t.at;
    for (int a = t.arg + 1; a < argc; ++a)
        s += std::string(" ") + argv[a];
    return s;
}

bool isNumber(const char* s)
{
    if (!s[0] || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-'))
        return false;
    return !s[1] || std::isdigit(static_cast<unsigned char>(s[1])) || s[1] == 'x';
}

// "on" true, "off" false, anything else ends the process.
bool onOff(const char* arg)
{
    if (!arg)
        testBug("argument");
    if (strcasecmp(arg, "on") == 0)
        return true;
    if (strcasecmp(arg, "off") == 0)
        return false;
    invalid("Error: '%s' argument is invalid!\n", arg);
}

bool isNameEnd(char c)
{
    return c == ':' || c == ',' || c == ' ' || c == '\0';
}

[[noreturn]] void roleSyntax(const char* at, int line)
{
    DGC_ERROR("Error: FATAL ERROR[file=%s,line=%i]: Parse error at <%s>\n", CommonHelpers::baseName(__FILE__), line,
              at);
    exitTool(EXIT_INVALID_PARAMS);
}

// Interface:Role pairs separated by ','; ends at a blank or the end.
void parseRoles(const char* list, SCLInput& input)
{
    const char* p = list;
    int pairs = 0;
    while (*p && *p != ' ')
    {
        const char* const ifStart = p;
        while (!isNameEnd(*p))
            ++p;
        size_t const ifLen = size_t(p - ifStart);
        if (ifLen == 0 || ifLen > kRoleNameMax || *p != ':')
            roleSyntax(ifStart, __LINE__);
        ++p;
        const char* const roleStart = p;
        while (!isNameEnd(*p))
            ++p;
        size_t const roleLen = size_t(p - roleStart);
        if (roleLen == 0 || roleLen > kRoleNameMax)
            roleSyntax(roleStart, __LINE__);
        if (*p != ',' && *p != ' ' && *p != '\0')
            roleSyntax(p, __LINE__);
        ++pairs;
        std::string const ifName(ifStart, ifLen);
        SCLRoleEntry* entry = nullptr;
        for (size_t i = 0; i < input.roles.size(); ++i)
            if (std::strcmp(input.roles[i].interfaceName.getBuffer(), ifName.c_str()) == 0)
                entry = &input.roles[i];
        if (!entry || entry->isGiven)
        {
            DGC_ERROR("Error: FATAL ERROR[file=%s,line=%i]: Parse error: unknown interface <%s>!\n",
                      CommonHelpers::baseName(__FILE__), __LINE__, ifName.c_str());
            exitTool(EXIT_INVALID_PARAMS);
        }
        entry->roleName = CZyString(std::string(roleStart, roleLen).c_str());
        entry->isGiven = true;
        if (*p == ',')
        {
            ++p;
            if (*p == '\0' || *p == ' ')
                roleSyntax(p, __LINE__); // a pair must follow the ','
        }
    }
    if (pairs == 0)
    {
        DGC_ERROR("Error: FATAL ERROR[file=%s,line=%i]: Parse error: no roles specified!\n",
                  CommonHelpers::baseName(__FILE__), __LINE__);
        exitTool(EXIT_INVALID_PARAMS);
    }
}

} // namespace

const char* commandName(uint32_t command)
{
    switch (command)
    {
    case CMD_NOT_SPECIFIED:
        return "CMD_NOT_SPECIFIED";
    case CMD_READ_STATUS:
        return "CMD_READ_STATUS";
    case CMD_HDD_POWER_ENABLE:
        return "CMD_HDD_POWER_ENABLE";
    case CMD_HDD_POWER_DISABLE:
        return "CMD_HDD_POWER_DISABLE";
    case CMD_SAFEMODE_ENABLE:
        return "CMD_SAFEMODE_ENABLE";
    case CMD_SAFEMODE_DISABLE:
        return "CMD_SAFEMODE_DISABLE";
    case CMD_SAFEMODE_SYSETKEY_ENABLE:
        return "CMD_SAFEMODE_SYSETKEY_ENABLE";
    case CMD_SAFEMODE_SYSETKEY_DISABLE:
        return "CMD_SAFEMODE_SYSETKEY_DISABLE";
    case CMD_APMLEVEL_SET:
        return "CMD_APMLEVEL_SET";
    case CMD_APMLEVEL_GET:
        return "CMD_APMLEVEL_GET";
    case CMD_APMLEVEL_MONITOR:
        return "CMD_APMLEVEL_MONITOR";
    default:
        return "CMD_UNKNOWN!";
    }
}

const char* SCLInput::roleFor(uint32_t interfaceIndex) const
{
    for (size_t i = 0; i < roles.size(); ++i)
        if (roles[i].interfaceIndex == interfaceIndex && roles[i].isGiven)
            return roles[i].roleName.getBuffer();
    return nullptr;
}

void initRoleTable(SCLInput& input)
{
    input.roles.clear();
    SCLRoleEntry e;
    e.interfaceIndex = IF_ENV_PERIPHERY;
    e.interfaceName = "DSYSEnvPeriphery";
    input.roles.push_back(e);
    e.interfaceIndex = IF_HDD_SAFEMODE_ADMIN;
    e.interfaceName = "DSYSHDDSafeModeAdmin";
    input.roles.push_back(e);
}

uint32_t parseOptions(int argc, char** argv, SCLOptionDesc* descList, int size)
{
    if (!(argc > 0 && argv))
        testBug("argc > 0 && argv");
    if (!(descList && size > 0 && size < SCLOptionDesc::OPTION_MAX_CNT))
        testBug("descList && size > 0 && size < SCLOptionDesc::OPTION_MAX_CNT");
    std::vector<SToken> const tokens = tokenize(argc, argv);
    // The arguments live on in the descriptors: their copies stay here, in
    // room for every token, so that no pointer moves.
    static std::vector<std::string> arguments;
    arguments.clear();
    arguments.reserve(tokens.size());
    uint32_t set = 0;
    for (size_t t = 0; t < tokens.size(); ++t)
    {
        if (!isOptionToken(tokens[t].text))
            invalid("Error: Invalid input : Parse error at <%s>\n", textFrom(argc, argv, tokens[t]).c_str());
        char const letter = tokens[t].text[1];
        const char* arg = nullptr;
        if (t + 1 < tokens.size() && !endsArgument(tokens[t + 1].text))
        {
            arguments.push_back(tokens[++t].text);
            arg = arguments.back().c_str();
        }
        int found = -1;
        for (int i = 0; i < size; ++i)
            if (descList[i].letter == letter)
                found = i;
        if (found < 0)
            invalid("Error: Invalid option '%c'!\n", letter);
        SCLOptionDesc& d = descList[found];
        if (++d.count > 1)
            invalid("Error: option '%c': may be specified only once\n", letter);
        d.argument = arg;
        if (d.argKind == SCLOptionDesc::ARG_NONE && arg)
            invalid("Error: option '%c': no argument expected\n", letter);
        set |= 1u << found;
        if (d.argKind == SCLOptionDesc::ARG_REQUIRED && !arg)
            invalid("Error: option '%c': requires an argument\n", letter);
    }
    for (int i = 0; i < size; ++i)
    {
        if (!(set & (1u << i)))
            continue;
        for (int j = 0; j < size; ++j)
            if (j != i && (set & (1u << j)) && !(descList[i].compatMask & (1u << j)))
                invalid("Error: option '%c': mutually exclusive options are set!\n", descList[i].letter);
    }
    return set;
}

void parseCommandLine(int argc, char** argv, SCLInput& input)
{
    SCLOptionDesc table[OPT_COUNT] = {
        {'v', SCLOptionDesc::ARG_NONE, kAny, nullptr, 0},
        {'s', SCLOptionDesc::ARG_REQUIRED, kCommandMask, nullptr, 0},
        {'i', SCLOptionDesc::ARG_NONE, kCommandMask, nullptr, 0},
        {'p', SCLOptionDesc::ARG_REQUIRED, kCommandMask, nullptr, 0},
        {'k', SCLOptionDesc::ARG_REQUIRED, kCommandMask, nullptr, 0},
        {'r', SCLOptionDesc::ARG_REQUIRED, kAny, nullptr, 0},
        {'b', SCLOptionDesc::ARG_REQUIRED, kCommandMask, nullptr, 0},
        {'m', SCLOptionDesc::ARG_OPTIONAL, kCommandMask, nullptr, 0},
    };
    uint32_t const set = parseOptions(argc, argv, table, OPT_COUNT);
    if (set & (1u << OPT_V))
    {
        CommonHelpers::setVerbose(true);
        HMCommon::setVerbosity(3);
        DGC_PRINT("diskguardctl version %u.%u.%u (build '%s') started ...\n", CommonHelpers::kVersionMajor,
                  CommonHelpers::kVersionMinor, CommonHelpers::kVersionPatch, CommonHelpers::kBuildId);
    }
    if (set & (1u << OPT_R))
        parseRoles(table[OPT_R].argument, input);
    if (!(set & kCommandOptions))
    {
        DGC_PRINT("Type 'use diskguardctl' for usage info\n");
        exitTool(CommonHelpers::EXIT_OK);
    }
    if (set & (1u << OPT_S))
        input.command = onOff(table[OPT_S].argument) ? CMD_SAFEMODE_ENABLE : CMD_SAFEMODE_DISABLE;
    else if (set & (1u << OPT_I))
        input.command = CMD_READ_STATUS;
    else if (set & (1u << OPT_P))
        input.command = onOff(table[OPT_P].argument) ? CMD_HDD_POWER_ENABLE : CMD_HDD_POWER_DISABLE;
    else if (set & (1u << OPT_K))
        input.command = onOff(table[OPT_K].argument) ? CMD_SAFEMODE_SYSETKEY_ENABLE : CMD_SAFEMODE_SYSETKEY_DISABLE;
    else if (set & (1u << OPT_B))
    {
        const char* arg = table[OPT_B].argument;
        if (!arg)
            testBug("argument");
        if (!isNumber(arg))
            invalid("Error: '%s' argument is invalid!\n", arg);
        unsigned long const level = static_cast<unsigned long>(std::strtol(arg, nullptr, 0));
        if (level > 255)
            invalid("Error: APM Level range : [0 - 255]\n");
        input.command = CMD_APMLEVEL_SET;
        input.apmLevel = uint32_t(level);
    }
    else if (set & (1u << OPT_M))
    {
        const char* arg = table[OPT_M].argument;
        if (!arg)
            input.command = CMD_APMLEVEL_GET;
        else
        {
            if (isNumber(arg))
                input.monitorDuration = uint32_t(std::strtol(arg, nullptr, 0));
            else if (std::strcmp(arg, "loop") == 0)
                input.monitorDuration = kMonitorLoopSeconds;
            else
                invalid("Error: '%s' argument is invalid!\n", arg);
            input.command = CMD_APMLEVEL_MONITOR;
        }
    }
}

} // namespace CLInput
