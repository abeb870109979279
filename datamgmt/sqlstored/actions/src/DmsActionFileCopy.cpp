#include <sqlstored/DmsActionFileCopy.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>

#include <corekit/ZyFileOperations.hpp>
#include <corekit/ZySyslog.hpp>

#include <cerrno>

namespace
{
int const sLogMajor = 17;
// New directories of images and databases: 0755, never world-writable.
int const sDirectoryMode = 0755;

CZyString errorText(char const* format, int error)
{
    CZyString text;
    text.format(format, error);
    return text;
}

bool isRegularFile(CZyString const& path, int& error)
{
    CZyFileStatus status;
    if (!ZyFileOperations::getFileStatus(CZyPath(path), status))
    {
        error = errno;
        return false;
    }
    error = 0;
    return status.isRegular();
}

bool exists(CZyString const& path)
{
    CZyFileStatus status;
    return ZyFileOperations::getFileStatus(CZyPath(path), status);
}

// Creates the directory of path when it is missing; false with errno set
// when that fails.
bool ensureDirectory(CZyString const& path, char const* method, CZyString const& role)
{
    CZyPath const directory(CZyPath(path).getBranch());
    CZyFileStatus status;
    if (!directory.isValid() || ZyFileOperations::getFileStatus(directory, status))
    {
        return true;
    }
    ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                     "CDmsActionFileCopy::%s role<%s> Could not get destination directory '%s' status, errno: %d",
                     method, role.getBuffer(), directory.c_str(), errno);
    if (ZyFileOperations::makeDirRecursive(directory, sDirectoryMode) || errno == EEXIST)
    {
        return true;
    }
    int const error = errno;
    ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                     "CDmsActionFileCopy::%s role<%s> Could not make destination directory, errno: %d", method,
                     role.getBuffer(), error);
    errno = error;
    return false;
}
} // namespace

CDmsActionFileCopy::CDmsActionFileCopy(IDmsServiceConfiguration* configuration, CZyString const& source,
                                       CZyString const& destination, CZyString const& alternative, int mode)
    : mSource(source), mDestination(destination), mAlternative(alternative), mMode(mode), mConfiguration(configuration)
{
    mOperations.reserve(3);
    if (mode == LOAD_COMPRESSED || mode == LOAD_COPY)
    {
        mResult = createListOfLoadFiles();
    }
    else if (mode == SAVE_COPY || mode == SAVE_COMPRESSED || mode == SAVE_UNCOMPRESSED)
    {
        mResult = createListOfSaveFiles();
    }
}

void CDmsActionFileCopy::appendOperations(CZyString const& from, CZyString const& to, int mode,
                                          bool sourceJournalMissing)
{
    int error = 0;
    bool const destinationExists = isRegularFile(to, error);
    tDmsFileOperationPtr const database(
        CDmsFileOperation::create(from, to, mode, false, destinationExists, mConfiguration->getCopyBufferSize(),
                                  mConfiguration->getFirstGzipMode(), mConfiguration->getSecondGzipMode()));
    CZyString const journal = to + CZyString("-journal");
    if (sourceJournalMissing)
    {
        // A stale journal beside the new file would be rolled into it at the
        // next open: it goes before the new file takes the name.
        database->setRemoveBeforeRename(journal);
    }
    mOperations.push_back(database);
    char const* const companions[] = {".check", "-journal"};
    for (char const* suffix : companions)
    {
        mOperations.push_back(tDmsFileOperationPtr(
            CDmsFileOperation::create(from + CZyString(suffix), to + CZyString(suffix), CDmsFileOperation::MODE_COPY,
                                      true, false, CDmsFileOperation::sDefaultBufferSize, CZyString(), CZyString())));
    }
}

