// The security level's rules and the worker that hashes queued blocks.
#include <swdl_security/PxrCrypto.hpp>
#include <swdl_security/SecurityWrapper.hpp>

#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/GSwdlToolbox.hpp>

#include <runtime/ZyThread.hpp>
#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
#define WRAP_SCOPE "SwdlControlRoot_CSecurityWrapper"
CZyTraceScopeDef sSetKeyDef(WRAP_SCOPE, "setKey");
CZyTraceScopeDef sCheckKeyDef(WRAP_SCOPE, "checkKey");
CZyTraceScopeDef sCheckDef(WRAP_SCOPE, "checkSecurity");
CZyTraceScopeDef sInitDef(WRAP_SCOPE, "initSecurityCalc");
CZyTraceScopeDef sAddDef(WRAP_SCOPE, "addToSecurityCalc");
CZyTraceScopeDef sAddBlockDef(WRAP_SCOPE, "addBlockToSecurityCalc");
CZyTraceScopeDef sAddFileDef(WRAP_SCOPE, "addFileToSecurityCalc");
CZyTraceScopeDef sResetDef(WRAP_SCOPE, "ResetSecurityCalc");
CZyTraceScopeDef sTAddBlockDef(WRAP_SCOPE, "t_AddBlockToSecurityCalc");
CZyTraceScopeDef sEmptyDef(WRAP_SCOPE, "GetEmptySecBuffer");
CZyTraceScopeDef sNextDef(WRAP_SCOPE, "GetNextSecBufferFromQueue");
CZyTraceScopeDef sRecycleDef(WRAP_SCOPE, "RecycelSecBuffer");
CZyTraceScopeDef sCleanDef(WRAP_SCOPE, "CleanUpSecBuffers");
CZyTraceScopeDef sTCheckDef(WRAP_SCOPE, "t_checkSecurity");
CZyTraceScopeDef sTResetDef(WRAP_SCOPE, "t_ResetSecurityCalc");

unsigned short const kNoWorker = CZyThread::INVALID_CONTEXT_ID;
unsigned char const kBlockCrcFlag = 0x08;

tZyInt32 level()
{
    return static_cast<tZyInt32>(CGSwdlDevCtrlConfig::getSecurityLevel());
}

bool hashes(tZyInt32 l)
{
    return l >= CGSwdlDevCtrlConfig::SECURITY_MIDDLE && l <= CGSwdlDevCtrlConfig::SECURITY_HIGH;
}

using CLock = TZyAutoLock<CZyBinarySemaphore>;

// checkKey and addFileToSecurityCalc: 1 at NONE, 1 after the call at
// MIDDLE, the call's result above, 0 with the error at an unknown level.
template <class F> tZyUInt32 levelGated(CZyTraceScope const& scope, char const* unhandled, F call)
{
    switch (level())
    {
    case CGSwdlDevCtrlConfig::SECURITY_NONE:
        return 1;
    case CGSwdlDevCtrlConfig::SECURITY_MIDDLE:
        call();
        return 1;
    case CGSwdlDevCtrlConfig::SECURITY_NEARLY_HIGH:
    case CGSwdlDevCtrlConfig::SECURITY_HIGH:
        return call();
    default:
        scope.sendError(unhandled);
        return 0;
    }
}
} // namespace

class CSecurityWorker : public CZyWorkerThread
{
public:
    explicit CSecurityWorker(CSecurityWrapper& wrapper) : mWrapper(wrapper) {}
    int execute() override { return mWrapper.workerStep(); }

private:
    CSecurityWrapper& mWrapper;
};

CSecurityWrapper::CSecurityWrapper(IZySecurityCalc* implementation)
    : mpImplementation(implementation != nullptr ? implementation : &CPxrCrypto::instance()), mWorker(kNoWorker),
      mQueueLock(true), mRecyclerLock(true)
{
}

CSecurityWrapper::~CSecurityWrapper()
{
    stopSecurityWorker();
    CleanUpSecBuffers();
    mpsecurityInfo.reset();
}

void CSecurityWrapper::stopSecurityWorker()
{
    unsigned short const id = mWorker.exchange(kNoWorker);
    if (id != kNoWorker)
    {
        CZyThread::stop(id);
        CZyThread::join(id);
    }
}

tZyUInt32 CSecurityWrapper::getQueuedCount()
{
    CLock const guard(mQueueLock);
    return static_cast<tZyUInt32>(maSecBufferList.size());
}

