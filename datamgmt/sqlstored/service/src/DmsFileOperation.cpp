/*
 * Copies, compresses or decompresses one file in small steps. The constructor opens the input and
 * a temporary output, and each call of process moves at most one buffer until it returns true. At
 * the end of the input, finish syncs and closes the output and renames it to the destination, so
 * the data is on the medium before the file takes its final name. A failed step closes the files
 * and removes the temporary one, and so does destroying the object early.
 */
#include <sqlstored/DmsFileOperation.hpp>

#include <corekit/ZyFileOperations.hpp>
#include <corekit/ZySyslog.hpp>

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace
{
int const sLogMajor = 17;
char const* const sClass = "CDmsFileOperationImpl";

// The format must contain exactly one %d, which takes the errno value.
CZyString errorText(char const* format, int error)
{
    CZyString text;
    text.format(format, error);
    return text;
}

// Makes a rename in the directory of path durable.
void syncDirectoryOf(CZyString const& path)
{
    // A bare file name has no branch, so the current directory is synced. This is best effort: a
    // failure to open or sync is not reported.
    CZyString directory = CZyPath(path).getBranch();
    if (directory.isEmpty())
    {
        directory = CZyString(".");
    }
    int const fd = ::open(directory.getBuffer(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}

// zlib's mode: "wb" or "rb" and the two configured strings.
CZyString gzipMode(char const* base, CZyString const& first, CZyString const& second)
{
    // For example "wb" with "6" and "f" becomes "wb6f", which zlib reads as level 6 with the
    // filtered strategy.
    CZyString mode(base);
    mode.append(first);
    mode.append(second);
    return mode;
}

// Syncs a file by its path, for output written through zlib, whose handle is already closed by
// then. On failure errno tells the reason.
bool syncFile(CZyString const& path)
{
    int const fd = ::open(path.getBuffer(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    bool const ok = ::fsync(fd) == 0;
    // close may overwrite errno, so the value from fsync is kept and put back for the caller.
    int const error = errno;
    ::close(fd);
    errno = error;
    return ok;
}
} // namespace

// Opens everything but reports failures only to the log. An input or output that did not open
// turns into an error result on the first call of process.
CDmsFileOperation::CDmsFileOperation(CZyString const& source, CZyString const& destination, int mode, bool ignoreErrors,
                                     bool useTemporaryFile, unsigned int bufferSize, CZyString const& firstGzipMode,
                                     CZyString const& secondGzipMode)
    : mGzFile(nullptr), mMode(mode), mIgnoreErrors(ignoreErrors), mUseTemporaryFile(useTemporaryFile),
      mSourcePath(source), mDestinationPath(destination), mTemporaryPending(false)
{
    unsigned int const size = bufferSize == 0u ? sDefaultBufferSize : bufferSize;
    CZyString const target = getTemporaryPath();
    bool const withFiles = mode == MODE_COPY || mode == MODE_SAVE_COMPRESSED || mode == MODE_LOAD_COMPRESSED;
    if (withFiles)
    {
        // A temporary file that a crash left behind goes first.
        ::unlink(target.getBuffer());
    }
    CZyFileStatus status;
    bool const statusRead = ZyFileOperations::getFileStatus(CZyPath(source), status);
    // Each errno is saved right after its call, because the opens that follow would overwrite it
    // before the log lines at the end.
    int const statusErrno = errno;
    int gzErrno = 0;
    int sourceErrno = 0;
    int destinationErrno = 0;
    int removeErrno = 0;
    unsigned int capacity = 0u;
    unsigned long long const sourceSize = statusRead ? static_cast<unsigned long long>(status.st_size) : 0u;
    // Private data: the temporary file is created 0600, whatever the umask.
    unsigned int const createFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    // The 0600 applies only when open creates the file, so the unlink above matters: a leftover
    // file would keep its old permissions. O_NOFOLLOW makes the open fail if the name is a
    // symbolic link.
    auto const openTarget = [&]()
    {
        if (mDestination.open(CZyPath(target), createFlags, 0600))
        {
            // From here on the temporary file belongs to this object, and removeTemporary deletes
            // it unless finish renames it first.
            mTemporaryPending = true;
        }
        else
        {
            destinationErrno = errno;
        }
    };
    // Read-only: nothing is written to a source, and a source on a read-only
    // medium must load.
    auto const openSource = [&]()
    {
        if (!mSource.open(CZyPath(source), O_RDONLY | O_CLOEXEC))
        {
            sourceErrno = errno;
        }
    };
    // Without a source status nothing is opened and an existing destination file is deleted. The
    // first call of process then reports that the source is not open.
    if (statusRead)
    {
        switch (mode)
        {
        case MODE_SAVE_COMPRESSED:
        {
            // The file is created here first because gzopen would create it with wider
            // permissions. gzopen then truncates the existing file and leaves its mode alone.
            int const fd = ::open(target.getBuffer(), createFlags, 0600);
            if (fd >= 0)
            {
                ::close(fd);
                mTemporaryPending = true;
                // Cleared so that the log cannot show an older errno as the reason for a gzopen
                // failure.
                errno = 0;
                mGzFile = gzopen(target.getBuffer(), gzipMode("wb", firstGzipMode, secondGzipMode).getBuffer());
            }
            gzErrno = errno;
            openSource();
            // A small source needs no full buffer: 10000 bytes with a buffer size of 65536 give a
            // capacity of 10000. An empty source gives 0, and no buffer is allocated.
            capacity = sourceSize < size ? static_cast<unsigned int>(sourceSize) : size;
            break;
        }
        case MODE_LOAD_COMPRESSED:
        {
            errno = 0;
            mGzFile = gzopen(source.getBuffer(), gzipMode("rb", firstGzipMode, secondGzipMode).getBuffer());
            gzErrno = errno;
            openTarget();
            // The compressed size does not tell how much data comes out, so loading takes the full
            // buffer size.
            capacity = size;
            break;
        }
        case MODE_COPY:
            openSource();
            openTarget();
            capacity = sourceSize < size ? static_cast<unsigned int>(sourceSize) : size;
            break;
        default:
            break;
        }
    }
    else if (withFiles && ::unlink(destination.getBuffer()) != 0)
    {
        removeErrno = errno;
    }
    if (capacity > 0u)
    {
        mBuffer = CZyRCMemoryBuffer(capacity);
    }
    ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                     "CDmsFileOperationImpl::%s Mode: %d, Source: '%s', Destination: '%s', Buffer size: %d", sClass,
                     mode, source.getBuffer(), destination.getBuffer(), static_cast<int>(capacity));
    // Modes without files have nothing to report, and process returns true for them at once.
    if (!withFiles)
    {
        return;
    }
    if (statusRead)
    {
        if (mGzFile == nullptr && mode != MODE_COPY)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR, "CDmsFileOperationImpl::%s Could not open zip file, errno: %d",
                             "constructor", gzErrno);
        }
        if (!mSource.isOpen() && mode != MODE_LOAD_COMPRESSED)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                             "CDmsFileOperationImpl::%s Could not open source file, errno: %d", "constructor",
                             sourceErrno);
        }
        if (!mDestination.isOpen() && mode != MODE_SAVE_COMPRESSED)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                             "CDmsFileOperationImpl::%s Could not open destination file, errno: %d", "constructor",
                             destinationErrno);
        }
    }
    else
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CDmsFileOperationImpl::%s Could not get source file status, errno: %d", "constructor",
                         statusErrno);
        if (removeErrno != 0 && removeErrno != ENOENT)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                             "CDmsFileOperationImpl::%s Could not remove destination file, errno: %d", "constructor",
                             removeErrno);
        }
    }
}

