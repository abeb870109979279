#ifndef SQLSTORED_SQLBACKUPRESTORE_HPP
#define SQLSTORED_SQLBACKUPRESTORE_HPP

// The replacement of a database file that the connection found corrupted
// (73): the role's backup is copied over it, one buffer a step, and the
// connection then checks what was copied. A failed copy leaves no database
// file, so that the role goes on with an empty one (74).
#include <sqlstored/DmsFileOperation.hpp>
#include <sqlstored/SqlDatabase.hpp>

class CSqlBackupRestore
{
public:
    // job: the job's class name in the log lines.
    CSqlBackupRestore(ISqlDatabase& database, char const* job);
    ~CSqlBackupRestore();
    CSqlBackupRestore(CSqlBackupRestore const&) = delete;
    CSqlBackupRestore& operator=(CSqlBackupRestore const&) = delete;

    // Whether the database's backup is compressed (the configured name).
    static bool compressedBackup(ISqlDatabase const& database);

    // One step; true when the restore has ended, with its result: 73 when
    // the restored file was kept, 74 when the database was left empty.
    bool step(CDmsResult& result);

private:
    ISqlDatabase& mDatabase;
    char const* mJob;
    tDmsFileOperationPtr mFileOperation;
};

#endif