tZyUInt32 CSecurityWrapper::getRecycledCount()
{
    CLock const guard(mRecyclerLock);
    return static_cast<tZyUInt32>(maSecBufferRecycler.size());
}

void CSecurityWrapper::wakeWorker()
{
    unsigned short const id = mWorker.load();
    if (id != kNoWorker)
    {
        CZyThread::wakeup(id);
    }
}

void CSecurityWrapper::setKey(tZyUInt32 index, CZyString const& key, tZyInt32 value)
{
    CZyTraceScope scope(sSetKeyDef);
    mpImplementation->setKey(index, key, value);
}

tZyUInt32 CSecurityWrapper::checkKey(tZyUInt32 a, tZyUInt32 b)
{
    CZyTraceScope scope(sCheckKeyDef);
    return levelGated(scope, "Unhandled security case at checkKey", [&] { return mpImplementation->checkKey(a, b); });
}

tZyUInt32 CSecurityWrapper::addFileToSecurityCalc(CZyString const& file, tZyUInt32 blockSize)
{
    CZyTraceScope scope(sAddFileDef);
    return levelGated(scope, "Unhandled security case in addFileToSecurityCalc ",
                      [&] { return mpImplementation->addFileToSecurityCalc(file, blockSize); });
}

void CSecurityWrapper::addToSecurityCalc(tZyUInt32 a, tZyUInt32 b)
{
    CZyTraceScope scope(sAddDef);
    if (hashes(level()))
    {
        mpImplementation->addToSecurityCalc(a, b);
    }
}

void CSecurityWrapper::setSecurityCalcSize(tZyUInt32 size)
{
    mpImplementation->setSecurityCalcSize(size);
}

void CSecurityWrapper::initSecurityCalc()
{
    CZyTraceScope scope(sInitDef);
    scope.sendWarning("initSecurityCalc");
    mTotal.store(0);
    if (level() == CGSwdlDevCtrlConfig::SECURITY_NONE)
    {
        return;
    }
    {
        // Under the queue lock: the worker never feeds a block of the old
        // generation into the new digest.
        CLock const guard(mQueueLock);
        ++mGeneration;
        mpImplementation->initSecurityCalc();
        mFinal.store(false);
        // A check an aborted download left waiting is not this one's.
        tZyUInt32 pending = STATE_CHECK_PENDING;
        if (mState.compare_exchange_strong(pending, STATE_IDLE))
        {
            scope.sendWarning("the pending check of an earlier download is dropped");
        }
        mpsecurityInfo.reset();
    }
    if (mWorker.load() == kNoWorker)
    {
        unsigned short const id = TZyThread<CSecurityWorker>::start("SecurityWorker", *this);
        if (id == kNoWorker)
        {
            scope.sendError("SecurityWorker cannot be started: security calc is now broken");
        }
        mWorker.store(id);
    }
}

void CSecurityWrapper::addBlockToSecurityCalc(tZyUInt8 const* data, tZyUInt32 size, bool finalize)
{
    CZyTraceScope scope(sAddBlockDef);
    if (level() == CGSwdlDevCtrlConfig::SECURITY_NONE)
    {
        return;
    }
    CSecBuffer* const buffer = GetEmptySecBuffer();
    if (buffer == nullptr)
    {
        scope.sendError("pSecBuffer == 0 security calc is now broken");
        return;
    }
    if (!buffer->setData(data, size, finalize))
    {
        scope.sendError("Unable setting data to the buffer");
        RecycelSecBuffer(buffer);
        return;
    }
    {
        CLock const guard(mQueueLock);
        buffer->generation = mGeneration;
        maSecBufferList.push_back(buffer);
        tZyUInt32 idle = STATE_IDLE;
        mState.compare_exchange_strong(idle, STATE_CALCULATING);
    }
    wakeWorker();
}

