// The radio module flash jobs: the baseband's download protocol over SPI
// with the busy line as handshake.
#include <swdlperiph/SaturnDABHWAccess.hpp>
#include <swdlperiph/SaturnHDHWAccess.hpp>
#include <swdlperiph/SaturnHWAccess.hpp>
#include <swdlperiph/ZySaturnDABFlashFile.hpp>
#include <swdlperiph/ZySaturnFileReceive.hpp>
#include <swdlperiph/ZySaturnFlashFile.hpp>
#include <swdlperiph/ZySaturnHDFlashFile.hpp>

#include "../common/PeriphTrace.hpp"

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <vector>

struct SSaturnFlashScopes
{
    explicit SSaturnFlashScopes(char const* scope)
        : ctor(scope, "constructor"), dtor(scope, "destructor"), execute(scope, "execute"),
          worker(scope, "startInWorkerThread"), extract(scope, "extractFWFileInfo"),
          open(scope, "openFWFileForFurterProcessing"), sync(scope, "sendSyncPattern"),
          update(scope, "sendUpdateCommand"), params(scope, "sendFlashParams"), header(scope, "sendImageHeader"),
          remaining(scope, "sendRemainingHeader"), chunks(scope, "sendDataChunks"), signature(scope, "sendSignature"),
          configHeader(scope, "sendConfigHeader"), configData(scope, "sendConfigData"), end(scope, "sendEndCmd"),
          preProcessing(scope, "preProcessingForStartOfImage"), dirana(scope, "getDiranaDlFiles")
    {
    }
    CZyTraceScopeDef ctor, dtor, execute, worker, extract, open, sync, update, params, header, remaining, chunks,
        signature, configHeader, configData, end, preProcessing, dirana;
};

namespace
{
SSaturnFlashScopes const sDabScopes(SWDLPERIPH_SCOPE("CZySaturnDABFlashFile"));
SSaturnFlashScopes const sHdScopes(SWDLPERIPH_SCOPE("CZySaturnHDFlashFile"));
SSaturnFlashScopes const sDmbScopes(SWDLPERIPH_SCOPE("CZySaturnFlashFile"));

tZyUInt8 const kSyncPattern[] = {0xAB, 0xBC, 0xCD, 0xDE};
tZyUInt8 const kUpdateCommand = 0xE1;
tZyUInt8 const kFlashParams[] = {0xE2, 0x00, 0x10, 0x00};
tZyUInt8 const kEndCommand = 0xE3;
tZyUInt8 const kImageMarker[] = {0xDD, 0xCC, 0xBB, 0xAA};
constexpr tZyUInt32 kImageHeaderSize = 10;
constexpr tZyUInt32 kDmbImageHeaderSize = 9;
constexpr tZyUInt32 kDmbHeaderAlign = 16;
constexpr tZyUInt32 kDmbBytesPerChunk = 8;
constexpr tZyUInt32 kSignatureSize = 8;
constexpr tZyUInt32 kConfigHeaderSize = 11;
constexpr tZyUInt32 kConfigPiece = 1024;
constexpr tZyUInt32 kChunkDab = 16 * 1024;
constexpr tZyUInt32 kChunkDmb = 64 * 1024;
// The HD file's configuration data lie this far below its size rounded
// down to whole units of the same size.
constexpr tZyUInt32 kHdConfigUnit = 65536;

// Up to n bytes, continuing short reads: the count read (n unless the file
// ends or a read fails).
tZyUInt32 readUpTo(int fd, void* buffer, tZyUInt32 n)
{
    tZyUInt32 done = 0;
    while (done < n)
    {
        ssize_t const r = plat_read(fd, static_cast<tZyUInt8*>(buffer) + done, n - done);
        if (r < 0 && errno == EINTR)
        {
            continue;
        }
        if (r <= 0)
        {
            break;
        }
        done += static_cast<tZyUInt32>(r);
    }
    return done;
}

bool readExact(int fd, void* buffer, tZyUInt32 n)
{
    return readUpTo(fd, buffer, n) == n;
}

char const* modeName(tZyUInt32 mode, bool dmb)
{
    switch (mode)
    {
    case 0:
        return "DAB";
    case 1:
        return "DRM";
    case 2:
        return "HD";
    case 3:
        return "None";
    default:
        return dmb ? "INVALID" : "UNKNOWN";
    }
}

tZyUInt32 dmbRemainingHeader(tZyUInt32 chunks)
{
    tZyUInt32 const r = kDmbImageHeaderSize + kDmbBytesPerChunk * chunks;
    return (r + kDmbHeaderAlign - 1) / kDmbHeaderAlign * kDmbHeaderAlign;
}
} // namespace

