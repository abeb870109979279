/*
 * Holds the complete help text as one constant string. The command-line test compares the output
 * of -h and --help with its own usage.txt character by character, so an edit here, even to a blank
 * at a line's end, needs the same edit there.
 */
#include "CLInput.hpp"

namespace CLInput
{

// The usage record, as the usage viewer prints it.
const char* usageText()
{
    // The raw literal keeps line breaks, quotes and backslashes as typed, so nothing in it needs
    // escaping, but a closing parenthesis directly followed by a double quote would end it early.
    // The text begins right behind the opening parenthesis, without an empty first line, and ends
    // with a line break. The pointer refers to static storage: it stays valid for the whole run
    // and the caller must not free it.
    return R"(diskguardctl - examine/control HDD Safe Mode setting

diskguardctl [-v]
               [-r] InterfaceName1:RoleName1,InterfaceName2:RoleName2 
               [-i] 
               [-s] <on|off>
               [-p] <on|off>
               [-k] <on|off>

Options :
 -v be verbose. By default, no output will be emited in case of successful 
    command completion. Print version info.
 -s "on"/"off" - enable/disable HDD Safe Mode using normal procedure 
 -p "on" - activate hard drive power, "off" - deactivate hard drive power
    DEBUG command, normally should not be used 
 -k "on"/"off" - modify Safe Mode SystemSettings key
    DEBUG command, normally should not be used
 -i examine and dump current HDD Safe Mode -related info
 -r specify custom rolenames for used interfaces. 
    Interface list:
    - DSYSEnvPeriphery
    - DSYSHDDSafeModeAdmin
 -m <no argument> - get hdd power state overview
    <loop> - monitor and dump changes of hdd power state over the time
 -b <apm_level> set Advanced Power Management level [1-254]

Examples :
1. Get information on current and planned hdd safe mode settings :
      ./diskguardctl -i

2. Activate HDD Safe Mode in next lifecycle.
   Use custom rolename of DSYSHDDSafeModeAdmin.
      ./diskguardctl -s on -r DSYSHDDSafeModeAdmin:HddMgrCustom

3. Deactivate HDD Safe Mode (should have immediate effect)
      ./diskguardctl -s off

Exit codes (only exit code '0' means success) :

[0  - 9]  Generic exit code range
[30 - 40] Fatal errors range (should never occur)

 0: 'OK' operation status
 1: Invalid parameters provided by user
 2: Interrupted by user (Ctrl+C pressed)
 3: Timeout error (e.g. no expected connection/response/attribute update)
 4: Failed due to error reported by external service (e.g. failed response)
 5: Connection to used service got lost during operation
 6: Job not implemented/supported for existing configuration
 
 30: Fatal system error (pthread_create(), pthread_mutex_lock(),...)
 31: Fatal error reported by Marlock library
 32: Fatal error reported by HddMgr library
 33: Fatal error: utility implementation bug detected 
)";
}

} // namespace CLInput
