#ifndef TRANSPORT_SRC_ZYDSISTREAMCONSOLE_HPP
#define TRANSPORT_SRC_ZYDSISTREAMCONSOLE_HPP

// What the wire streams share about the interface they carry: its name for
// traces and the trace console's record of a segment.
#include <svclink_tap/MulticoreConsole.hpp>

#include <cstdint>

struct SZyDSIExportEntry;
struct SZyDSIImportEntry;

namespace ZyDSIStreamConsole
{
// The import entry's name, else the export entry's, else "not_set".
char const* interfaceName(SZyDSIImportEntry const* importEntry, SZyDSIExportEntry const* exportEntry);
// Opens the console for the entry (the import entry when both are set).
void open(CMulticoreConsole& console, SZyDSIImportEntry const* importEntry, SZyDSIExportEntry const* exportEntry,
          std::uint32_t updateId, bool input);
// One segment as the console's mode asks: whole with the payload bit, else
// the first 100 bytes of a first segment and the header of a later one
// (none for a later received one).
void writeSegment(CMulticoreConsole& console, std::uint32_t direction, void const* segment, unsigned bytes, bool first,
                  bool last);
} // namespace ZyDSIStreamConsole

#endif
