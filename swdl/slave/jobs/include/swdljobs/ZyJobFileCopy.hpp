#ifndef SWDLJOBS_ZYJOBFILECOPY_HPP
#define SWDLJOBS_ZYJOBFILECOPY_HPP

// "FIL"/"FILE"/"NAND": writes the payload as a file into the unit's file
// system, one buffer per step: append, prefix, permissions, owner, flush,
// the repository and secure-script checks, and boot images written to the
// partition and under the name of the boot image that is not running.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyString.hpp>

#include <memory>

class CZyJobFileCopy : public CZySWDLJobBase
{
public:
    enum
    {
        BUFFER_SIZE = 32768
    };
    CZyJobFileCopy(IZySWDLBaseData* dataObject, tZyUInt32 handle, CZyString const& destination);
    ~CZyJobFileCopy() override;
    bool startInWorkerThread() override { return true; }
    void execute() override;

private:
    bool openFile();
    void closeFileAndFinish(tZyUInt32 resultCode);
    int createPath(CZyString const& path);
    tZyUInt8 getBootImageInfo();
    tZyUInt32 adjustFilePath(CZyString& path);
    tZyUInt32 adjustFileName(CZyString& name, CZyString const& path);

    int mFile;
    bool mFileOpen;
    CZyString mDestination;
    tZyUInt32 mBytesWritten;
    bool mFirstStep;
    bool mFlush;
    tZyInt32 mPermissions;
    tZyInt32 mUserId;
    tZyInt32 mGroupId;
    tZyUInt32 mBufferSize;
    // Each job owns its buffer: two queues copying at once never share one.
    std::unique_ptr<tZyUInt8[]> mBuffer;
    CZyString mPartition1;
    CZyString mPartition2;
    bool mRename;
    bool mFailSafe;
    tZyUInt8 mCurrentBootImage;
    tZyUInt32 mExpectedSize;
};

#endif
