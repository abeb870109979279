#ifndef SWDL_MODULES_FILEBLOCKSTREAMER_HPP
#define SWDL_MODULES_FILEBLOCKSTREAMER_HPP

// One temporary-file job of the module handler, run on its file
// writer ("SwdlControlFileWriter"): write a block, delete a file, open or
// close a file. The files that are open stay in one table of the process
// between jobs; only these jobs, on that one thread, touch it.
//
// A write job that has to open its file creates the missing directories
// (0700), opens it with O_TRUNC (a stale file of an earlier run loses its
// tail), O_NOFOLLOW and mode 0600. A failed open or write marks the path:
// its later blocks are dropped and the close job's event carries the errno.
#include <runtime/ZyJob.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

struct SOpenFileEntry
{
    tZyInt32 handle; // -1 after a failed open
    CZyString name;
    int failure; // errno of the first failed open or write, else 0
};

class CFileBlockStreamer : public CZyJob
{
public:
    // Write job: appends data (shared, not copied) to the file.
    CFileBlockStreamer(CZyString const& path, CZyBuffer const& data);
    // Delete job.
    explicit CFileBlockStreamer(CZyString const& path);
    // Open (open true) or close job; a close posts the file-closed event of
    // moduleId, whether the file was open or not.
    CFileBlockStreamer(tZyUInt32 moduleId, CZyString const& path, bool open);
    ~CFileBlockStreamer() override;

    bool execute(int& scratch) override;

    // Every directory of path's directory part that is missing, mode 0700,
    // prefix by prefix; true when all of them are directories then.
    static bool createDirectoryStructure(CZyString const& path);
    // Closes the files left open between jobs and forgets them, as in a new
    // process (a test process, while the file writer's thread is down).
    static void closeOpenFilesForTest();

private:
    // The table entry of path, or null.
    static SOpenFileEntry* getFileForName(CZyString const& path);
    // Opens path (O_TRUNC when truncate); the new entry, or null.
    SOpenFileEntry* openFile(bool truncate, char const* failureText);
    void writeBlock(SOpenFileEntry& entry);
    void closeFile();
    void deleteFile();

    tZyUInt32 mModuleId;
    CZyString mPath;
    tZyUInt8 mOpenFlag;
    tZyUInt8 mWriteOrDelete;
    CZyBuffer mData;
};

#endif
