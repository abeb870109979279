#ifndef SWDLJOBS_ZYJOBIPLUPDATE_HPP
#define SWDLJOBS_ZYJOBIPLUPDATE_HPP

// "IPL...": rewrites the second core's two loader copies (0x40000 and
// 0x80000, 0x40000 bytes each, valid by the magic at offset 480) one after
// the other, the invalid one first, each copy's magic written last, so that
// a valid copy exists at every moment. One step per body call.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <vector>

class CZyFlashBase;

class CZyJobIplUpdate : public CZySWDLJobBase
{
public:
    enum : tZyUInt32
    {
        IPL_LOW = 0x40000,
        IPL_HIGH = 0x80000,
        IPL_SIZE = 0x40000,
        IPL_MAGIC_OFFSET = 480,
        IPL_MIN_CONTENT = 0xC0000
    };
    enum EState
    {
        STATE_INIT,
        STATE_ERASE,
        STATE_PROGRAM,
        STATE_ACTIVATE,
        STATE_ERROR,
        STATE_DONE
    };
    struct SLoader
    {
        tZyUInt32 address = 0;
        tZyUInt8 magic[8] = {};
        std::vector<tZyUInt8> data;
    };

    CZyJobIplUpdate(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobIplUpdate() override;
    bool startInWorkerThread() override { return true; }
    void execute() override;
    tZyUInt32 init();
    tZyInt32 setupCmcUpd();
    tZyInt32 checkIplUpdSequence();
    tZyUInt32 erase(tZyUInt32 index);
    tZyUInt32 flash(tZyUInt32 index);
    tZyUInt32 activate(tZyUInt32 index);

    // "ipl-" followed by "JAC1", "JAC5" or "o543".
    static bool validMagic(tZyUInt8 const* magic);

private:
    tZyUInt32 mContentSize;
    std::vector<tZyUInt8> mContent;
    tZyUInt32 mResult;
    CZyFlashBase* mFlashBase;
    bool mInitialised;
    tZyUInt32 mIndex;
    SLoader mLoader[2];
    tZyUInt32 mState;
};

#endif
