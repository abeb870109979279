// The main core's NOR erase job: one sector per body call.
#include <swdljobs/ZyFlashJobErase.hpp>

#include <swdljobs/ZyFlashBase.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobTrace.hpp"

namespace
{
#define FE_SCOPE SWDLJOBS_SCOPE("CZyFlashJobErase")
CZyTraceScopeDef sCtorDef(FE_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(FE_SCOPE, "dtor");
CZyTraceScopeDef sExecuteDef(FE_SCOPE, "execute");
CZyTraceScopeDef sInitDef(FE_SCOPE, "init");

char const* const kPrefix = "[SWDL NOR Erase] ";
} // namespace

CZyFlashJobErase::CZyFlashJobErase(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySwdl2FlashBase(dataObject, handle), mSize(0), mErased(0), mInitialised(false)
{
    CZyTraceScope(sCtorDef).sendMessage("[SWDL NOR Erase] created");
}

CZyFlashJobErase::~CZyFlashJobErase()
{
    CZyTraceScope(sDtorDef).sendMessage("[SWDL NOR Erase] deleted");
}

tZyUInt32 CZyFlashJobErase::init(IZySWDLBaseData* dataObject)
{
    CZyTraceScope scope(sInitDef);
    if (mInitialised)
    {
        return 0;
    }
    if (!dataObject->isDataAvailable())
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Erase] No data object, error=%Xh", 0x1200);
        return 0x1200;
    }
    if (!dataObject->hasKey(ZySWDLKeys::KEY_Address))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Erase] Value for key %s missing, error=%Xh", ZySWDLKeys::KEY_Address,
                                0x1201);
        return 0x1201;
    }
    mAreaAddress = dataObject->getTargetAddress();
    mSize = dataObject->getByteSize();
    scope.sendFormattedMessage("[SWDL NOR Erase] Address=%Xh, Size=%Xh", mAreaAddress, mSize);
    setInitialProgress(mSize);
    if (tZyUInt32 const r = initRawFlashDevice(dataObject))
    {
        return r;
    }
    tZyUInt32 const result = selectMode(dataObject, kPrefix);
    mInitialised = true;
    return result;
}

void CZyFlashJobErase::releaseReadback()
{
    if (mFlashBase != nullptr)
    {
        mFlashBase->deleteReadbackBuffer();
    }
}

void CZyFlashJobErase::execute()
{
    CZyTraceScope scope(sExecuteDef);
    IZySWDLBaseData* const object = getDataObject();
    scope.sendFormattedMessage("[SWDL NOR Erase] JOB : I have to Erase the (NOR)flash for dataObject : %s",
                               object->getName().getBuffer());
    if (!mInitialised)
    {
        tZyUInt32 const r = init(object);
        if (r != 0 || mSkip)
        {
            releaseReadback();
            if (r == 0)
            {
                scope.sendMessage("[SWDL NOR Erase] After init: no error but have to finish!");
            }
            finish(r);
            return;
        }
    }
    if (mSize == 0)
    {
        releaseReadback();
        finish(0);
        return;
    }
    tZyUInt32 const r = mFlashBase->FlashRawErase(mAreaAddress + mErased, mSectorSize);
    if (r != 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Erase] Erase failed, addr=%Xh", object->getTargetAddress() + mErased);
        releaseReadback();
        finish(r);
        return;
    }
    progress(mSectorSize);
    mErased += mSectorSize;
    if (mErased >= mSize)
    {
        releaseReadback();
        finish(0);
        return;
    }
    scope.sendFormattedMessage("[SWDL NOR Erase] The new addr. for further erasing is %Xh. Erased bytes total: %Xh",
                               object->getTargetAddress() + mErased, mErased);
}
