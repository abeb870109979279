#ifndef SWDLJOBS_ZYFLASHJOBPROGRAM_HPP
#define SWDLJOBS_ZYFLASHJOBPROGRAM_HPP

// "NOR_..._FLASH" of the main core: writes the data object's content from
// its area address, one sector-sized block with read-back verify per body
// call. Fail-safe mode leaves the area's signature bytes erased (unless the
// object is the signature image, "FsImageType" "Signature"); recovery mode
// leaves them erased until the last block is verified and writes them
// then, so that a cut never leaves a valid signature on a partial image;
// extended mode leaves two patch regions erased and writes the activation
// script "/dev/shmem/activate_fpga.sh" with its data files, which write
// them later.
#include <swdljobs/ZySwdl2FlashBase.hpp>

#include <vector>

class CZyFlashJobProgram : public CZySwdl2FlashBase
{
public:
    enum
    {
        DEFAULT_BLOCK_SIZE = 0x40000
    };
    CZyFlashJobProgram(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyFlashJobProgram() override;
    bool startInWorkerThread() override { return true; }
    void execute() override;
    tZyUInt32 init(IZySWDLBaseData* dataObject);

    // Sets the bytes of region [base + offset, + length) that lie in the
    // block to 0xFF; region 0 is the signature, 1 and 2 the patch regions,
    // whose bytes are kept first (as the signature's in recovery mode).
    tZyUInt32 patchFFsWhenNecessarry(tZyUInt32 base, tZyUInt32 offset, tZyUInt32 length, tZyUInt32 blockAddress,
                                     tZyUInt32 blockLength, tZyUInt8* block, int region);
    tZyUInt32 createActivationScript();
    tZyUInt32 deleteActivationScripts();

    // The bytes kept of a region (0 the signature, 1 and 2 the patches).
    struct SRecord
    {
        bool started = false;
        tZyUInt32 start = 0;
        tZyUInt32 length = 0;
        std::vector<tZyUInt8> data;
    };

private:
    void releaseReadback();
    // Recovery mode: the kept signature bytes, written last.
    tZyUInt32 writeKeptSignature();

    tZyUInt32 mBlockSize;
    std::vector<tZyUInt8> mBlock;
    tZyUInt32 mProgrammed;
    tZyUInt32 mSize;
    tZyUInt32 mTargetAddress;
    bool mInitialised;
    bool mSignatureImage;
    SRecord mRecords[3];
};

#endif
