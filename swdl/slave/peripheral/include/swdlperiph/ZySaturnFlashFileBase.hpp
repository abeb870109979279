#ifndef SWDLPERIPH_ZYSATURNFLASHFILEBASE_HPP
#define SWDLPERIPH_ZYSATURNFLASHFILEBASE_HPP

// The radio module flash jobs: the firmware file stored by the receive job
// ("Saturn_FW.bin") goes to the baseband chip in its download protocol,
// each step answered on the busy line. A failed step ends the attempt; the
// next one starts from a fresh reset. The DAB, HD and DMB modules differ in
// file layout, sizes, waits and attempts (the variant). Runs in a worker
// thread; the file is read in chunks, never held whole.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class ISaturnHWAccess;
struct SSaturnFlashScopes;

struct SSaturnFWFileInfo
{
    tZyUInt16 imageVersion = 0;
    tZyUInt32 imageSize = 0;
    tZyUInt8 numberChunks = 0;
    tZyUInt8 imageFlags = 0;
    tZyUInt16 headerSize = 0; // DAB and HD: the whole image header
    tZyUInt32 fileSize = 0;   // when the job started
    bool optSelect = false;
    bool encStatus = false;
    bool signedStatus = false;
    tZyUInt32 eImageMode = 0;
};

struct SSaturnConfigHeader
{
    tZyUInt32 Signature = 0;
    tZyUInt32 Address = 0;
    tZyUInt32 Size = 0; // 24 bits from the file
};

class CZySaturnFlashFileBase : public CZySWDLJobBase
{
public:
    enum EVariant
    {
        VARIANT_DAB,
        VARIANT_HD,
        VARIANT_DMB
    };
    // Result codes of these jobs.
    enum
    {
        RESULT_DEVICE_NOT_REACHABLE = 0x3011,
        RESULT_FILE_ERROR = 0x3105
    };

    ~CZySaturnFlashFileBase() override;
    bool startInWorkerThread() override;
    void execute() override;

    SSaturnFWFileInfo const& fileInfo() const { return mFWFileInfo; }

protected:
    // Takes hwAccess; scopes outlive the job.
    CZySaturnFlashFileBase(IZySWDLBaseData* dataObject, tZyUInt32 handle, EVariant variant, ISaturnHWAccess* hwAccess,
                           SSaturnFlashScopes const& scopes);

    bool extractFWFileInfo(CZyString const& path);
    bool openFWFileForFurterProcessing(CZyString const& path);
    bool sendSyncPattern();
    bool sendUpdateCommand();
    bool sendFlashParams();
    bool sendImageHeader();
    bool sendRemainingHeader();
    bool sendDataChunks();
    bool sendSignature();
    bool sendConfigHeader();
    bool sendConfigData();
    bool sendEndCmd();
    // HD: reads 4-byte words up to the image start marker DD CC BB AA.
    bool preProcessingForStartOfImage(int fd);
    // HD: the seven Dirana download files of the data object.
    bool getDiranaDlFiles(TZyVector<CZyString>& list);

    ISaturnHWAccess* mHWAccess;
    int mFileDescriptor;
    SSaturnFWFileInfo mFWFileInfo;
    SSaturnConfigHeader mConfigHeader;

private:
    // One attempt from Init to the last step: 0 or the failed step's code.
    tZyUInt32 attempt(CZyString const& path, TZyVector<CZyString> const& list);
    void closeFile();
    bool waitBusy(tZyUInt32 level, tZyUInt32 timeOutMs, char const* failText);

    EVariant mVariant;
    SSaturnFlashScopes const& mScopes;
    char const* mPrefix; // "[SATURN DAB]", "[SATURN HD]", "[SATURN DMB]"
    char const* mChip;   // "SATURN_DAB", "SATURN_HD"
    char const* mName;   // "Saturn DAB", "Saturn HD"
};

#endif