CZySaturnFlashFileBase::CZySaturnFlashFileBase(IZySWDLBaseData* dataObject, tZyUInt32 handle, EVariant variant,
                                               ISaturnHWAccess* hwAccess, SSaturnFlashScopes const& scopes)
    : CZySWDLJobBase(dataObject, handle), mHWAccess(hwAccess), mFileDescriptor(-1), mVariant(variant), mScopes(scopes),
      mPrefix(variant == VARIANT_DAB  ? "[SATURN DAB]"
              : variant == VARIANT_HD ? "[SATURN HD]"
                                      : "[SATURN DMB]"),
      mChip(variant == VARIANT_HD ? "SATURN_HD" : "SATURN_DAB"),
      mName(variant == VARIANT_HD ? "Saturn HD" : "Saturn DAB")
{
    // The firmware file may not be there yet (a receive job of an earlier
    // object writes it): its size is taken when the job runs.
    CZyTraceScope(mScopes.ctor).sendFormattedMessage("%s job created", mPrefix);
}

CZySaturnFlashFileBase::~CZySaturnFlashFileBase()
{
    CZyTraceScope(mScopes.dtor).sendFormattedMessage("%s job deleted", mPrefix);
    closeFile();
    delete mHWAccess;
}

bool CZySaturnFlashFileBase::startInWorkerThread()
{
    CZyTraceScope(mScopes.worker).sendFormattedMessage("%s startInWorkerThread", mPrefix);
    return true;
}

void CZySaturnFlashFileBase::closeFile()
{
    if (mFileDescriptor >= 0)
    {
        plat_close(mFileDescriptor);
        mFileDescriptor = -1;
    }
}

bool CZySaturnFlashFileBase::waitBusy(tZyUInt32 level, tZyUInt32 timeOutMs, char const* failText)
{
    if (mHWAccess->GetBusyState(level, timeOutMs))
    {
        return true;
    }
    CZyTraceScope(mScopes.execute).sendFormattedError(failText, mPrefix, timeOutMs);
    return false;
}

void CZySaturnFlashFileBase::execute()
{
    CZyTraceScope const scope(mScopes.execute);
    bool const dmb = mVariant == VARIANT_DMB;
    CZyString path;
    if (!CZySaturnFileReceive::GetFWFileName(path))
    {
        scope.sendFormattedError(dmb ? "%s Unable get Saturn FW File name" : "%sUnable get Saturn FW File name",
                                 mPrefix);
        CZySaturnFileReceive::EndOfRun();
        finish(RESULT_FILE_ERROR);
        return;
    }
    if (!CGSwdlToolbox::fileExists(path))
    {
        scope.sendFormattedError("%s Saturn FW File does not exist", mPrefix);
        CZySaturnFileReceive::EndOfRun();
        finish(RESULT_FILE_ERROR);
        return;
    }
    mFWFileInfo.fileSize = CGSwdlToolbox::getFileSize(path);
    setInitialProgress(mFWFileInfo.fileSize);
    TZyVector<CZyString> list;
    if (!extractFWFileInfo(path) || (mVariant == VARIANT_HD && !getDiranaDlFiles(list)))
    {
        scope.sendFormattedError("%s unable to read Saturn FW file info", mPrefix);
        CZySaturnFileReceive::EndOfRun();
        finish(RESULT_FILE_ERROR);
        return;
    }
    int const attempts = dmb ? 10 : 3;
    tZyUInt32 result = RESULT_DEVICE_NOT_REACHABLE;
    for (int a = 1; a <= attempts; ++a)
    {
        result = attempt(path, list);
        // Every attempt ends with the devices closed: the next one starts
        // from a fresh reset.
        mHWAccess->Close();
        if (result == 0)
        {
            if (dmb)
            {
                scope.sendFormattedMessage("%s Executer: update OK", mPrefix);
            }
            scope.sendFormattedWarning("%s Update Succeeded", mPrefix);
            break;
        }
        scope.sendFormattedWarning("%s Saturn Update NOK attemt %d of %d", mPrefix, a, attempts);
    }
    closeFile();
    // Ended before the result goes out: the next update's receive jobs
    // start from an empty file.
    CZySaturnFileReceive::EndOfRun();
    finish(result);
}

