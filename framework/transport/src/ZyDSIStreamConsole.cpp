#include "ZyDSIStreamConsole.hpp"

#include <transport/ZyDSIMessage.hpp>
#include <transport/ZyDSITables.hpp>

#include <svclink_tap/ZyDebugDSI.hpp>

namespace ZyDSIStreamConsole
{
char const* interfaceName(SZyDSIImportEntry const* importEntry, SZyDSIExportEntry const* exportEntry)
{
    if (importEntry != nullptr)
        return importEntry->name.getBuffer();
    if (exportEntry != nullptr && exportEntry->name != nullptr)
        return exportEntry->name;
    return "not_set";
}

void open(CMulticoreConsole& console, SZyDSIImportEntry const* importEntry, SZyDSIExportEntry const* exportEntry,
          std::uint32_t updateId, bool input)
{
    std::uint16_t const major = importEntry != nullptr ? importEntry->major : exportEntry->major;
    std::uint16_t const minor = importEntry != nullptr ? importEntry->minor : exportEntry->minor;
    // An import row holds its name as a string already: no copy per message.
    if (importEntry != nullptr)
    {
        console.open(importEntry->name, major, minor, updateId, input);
        return;
    }
    // An export row's name becomes a string only for a direction that is
    // traced: the console of any other direction writes nothing either way.
    char const* const name = interfaceName(importEntry, exportEntry);
    std::uint32_t const direction = input ? CMulticoreConsole::MODE_INPUT : CMulticoreConsole::MODE_OUTPUT;
    if ((ZyDebug::getDSITraceFlags(name, updateId) & direction) == 0u)
        return;
    console.open(CZyString(name), major, minor, updateId, input);
}

void writeSegment(CMulticoreConsole& console, std::uint32_t direction, void const* segment, unsigned bytes, bool first,
                  bool last)
{
    std::uint32_t const mode = console.getMode();
    if ((mode & direction) == 0u)
        return;
    if (mode & CMulticoreConsole::MODE_PAYLOAD)
        console.write(segment, bytes, last);
    else if (first)
        console.write(segment, bytes < 100u ? bytes : 100u, last);
    else if (direction == CMulticoreConsole::MODE_OUTPUT)
        console.write(segment, DSI::HEADER_SIZE, last);
}
} // namespace ZyDSIStreamConsole
