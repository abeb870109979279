// The second core's loader update: invalidate, erase, program and activate
// each copy in turn, one step per body call.
#include <swdljobs/ZyJobIplUpdate.hpp>

#include <swdljobs/ZyFlashBase.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobTrace.hpp"

#include <cstring>
#include <new>

namespace
{
#define IPL_SCOPE SWDLJOBS_SCOPE("CZyJobIplUpdate")
CZyTraceScopeDef sCtorDef(IPL_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(IPL_SCOPE, "dtor");
CZyTraceScopeDef sExecuteDef(IPL_SCOPE, "execute");
CZyTraceScopeDef sInitDef(IPL_SCOPE, "init");
CZyTraceScopeDef sCheckDef(IPL_SCOPE, "checkIplUpdSequence");
CZyTraceScopeDef sCmcDef(IPL_SCOPE, "setupCmcUpd");
CZyTraceScopeDef sEraseDef(IPL_SCOPE, "erase");
CZyTraceScopeDef sFlashDef(IPL_SCOPE, "flash");
CZyTraceScopeDef sActivateDef(IPL_SCOPE, "activate");

using namespace ZySWDLKeys;

tZyUInt32 const kErrContent = 0x1200;
tZyUInt32 const kErrIncomplete = 0x1203;
tZyUInt32 const kErrTooSmall = 0x120F;
tZyUInt32 const kErrNoBase = 0x3013;
tZyUInt32 const kErrMemory = 0x3017;

tZyUInt32 le32(tZyUInt8 const* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<tZyUInt32>(p[3]) << 24);
}

bool allocate(std::vector<tZyUInt8>& v, size_t n)
{
    try
    {
        v.assign(n, 0);
        return true;
    }
    catch (std::bad_alloc const&)
    {
        return false;
    }
}
} // namespace

bool CZyJobIplUpdate::validMagic(tZyUInt8 const* magic)
{
    return std::memcmp(magic, "ipl-", 4) == 0 &&
           (std::memcmp(magic + 4, "JAC1", 4) == 0 || std::memcmp(magic + 4, "JAC5", 4) == 0 ||
            std::memcmp(magic + 4, "o543", 4) == 0);
}

