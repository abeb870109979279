// The command line of diskguardctl: its option table, tokenizer, checks and
// the parsed command with its role table.
#pragma once

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>

namespace CLInput
{

// Each command is a bit of its own.
enum ECommand : uint32_t
{
    CMD_NOT_SPECIFIED = 1,
    CMD_READ_STATUS = 2,
    CMD_HDD_POWER_ENABLE = 4,
    CMD_HDD_POWER_DISABLE = 8,
    CMD_SAFEMODE_ENABLE = 16,
    CMD_SAFEMODE_DISABLE = 32,
    CMD_SAFEMODE_SYSETKEY_ENABLE = 64,
    CMD_SAFEMODE_SYSETKEY_DISABLE = 128,
    CMD_APMLEVEL_SET = 256,
    CMD_APMLEVEL_GET = 512,
    CMD_APMLEVEL_MONITOR = 1024,
};

// "CMD_..." or "CMD_UNKNOWN!".
const char* commandName(uint32_t command);

// Interface indexes of the role table.
enum EInterfaceIndex : uint32_t
{
    IF_ENV_PERIPHERY = 0,
    IF_HDD_SAFEMODE_ADMIN = 1,
};

// "loop" as a monitoring duration.
constexpr uint32_t kMonitorLoopSeconds = 16777215;

struct SCLRoleEntry
{
    uint32_t interfaceIndex = 0;
    CZyString interfaceName;
    CZyString roleName;
    bool isGiven = false;
};

struct SCLInput
{
    uint32_t command = CMD_NOT_SPECIFIED;
    TZyVector<SCLRoleEntry> roles;
    uint32_t apmLevel = 0;
    uint32_t monitorDuration = 0; // seconds

    // The given role of the interface, or null (the client's default).
    const char* roleFor(uint32_t interfaceIndex) const;
};

struct SCLOptionDesc
{
    static const int OPTION_MAX_CNT = 31;
    enum
    {
        ARG_NONE = 0,
        ARG_REQUIRED = 1,
        ARG_OPTIONAL = 2,
    };
    char letter;
    int argKind;
    uint32_t compatMask; // bit i: may come with the option of table index i
    const char* argument;
    int count;
};

// The two rows DSYSEnvPeriphery (0) and DSYSHDDSafeModeAdmin (1).
void initRoleTable(SCLInput& input);

// Fills input from the command line; every error ends the process with 1,
// the usage hint (no command option) with 0.
void parseCommandLine(int argc, char** argv, SCLInput& input);

// The parse of argv over a descriptor table: the bit set of the options given
// (bit i for table index i); errors end the process.
uint32_t parseOptions(int argc, char** argv, SCLOptionDesc* descList, int size);

// The usage record printed for -h and --help.
const char* usageText();

} // namespace CLInput
