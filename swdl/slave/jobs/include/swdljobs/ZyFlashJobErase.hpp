#ifndef SWDLJOBS_ZYFLASHJOBERASE_HPP
#define SWDLJOBS_ZYFLASHJOBERASE_HPP

// "NOR_..._ERASE" of the main core: erases the data object's byte size
// from its area address, one sector with its blank check per body call,
// unless the protection mode skips or refuses the update.
#include <swdljobs/ZySwdl2FlashBase.hpp>

class CZyFlashJobErase : public CZySwdl2FlashBase
{
public:
    CZyFlashJobErase(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyFlashJobErase() override;
    bool startInWorkerThread() override { return true; }
    void execute() override;
    tZyUInt32 init(IZySWDLBaseData* dataObject);

private:
    void releaseReadback();

    tZyUInt32 mSize;
    tZyUInt32 mErased;
    bool mInitialised;
};

#endif
