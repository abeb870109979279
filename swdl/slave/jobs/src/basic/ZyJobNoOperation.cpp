// The no-operation job: traces the known keys in a fixed order.
#include <swdljobs/ZyJobNoOperation.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobTrace.hpp"

namespace
{
#define NOP_SCOPE SWDLJOBS_SCOPE("CZyJobNoOperation")
CZyTraceScopeDef sCtorDef(NOP_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(NOP_SCOPE, "dtor");
CZyTraceScopeDef sExecuteDef(NOP_SCOPE, "execute");

using namespace ZySWDLKeys;
char const* const kTracedKeys[] = {
    KEY_CPU,
    KEY_Name,
    KEY_Tag,
    KEY_TargetPath,
    KEY_MountPoint,
    KEY_ProjectPath,
    KEY_Partition,
    KEY_CollectBeforeProcessing,
    KEY_ExecutionCondition,
    KEY_Address,
    KEY_Offset,
    KEY_Length,
    KEY_AreaSize,
    KEY_FsImageType,
    KEY_BootIfsAddress1,
    KEY_BootIfsAddress2,
    KEY_ApplEfsAddress1,
    KEY_ApplEfsAddress2,
    KEY_MemorySize,
    KEY_PageSize,
    KEY_SetToOperationMode,
    KEY_Signature,
};
} // namespace

CZyJobNoOperation::CZyJobNoOperation(IZySWDLBaseData* dataObject, tZyUInt32 handle) : CZySWDLJobBase(dataObject, handle)
{
    CZyTraceScope(sCtorDef).sendMessage("[SWDL NOP] ctor: Dummy/NOP job...");
}

CZyJobNoOperation::~CZyJobNoOperation()
{
    CZyTraceScope(sDtorDef).sendMessage("[SWDL NOP] dtor");
}

void CZyJobNoOperation::execute()
{
    CZyTraceScope scope(sExecuteDef);
    IZySWDLBaseData* const object = getDataObject();
    for (char const* key : kTracedKeys)
    {
        if (object->hasKey(key))
        {
            scope.sendFormattedMessage("[SWDL NOP] Execute: key %s=%s...", key, object->getValue(key).getBuffer());
        }
    }
    scope.sendMessage("[SWDL NOP] Execute: don't do anything but finish immidiatly...");
    finish(0);
}