CDmsFileOperation::~CDmsFileOperation()
{
    // After a successful finish the files are closed and the temporary file is no longer pending,
    // so neither call has anything left to do.
    close();
    // Abandoned before its end: the partial file never stays.
    removeTemporary();
}

CDmsFileOperation* CDmsFileOperation::create(CZyString const& source, CZyString const& destination, int mode,
                                             bool ignoreErrors, bool useTemporaryFile, unsigned int bufferSize,
                                             CZyString const& firstGzipMode, CZyString const& secondGzipMode)
{
    return new CDmsFileOperation(source, destination, mode, ignoreErrors, useTemporaryFile, bufferSize, firstGzipMode,
                                 secondGzipMode);
}

// The object deletes itself here, so it must have been made with new, as create does.
void CDmsFileOperation::lastReferenceRemoved()
{
    delete this;
}

// To be called again until it returns true. False means that a buffer was moved and more input may
// follow; result then holds OK. In a mode without files, result is left as the caller passed it.
bool CDmsFileOperation::process(CDmsResult& result)
{
    switch (mMode)
    {
    case MODE_SAVE_COMPRESSED:
        return saveCompressed(result);
    case MODE_LOAD_COMPRESSED:
        return loadCompressed(result);
    case MODE_COPY:
        return copyFiles(result);
    default:
        return true;
    }
}

bool CDmsFileOperation::saveCompressed(CDmsResult& result)
{
    return step("saveCompressed", result);
}

bool CDmsFileOperation::loadCompressed(CDmsResult& result)
{
    return step("loadCompressed", result);
}

bool CDmsFileOperation::copyFiles(CDmsResult& result)
{
    return step("copyFiles", result);
}

