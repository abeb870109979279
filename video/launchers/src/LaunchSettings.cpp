/*
 * Gives the launchers their logging, settings access and usage output. A caller either attaches
 * once with attachSettingsPage and then reads with attachFirst false, or has the read attach for
 * it. Reader results are handed back unchanged, and name_of turns them into text for the log
 * lines.
 */
#include "LaunchSettings.hpp"

#include <cfgpage/SysetPageGet.h>

#include <plat/slog.h>

#include <cstdarg>
#include <cstdio>
#include <string>

void log_message(int severity, const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s" so that a percent sign in it is not taken for a
    // conversion a second time.
    plat_slogf(20000, severity, "%s", text);
    if (severity <= 3)
        std::fprintf(stderr, "%s\n", text);
}

const char* name_of(int result)
{
    // Indexed by the reader's result, so the order is fixed: 5 gives "cannot attach to shared
    // memory page".
    static const char* const kNames[] = {"success",
                                         "cannot find ID in sysetpage or ID format is wrong",
                                         "item size greater than 4 bytes",
                                         "wrong sysetpage version",
                                         "wrong item version",
                                         "cannot attach to shared memory page",
                                         "cannot attach to shared access object",
                                         "cannot lock shared memory, timeout",
                                         "cannot init SysetPageGet",
                                         "buffer has size less than max value length",
                                         "unexpected error",
                                         "undefined error"};
    // The bound must match the table's 12 entries, 0 to 11; a negative or larger result gets the
    // same text as entry 10.
    return result >= 0 && result < 12 ? kNames[result] : "unexpected error";
}

int attachSettingsPage()
{
    return SysetPageGetSh_attach("/sysetpage", "/sysetpage-lock");
}

int SysetPageGetShExt_getValue(bool attachFirst, uint32_t id, uint32_t* value)
{
    static const char kFn[] = "SysetPageGetShExt_getValue";
    if (!value)
    {
        log_message(3, "%s: Null value buffer for ID 0x%X!", kFn, id);
        return SYSETPAGEGET_INVALID_SIZE;
    }
    if (attachFirst)
    {
        const int rc = attachSettingsPage();
        if (rc != SYSETPAGEGET_OK)
        {
            log_message(3, "%s: Failed to attach to shared memory: %s (%d)!", kFn, name_of(rc), rc);
            return rc;
        }
    }
    uint16_t version = 0;
    // A failed version lookup does not end the call: the value is tried with version 0, and that
    // read alone decides the result.
    if (SysetPageGetSh_getDataVersion(id, &version) != SYSETPAGEGET_OK)
        version = 0;
    const int rc = SysetPageGetSh_getValue(id, version, value);
    if (rc != SYSETPAGEGET_OK)
        log_message(3, "%s: Failed to get current version %d of ID 0x%X: %s (%d)!", kFn, version, id, name_of(rc), rc);
    return rc;
}

void printUsage(const char* prog, const char* const* lines)
{
    std::string name(prog);
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    // The list has no count, so it must end with a null pointer.
    for (; *lines; ++lines)
    {
        // A copy, since the lines are constants and the name replaces "%C" in place.
        std::string l(*lines);
        for (size_t p; (p = l.find("%C")) != std::string::npos;)
            l.replace(p, 2, name);
        std::printf("%s\n", l.c_str());
    }
}