CZyJobIplUpdate::CZyJobIplUpdate(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mContentSize(0), mResult(0), mFlashBase(nullptr), mInitialised(false),
      mIndex(0), mState(STATE_INIT)
{
    CZyTraceScope(sCtorDef).sendMessage("[SWDL IPL] created");
}

CZyJobIplUpdate::~CZyJobIplUpdate()
{
    CZyTraceScope(sDtorDef).sendMessage("[SWDL IPL] deleted");
    mFlashBase = nullptr;
}

tZyUInt32 CZyJobIplUpdate::init()
{
    CZyTraceScope scope(sInitDef);
    IZySWDLBaseData* const object = getDataObject();
    if (!object->isDataAvailable())
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Cannot access data!");
        tZyUInt32 const failure = object->sourceFailure(kErrContent);
        return failure != 0 ? failure : kErrContent;
    }
    tZyUInt32 partition = 1;
    if (object->hasKey(KEY_Partition))
    {
        partition = parseFlashPartition(object->getValue(KEY_Partition));
        if (partition == 0)
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Unable to Parse key %s for Partition", KEY_Partition);
            SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Don't know which flash partition: Exit!");
            return kErrContent;
        }
        scope.sendFormattedMessage("[SWDL IPL] Partition information from key %s: partition=P%d", KEY_Partition,
                                   partition - 1);
    }
    else
    {
        scope.sendFormattedWarning("[SWDL IPL] No flash partition given, using default P0");
    }
    bool const unlock = object->hasKey(KEY_Unlock) && object->getValue(KEY_Unlock) == "yes";
    mFlashBase = CZyFlashBaseMgr::getInstance().GetFlashBase(partition, unlock);
    if (mFlashBase == nullptr)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Unable to get FlashBase for CGSwdlDevCtrlConfig::eFLASH_P%d",
                                partition - 1);
        return kErrNoBase;
    }
    mContentSize = object->getByteSize();
    if (mContentSize < IPL_MIN_CONTENT)
    {
        SwdlJobsTrace::errorLog(scope,
                                "[SWDL IPL] Size of data (%Xh) too small for complete IPL (%Xh, incl. primary IPL, "
                                "CMC, secondary IPL, fallback IPL) ",
                                mContentSize, static_cast<tZyUInt32>(IPL_MIN_CONTENT));
        return kErrTooSmall;
    }
    if (!allocate(mContent, mContentSize))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Cannot allocate %Xh Bytes for data 0", mContentSize);
        return kErrMemory;
    }
    tZyUInt32 got = 0;
    while (got < mContentSize)
    {
        tZyUInt32 const n = object->readData(mContent.data() + got, mContentSize - got);
        if (n == 0)
        {
            break;
        }
        got += n;
    }
    if (got < mContentSize)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Did not get all data: req=%Xh, got=%Xh", mContentSize, got);
        tZyUInt32 const failure = object->sourceFailure(kErrContent);
        return failure != 0 ? failure : kErrIncomplete;
    }
    tZyUInt32 const addresses[2] = {IPL_HIGH, IPL_LOW};
    for (int i = 0; i < 2; ++i)
    {
        if (!allocate(mLoader[i].data, IPL_SIZE))
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Cannot allocate %Xh Bytes for data %d",
                                    static_cast<tZyUInt32>(IPL_SIZE), i);
            return kErrMemory;
        }
        mLoader[i].address = addresses[i];
        scope.sendFormattedMessage("[SWDL IPL] IPL%d: base=%Xh, offset=%Xh, len=%Xh, datasize=%Xh", i, 0, addresses[i],
                                   static_cast<tZyUInt32>(IPL_SIZE), mContentSize);
        std::memcpy(mLoader[i].data.data(), mContent.data() + addresses[i], IPL_SIZE);
    }
    // Without a valid magic in both new copies the job would leave nothing
    // that starts: refuse before the flash is touched.
    for (int i = 0; i < 2; ++i)
    {
        if (!validMagic(mLoader[i].data.data() + IPL_MAGIC_OFFSET))
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL IPL] New IPL for %Xh carries no valid magic: Exit!",
                                    mLoader[i].address);
            return kErrTooSmall;
        }
    }
    setupCmcUpd();
    switch (checkIplUpdSequence())
    {
    case -1:
        SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Cannot check flash @%Xh for IPL data",
                                static_cast<tZyUInt32>(IPL_LOW));
        return kErrMemory;
    case 0:
        scope.sendFormattedWarning("[SWDL IPL] Found valid IPL data @ %Xh: so flash this after %Xh",
                                   static_cast<tZyUInt32>(IPL_LOW), static_cast<tZyUInt32>(IPL_HIGH));
        break;
    default:
        scope.sendFormattedWarning("[SWDL IPL] Found invalid IPL data @ %Xh: so flash this before %Xh",
                                   static_cast<tZyUInt32>(IPL_LOW), static_cast<tZyUInt32>(IPL_HIGH));
        std::swap(mLoader[0].address, mLoader[1].address);
        std::swap(mLoader[0].data, mLoader[1].data);
        break;
    }
    scope.sendMessage("[SWDL IPL] Save and patch header so that we have an invalid signature");
    for (SLoader& l : mLoader)
    {
        std::memcpy(l.magic, l.data.data() + IPL_MAGIC_OFFSET, sizeof l.magic);
        std::memset(l.data.data() + IPL_MAGIC_OFFSET, 0xFF, sizeof l.magic);
    }
    mContent.clear();
    mContent.shrink_to_fit();
    setInitialProgress(2 * IPL_SIZE);
    scope.sendFormattedWarning("[SWDL IPL] Program IPLs @ %Xh and %Xh, size=%Xh", mLoader[0].address,
                               mLoader[1].address, static_cast<tZyUInt32>(IPL_SIZE));
    return 0;
}

tZyInt32 CZyJobIplUpdate::setupCmcUpd()
{
    CZyTraceScope(sCmcDef).sendMessage("[SWDL IPL] No CMC update for Jacinto");
    return 0;
}

tZyInt32 CZyJobIplUpdate::checkIplUpdSequence()
{
    CZyTraceScope scope(sCheckDef);
    tZyUInt32 const address = mLoader[1].address + IPL_MAGIC_OFFSET;
    tZyUInt8 bytes[32];
    if (mFlashBase->FlashRawRead(address, sizeof bytes, bytes) != 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Cannot check flash @%Xh for IPL magic", address);
        return -1;
    }
    scope.sendFormattedMessage("[SWDL IPL] Magic numbers @%X: %08Xh %08Xh", address, le32(bytes), le32(bytes + 4));
    if (validMagic(bytes))
    {
        scope.sendFormattedWarning("[SWDL IPL] Valid IPL magic @%Xh: flash it after %Xh", mLoader[1].address,
                                   mLoader[0].address);
        return 0;
    }
    scope.sendFormattedWarning("[SWDL IPL] Invalid IPL magic @%Xh: flash it before %Xh", mLoader[1].address,
                               mLoader[0].address);
    return 1;
}