CDmsResult CDmsActionFileCopy::createListOfLoadFiles()
{
    CZyString const role = CDmsExtendedTraceInfoWriter::getRole();
    CZyString const destination = CZyPath::canonify(mDestination);
    if (!CZyPath(destination).isValid())
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                         "CDmsActionFileCopy::createListOfLoadFiles role<%s> Destination path '%s' is invalid",
                         role.getBuffer(), destination.getBuffer());
        return CDmsResult(Dms::LOAD_FAILED, CZyString("Destination file path is incorrect"));
    }
    CDmsResult result;
    CZyString const candidates[] = {mSource, mAlternative};
    for (int i = 0; i < 2; ++i)
    {
        CZyString const candidate = CZyPath::canonify(candidates[i]);
        if (candidate.isEmpty() || !CZyPath(candidate).isValid())
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                             "CDmsActionFileCopy::createListOfLoadFiles role<%s> Source path '%s' is %s",
                             role.getBuffer(), candidate.getBuffer(), candidate.isEmpty() ? "empty" : "invalid");
            // A missing fallback keeps the first path's failure.
            continue;
        }
        result = CDmsResult(Dms::OK, CZyString());
        if (!ensureDirectory(destination, "createListOfLoadFiles", role))
        {
            result =
                CDmsResult(Dms::LOAD_FAILED, errorText("Could not create destination directory, errno is %d", errno));
            break;
        }
        int error = 0;
        bool const regular = isRegularFile(candidate, error);
        if (error != 0)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                             "CDmsActionFileCopy::createListOfLoadFiles role<%s> Could not get %s file '%s' status, "
                             "errno: %d",
                             role.getBuffer(), i == 0 ? "source" : "alternative source", candidate.getBuffer(), error);
            result = CDmsResult(Dms::LOAD_FAILED, errorText("Could not get source file status, errno is %d", error));
            continue;
        }
        bool const compressed = i == 0 && mMode == LOAD_COMPRESSED;
        if (!compressed && candidate == destination)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                             "CDmsActionFileCopy::createListOfLoadFiles role<%s> Source and Destination paths are "
                             "equal, nothing will be copied",
                             role.getBuffer());
            return CDmsResult(Dms::OK, CZyString());
        }
        if (mConfiguration != nullptr && regular)
        {
            appendOperations(candidate, destination,
                             compressed ? CDmsFileOperation::MODE_LOAD_COMPRESSED : CDmsFileOperation::MODE_COPY,
                             !exists(candidate + CZyString("-journal")));
            return CDmsResult(Dms::OK, CZyString());
        }
        result = CDmsResult(Dms::LOAD_FAILED, CZyString());
    }
    int error = 0;
    if (result.getCode() != Dms::OK && isRegularFile(destination, error))
    {
        if (ZyFileOperations::remove(CZyPath(destination)))
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                             "CDmsActionFileCopy::createListOfLoadFiles role<%s> Remove existing destination file "
                             "'%s'. Empty file is created.",
                             role.getBuffer(), destination.getBuffer());
        }
        else
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                             "CDmsActionFileCopy::createListOfLoadFiles role<%s> Could not remove existing "
                             "destination file '%s', errno: %d",
                             role.getBuffer(), destination.getBuffer(), errno);
        }
    }
    return result;
}

CDmsResult CDmsActionFileCopy::createListOfSaveFiles()
{
    CZyString const role = CDmsExtendedTraceInfoWriter::getRole();
    CZyString const source = CZyPath::canonify(mSource);
    if (!CZyPath(source).isValid())
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CDmsActionFileCopy::createListOfSaveFiles role<%s> Source path '%s' is invalid",
                         role.getBuffer(), source.getBuffer());
        return CDmsResult(Dms::SAVE_FAILED, CZyString("Source path is invalid"));
    }
    CDmsResult result;
    CZyString const candidates[] = {mDestination, mAlternative};
    for (int i = 0; i < 2; ++i)
    {
        CZyString const candidate = CZyPath::canonify(candidates[i]);
        if (candidate.isEmpty() || !CZyPath(candidate).isValid())
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                             "CDmsActionFileCopy::createListOfSaveFiles role<%s> Destination path '%s' is %s",
                             role.getBuffer(), candidate.getBuffer(), candidate.isEmpty() ? "empty" : "invalid");
            // A missing fallback keeps the first path's failure.
            continue;
        }
        result = CDmsResult(Dms::OK, CZyString());
        if (!ensureDirectory(candidate, "createListOfSaveFiles", role))
        {
            result =
                CDmsResult(Dms::SAVE_FAILED, errorText("Can not create destination directory, errno is %d", errno));
            continue;
        }
        int error = 0;
        isRegularFile(candidate, error);
        if (error != 0)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                             "CDmsActionFileCopy::createListOfSaveFiles role<%s> Could not get destination file '%s' "
                             "status, errno: %d",
                             role.getBuffer(), candidate.getBuffer(), error);
        }
        bool const compressed = i == 0 && mMode == SAVE_COMPRESSED;
        if (compressed || !(source == candidate))
        {
            if (mConfiguration != nullptr)
            {
                appendOperations(source, candidate,
                                 compressed ? CDmsFileOperation::MODE_SAVE_COMPRESSED : CDmsFileOperation::MODE_COPY,
                                 !exists(source + CZyString("-journal")));
            }
        }
        else
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                             "CDmsActionFileCopy::createListOfSaveFiles role<%s> Source and Destination paths are "
                             "equal, nothing will be copied",
                             role.getBuffer());
        }
        break;
    }
    return result;
}

bool CDmsActionFileCopy::eval(ISqlDatabase* database)
{
    mDatabase = database;
    if (mOperations.empty())
    {
        return true;
    }
    ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, "CDmsActionFileCopy::eval role<%s> File operations size: %d",
                     CDmsExtendedTraceInfoWriter::getRole().getBuffer(), static_cast<int>(mOperations.size()));
    if (!mOperations[0]->process(mResult))
    {
        return false;
    }
    // Dropping the last reference closes the operation's files.
    mOperations.erase(mOperations.begin());
    return false;
}
