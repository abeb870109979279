// mediaslot-start: sets ETH_ACTIVE from three settings and runs the media
// launcher driver vdev-mediaslot with its own arguments.
#include "LaunchSettings.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace
{
const char kDriver[] = "vdev-mediaslot";

// A setting with its fallback: value keeps the default unless a read succeeds, and read only
// decides whether the log line marks it as a default.
struct Item
{
    uint32_t id;
    uint32_t value; // preset to the default
    bool read;
};
} // namespace

int main(int argc, char** argv)
{
    if (!argv || !argv[0])
    {
        log_message(3, "mediaslot-start: Null argv!");
        return 1;
    }
    // Only a lone --help is handled here; together with other arguments it is passed on to the
    // driver.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
    {
        static const char* const kUsage[] = {"%C - Start vdev-mediaslot with correct environment,",
                                             "as derived from currently active System Settings",
                                             "of PXR Oxa target.",
                                             "Note: This utility finally calls exec(), overlaying",
                                             "itself with the image of vdev-mediaslot.",
                                             "Syntax:",
                                             "%C args",
                                             "Examples:",
                                             "%C -f /etc/umass-enum.cfg",
                                             nullptr};
        printUsage(argv[0], kUsage);
        return 0;
    }
    // With these defaults SYS_DEBUG is 1, which alone gives ETH_ACTIVE=1, so a unit without a
    // readable page starts with it set.
    Item sysDebug{0xF0004109u, 1, false};     // SYS_DEBUG
    Item production{0x80790001u, 255, false}; // E2P.ProdLogistic.ZyProductionMode
    Item trace{0x46005FF8u, 0, false};        // SYSTEM_EINSTELLUNGEN.TRACE
    // One attach serves all three reads, which therefore pass false. A failure is logged and the
    // start goes on with the defaults.
    const int rc = attachSettingsPage();
    if (rc != 0)
        log_message(3, "mediaslot-start: Failed to attach to sysetpage: %s (%d)!", name_of(rc), rc);
    else
        for (Item* item : {&sysDebug, &production, &trace})
        {
            // Read into a copy, so a failed read cannot disturb the default.
            uint32_t v = item->value;
            if (SysetPageGetShExt_getValue(false, item->id, &v) == 0)
            {
                item->value = v;
                item->read = true;
            }
        }
    const char* eth = "ETH_ACTIVE=1";
    // ETH_ACTIVE becomes 0 only if SYS_DEBUG is not 1, the production mode is neither 0 nor 255
    // and TRACE is not 1. Example: 0, 1, 0 gives 0, while 0, 255, 0 gives 1.
    if (sysDebug.value != 1 && production.value != 0 && production.value != 255)
        eth = trace.value == 1 ? "ETH_ACTIVE=1" : "ETH_ACTIVE=0";
    // The trailing space comes on top of the one in the format, so a marked value is followed by
    // two spaces; the tests compare this text exactly.
    const char* const kDefault = " (default) ";
    log_message(5,
                "mediaslot-start: SYS_DEBUG=0x%02X%s E2P.ProdLogistic.ZyProductionMode=0x%02X%s "
                "SYSTEM_EINSTELLUNGEN.TRACE=0x%02X%s => %s",
                sysDebug.value, sysDebug.read ? "" : kDefault, production.value, production.read ? "" : kDefault,
                trace.value, trace.read ? "" : kDefault, eth);
    // eth holds the whole assignment; skipping its first 11 characters leaves "1" or "0" as the
    // value. The last argument replaces an inherited ETH_ACTIVE.
    if (setenv("ETH_ACTIVE", eth + std::strlen("ETH_ACTIVE="), 1) == 0)
        log_message(5, "mediaslot-start: Successfully set environment %s", eth);
    else
        log_message(3, "mediaslot-start: Failed to set environment %s: %s (%d)!", eth, std::strerror(errno), errno);
    // The driver sees its own name as argv[0] and the caller's other arguments unchanged.
    argv[0] = const_cast<char*>(kDriver);
    // Looks the driver up in PATH and hands on the environment set above. On success it does not
    // return, so what follows runs only after a failure.
    execvp(kDriver, argv);
    if (errno != 0)
    {
        // Saved at once, because the calls that follow may change errno.
        const int err = errno;
        log_message(3, "mediaslot-start: Failed to execute %s: %s (%d)!", kDriver, std::strerror(err), err);
        return 1;
    }
    log_message(3, "mediaslot-start: execvp() of %s returned with success! Strange...", kDriver);
    return 1;
}