tZyInt32 CSecurityWrapper::checkSecurity(SZySecurityInfo const* info)
{
    CZyTraceScope scope(sCheckDef);
    if (level() == CGSwdlDevCtrlConfig::SECURITY_NONE)
    {
        scope.sendWarning("No signature check has been performed. reason: CGSwdlDevCtrlConfig::LEVEL_NONE");
        return SEC_OK;
    }
    if (info == nullptr)
    {
        scope.sendError("securityInfo == 0 aborting...");
        return SEC_NOK;
    }
    std::shared_ptr<SStoredInfo> copy = std::make_shared<SStoredInfo>();
    copy->crc = info->crc;
    if (info->signature != nullptr)
    {
        copy->signature.assign(info->signature, info->signature + info->length);
    }
    {
        CLock const guard(mQueueLock);
        mpsecurityInfo = copy;
    }
    if (mFinal.load())
    {
        return t_checkSecurity();
    }
    tZyUInt32 calculating = STATE_CALCULATING;
    mState.compare_exchange_strong(calculating, STATE_CHECK_PENDING);
    wakeWorker();
    return SEC_PENDING;
}

void CSecurityWrapper::ResetSecurityCalc()
{
    CZyTraceScope scope(sResetDef);
    if (mState.load() != STATE_IDLE)
    {
        scope.sendMessage("Security calculation will reset when thread opreation finishes ");
        return;
    }
    t_ResetSecurityCalc();
}

int CSecurityWrapper::workerStep()
{
    tZyUInt32 const state = mState.load();
    if (state != STATE_CALCULATING && state != STATE_CHECK_PENDING)
    {
        return 100;
    }
    CSecBuffer* buffer = nullptr;
    std::vector<CSecBuffer*> stale;
    {
        // The generation is checked and the block fed under one hold of the
        // queue lock: a new initSecurityCalc waits for this block.
        CLock const guard(mQueueLock);
        buffer = GetNextSecBufferFromQueue(stale);
        if (buffer != nullptr)
        {
            t_AddBlockToSecurityCalc(buffer->getData(), buffer->getSize(), buffer->isFinalize());
        }
    }
    if (!stale.empty())
    {
        CZyTraceScope(sNextDef).sendFormattedMessage("%u blocks of an earlier download dropped",
                                                     static_cast<unsigned>(stale.size()));
    }
    for (CSecBuffer* b : stale)
    {
        RecycelSecBuffer(b);
    }
    if (buffer != nullptr)
    {
        RecycelSecBuffer(buffer);
        return 0;
    }
    if (state == STATE_CALCULATING)
    {
        return 100;
    }
    tZyInt32 result = SEC_NOK;
    tZyUInt32 generation = 0;
    {
        // The check and the reset under one hold of the queue lock, and the
        // result only after both: an owner that starts the next download
        // when it has the result finds the calculation idle, and a new
        // initSecurityCalc never has its digest closed by this delivery.
        CLock const guard(mQueueLock);
        if (!mFinal.load() || mState.load() != STATE_CHECK_PENDING)
        {
            return 1000;
        }
        result = checkStored(mpsecurityInfo);
        generation = mGeneration;
        resetLocked();
    }
    SecurityCalcResult(result, generation);
    return 100;
}

bool CSecurityWrapper::isCurrentDownload(tZyUInt32 generation)
{
    CLock const guard(mQueueLock);
    return generation == mGeneration;
}

CSecBuffer* CSecurityWrapper::GetEmptySecBuffer()
{
    CZyTraceScope scope(sEmptyDef);
    {
        CLock const guard(mRecyclerLock);
        if (!maSecBufferRecycler.empty())
        {
            CSecBuffer* const buffer = maSecBufferRecycler.back();
            maSecBufferRecycler.pop_back();
            return buffer;
        }
    }
    return new CSecBuffer();
}

CSecBuffer* CSecurityWrapper::GetNextSecBufferFromQueue(std::vector<CSecBuffer*>& stale)
{
    CZyTraceScope scope(sNextDef);
    while (!maSecBufferList.empty())
    {
        CSecBuffer* const front = maSecBufferList.front();
        maSecBufferList.erase(maSecBufferList.begin());
        if (front->generation == mGeneration)
        {
            return front;
        }
        stale.push_back(front);
    }
    return nullptr;
}

void CSecurityWrapper::RecycelSecBuffer(CSecBuffer* buffer)
{
    CZyTraceScope scope(sRecycleDef);
    CLock const guard(mRecyclerLock);
    maSecBufferRecycler.push_back(buffer);
}

void CSecurityWrapper::CleanUpSecBuffers()
{
    CZyTraceScope scope(sCleanDef);
    {
        CLock const guard(mRecyclerLock);
        for (CSecBuffer* b : maSecBufferRecycler)
        {
            delete b;
        }
        maSecBufferRecycler.clear();
    }
    CLock const guard(mQueueLock);
    if (!maSecBufferList.empty())
    {
        scope.sendError("Removing Security Buffers that should be processed!!!");
    }
    for (CSecBuffer* b : maSecBufferList)
    {
        delete b;
    }
    maSecBufferList.clear();
}

