#ifndef SQLSTORED_DMSEXTENDEDTRACEINFOWRITER_HPP
#define SQLSTORED_DMSEXTENDEDTRACEINFOWRITER_HPP

// The error trace written after a failed database call: the connection's
// extended result code and errno, the database root and TMPDIR with their
// free space, with the class and method that failed. One record per
// process, behind a lock.
#include <corekit/ZyString.hpp>

#include <cstdint>

struct sqlite3;

class CDmsExtendedTraceInfoWriter
{
public:
    // Role named in the service's log texts.
    static void setRole(CZyString const& role);
    static CZyString getRole();
    // Directory of the database file last opened.
    static void setDatabaseRoot(CZyString const& directory);
    // The connection whose codes the trace reports (null: none).
    static void setConnection(sqlite3* handle);
    // Free KiB of the file system holding path; -1 (traced) for a null
    // path or a failed statvfs.
    static std::int64_t getFreeSpace(char const* path);
    static void doTrace(char const* className, char const* methodName);
};

#endif