// Does the work for all three modes, which differ in which side is the zlib file: the output when
// saving, the input when loading, neither when copying. One call reads one buffer and writes it.
// The end of the input is noticed by a read of 0 bytes, so a source that fits the buffer needs two
// calls.
bool CDmsFileOperation::step(char const* method, CDmsResult& result)
{
    result = CDmsResult(Dms::OK, CZyString());
    bool const save = mMode == MODE_SAVE_COMPRESSED;
    bool const load = mMode == MODE_LOAD_COMPRESSED;
    bool const inputOpen = load ? mGzFile != nullptr : mSource.isOpen();
    bool const outputOpen = save ? mGzFile != nullptr : mDestination.isOpen();
    // Plain copies report input errors as LOAD_FAILED, like loading does.
    int const inputCode = save ? Dms::SAVE_FAILED : Dms::LOAD_FAILED;
    bool finished = false;
    if (!inputOpen)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, "CDmsFileOperationImpl::%s Source file '%s' handle is not open",
                         method, mSourcePath.getBuffer());
        result = CDmsResult(inputCode, CZyString("Source file handle is not open.\n"));
        finished = true;
    }
    else if (!outputOpen)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                         "CDmsFileOperationImpl::%s Destination file '%s' handle is not open", method,
                         mDestinationPath.getBuffer());
        result = CDmsResult(Dms::SAVE_FAILED, CZyString("Destination file handle is not open.\n"));
        finished = true;
    }
    else
    {
        unsigned int const capacity = mBuffer.getSize();
        // With no buffer, n stays 0 and the step goes straight to the end-of-file branch, so an
        // empty source still produces a destination file.
        if (capacity == 0u)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "CDmsFileOperationImpl::%s Buffer is Zero size", method);
        }
        unsigned char* const data = capacity > 0u ? mBuffer.getBuffer() : nullptr;
        int n = 0;
        if (capacity > 0u)
        {
            // Both calls give the number of bytes, 0 at the end and a negative value on error. For
            // gzread the count is of decompressed bytes.
            n = load ? gzread(mGzFile, data, capacity) : mSource.read(data, capacity);
        }
        // Taken before any logging, which could change errno.
        int const error = errno;
        if (n > 0)
        {
            // A gzwrite that takes fewer than n bytes counts as a failure.
            bool const written = save ? gzwrite(mGzFile, data, static_cast<unsigned int>(n)) == n
                                      : mDestination.writeN(data, static_cast<unsigned int>(n));
            if (!written)
            {
                int const writeErrno = errno;
                if (save)
                {
                    ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                                     "CDmsFileOperationImpl::%s Zip file writing error, errno: %d", method, writeErrno);
                    result = CDmsResult(Dms::SAVE_FAILED, errorText("Zip file writing error, errno is %d", writeErrno));
                }
                else
                {
                    ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                                     "CDmsFileOperationImpl::%s Destination file writing error, errno: %d", method,
                                     writeErrno);
                    result = CDmsResult(Dms::LOAD_FAILED,
                                        errorText("Destination file writing error, errno is %d", writeErrno));
                }
            }
        }
        else if (n < 0)
        {
            if (load)
            {
                ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                                 "CDmsFileOperationImpl::%s Zip file reading error, errno: %d", method, error);
                result = CDmsResult(Dms::LOAD_FAILED, errorText("Zip file reading error, errno is %d", error));
            }
            else
            {
                ZySyslog::logMsg(sLogMajor, save ? ZySyslog::ERROR : ZySyslog::INFO,
                                 "CDmsFileOperationImpl::%s Source file reading error, errno: %d", method, error);
                result = CDmsResult(inputCode, errorText("Source file reading error, errno is %d", error));
            }
        }
        else
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, "CDmsFileOperationImpl::%s EOF: '%s'", method,
                             mSourcePath.getBuffer());
            finished = finish(method, result);
        }
    }
    // Every failure above, including one from finish, ends here. The files are closed before the
    // temporary one is removed, and the operation is over.
    if (result.getCode() != Dms::OK)
    {
        close();
        removeTemporary();
        // The caller then sees OK although no new destination was put in place; the log entries
        // are what remains of the error.
        if (mIgnoreErrors)
        {
            result = CDmsResult(Dms::OK, CZyString());
        }
        finished = true;
    }
    return finished;
}

