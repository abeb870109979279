#ifndef SVCLINK_TAP_ZYDEBUGDSIPRIVATE_HPP
#define SVCLINK_TAP_ZYDEBUGDSIPRIVATE_HPP

// Text checks and byte forms of the filter table, shared by the commands,
// the text-file loader and the tests.
#include <svclink_tap/ZyDebugDSI.hpp>

class CZyByteStream;

namespace ZyDebug
{
// "" and "*" become "*.*"; otherwise ASCII without control characters
// (tab to carriage return allowed) and exactly one dot.
bool checkDSIServiceName(CZyString& name);
bool parseDSIUpdateId(char const* text, tZyUInt32& updateId);
bool parseDSIMode(char const* text, tZyUInt32& flags);
// "ALL", "ATTRIBUTES", ... or "0x%.8X"; the mode as words.
CZyString updateIdToText(tZyUInt32 updateId);
CZyString modeToText(tZyUInt32 flags);

// The stored form of the table ("DSITRACE", 1, 0, flag, entries).
void writeDSIFilters(CZyByteStream& stream);
// Replaces the table from a stored form; false (table unchanged) when the
// stream is not one.
bool readDSIFilters(CZyByteStream const& stream);
// Adds the filters of a text file's [DSIFILTERS] section.
void loadDSIFilterTextFile(char const* path);
CZyString getDSIPersistenceName();

// Command bodies: the answer texts of the debug commands.
CZyString commandAddDSIFilter(CZyString name, CZyString const& updateId, CZyString const& mode);
CZyString commandRemoveDSIFilter(CZyString name, CZyString const& updateId);
CZyString commandCheckDSIFilter(CZyString name, CZyString const& updateId);
void storeDSIPersistence();
} // namespace ZyDebug

#endif