tZyUInt32 CZySaturnFlashFileBase::attempt(CZyString const& path, TZyVector<CZyString> const& list)
{
    CZyTraceScope const scope(mScopes.execute);
    bool const dmb = mVariant == VARIANT_DMB;
    struct SStep
    {
        bool (CZySaturnFlashFileBase::*run)();
        char const* executer; // DMB's trace before the step
        char const* failure;
    };
    if (dmb)
    {
        scope.sendFormattedMessage("%s Executer: init", mPrefix);
    }
    if (!mHWAccess->Init(list))
    {
        scope.sendFormattedError("%s Unable to init Saturn Hardware", mPrefix);
        return RESULT_DEVICE_NOT_REACHABLE;
    }
    SStep const before[] = {
        {&CZySaturnFlashFileBase::sendSyncPattern, "%s Executer: send Sync", "%s Unable Sync Saturn Hardware"},
        {&CZySaturnFlashFileBase::sendUpdateCommand, "%s Executer: send Update", "%s Unable to send Update CMD"},
        {&CZySaturnFlashFileBase::sendFlashParams, "%s Executer: send Parameters", "%s Unable to send Flash Params"},
    };
    for (SStep const& s : before)
    {
        if (dmb)
        {
            scope.sendFormattedMessage(s.executer, mPrefix);
        }
        if (!(this->*s.run)())
        {
            scope.sendFormattedError(s.failure, mPrefix);
            return RESULT_DEVICE_NOT_REACHABLE;
        }
    }
    if (dmb)
    {
        scope.sendFormattedMessage("%s Executer: open FW file", mPrefix);
    }
    if (!openFWFileForFurterProcessing(path))
    {
        scope.sendFormattedError("%s unable to open Saturn FW file", mPrefix);
        return RESULT_FILE_ERROR;
    }
    SStep const image[] = {
        {&CZySaturnFlashFileBase::sendImageHeader, "%s Executer: send image header", "%s Unable to send Image Header"},
        {&CZySaturnFlashFileBase::sendRemainingHeader, "%s Executer: send remaining header",
         "%s Unable to send remaining Header"},
        {&CZySaturnFlashFileBase::sendDataChunks, "%s Executer: send data chunks",
         "%s Cant send the data chunks to Saturn"},
    };
    for (SStep const& s : image)
    {
        if (dmb)
        {
            scope.sendFormattedMessage(s.executer, mPrefix);
        }
        if (!(this->*s.run)())
        {
            scope.sendFormattedError(s.failure, mPrefix);
            return RESULT_DEVICE_NOT_REACHABLE;
        }
        if (dmb && s.run == &CZySaturnFlashFileBase::sendImageHeader)
        {
            scope.sendFormattedMessage("%s Executer: image header OK, check Encrytion state", mPrefix);
        }
    }
    if (dmb)
    {
        return 0;
    }
    if ((mFWFileInfo.signedStatus || mFWFileInfo.encStatus) && !sendSignature())
    {
        scope.sendFormattedError("%s Saturn Signature error", mPrefix);
        return RESULT_DEVICE_NOT_REACHABLE;
    }
    if (!sendConfigHeader())
    {
        scope.sendFormattedError("%s Unable to write Config header to %s", mPrefix, mName);
        return RESULT_DEVICE_NOT_REACHABLE;
    }
    // The HD file holds its configuration data at a place of its own.
    if (mVariant == VARIANT_HD && !openFWFileForFurterProcessing(path))
    {
        scope.sendFormattedError("%s unable to open Saturn FW file", mPrefix);
        return RESULT_FILE_ERROR;
    }
    if (!sendConfigData())
    {
        scope.sendFormattedError("%s Unable to write Config Data to %s", mPrefix, mName);
        return RESULT_DEVICE_NOT_REACHABLE;
    }
    if (!sendEndCmd())
    {
        scope.sendFormattedError("%s Unable to write End Cmd to %s", mPrefix, mName);
        return RESULT_DEVICE_NOT_REACHABLE;
    }
    return 0;
}

