// The DMB erase, flash and verify jobs.
#include <swdlperiph/ZyJobDMB.hpp>

#include "../common/PeriphTrace.hpp"

#include <swdl_common/ZySWDLBaseData.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>

#include <cstring>

template <> CZyClassID const CDmbVerifyFinishEvent::sClassID("CDmbVerifyFinishEvent");
template <> CZyClassID const CDmbFlashFinishEvent::sClassID("CDmbFlashFinishEvent");
template <> CZyClassID const CDmbEraseFinishEvent::sClassID("CDmbEraseFinishEvent");

namespace
{
#define VERIFY_SCOPE SWDLPERIPH_SCOPE("CZyJobDMBVerify")
#define FLASH_SCOPE SWDLPERIPH_SCOPE("CZyJobDMBFlash")
#define ERASE_SCOPE SWDLPERIPH_SCOPE("CZyJobDMBErase")
CZyTraceScopeDef const sVerifyDtor(VERIFY_SCOPE, "destructor");
CZyTraceScopeDef const sVerifyExecute(VERIFY_SCOPE, "execute");
CZyTraceScopeDef const sVerifyFinished(VERIFY_SCOPE, "OperationFinished");
CZyTraceScopeDef const sFlashDtor(FLASH_SCOPE, "destructor");
CZyTraceScopeDef const sFlashExecute(FLASH_SCOPE, "execute");
CZyTraceScopeDef const sFlashReceive(FLASH_SCOPE, "receiveData");
CZyTraceScopeDef const sFlashFinished(FLASH_SCOPE, "OperationFinished");
CZyTraceScopeDef const sEraseDtor(ERASE_SCOPE, "destructor");
CZyTraceScopeDef const sEraseExecute(ERASE_SCOPE, "execute");
CZyTraceScopeDef const sEraseFinished(ERASE_SCOPE, "OperationFinished");

constexpr tZyUInt32 kPiece = 256;
} // namespace

std::vector<tZyUInt32> parseDmbModules(CZyString const& tag)
{
    std::vector<tZyUInt32> modules;
    char const* const text = tag.getBuffer();
    if (text == nullptr || strlen(text) < 3)
    {
        return modules;
    }
    for (char const* p = text + 3; *p != '\0'; ++p)
    {
        if (*p >= '1' && *p <= '3')
        {
            modules.push_back((tZyUInt32)(*p - '0'));
        }
        if (*p == '_')
        {
            break;
        }
    }
    return modules;
}

