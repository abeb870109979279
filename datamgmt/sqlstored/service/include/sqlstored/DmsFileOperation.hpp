#ifndef SQLSTORED_DMSFILEOPERATION_HPP
#define SQLSTORED_DMSFILEOPERATION_HPP

// One file moved in steps of one buffer: a plain copy, a gzip save or a gzip
// load. The destination is written as "<destination>.temp", synced and
// renamed over the destination at the end, so a crash leaves the old or the
// new file; a failed or abandoned operation removes its temporary file.
#include <sqlstore_values/DmsResult.hpp>

#include <corekit/ZyFileHandle.hpp>
#include <corekit/ZyRCMemoryBuffer.hpp>
#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyThreadSafeRefCounter.hpp>

struct gzFile_s;

class CDmsFileOperation : public CZyThreadSafeRefCounter
{
public:
    enum Mode
    {
        MODE_NONE = -1,
        MODE_COPY = 0,
        MODE_SAVE_COMPRESSED = 1,
        MODE_LOAD_COMPRESSED = 2
    };
    static unsigned int const sDefaultBufferSize = 102400u;

    // The destination is always written through a temporary file; the
    // flag is kept for the callers' argument lists.
    CDmsFileOperation(CZyString const& source, CZyString const& destination, int mode, bool ignoreErrors,
                      bool useTemporaryFile, unsigned int bufferSize, CZyString const& firstGzipMode,
                      CZyString const& secondGzipMode);
    ~CDmsFileOperation() override;
    CDmsFileOperation(CDmsFileOperation const&) = delete;
    CDmsFileOperation& operator=(CDmsFileOperation const&) = delete;

    static CDmsFileOperation* create(CZyString const& source, CZyString const& destination, int mode, bool ignoreErrors,
                                     bool useTemporaryFile, unsigned int bufferSize, CZyString const& firstGzipMode,
                                     CZyString const& secondGzipMode);
    void lastReferenceRemoved() override;

    // One step; true when finished (the result tells how).
    bool process(CDmsResult& result);
    bool close();
    static bool renameFile(CZyString const& from, CZyString const& to);

    // A file removed just before the destination is renamed in (a journal
    // that must not meet the new file).
    void setRemoveBeforeRename(CZyString const& path) { mRemoveBeforeRename = path; }

    unsigned int getBufferCapacity() const { return mBuffer.getSize(); }
    CZyString const& getSourcePath() const { return mSourcePath; }
    CZyString const& getDestinationPath() const { return mDestinationPath; }
    int getMode() const { return mMode; }
    bool isIgnoreErrors() const { return mIgnoreErrors; }
    CZyString getTemporaryPath() const { return mDestinationPath + CZyString(".temp"); }

private:
    bool saveCompressed(CDmsResult& result);
    bool loadCompressed(CDmsResult& result);
    bool copyFiles(CDmsResult& result);
    // Shared body of the three steps.
    bool step(char const* method, CDmsResult& result);
    bool finish(char const* method, CDmsResult& result);
    void removeTemporary();

    CZyFileHandle mSource;
    CZyFileHandle mDestination;
    gzFile_s* mGzFile;
    CZyRCMemoryBuffer mBuffer;
    int mMode;
    bool mIgnoreErrors;
    bool mUseTemporaryFile;
    CZyString mSourcePath;
    CZyString mDestinationPath;
    CZyString mRemoveBeforeRename;
    // The temporary file is ours until it is renamed or removed.
    bool mTemporaryPending;
};

typedef TZyRefCountPointer<CDmsFileOperation> tDmsFileOperationPtr;

#endif
