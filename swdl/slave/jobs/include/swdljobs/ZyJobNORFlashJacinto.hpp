#ifndef SWDLJOBS_ZYJOBNORFLASHJACINTO_HPP
#define SWDLJOBS_ZYJOBNORFLASHJACINTO_HPP

// The second core's NOR jobs ("NOR_..." with "CPU" "Jacinto"). Besides
// plain ranges they keep two boot slots and two application slots: a boot
// image always goes to the slot that is not running, and with "Signature"
// the running slot's first sector is backed up with a recovery script
// before the new one is written, and its header zeroed only once the new
// image is complete ("/dev/shmem/swapEFS.info" then marks the slots as
// swapped until the next reset).
#include <swdl_common/ZySWDLJobBase.hpp>

#include <vector>

class CZyFlashBase;

class CZyJobNORFlashJacintoErase : public CZySWDLJobBase
{
public:
    CZyJobNORFlashJacintoErase(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobNORFlashJacintoErase() override;
    bool startInWorkerThread() override { return true; }
    void execute() override;

private:
    bool mUnlock;
};

class CZyJobNORFlashJacintoProgram : public CZySWDLJobBase
{
public:
    enum
    {
        DEFAULT_BLOCK_SIZE = 0x40000,
        DEFAULT_BOOT_ADDRESS = 0x20000
    };
    CZyJobNORFlashJacintoProgram(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobNORFlashJacintoProgram() override;
    bool startInWorkerThread() override { return true; }
    void execute() override;
    tZyUInt32 init(IZySWDLBaseData* dataObject);
    tZyUInt32 backupSignature(CZyFlashBase* flashBase, tZyUInt32 currentBootAddress, tZyUInt32 writeAddress);
    tZyUInt32 invalidateSignature(CZyFlashBase* flashBase, tZyUInt32 currentBootAddress);
    void removeBackups();

private:
    void end(tZyUInt32 result);

    tZyUInt32 mCurrentAddr;
    tZyUInt32 mBlockSize;
    std::vector<tZyUInt8> mBlock;
    tZyUInt32 mProgrammed;
    tZyUInt32 mResult;
    tZyUInt32 mPartition;
    tZyUInt32 mCrc;
    bool mInitialised;
    tZyUInt32 mCurrentBootAddr;
    tZyUInt32 mB1, mB2, mE1, mE2, mOffset;
    bool mUnlock;
    CZyFlashBase* mFlashBase;
};

#endif