// Puts the finished file in place. It returns true on success and on failure alike, since no step
// can follow; result tells which it was. The order is sync, close, rename, then sync of the
// directory.
bool CDmsFileOperation::finish(char const* method, CDmsResult& result)
{
    bool const save = mMode == MODE_SAVE_COMPRESSED;
    CZyString const temporary = getTemporaryPath();
    // The new file reaches the medium before it takes the destination's name.
    bool synced = save || mDestination.sync();
    int error = errno;
    // close stands on the left so that it runs even when the sync has failed.
    synced = close() && synced;
    if (synced && save)
    {
        // A compressed file is complete only after gzclose has written the remaining data and the
        // trailer, so it is synced after closing and not before.
        synced = syncFile(temporary);
        error = errno;
    }
    if (!synced)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR, "CDmsFileOperationImpl::%s Could not complete '%s', errno: %d",
                         method, temporary.getBuffer(), error);
        result = save ? CDmsResult(Dms::SAVE_FAILED, errorText("Zip file writing error, errno is %d", error))
                      : CDmsResult(Dms::LOAD_FAILED, errorText("Destination file writing error, errno is %d", error));
        return true;
    }
    // A file that is already absent is fine, and any other failure is only logged; the rename is
    // tried regardless.
    if (!mRemoveBeforeRename.isEmpty() && ::unlink(mRemoveBeforeRename.getBuffer()) != 0 && errno != ENOENT)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "CDmsFileOperationImpl::%s Could not remove '%s', errno: %d",
                         method, mRemoveBeforeRename.getBuffer(), errno);
    }
    if (!renameFile(temporary, mDestinationPath))
    {
        result = CDmsResult(Dms::SAVE_FAILED, errorText("Temporary files renaming error, errno is %d", errno));
        return true;
    }
    // Cleared only after the rename. When the rename fails, the flag is still set and step removes
    // the temporary file.
    mTemporaryPending = false;
    // Without this a power failure could undo the rename, although the file's data is already on
    // the medium.
    syncDirectoryOf(mDestinationPath);
    return true;
}

// Acts only while a file created by this object is pending, so repeated calls and calls after a
// successful rename do nothing.
void CDmsFileOperation::removeTemporary()
{
    if (mTemporaryPending)
    {
        ::unlink(getTemporaryPath().getBuffer());
        mTemporaryPending = false;
    }
}

// Renames a regular file and refuses empty names and anything that is not a regular file. On a
// failed rename, errno holds the reason for finish to put into its result text.
bool CDmsFileOperation::renameFile(CZyString const& from, CZyString const& to)
{
    if (from.isEmpty() || to.isEmpty())
    {
        return false;
    }
    // Output written directly under the final name needs no rename and counts as success.
    if (from == to)
    {
        return true;
    }
    CZyFileStatus status;
    if (!ZyFileOperations::getFileStatus(CZyPath(from), status))
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CDmsFileOperationImpl::%s Could not get '%s' file status, errno: %d", "renameFile",
                         from.getBuffer(), errno);
        return false;
    }
    if (!status.isRegular())
    {
        return false;
    }
    if (!ZyFileOperations::rename(CZyPath(from), CZyPath(to)))
    {
        // Saved across the log call, which could change errno.
        int const error = errno;
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CDmsFileOperationImpl::%s Could not rename '%s' file to '%s', errno: %d", "renameFile",
                         from.getBuffer(), to.getBuffer(), error);
        errno = error;
        return false;
    }
    return true;
}

// Closes whatever is open and may be called again, since it returns true at once when nothing is.
// A failure does not stop the remaining closes. The return value matters to finish, because
// buffered data may fail to be written only at this point, for example on a full disk.
bool CDmsFileOperation::close()
{
    if (mMode == MODE_NONE || (mGzFile == nullptr && !mDestination.isOpen() && !mSource.isOpen()))
    {
        return true;
    }
    int zipErrno = 0;
    int dstErrno = 0;
    int srcErrno = 0;
    bool ok = true;
    if (mGzFile != nullptr)
    {
        errno = 0;
        if (gzclose(mGzFile) != Z_OK)
        {
            zipErrno = errno;
            ok = false;
        }
        // gzclose frees the handle even when it reports an error, so the pointer must not be used
        // again.
        mGzFile = nullptr;
    }
    errno = 0;
    if (!mDestination.close())
    {
        dstErrno = errno;
        ok = false;
    }
    errno = 0;
    if (!mSource.close())
    {
        srcErrno = errno;
        ok = false;
    }
    ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                     "CDmsFileOperationImpl::%s Source: '%s', Destination: '%s', close result: %s", "close",
                     mSourcePath.getBuffer(), mDestinationPath.getBuffer(), ok ? "Success" : "Failed");
    if (!ok)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                         "CDmsFileOperationImpl::%s zipCloseErrno: %d, dstCloseErrno: %d, srcCloseErrno: %d", "close",
                         zipErrno, dstErrno, srcErrno);
        // The log call may have changed errno, so it is set again, with the zip file first, then
        // the destination, then the source. Zip error 28 and destination error 5 leave 28.
        errno = zipErrno != 0 ? zipErrno : (dstErrno != 0 ? dstErrno : srcErrno);
    }
    return ok;
}
