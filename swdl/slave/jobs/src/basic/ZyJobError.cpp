// The error job: 0x9000 for a data object without a job of its own.
#include <swdljobs/ZyJobError.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobTrace.hpp"

namespace
{
#define ERR_SCOPE SWDLJOBS_SCOPE("CZyJobError")
CZyTraceScopeDef sCtorDef(ERR_SCOPE, "constructor");
CZyTraceScopeDef sDtorDef(ERR_SCOPE, "destructor");
CZyTraceScopeDef sExecuteDef(ERR_SCOPE, "execute");
CZyTraceScopeDef sWorkerDef(ERR_SCOPE, "startInWorkerThread");
} // namespace

CZyJobError::CZyJobError(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mResultCode(0x9000)
{
    CZyTraceScope(sCtorDef).sendMessage("[SWDL Core] ErrorJob created");
    setInitialProgress(getDataObject()->getByteSize());
}

CZyJobError::~CZyJobError()
{
    CZyTraceScope(sDtorDef).sendMessage("[SWDL Core] ErrorJob deleted");
}

bool CZyJobError::startInWorkerThread()
{
    CZyTraceScope(sWorkerDef).sendMessage("[SWDL Core] ErrorJob runs in the service thread");
    return false;
}

void CZyJobError::execute()
{
    CZyTraceScope scope(sExecuteDef);
    CZyString const tag = getDataObject()->getValue(ZySWDLKeys::KEY_Tag);
    scope.sendFormattedError(
        "[SWDL Core] ErrorJob (tag=%s) is being executed. May be invalid tag. Finish with errorcode %Xh...",
        tag.getBuffer(), mResultCode);
    finish(mResultCode);
}
