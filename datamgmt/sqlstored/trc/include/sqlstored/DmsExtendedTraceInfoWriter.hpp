#ifndef SQLSTORED_DMSEXTENDEDTRACEINFOWRITER_HPP
#define SQLSTORED_DMSEXTENDEDTRACEINFOWRITER_HPP

// The error record written after a failed database call: the connection's
// result codes and errno, with the class and method that failed. One per
// process, behind a lock.
#include <corekit/ZyString.hpp>

struct sqlite3;

class CDmsExtendedTraceInfoWriter
{
public:
    // Role named in the service's log texts.
    static void setRole(CZyString const& role);
    static CZyString getRole();
    // Directory of the database file, reported with every record.
    static void setDatabaseRoot(CZyString const& directory);
    // The connection whose codes the records report (null: none).
    static void setDatabaseHandle(sqlite3* handle);
    static void doTrace(char const* className, char const* methodName);
    // The last record, for diagnosis.
    static CZyString getLastRecord();
};

#endif
