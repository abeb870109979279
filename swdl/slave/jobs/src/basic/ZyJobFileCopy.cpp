// The file-copy job: the payload into a file of the unit, one buffer per
// step, with the fail-safe placement of boot images.
#include <swdljobs/ZyJobFileCopy.hpp>

#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobPaths.hpp"
#include "../common/JobTrace.hpp"

#include <plat/fd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <string>
#include <unistd.h>

namespace
{
#define FC_SCOPE SWDLJOBS_SCOPE("CZyJobFileCopy")
CZyTraceScopeDef sCtorDef(FC_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(FC_SCOPE, "destructor");
CZyTraceScopeDef sExecuteDef(FC_SCOPE, "execute");
CZyTraceScopeDef sOpenDef(FC_SCOPE, "openFile");
CZyTraceScopeDef sCloseDef(FC_SCOPE, "closeFileAndFinish");
CZyTraceScopeDef sPathDef(FC_SCOPE, "createPath");
CZyTraceScopeDef sBootDef(FC_SCOPE, "getBootImageInfo");
CZyTraceScopeDef sAdjustPathDef(FC_SCOPE, "adjustFilePath");
CZyTraceScopeDef sAdjustNameDef(FC_SCOPE, "adjustFileName");

char const* const kWho = "[SWDL Core] FileCopy";
// The separator the file name is joined with.
char const* const kSlash = "/";
// Spelled here: the table of keys does not hold them.
char const* const kAppend = "Append";
char const* const kPrefix = "Prefix";
char const* const kOn = "On";
// Files without "perms" and every directory made: never world-writable.
tZyUInt32 const kDefaultPerms = 0x755;

// A ".." component, with "\" read as "/".

// The master may send "\" separators: the unit's path has "/" only.
std::string unitPath(std::string path)
{
    for (char& c : path)
    {
        c = c == '\\' ? '/' : c;
    }
    return path;
}

void replaceAll(std::string& text, std::string const& what, std::string const& with)
{
    if (what.empty())
    {
        return;
    }
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
    {
        text.replace(pos, what.size(), with);
    }
}

std::string str(CZyString const& s)
{
    return s.getBuffer() != nullptr ? std::string(s.getBuffer()) : std::string();
}
} // namespace

CZyJobFileCopy::CZyJobFileCopy(IZySWDLBaseData* dataObject, tZyUInt32 handle, CZyString const& destination)
    : CZySWDLJobBase(dataObject, handle), mFile(-1), mFileOpen(false), mDestination(destination), mBytesWritten(0),
      mFirstStep(true), mFlush(false), mPermissions(-1), mUserId(-1), mGroupId(-1), mBufferSize(BUFFER_SIZE),
      mRename(false), mFailSafe(false), mCurrentBootImage(0), mExpectedSize(0)
{
    IZySWDLBaseData* const object = getDataObject();
    setInitialProgress(object->getDataSize());
    CZyTraceScope(sCtorDef).sendFormattedMessage("%s: destination=%s/%s", kWho, object->getTargetPath().getBuffer(),
                                                 object->getName().getBuffer());
}

CZyJobFileCopy::~CZyJobFileCopy()
{
    CZyTraceScope scope(sDtorDef);
    if (mFileOpen)
    {
        CZySWDLFileAccessHelper::close(mFile);
        mFileOpen = false;
    }
    scope.sendFormattedMessage("%s: delete [] mpBufferSpecificQueue, ptr=%p", kWho, static_cast<void*>(mBuffer.get()));
}

void CZyJobFileCopy::execute()
{
    CZyTraceScope scope(sExecuteDef);
    IZySWDLBaseData* const object = getDataObject();
    scope.sendFormattedMessage(
        "%s: I am %p, have to Copy the file %s to the filesystem, have to copy %d bytes, OID=%Xh", kWho,
        static_cast<void*>(this), object->getName().getBuffer(), object->getDataSize(), object->getObjectID());
    if (mFirstStep)
    {
        progress(0);
        mFirstStep = false;
        // The size the payload was announced with: a file object that
        // reopens its source after the end would state a shrunk one.
        mExpectedSize = object->getByteSize();
        tZyUInt32 result = 0;
        bool write = true;
        if (object->hasKey(ZySWDLKeys::KEY_Fsync) &&
            str(object->getValue(ZySWDLKeys::KEY_Fsync)) == ZySWDLKeys::VAL_yes)
        {
            scope.sendFormattedWarning("%s: DO sync() after writing!", kWho);
            mFlush = true;
        }
        bool const has1 = object->hasKey(ZySWDLKeys::KEY_BootPartition1);
        bool const has2 = object->hasKey(ZySWDLKeys::KEY_BootPartition2);
        if (has1 != has2)
        {
            SwdlJobsTrace::errorLog(scope, "%s: at least on partion info missing", kWho);
            result = 0x1201;
        }
        else if (has1)
        {
            mPartition1 = object->getValue(ZySWDLKeys::KEY_BootPartition1);
            mPartition2 = object->getValue(ZySWDLKeys::KEY_BootPartition2);
            mFailSafe = true;
            mCurrentBootImage = getBootImageInfo();
        }
        if (has1 || has2)
        {
            scope.sendFormattedWarning("%s: Write bootloader NAND stuff to %s or %s),  current boot image=%d", kWho,
                                       mPartition1.getBuffer(), mPartition2.getBuffer(), mCurrentBootImage);
        }
        if (result == 0 && object->hasKey(ZySWDLKeys::KEY_FsImageType))
        {
            mCurrentBootImage = getBootImageInfo();
            std::string const type = str(object->getValue(ZySWDLKeys::KEY_FsImageType));
            std::string const bolo = ZySWDLKeys::VAL_Bolo;
            scope.sendFormattedMessage("%s: write BootIFS (%s), current boot image=%d", kWho, type.c_str(),
                                       mCurrentBootImage);
            if (type == bolo)
            {
                scope.sendFormattedMessage("%s: need to rename BootIFS (%s)", kWho, type.c_str());
                mRename = true;
            }
            else if ((type == bolo + "1" && mCurrentBootImage == 2) || (type == bolo + "2" && mCurrentBootImage == 1))
            {
                scope.sendFormattedMessage("%s: write %s (%s)", kWho, type.c_str(), object->getName().getBuffer());
            }
            else
            {
                scope.sendFormattedMessage("%s: DON'T write %s (%s), current bolo is %d", kWho, type.c_str(),
                                           object->getName().getBuffer(), mCurrentBootImage);
                write = false;
            }
        }
        if (object->hasKey(ZySWDLKeys::KEY_perms))
        {
            mPermissions = static_cast<tZyInt32>(object->getValueHex(ZySWDLKeys::KEY_perms));
            scope.sendFormattedMessage("%s: PERMS=%4.4X", kWho, mPermissions);
        }
        if (object->hasKey(ZySWDLKeys::KEY_uid) && object->hasKey(ZySWDLKeys::KEY_gid))
        {
            mUserId = object->getValueDec(ZySWDLKeys::KEY_uid);
            mGroupId = object->getValueDec(ZySWDLKeys::KEY_gid);
            if (mUserId > 0 || mGroupId > 0)
            {
                scope.sendFormattedMessage("%s: UID=%d, GID=%d", kWho, mUserId, mGroupId);
            }
        }
        if (result == 0 && !object->isReadable())
        {
            SwdlJobsTrace::errorLog(scope, "%s: Cannot access source data for file %s", kWho,
                                    object->getName().getBuffer());
            result = 0x1203;
        }
        if (result != 0 || !write)
        {
            closeFileAndFinish(result);
            return;
        }
    }
    if (!openFile())
    {
        return;
    }
    if (!mBuffer)
    {
        tZyUInt32 const size = mExpectedSize;
        mBufferSize = size < BUFFER_SIZE ? (size > 0 ? size : 1) : static_cast<tZyUInt32>(BUFFER_SIZE);
        mBuffer.reset(new (std::nothrow) tZyUInt8[mBufferSize]);
        scope.sendFormattedMessage("%s: mpBufferSpecificQueue=new UInt8 [mBufferSize] -> buf=%p, size=%Xh", kWho,
                                   static_cast<void*>(mBuffer.get()), mBufferSize);
        if (!mBuffer)
        {
            SwdlJobsTrace::errorLog(scope, "%s: Cannot allocate data for file %s", kWho, object->getName().getBuffer());
            closeFileAndFinish(0x3029);
            return;
        }
    }
    tZyUInt32 const n = object->readData(mBuffer.get(), mBufferSize);
    if (n == 0)
    {
        tZyUInt32 const failure = object->sourceFailure(0x1200);
        closeFileAndFinish(failure != 0 ? failure : (mBytesWritten == mExpectedSize ? 0 : 0x1200));
        return;
    }
    tZyInt32 const written = CZySWDLFileAccessHelper::write(mFile, mBuffer.get(), n);
    bool const shortWrite = written < 0 || static_cast<tZyUInt32>(written) < n;
    if (shortWrite)
    {
        SwdlJobsTrace::errorLog(scope, "%s: ERROR on writing to file %s", kWho, object->getName().getBuffer());
    }
    progress(n);
    mBytesWritten += n;
    if (shortWrite)
    {
        closeFileAndFinish(0x3019);
    }
}

bool CZyJobFileCopy::openFile()
{
    CZyTraceScope scope(sOpenDef);
    IZySWDLBaseData* const object = getDataObject();
    bool const append = object->hasKey(kAppend) && str(object->getValue(kAppend)) == kOn;
    std::string const prefix = object->hasKey(kPrefix) ? str(object->getValue(kPrefix)) : std::string();
    tZyUInt32 result = 0;
    if (mFileOpen)
    {
        return true;
    }
    std::string path;
    if (!str(mDestination).empty())
    {
        path = unitPath(str(mDestination));
        scope.sendFormattedMessage("[SWDL Core] FileCopy: Destination path was given by JOBCreator: %s", path.c_str());
        if (SwdlJobPaths::hasDotDot(path) || path[0] != '/')
        {
            result = 0x120F;
        }
    }
    else
    {
        std::string dir = unitPath(prefix + str(object->getTargetPath()));
        std::string name = str(object->getName());
        // A ".." or a relative directory leaves every root (repository, the
        // world's files): refused before anything is made or opened.
        if (SwdlJobPaths::hasDotDot(dir) || SwdlJobPaths::hasDotDot(name) || dir.empty() || dir[0] != '/')
        {
            result = 0x120F;
        }
        if (result == 0 && mFailSafe)
        {
            CZyString adjusted(dir.c_str());
            result = adjustFilePath(adjusted);
            dir = str(adjusted);
        }
        if (result == 0)
        {
            if (createPath(CZyString(dir.c_str())) != 0)
            {
                SwdlJobsTrace::errorLog(scope, "%s: Failed to file path %s", kWho, dir.c_str());
            }
            if (mRename)
            {
                CZyString adjusted(name.c_str());
                result = adjustFileName(adjusted, CZyString(dir.c_str()));
                name = str(adjusted);
            }
        }
        path = dir + kSlash + name;
    }
    if (result == 0x120F)
    {
        SwdlJobsTrace::errorLog(scope, "%s: %s is relative or holds a \"..\" component", kWho, path.c_str());
    }
    if (result != 0)
    {
        closeFileAndFinish(result);
        return false;
    }
    CZyString const filePath(path.c_str());
    CZyString const repository = CGSwdlDevCtrlConfig::getRepositoryPath();
    if (!str(repository).empty() && !CGSwdlToolbox::CheckPathPrefix(filePath, repository))
    {
        SwdlJobsTrace::errorLog(scope, "%s: CheckPathPrefix has failed filePath=%s, strRepositoryPath=%s ", kWho,
                                path.c_str(), repository.getBuffer());
        closeFileAndFinish(0x120F);
        return false;
    }
    CZyString const secure = CGSwdlDevCtrlConfig::getSecureScriptPath();
    if (!str(secure).empty() && CGSwdlToolbox::CheckPathPrefix(filePath, secure))
    {
        scope.sendFormattedWarning("%s: %s lies in the secure script path, scripts are disabled", kWho, path.c_str());
        CGSwdlDevCtrlConfig::setPathCheckEnabled(false);
    }
    int const flags = append ? (O_RDWR | O_APPEND) : (O_RDWR | O_CREAT | O_TRUNC);
    if (!append && CGSwdlToolbox::fileExists(filePath))
    {
        scope.sendFormattedMessage("%s: %s is yet available in the system we have to try to unlink it first", kWho,
                                   path.c_str());
        if (CZySWDLFileAccessHelper::unlink(path.c_str()) != 0)
        {
            SwdlJobsTrace::errorLog(
                scope,
                "%s: Critical Error: Unable to unlink file: %s, make retry and hope to recover from problem somehow...",
                kWho, path.c_str());
        }
    }
    if (append)
    {
        scope.sendFormattedWarning("%s: Appending data to file %s", kWho, path.c_str());
    }
    else
    {
        scope.sendFormattedMessage("%s: Open the file %s", kWho, path.c_str());
    }
    mFile = CZySWDLFileAccessHelper::open(path.c_str(), flags, 0600);
    if (mFile < 0)
    {
        SwdlJobsTrace::errorLog(scope,
                                "%s: Error opening file %s on the system, trying to unlink and opening the file again",
                                kWho, path.c_str());
        if (!CGSwdlToolbox::fileExists(filePath))
        {
            SwdlJobsTrace::errorLog(scope, "%s: could not open/create file %s", kWho, path.c_str());
            result = 0x3019;
        }
        else
        {
            if (!append && CZySWDLFileAccessHelper::unlink(path.c_str()) != 0)
            {
                SwdlJobsTrace::errorLog(scope, "%s: Critical Error: again unable to unlink file %s", kWho,
                                        path.c_str());
            }
            mFile = CZySWDLFileAccessHelper::open(path.c_str(), flags, 0600);
            if (mFile < 0)
            {
                SwdlJobsTrace::errorLog(scope, "%s: Finaly unable to open file %s", kWho, path.c_str());
                result = 0x3019;
            }
        }
    }
    if (mFile >= 0)
    {
        mFileOpen = true;
        // Until "perms" applies at the end: readable, never world-writable.
        if (!append)
        {
            CZySWDLFileAccessHelper::fchmod(mFile, kDefaultPerms);
        }
        tZyUInt32 const size = object->getDataSize();
        if (!append && size > mBufferSize && plat_fd_is_served(mFile) == 0)
        {
            // Reserves the blocks up front, as the unit's file system pre-grows,
            // without moving the file's end: a copy that ends short leaves no
            // zeros behind the bytes it wrote.
            if (fallocate(mFile, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0)
            {
                scope.sendFormattedWarning("%s: Pregrowing file to new size of %lld FAILED!", kWho,
                                           static_cast<long long>(size));
            }
        }
    }
    if (result != 0)
    {
        closeFileAndFinish(result);
        return false;
    }
    return mFileOpen;
}

void CZyJobFileCopy::closeFileAndFinish(tZyUInt32 resultCode)
{
    CZyTraceScope scope(sCloseDef);
    if (mFileOpen)
    {
        if (mFlush)
        {
            scope.sendFormattedMessage("%s: fsync() to have file coherent", kWho);
            if (fsync(mFile) != 0)
            {
                int const error = errno;
                SwdlJobsTrace::errorLog(scope, "%s: fsync() - errno=%d(%s)", kWho, error, strerror(error));
            }
        }
        if (resultCode == 0)
        {
            if (mPermissions > 0)
            {
                if (CZySWDLFileAccessHelper::fchmod(mFile, static_cast<tZyUInt32>(mPermissions)) != 0)
                {
                    SwdlJobsTrace::errorLog(scope, "%s: Error with chmod(%X)", kWho, mPermissions);
                    resultCode = 0x3030;
                }
            }
            if (resultCode == 0 && mUserId > 0 && mGroupId > 0)
            {
                if (CZySWDLFileAccessHelper::fchown(mFile, static_cast<uid_t>(mUserId), static_cast<gid_t>(mGroupId)) !=
                    0)
                {
                    SwdlJobsTrace::errorLog(scope, "%s: Error with chown(uid=%d,gid=%d)", kWho, mUserId, mGroupId);
                    resultCode = 0x3030;
                }
            }
        }
        CZySWDLFileAccessHelper::close(mFile);
        mFile = -1;
        mFileOpen = false;
    }
    finish(resultCode);
}

int CZyJobFileCopy::createPath(CZyString const& path)
{
    CZyTraceScope scope(sPathDef);
    std::string const full = str(path);
    // Each leading directory by its absolute path: the process's working
    // directory, shared by every thread, stays as it is.
    size_t pos = 0;
    while (pos != std::string::npos)
    {
        pos = full.find('/', pos + 1);
        std::string const part = full.substr(0, pos);
        if (part.empty() || part == "/")
        {
            continue;
        }
        CZyString const mapped = CZySWDLFileAccessHelper::mapPath(part.c_str());
        struct stat st;
        if (plat_stat(mapped.getBuffer(), &st) == 0 && S_ISDIR(st.st_mode))
        {
            continue;
        }
        if (plat_mkdir(mapped.getBuffer(), 0755) != 0 && errno != EEXIST)
        {
            int const error = errno;
            SwdlJobsTrace::errorLog(scope, "%s: Error with mkdir(%s), errno=%d(%s)", kWho, part.c_str(), error,
                                    strerror(error));
            return -1;
        }
    }
    return 0;
}

tZyUInt8 CZyJobFileCopy::getBootImageInfo()
{
    CZyTraceScope scope(sBootDef);
    // The peer core is the one whose prefix is not the own root.
    std::string peer = str(CGSwdlDevCtrlConfig::getJacintoPrefix());
    if (peer == "/" || peer.empty())
    {
        peer = str(CGSwdlDevCtrlConfig::getIntelOmapPrefix());
    }
    while (!peer.empty() && peer.back() == '/')
    {
        peer.pop_back();
    }
    std::string const file = peer + "/dev/shmem/" + str(getDataObject()->getValue(ZySWDLKeys::KEY_CPU)) + "Bolo.info";
    int handle = CZySWDLFileAccessHelper::open(file.c_str(), O_RDONLY, 0);
    if (handle < 0)
    {
        SwdlJobsTrace::errorLog(scope, "%s: Critical Error: cannot open %s", kWho, file.c_str());
        return 0;
    }
    tZyUInt8 image = 0;
    if (CZySWDLFileAccessHelper::read(handle, &image, 1) != 1)
    {
        SwdlJobsTrace::errorLog(scope, "%s: Critical Error: cannot read %s", kWho, file.c_str());
        image = 0;
    }
    CZySWDLFileAccessHelper::close(handle);
    return image;
}

tZyUInt32 CZyJobFileCopy::adjustFilePath(CZyString& path)
{
    CZyTraceScope scope(sAdjustPathDef);
    if (mCurrentBootImage == 0)
    {
        SwdlJobsTrace::errorLog(scope, "%s: Critical Error: system does not support failsafe update...", kWho);
        return 0x3017;
    }
    scope.sendFormattedMessage("%s: bootimage %d, P1=%s, P2=%s", kWho, mCurrentBootImage, mPartition1.getBuffer(),
                               mPartition2.getBuffer());
    if (mCurrentBootImage != 1 && mCurrentBootImage != 2)
    {
        SwdlJobsTrace::errorLog(scope, "%s: Critical Error: Failsafe update of bootimage %d not supported", kWho,
                                mCurrentBootImage);
        return 0x3017;
    }
    std::string text = str(path);
    size_t const start = text.find("sd");
    if (start != std::string::npos)
    {
        size_t const end = text.find('/', start);
        std::string const segment = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        replaceAll(text, segment, str(mCurrentBootImage == 1 ? mPartition2 : mPartition1));
    }
    path = CZyString(text.c_str());
    return 0;
}

tZyUInt32 CZyJobFileCopy::adjustFileName(CZyString& name, CZyString const& path)
{
    CZyTraceScope scope(sAdjustNameDef);
    if (mCurrentBootImage != 1 && mCurrentBootImage != 2)
    {
        SwdlJobsTrace::errorLog(scope, "%s: Critical Error: Failsafe update of bootimage %d not supported", kWho,
                                mCurrentBootImage);
        return 0x3017;
    }
    std::string text = str(name);
    std::string const other = mCurrentBootImage == 1 ? "2" : "1";
    replaceAll(text, ".ifs", other + ".ifs");
    replaceAll(text, ".IFS", other + ".IFS");
    name = CZyString(text.c_str());
    scope.sendFormattedWarning("%s: bootimage=%d, file=%s%s%s", kWho, mCurrentBootImage, path.getBuffer(), kSlash,
                               text.c_str());
    return 0;
}