bool CZySaturnFlashFileBase::extractFWFileInfo(CZyString const& path)
{
    CZyTraceScope const scope(mScopes.extract);
    bool const dmb = mVariant == VARIANT_DMB;
    int const fd = plat_open(CZySWDLFileAccessHelper::mapPath(path.getBuffer()).getBuffer(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        scope.sendFormattedError("%s Unable to open %s for saturn update", mPrefix, path.getBuffer());
        return false;
    }
    tZyUInt8 head[kImageHeaderSize] = {};
    bool ok = true;
    if (mVariant == VARIANT_HD)
    {
        tZyUInt8 offset[2];
        if (!preProcessingForStartOfImage(fd))
        {
            scope.sendFormattedError("%s Pre-processing of image file failed", mPrefix);
            ok = false;
        }
        else if (!readExact(fd, offset, sizeof offset))
        {
            scope.sendFormattedError("%s Unable to seek to position in file", mPrefix);
            ok = false;
        }
    }
    tZyUInt32 const want = dmb ? 8 : kImageHeaderSize;
    if (ok && !readExact(fd, head, want))
    {
        scope.sendFormattedError("%s Unable read out saturn header", mPrefix);
        ok = false;
    }
    plat_close(fd);
    if (!ok)
    {
        return false;
    }
    SSaturnFWFileInfo& i = mFWFileInfo;
    i.imageVersion = CGSwdlToolbox::getUInt16LE(head);
    i.imageSize = CGSwdlToolbox::getUInt32LE(head + 2);
    i.numberChunks = head[6];
    i.imageFlags = head[7];
    i.headerSize = dmb ? 0 : CGSwdlToolbox::getUInt16LE(head + 8);
    char const* const p = dmb ? "[SATURN DMB] " : "";
    scope.sendFormattedMessage("%smFWFileInfo.imageVersion  = 0x%.4x", p, i.imageVersion);
    scope.sendFormattedMessage("%smFWFileInfo.imageSize     = %d", p, i.imageSize);
    scope.sendFormattedMessage("%smFWFileInfo.numberChunks  = %d", p, i.numberChunks);
    scope.sendFormattedMessage("%smFWFileInfo.imageFlags    = 0x%.2x", p, i.imageFlags);
    if (!dmb)
    {
        scope.sendFormattedMessage("mFWFileInfo.headerSize    = %d", i.headerSize);
        scope.sendFormattedMessage("mFWFileInfo.fileSize      = %d", i.fileSize);
    }
    i.optSelect = (i.imageFlags & 0x01) != 0;
    i.encStatus = (i.imageFlags & 0x02) != 0;
    i.signedStatus = (i.imageFlags & 0x04) != 0;
    i.eImageMode = (i.imageFlags >> 3) & 0x0F;
    scope.sendFormattedMessage("%smFWFileInfo.optSelect     = %s", p, i.optSelect ? "true" : "false");
    scope.sendFormattedMessage("%smFWFileInfo.encStatus     = %s", p, i.encStatus ? "true" : "false");
    scope.sendFormattedMessage("%smFWFileInfo.signedStatus  = %s", p, i.signedStatus ? "true" : "false");
    scope.sendFormattedMessage("%smFWFileInfo.eImageMode    = 0x%.2x (%s)", p, i.eImageMode,
                               modeName(i.eImageMode, dmb));
    if (dmb && (i.encStatus || i.signedStatus))
    {
        scope.sendFormattedError("[SATURN DMB] Can't handle signed or encrypted Download Imageds for Saturn DMB");
        return false;
    }
    // A header shorter than its first ten bytes leaves no remaining header,
    // and an HD file below one unit no place for its configuration data:
    // neither can be sent, so the file is refused before the chip is touched.
    if (!dmb && i.headerSize < kImageHeaderSize)
    {
        scope.sendFormattedError("%s headerSize %d is shorter than the image header (%d)", mPrefix, i.headerSize,
                                 kImageHeaderSize);
        return false;
    }
    if (mVariant == VARIANT_HD && i.fileSize < kHdConfigUnit)
    {
        scope.sendFormattedError("%s file size %d leaves no config data offset", mPrefix, i.fileSize);
        return false;
    }
    return true;
}

bool CZySaturnFlashFileBase::openFWFileForFurterProcessing(CZyString const& path)
{
    closeFile();
    mFileDescriptor = plat_open(CZySWDLFileAccessHelper::mapPath(path.getBuffer()).getBuffer(), O_RDONLY | O_CLOEXEC);
    if (mFileDescriptor < 0)
    {
        CZyTraceScope(mScopes.open)
            .sendFormattedError("%s Unable to open %s for saturn update", mPrefix, path.getBuffer());
        return false;
    }
    return true;
}

bool CZySaturnFlashFileBase::sendSyncPattern()
{
    CZyTraceScope const scope(mScopes.sync);
    if (mVariant == VARIANT_DMB)
    {
        scope.sendFormattedMessage("%s Send Sync pattern %02Xh %02Xh %02Xh %02Xh", mPrefix, kSyncPattern[0],
                                   kSyncPattern[1], kSyncPattern[2], kSyncPattern[3]);
    }
    else
    {
        scope.sendFormattedMessage("%s Sending sendSyncPattern %d bytes...", mPrefix, 4);
    }
    if (!mHWAccess->WriteToSpi(kSyncPattern, sizeof kSyncPattern))
    {
        scope.sendFormattedError(mVariant == VARIANT_DMB ? "%s unable to send sync Pattern to Saturn"
                                                         : "%sunable to send sync Pattern to Saturn",
                                 mPrefix);
        return false;
    }
    if (!mHWAccess->GetBusyState(0, 800))
    {
        scope.sendFormattedError("%s Unable to get response from saturn to Sync Pattern. GPIO#14 goes Low", mPrefix);
        return false;
    }
    scope.sendFormattedMessage("%s Sending sendSyncPattern done", mPrefix);
    return true;
}

bool CZySaturnFlashFileBase::sendUpdateCommand()
{
    CZyTraceScope const scope(mScopes.update);
    scope.sendFormattedMessage(mVariant == VARIANT_DMB ? "%s Send Update command, size=%Xh"
                                                       : "%s Sending UpdateCommand 0x%x...",
                               mPrefix, mVariant == VARIANT_DMB ? 1 : kUpdateCommand);
    if (!mHWAccess->WriteToSpi(&kUpdateCommand, 1))
    {
        return false;
    }
    if (!mHWAccess->GetBusyState(0, 3800))
    {
        scope.sendFormattedError("%s Unable to get response from saturn to Update CMD. GPIO#14 goes Low", mPrefix);
        return false;
    }
    scope.sendFormattedMessage("%s Sending UpdateCommand done", mPrefix);
    return true;
}

bool CZySaturnFlashFileBase::sendFlashParams()
{
    CZyTraceScope const scope(mScopes.params);
    scope.sendFormattedMessage(mVariant == VARIANT_DMB ? "%s Send flash parameter, size=%Xh"
                                                       : "%s Sending FlashParams %d Bytes...",
                               mPrefix, 4);
    if (!mHWAccess->WriteToSpi(kFlashParams, sizeof kFlashParams))
    {
        return false;
    }
    ZyOperatingSystem::sleepMs(1);
    if (!mHWAccess->GetBusyState(0, 200))
    {
        scope.sendFormattedError("%s Unable to get response from saturn to SendFLashParams CMD. GPIO#14 goes Low",
                                 mPrefix);
        return false;
    }
    scope.sendFormattedMessage("%s Sending FlashParams  done", mPrefix);
    return true;
}

bool CZySaturnFlashFileBase::preProcessingForStartOfImage(int fd)
{
    CZyTraceScope const scope(mScopes.preProcessing);
    if (fd < 0)
    {
        scope.sendFormattedError("%s fd == -1", mPrefix);
        return false;
    }
    for (;;)
    {
        tZyUInt8 word[4];
        if (!readExact(fd, word, sizeof word))
        {
            scope.sendFormattedError("%s Unable to read FLASH_SIGNATURE_SIZE bytes from Saturn FW File", mPrefix);
            return false;
        }
        scope.sendHexArray(word, sizeof word);
        if (memcmp(word, kImageMarker, sizeof word) == 0)
        {
            return true;
        }
    }
}

bool CZySaturnFlashFileBase::sendImageHeader()
{
    CZyTraceScope const scope(mScopes.header);
    bool const dmb = mVariant == VARIANT_DMB;
    tZyUInt32 const size = dmb ? kDmbImageHeaderSize : kImageHeaderSize;
    scope.sendFormattedMessage(dmb ? "%s Send image header, size=%Xh" : "%s Sending Image header %d Bytes...", mPrefix,
                               size);
    if (mFileDescriptor < 0)
    {
        scope.sendFormattedError("%s mFileDescriptor == -1", mPrefix);
        return false;
    }
    if (mVariant == VARIANT_HD)
    {
        tZyUInt8 offset[2];
        if (!preProcessingForStartOfImage(mFileDescriptor))
        {
            return false;
        }
        if (!readExact(mFileDescriptor, offset, sizeof offset))
        {
            scope.sendFormattedError("%s Unable to read IMAGE_HEADER_OFFSET bytes from Saturn FW File", mPrefix);
            return false;
        }
    }
    tZyUInt8 head[kImageHeaderSize];
    if (!readExact(mFileDescriptor, head, size))
    {
        scope.sendFormattedError("%s Unable to read IMAGE_HEADER_SIZE from Saturn FW File", mPrefix);
        return false;
    }
    if (dmb)
    {
        scope.sendFormattedMessage("%s Write image header, size=%Xh", mPrefix, size);
    }
    if (!mHWAccess->WriteToSpi(head, size))
    {
        scope.sendFormattedError("%s WriteToSpi failed", mPrefix);
        return false;
    }
    ZyOperatingSystem::sleepMs(1);
    if (!mHWAccess->GetBusyState(0, 200))
    {
        scope.sendFormattedError("%s Unable to get response from saturn to sendImageHeader CMD. GPIO#14 goes Low",
                                 mPrefix);
        return false;
    }
    scope.sendFormattedMessage("%s Sending Image header  succeded", mPrefix);
    return true;
}

bool CZySaturnFlashFileBase::sendRemainingHeader()
{
    CZyTraceScope const scope(mScopes.remaining);
    bool const dmb = mVariant == VARIANT_DMB;
    tZyUInt32 size = 0;
    if (dmb)
    {
        tZyUInt32 const n = mFWFileInfo.numberChunks;
        tZyUInt32 const r = kDmbImageHeaderSize + kDmbBytesPerChunk * n;
        tZyUInt32 const h = dmbRemainingHeader(n);
        scope.sendFormattedMessage("%s Send remaining header (size=%Xh): blocks=%Xh (size=%Xh), rest=%Xh", mPrefix, r,
                                   r / kDmbHeaderAlign, kDmbHeaderAlign, r % kDmbHeaderAlign);
        scope.sendFormattedMessage("%s Remaining Header Size aligned to HEADER_ALIGN_SIZE (%d) is %d, "
                                   "mFWFileInfo.numberChunks %d a %d bytes",
                                   mPrefix, kDmbHeaderAlign, h - kDmbImageHeaderSize, n, kDmbBytesPerChunk);
        tZyUInt32 const expected = h + n * kChunkDmb;
        if (mFWFileInfo.fileSize != expected)
        {
            scope.sendFormattedError("%s Something wrong with the FW file? file size is %d, file size calculated "
                                     "with interneal info is %d",
                                     mPrefix, mFWFileInfo.fileSize, expected);
            return false;
        }
        size = h - kDmbImageHeaderSize;
    }
    else
    {
        size = mFWFileInfo.headerSize - kImageHeaderSize;
        scope.sendFormattedMessage("%s Sending Remaining Header %d bytes...", mPrefix, size);
    }
    if (mFileDescriptor < 0)
    {
        scope.sendFormattedError("%s mFileDescriptor == -1", mPrefix);
        return false;
    }
    std::vector<tZyUInt8> rest(size);
    if (!readExact(mFileDescriptor, rest.data(), size))
    {
        scope.sendFormattedError("%s Unable to read remainingHeaderSize %d from Saturn FW File", mPrefix, size);
        return false;
    }
    if (dmb)
    {
        scope.sendFormattedMessage("%s Write remaining header, size=%Xh", mPrefix, size);
    }
    if (!mHWAccess->WriteToSpi(rest.data(), size))
    {
        scope.sendFormattedError("%s WriteToSpi sendRemainingHeader failed", mPrefix);
        return false;
    }
    if (dmb)
    {
        ZyOperatingSystem::sleepMs(1);
    }
    if (!mHWAccess->GetBusyState(0, dmb ? 200 : 500))
    {
        scope.sendFormattedError("%s Unable to get response from saturn to sendRemainingHeader CMD. GPIO#14 goes Low",
                                 mPrefix);
        return false;
    }
    scope.sendFormattedMessage("%s Sending Remaining Header  done", mPrefix);
    return true;
}

bool CZySaturnFlashFileBase::sendDataChunks()
{
    CZyTraceScope const scope(mScopes.chunks);
    bool const dmb = mVariant == VARIANT_DMB;
    tZyUInt32 const chunk = dmb ? kChunkDmb : kChunkDab;
    tZyUInt32 const count = mFWFileInfo.numberChunks;
    if (dmb)
    {
        scope.sendFormattedMessage("%s Send data chunks, chunk size=%Xh, timeout=%dms", mPrefix, chunk, 2000);
    }
    else
    {
        scope.sendFormattedMessage("%s Sending %d Data Chunks a (16*1024)bytes...", mPrefix, count);
    }
    if (mFileDescriptor < 0)
    {
        scope.sendFormattedError("%s sendDataChunks mFileDescriptor == -1", mPrefix);
        return false;
    }
    std::unique_ptr<tZyUInt8[]> buffer(new (std::nothrow) tZyUInt8[chunk]);
    if (!buffer)
    {
        return false;
    }
    for (tZyUInt32 c = 0; c < count; ++c)
    {
        if (dmb)
        {
            scope.sendFormattedMessage("%s Read data chunk %Xh from file", mPrefix, c);
        }
        tZyUInt32 const got = readUpTo(mFileDescriptor, buffer.get(), chunk);
        if (got != chunk)
        {
            scope.sendFormattedError(
                "%s Unable to read CHUNK_SIZE_SATURN_DAB (%d) from Saturn FW File read insted (%d)", mPrefix, chunk,
                got);
            return false;
        }
        ZyOperatingSystem::sleepMs(dmb ? 50 : 1);
        if (!mHWAccess->GetBusyState(0, dmb ? 2000 : 200))
        {
            scope.sendFormattedError("%s Unable to get response from saturn to sendDataChunks CMD. GPIO#14 should be "
                                     "LOW (chunk %d of %d)",
                                     mPrefix, c + 1, count);
            return false;
        }
        if (dmb)
        {
            scope.sendFormattedMessage("%s Write data chunk %Xh, size=%Xh", mPrefix, c, chunk);
        }
        if (!mHWAccess->WriteToSpi(buffer.get(), chunk))
        {
            scope.sendFormattedError("%s WriteToSpi CHUNK_SIZE_SATURN_DAB failed", mPrefix);
            return false;
        }
    }
    if (dmb)
    {
        scope.sendFormattedMessage("%s Flashing complete GPIO#14 should go high...", mPrefix);
        if (!mHWAccess->GetBusyState(1, 3000))
        {
            scope.sendFormattedError("GPIO#14 should go HIGH  after flashing");
            return false;
        }
        scope.sendFormattedMessage("%s Waiting for LOW pulse of GPIO#14", mPrefix);
        if (!mHWAccess->GetBusyState(0, 30000))
        {
            scope.sendFormattedError("%s GPIO#14 should go LOW  after flashing for 50ms (low Pulse)", mPrefix);
            return false;
        }
        scope.sendFormattedMessage("%s Waiting for end of LOW pulse of GPIO#14 ->Final HIGH", mPrefix);
        if (!mHWAccess->GetBusyState(1, 5000))
        {
            scope.sendFormattedError("%s GPIO#14 should go HIGH  after flashing (final HIGH after LOW Pulse)", mPrefix);
            return false;
        }
        return true;
    }
    scope.sendFormattedMessage("%s Waiting for LOW pulse of GPIO#14", mPrefix);
    if (!mHWAccess->GetBusyState(0, 23000))
    {
        scope.sendFormattedError("%s GPIO#14 should go LOW  after flashing for 50ms (low Pulse)", mPrefix);
        return false;
    }
    scope.sendFormattedMessage("%s Sending Data Chunks  done", mPrefix);
    return true;
}

bool CZySaturnFlashFileBase::sendSignature()
{
    CZyTraceScope const scope(mScopes.signature);
    scope.sendFormattedMessage("%s Sending Signature %d bytes...", mPrefix, kSignatureSize);
    tZyUInt8 signature[kSignatureSize];
    if (!readExact(mFileDescriptor, signature, kSignatureSize))
    {
        scope.sendFormattedError("%s Unable to read out signature from file", mPrefix);
        return false;
    }
    if (!waitBusy(0, 100, "%s Saturn not ready to receive signature within %dms"))
    {
        return false;
    }
    if (!mHWAccess->WriteToSpi(signature, kSignatureSize))
    {
        scope.sendFormattedError("%s Writing signature to %s failed", mPrefix, mChip);
        return false;
    }
    ZyOperatingSystem::sleepMs(1);
    if (!waitBusy(0, 100,
                  mVariant == VARIANT_HD ? "%s Saturn HD doed't ack Signature within %dms"
                                         : "%s Saturn DAB doed't ack Signature within %dms"))
    {
        return false;
    }
    scope.sendFormattedMessage("%s Sending Signature  done", mPrefix);
    return true;
}

bool CZySaturnFlashFileBase::sendConfigHeader()
{
    CZyTraceScope const scope(mScopes.configHeader);
    scope.sendFormattedMessage("%s Sending ConfigHeader %d byted...", mPrefix, kConfigHeaderSize);
    tZyUInt8 head[kConfigHeaderSize];
    if (!readExact(mFileDescriptor, head, kConfigHeaderSize))
    {
        scope.sendFormattedError("%s Unable to read out Config Header from file", mPrefix);
        return false;
    }
    mConfigHeader.Signature = CGSwdlToolbox::getUInt32LE(head);
    mConfigHeader.Address = CGSwdlToolbox::getUInt32LE(head + 4);
    mConfigHeader.Size =
        static_cast<tZyUInt32>(head[8]) | static_cast<tZyUInt32>(head[9]) << 8 | static_cast<tZyUInt32>(head[10]) << 16;
    scope.sendFormattedMessage("%s ConfigHeader.Signature = 0x%.8x", mPrefix, mConfigHeader.Signature);
    scope.sendFormattedMessage("%s ConfigHeader.Address   = 0x%.8x", mPrefix, mConfigHeader.Address);
    scope.sendFormattedMessage("%s ConfigHeader.Size      = %d", mPrefix, mConfigHeader.Size);
    if (!waitBusy(0, 200, "%s Saturn not ready to receive Config Header within %dms"))
    {
        return false;
    }
    if (!mHWAccess->WriteToSpi(head, kConfigHeaderSize))
    {
        scope.sendFormattedError("%s Writing Config header to %s failed", mPrefix, mChip);
        return false;
    }
    if (!waitBusy(0, 200, "%s Saturn not ready after config header has been written. Timeout %dms expired"))
    {
        return false;
    }
    scope.sendFormattedMessage("%s Sending ConfigHeader  succeded", mPrefix);
    return true;
}

bool CZySaturnFlashFileBase::sendConfigData()
{
    CZyTraceScope const scope(mScopes.configData);
    tZyUInt32 const size = mConfigHeader.Size;
    tZyUInt32 const pieces = (size + kConfigPiece - 1) / kConfigPiece;
    if (mFileDescriptor < 0)
    {
        scope.sendFormattedError("%s mFileDescriptor == -1", mPrefix);
        return false;
    }
    if (mVariant == VARIANT_HD)
    {
        tZyUInt32 const offset = mFWFileInfo.fileSize / kHdConfigUnit * kHdConfigUnit - kHdConfigUnit;
        scope.sendFormattedMessage("%s reading till config Data offset: %d bytes", mPrefix, offset);
        if (plat_lseek(mFileDescriptor, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset))
        {
            scope.sendFormattedError("%s Unable to seek to position in file", mPrefix);
            closeFile();
            return false;
        }
    }
    scope.sendFormattedMessage("%s Sending Config Data: %d bytes in %d chunks.Each chunk with max size of %d bytes...",
                               mPrefix, size, pieces, kConfigPiece);
    if (!waitBusy(0, 20000, "%s Saturn not ready to receive Config Data (initially) within %dms"))
    {
        return false;
    }
    tZyUInt8 buffer[kConfigPiece];
    for (tZyUInt32 p = 0; p < pieces; ++p)
    {
        tZyUInt32 const n = p + 1 < pieces ? kConfigPiece : size - p * kConfigPiece;
        if (!readExact(mFileDescriptor, buffer, n))
        {
            scope.sendFormattedError("%s Unable to read out Config Header from file. Cant read out %d Bytes", mPrefix,
                                     n);
            return false;
        }
        scope.sendFormattedMessage("%s Writing ConfigData Chunk %d of %d with %d Bytes", mPrefix, p + 1, pieces, n);
        if (!mHWAccess->WriteToSpi(buffer, n))
        {
            scope.sendFormattedError("%s Writing Config Data to %s failed (blockNo %d)", mPrefix, mChip, p + 1);
            return false;
        }
        ZyOperatingSystem::sleepMs(1);
    }
    if (!waitBusy(0, 20000, "%s Saturn not ready to receive Config Data within %dms"))
    {
        return false;
    }
    scope.sendFormattedMessage("%s Sending Config Data  done", mPrefix);
    return true;
}

bool CZySaturnFlashFileBase::sendEndCmd()
{
    CZyTraceScope const scope(mScopes.end);
    scope.sendFormattedMessage("%s Sending End Cmd 0x%x", mPrefix, kEndCommand);
    if (!waitBusy(0, 500, "%s Saturn not ready to receive End CMD within %dms"))
    {
        return false;
    }
    if (!mHWAccess->WriteToSpi(&kEndCommand, 1))
    {
        scope.sendFormattedError("%s Writing END CMD to %s failed", mPrefix, mChip);
        return false;
    }
    if (!waitBusy(1, 200, "%s GPIO#14 doues not go high after END CMD within %dms"))
    {
        return false;
    }
    scope.sendFormattedMessage("%s Sending End  done", mPrefix);
    return true;
}

bool CZySaturnFlashFileBase::getDiranaDlFiles(TZyVector<CZyString>& list)
{
    CZyTraceScope const scope(mScopes.dirana);
    IZySWDLBaseData* const o = getDataObject();
    for (int k = 1; k <= 7; ++k)
    {
        CZyString key;
        key.format("DiranaDlFile_%d", k);
        if (!o->hasKey(key))
        {
            scope.sendFormattedError("STR_KEY_DIRANA_DL_FILE_%d (%s) not available in Job MetaData", k,
                                     key.getBuffer());
            return false;
        }
    }
    for (int k = 1; k <= 7; ++k)
    {
        CZyString key;
        key.format("DiranaDlFile_%d", k);
        list.push_back(o->getValue(key));
        scope.sendFormattedMessage("Dirana download filename%d is: %s", k, list.back().getBuffer());
    }
    return true;
}

CZySaturnDABFlashFile::CZySaturnDABFlashFile(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySaturnFlashFileBase(dataObject, handle, VARIANT_DAB, new CSaturnDABHWAccess(), sDabScopes)
{
}

CZySaturnHDFlashFile::CZySaturnHDFlashFile(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySaturnFlashFileBase(dataObject, handle, VARIANT_HD, new CSaturnHDHWAccess(), sHdScopes)
{
}

CZySaturnFlashFile::CZySaturnFlashFile(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySaturnFlashFileBase(dataObject, handle, VARIANT_DMB, new CSaturnHWAccess(), sDmbScopes)
{
}
