#ifndef SQLSTORED_SQLJOBRESTOREBACKUP_HPP
#define SQLSTORED_SQLJOBRESTOREBACKUP_HPP

// Restores the role's database file from its backup: the connection is
// closed, the backup copied (or unpacked) to "<database>.temp", synced, the
// journal removed and the copy renamed over the database, then reopened.
// A failed copy leaves the old database file as it was.
#include <sqlstored/DmsFileOperation.hpp>
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlJobBase.hpp>

class IDmsServiceConfiguration;

struct CSqlJobRestoreBackupEventData : CSqlJobEventData
{
    tDmsTableList tables;
};

class CSqlJobRestoreBackupEvent : public TSqlJobEvent<CSqlJobRestoreBackupEvent, CSqlJobRestoreBackupEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobRestoreBackup : public CSqlJobSelfAnswering
{
public:
    CSqlJobRestoreBackup(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database,
                         IDmsServiceConfiguration* configuration, bool compressed);

    bool execute(int& scratch) override;

private:
    void sendResult() override;

    int mStep;
    tDmsFileOperationPtr mFileOperation;
    bool mCompressed;
    tDmsTableList mTables;
    IDmsServiceConfiguration* mpConfiguration;
};

#endif