void CSecurityWrapper::t_AddBlockToSecurityCalc(tZyUInt8 const* data, tZyUInt32 size, bool finalize)
{
    CZyTraceScope scope(sTAddBlockDef);
    tZyUInt32 const total = mTotal.fetch_add(size) + size;
    scope.sendFormattedMessage("addBlockToSecurityCalc %u bytes finalize=%s (total : %u Bytes)", size,
                               finalize ? "true" : "false", total);
    if (sTAddBlockDef.isFlagSet(kBlockCrcFlag) && size > 0)
    {
        tZyUInt32 crc = 0xFFFFFFFFu;
        CGSwdlToolbox::CalculateChecksum(CGSwdlToolbox::CHECKSUM_CRC32, data, size, &crc);
        scope.sendFormattedMessage("addBlockToSecurityCalc CRC of this block is: %08X", crc);
    }
    if (hashes(level()))
    {
        mpImplementation->addBlockToSecurityCalc(data, size, finalize);
    }
    if (finalize)
    {
        mFinal.store(true);
    }
}

tZyInt32 CSecurityWrapper::t_checkSecurity()
{
    std::shared_ptr<SStoredInfo const> stored;
    {
        CLock const guard(mQueueLock);
        stored = mpsecurityInfo;
    }
    return checkStored(stored);
}

tZyInt32 CSecurityWrapper::checkStored(std::shared_ptr<SStoredInfo const> const& stored)
{
    CZyTraceScope scope(sTCheckDef);
    if (stored == nullptr)
    {
        scope.sendError("mpsecurityInfo == 0 aborting...");
        return SEC_NOK_SIGNATURE;
    }
    SZySecurityInfo const info = {stored->crc, static_cast<tZyUInt32>(stored->signature.size()),
                                  stored->signature.empty() ? nullptr : stored->signature.data()};
    tZyInt32 result = SEC_NOK;
    switch (level())
    {
    case CGSwdlDevCtrlConfig::SECURITY_NONE:
        scope.sendWarning("No signature check has been performed. reason: CGSwdlDevCtrlConfig::LEVEL_NONE");
        return SEC_OK;
    case CGSwdlDevCtrlConfig::SECURITY_MIDDLE:
        result = mpImplementation->checkSecurity(&info);
        scope.sendWarning("Signature check has been performed result will always be SEC_OK for above layers. "
                          "reason: CGSwdlDevCtrlConfig::LEVEL_MIDDLE");
        scope.sendFormattedWarning("real result of security check: %d", static_cast<int>(result));
        return SEC_OK;
    case CGSwdlDevCtrlConfig::SECURITY_NEARLY_HIGH:
        result = mpImplementation->checkSecurity(&info);
        scope.sendWarning("Signature check has been performed with CGSwdlDevCtrlConfig::LEVEL_NEARLY_HIGH");
        scope.sendFormattedWarning("real result of security check: %d", static_cast<int>(result));
        if (result == SEC_NOK_SIGNATURE)
        {
            scope.sendWarning("Signature is NOK but accepted because of useing security level LEVEL_NEARLY_HIGH");
            return 1;
        }
        return result;
    case CGSwdlDevCtrlConfig::SECURITY_HIGH:
        result = mpImplementation->checkSecurity(&info);
        scope.sendWarning("Signature check has been performed CGSwdlDevCtrlConfig::LEVEL_HIGH");
        scope.sendFormattedWarning("real result of security check: %d", static_cast<int>(result));
        return result;
    default:
        scope.sendError("Unhandled security case at checkSecurity");
        return SEC_NOK;
    }
}

void CSecurityWrapper::t_ResetSecurityCalc()
{
    CLock const guard(mQueueLock);
    resetLocked();
}

void CSecurityWrapper::resetLocked()
{
    CZyTraceScope scope(sTResetDef);
    scope.sendWarning("ResetSecurityCalc");
    if (level() == CGSwdlDevCtrlConfig::SECURITY_NONE)
    {
        return;
    }
    mpImplementation->ResetSecurityCalc();
    mState.store(STATE_IDLE);
    mpsecurityInfo.reset();
}