template <class E>
TZyJobDMB<E>::TZyJobDMB(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mContextId(CZyThread::currentContextID())
{
    E::addListener(*this);
}

template <class E> TZyJobDMB<E>::~TZyJobDMB()
{
    E::removeListener(*this);
}

template <class E> void TZyJobDMB<E>::processDmbFinishEvent(E const& event)
{
    if (event.mJob == this)
    {
        finish(event.mCode);
    }
}

template <class E> void TZyJobDMB<E>::sendFinish(tZyUInt32 code)
{
    E* const event = new E;
    event->mCode = code;
    event->mJob = this;
    event->send(mContextId);
}

template <class E> bool TZyJobDMB<E>::connectModules()
{
    CZyTraceScope const scope(sEraseExecute);
    std::vector<tZyUInt32> const modules = parseDmbModules(getDataObject()->getTargetTag());
    scope.sendFormattedMessage("Establishing serial connection to %d DMB module(s)", (int)modules.size());
    // No module: the manager would never answer this job.
    if (modules.empty())
    {
        scope.sendError("Unable to init serial connection to DMB Module 0");
        finish(DMB_CONNECTION);
        return false;
    }
    for (tZyUInt32 m : modules)
    {
        if (!addModule(m))
        {
            scope.sendFormattedError("Unable to init serial connection to DMB Module %d", (int)m);
            finish(DMB_CONNECTION);
            return false;
        }
    }
    return true;
}

template class TZyJobDMB<CDmbVerifyFinishEvent>;
template class TZyJobDMB<CDmbFlashFinishEvent>;
template class TZyJobDMB<CDmbEraseFinishEvent>;

CZyJobDMBErase::CZyJobDMBErase(IZySWDLBaseData* dataObject, tZyUInt32 handle) : TZyJobDMB(dataObject, handle) {}

CZyJobDMBErase::~CZyJobDMBErase()
{
    CZyTraceScope(sEraseDtor).sendMessage("~CZyJobDMBErase");
}

void CZyJobDMBErase::execute()
{
    if (connectModules())
    {
        startErase();
    }
}

void CZyJobDMBErase::OperationFinished(tZyUInt32 result)
{
    CZyTraceScope const scope(sEraseFinished);
    if (result != 0)
    {
        scope.sendFormattedError("DMB told error during erase: %d", (int)result);
        cleanup();
        sendFinish(DMB_ERASE);
        return;
    }
    sendFinish(0);
}

CZyJobDMBFlash::CZyJobDMBFlash(IZySWDLBaseData* dataObject, tZyUInt32 handle) : TZyJobDMB(dataObject, handle), mPiece()
{
}

CZyJobDMBFlash::~CZyJobDMBFlash()
{
    CZyTraceScope(sFlashDtor).sendMessage("~CZyJobDMBFlash");
}

void CZyJobDMBFlash::execute()
{
    CZyTraceScope(sFlashExecute).sendMessage("execute");
    if (!connectModules())
    {
        return;
    }
    setInitialProgress(500000);
    progress(1);
    tZyUInt32 const n = getDataObject()->readData(mPiece, kPiece);
    if (n == 0 && failedSource())
    {
        return;
    }
    writeData(mPiece, n, false);
}

bool CZyJobDMBFlash::failedSource()
{
    tZyUInt32 const failure = getDataObject()->sourceFailure(DMB_FLASH);
    if (failure != 0)
    {
        cleanup();
        sendFinish(failure);
    }
    return failure != 0;
}

void CZyJobDMBFlash::OperationFinished(tZyUInt32 result)
{
    CZyTraceScope const scope(sFlashFinished);
    if (result != 0)
    {
        scope.sendFormattedError("DMB reported error during Flash: %d", (int)result);
        cleanup();
        sendFinish(DMB_FLASH);
        return;
    }
    tZyUInt32 const n = getDataObject()->readData(mPiece, kPiece);
    if (n > 0)
    {
        writeData(mPiece, n, false);
        return;
    }
    if (!failedSource())
    {
        sendFinish(0);
    }
}

void CZyJobDMBFlash::receiveData(tZyUInt8* data, tZyUInt32 length)
{
    CZyTraceScope const scope(sFlashReceive);
    if (data == nullptr || length == 0)
    {
        finish(0);
        return;
    }
    // The manager takes at most a packet at a time.
    if (length > kPiece)
    {
        scope.sendFormattedError("DMB reported error during Flash: piece of %d bytes", (int)length);
        cleanup();
        finish(DMB_FLASH);
        return;
    }
    writeData(data, length, false);
}

CZyJobDMBVerify::CZyJobDMBVerify(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : TZyJobDMB(dataObject, handle), mState(0)
{
}

CZyJobDMBVerify::~CZyJobDMBVerify()
{
    CZyTraceScope(sVerifyDtor).sendMessage("~CZyJobDMBVerify");
}

void CZyJobDMBVerify::execute()
{
    CZyTraceScope(sVerifyExecute).sendMessage("execute");
    if (!connectModules())
    {
        return;
    }
    mState = 1;
    writeData(nullptr, 0, true);
}

void CZyJobDMBVerify::OperationFinished(tZyUInt32 result)
{
    CZyTraceScope const scope(sVerifyFinished);
    switch (mState)
    {
    case 1:
        if (result != 0)
        {
            scope.sendFormattedError("DMB reported error last flash operation: %d", (int)result);
            sendFinish(DMB_FLASH);
            return;
        }
        mState = 2;
        startVerify();
        return;
    case 2:
        cleanup();
        if (result != 0)
        {
            scope.sendFormattedError("DMB reported error during verify: %d", (int)result);
            sendFinish(DMB_VERIFY);
            return;
        }
        sendFinish(0);
        return;
    default:
        ZY_ASSERT_MSG(false, "Unknown state");
        return;
    }
}