tZyUInt32 CZyJobIplUpdate::erase(tZyUInt32 index)
{
    CZyTraceScope scope(sEraseDef);
    tZyUInt32 const a = mLoader[index].address;
    scope.sendFormattedMessage("[SWDL IPL] Invalidate IPL %d (addr=%X, size=%Xh)", index, a + IPL_MAGIC_OFFSET, 8);
    tZyUInt8 const zeros[8] = {};
    tZyUInt32 r = mFlashBase->FlashRawWrite(a + IPL_MAGIC_OFFSET, sizeof zeros, zeros);
    if (r != 0)
    {
        scope.sendFormattedError("[SWDL IPL] Cannot invalidate IPL at addr %Xh: error code is %Xh, will try to earse",
                                 a + IPL_MAGIC_OFFSET, r);
    }
    scope.sendFormattedMessage("[SWDL IPL] Erase IPL %d (addr=%X, size=%Xh)", index, a,
                               static_cast<tZyUInt32>(IPL_SIZE));
    r = mFlashBase->FlashRawErase(a, IPL_SIZE);
    if (r != 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Erase (addr=%X, size=%Xh) failed!", a,
                                static_cast<tZyUInt32>(IPL_SIZE));
    }
    return r;
}

tZyUInt32 CZyJobIplUpdate::flash(tZyUInt32 index)
{
    CZyTraceScope scope(sFlashDef);
    tZyUInt32 const a = mLoader[index].address;
    scope.sendFormattedMessage("[SWDL IPL] Program IPL %d (addr=%X, size=%Xh)", index, a,
                               static_cast<tZyUInt32>(IPL_SIZE));
    tZyUInt32 const r = mFlashBase->FlashRawWrite(a, IPL_SIZE, mLoader[index].data.data());
    if (r != 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Cannot write %Xh bytes at addr %Xh: error code is %Xh",
                                static_cast<tZyUInt32>(IPL_SIZE), a, r);
    }
    else
    {
        progress(IPL_SIZE);
    }
    return r;
}

tZyUInt32 CZyJobIplUpdate::activate(tZyUInt32 index)
{
    CZyTraceScope scope(sActivateDef);
    tZyUInt32 const a = mLoader[index].address;
    scope.sendFormattedMessage("[SWDL IPL] Activate IPL %d at addr %Xh, offset %Xh", index, a,
                               static_cast<tZyUInt32>(IPL_MAGIC_OFFSET));
    tZyUInt32 const r =
        mFlashBase->FlashRawWrite(a + IPL_MAGIC_OFFSET, sizeof mLoader[index].magic, mLoader[index].magic);
    if (r != 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Cannot activate IPL at addr %Xh: error code is %Xh", a, r);
    }
    return r;
}

void CZyJobIplUpdate::execute()
{
    CZyTraceScope scope(sExecuteDef);
    scope.sendFormattedMessage("[SWDL IPL] I have to Program the flash for dataObject %s",
                               getDataObject()->getName().getBuffer());
    if (mResult != 0 && mState != STATE_DONE)
    {
        scope.sendFormattedError("[SWDL IPL] Previous error!");
        mState = STATE_ERROR;
    }
    switch (mState)
    {
    case STATE_INIT:
        scope.sendMessage("[SWDL IPL] FSM: init");
        mResult = init();
        mInitialised = true;
        mState = mResult != 0 ? STATE_ERROR : STATE_ERASE;
        return;
    case STATE_ERASE:
        scope.sendFormattedMessage("[SWDL IPL] FSM: erase IPL %Xh", mIndex);
        mResult = erase(mIndex);
        mState = STATE_PROGRAM;
        return;
    case STATE_PROGRAM:
        scope.sendFormattedMessage("[SWDL IPL] FSM: flash IPL %Xh", mIndex);
        mResult = flash(mIndex);
        mState = STATE_ACTIVATE;
        return;
    case STATE_ACTIVATE:
        scope.sendFormattedMessage("[SWDL IPL] FSM: activate IPL %Xh", mIndex);
        mResult = activate(mIndex);
        ++mIndex;
        mState = mIndex < 2 ? STATE_ERASE : STATE_DONE;
        return;
    case STATE_ERROR:
        scope.sendFormattedError("[SWDL IPL] Error %Xh occured", mResult);
        break;
    default:
        break;
    }
    mState = STATE_DONE;
    if (mFlashBase != nullptr)
    {
        mFlashBase->deleteReadbackBuffer();
    }
    if (mResult != 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL IPL] Job finishes with error %Xh", mResult);
    }
    else
    {
        scope.sendFormattedWarning("[SWDL IPL] Job finishes without error");
    }
    finish(mResult);
}
