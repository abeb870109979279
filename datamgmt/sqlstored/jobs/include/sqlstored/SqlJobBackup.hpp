#ifndef SQLSTORED_SQLJOBBACKUP_HPP
#define SQLSTORED_SQLJOBBACKUP_HPP

// A backup of the role's database file while the service keeps running:
// copied (or gzip-compressed) in buffer steps to "<backup>.temp", synced and
// renamed, so the previous backup stays until the new one is whole.
#include <sqlstored/DmsFileOperation.hpp>
#include <sqlstored/SqlJobBase.hpp>

class CSqlJobBackupEvent : public TSqlJobEvent<CSqlJobBackupEvent, CSqlJobEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobBackup : public CSqlJobSelfAnswering
{
public:
    CSqlJobBackup(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database, bool compress);
    ~CSqlJobBackup() override;

    bool execute(int& scratch) override;

private:
    void sendResult() override;

    int mStep;
    tDmsFileOperationPtr mFileOperation;
    bool mCompress;
};

#endif
