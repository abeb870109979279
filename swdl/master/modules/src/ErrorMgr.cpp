// The error list of a download.
#include <swdl_modules/ErrorMgr.hpp>
#include <swdl_modules/HeaderModuleOwner.hpp>

#include <swdl_common/GSwdlToolbox.hpp>

#include "ModulesTrace.hpp"

namespace
{
CZyTraceScopeDef sInitialErrorDef(SWDL_MODULES_SCOPE_PREFIX "CErrorMgr", "GetInitialError");
} // namespace

CErrorMgr::CErrorMgr(IHeaderModuleOwner* owner) : mOwner(owner), mErrorList() {}

CErrorMgr::~CErrorMgr() {}

void CErrorMgr::addError(tZyUInt32 code)
{
    mErrorList.push_back(code);
    if (mOwner != nullptr)
    {
        mOwner->errorAdded();
    }
}

tZyUInt16 CErrorMgr::GetInitialError()
{
    if (mErrorList.empty())
    {
        return 0;
    }
    CZyTraceScope scope(sInitialErrorDef);
    scope.sendMessage("Reading out error list:");
    for (int i = 0; i < static_cast<int>(mErrorList.size()); ++i)
    {
        tZyUInt32 const code = mErrorList[static_cast<std::size_t>(i)] & 0xFFFFu;
        scope.sendFormattedError("mErrorList[%d] = 0x%x, means: %s", i, code,
                                 CGSwdlToolbox::getErrorText(code).getBuffer());
    }
    tZyUInt16 const first = static_cast<tZyUInt16>(mErrorList[0] & 0xFFFFu);
    TZyVector<tZyUInt32>().swap(mErrorList);
    return first;
}
