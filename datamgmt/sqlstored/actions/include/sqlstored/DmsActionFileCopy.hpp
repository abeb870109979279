#ifndef SQLSTORED_DMSACTIONFILECOPY_HPP
#define SQLSTORED_DMSACTIONFILECOPY_HPP

// Saves the database file with its ".check" and "-journal" companions to an
// image (plain or compressed) or loads it back, one buffer per evaluation;
// a second path is the fallback.
#include <sqlstored/DmsAction.hpp>
#include <sqlstored/DmsFileOperation.hpp>

class CDmsActionFileCopy : public CDmsActionBase
{
public:
    enum Mode
    {
        LOAD_COMPRESSED = 1,
        LOAD_COPY = 2,
        SAVE_COPY = 3,
        SAVE_COMPRESSED = 4,
        SAVE_UNCOMPRESSED = 5
    };

    CDmsActionFileCopy(IDmsServiceConfiguration* configuration, CZyString const& source, CZyString const& destination,
                       CZyString const& alternative, int mode);
    bool eval(ISqlDatabase* database) override;

    CZyString const& getSourcePath() const { return mSource; }
    CZyString const& getDestinationPath() const { return mDestination; }
    CZyString const& getAlternativePath() const { return mAlternative; }
    int getMode() const { return mMode; }
    TZyVector<tDmsFileOperationPtr> const& getFileOperations() const { return mOperations; }

private:
    CDmsResult createListOfLoadFiles();
    CDmsResult createListOfSaveFiles();
    // The database file and its two companions.
    void appendOperations(CZyString const& from, CZyString const& to, int mode, bool sourceJournalMissing);

    CZyString mSource;
    CZyString mDestination;
    CZyString mAlternative;
    int mMode;
    TZyVector<tDmsFileOperationPtr> mOperations;
    IDmsServiceConfiguration* mConfiguration;
};

#endif
