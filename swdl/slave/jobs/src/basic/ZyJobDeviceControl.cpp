// The device-control job: one write of a text to a device node.
#include <swdljobs/ZyJobDeviceControl.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobTrace.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace
{
#define DEV_SCOPE SWDLJOBS_SCOPE("CZyJobDeviceControl")
CZyTraceScopeDef sCtorDef(DEV_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(DEV_SCOPE, "dtor");
CZyTraceScopeDef sExecuteDef(DEV_SCOPE, "execute");
} // namespace

CZyJobDeviceControl::CZyJobDeviceControl(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle)
{
    CZyTraceScope(sCtorDef).sendMessage("[SWDL-CORE] CZyJobDeviceControl created");
}

CZyJobDeviceControl::~CZyJobDeviceControl()
{
    CZyTraceScope(sDtorDef).sendMessage("[SWDL-CORE] CZyJobDeviceControl deleted");
}

void CZyJobDeviceControl::execute()
{
    CZyTraceScope scope(sExecuteDef);
    IZySWDLBaseData* const object = getDataObject();
    tZyUInt32 result = 0;
    bool const hasDevice = object->hasKey(ZySWDLKeys::KEY_Device);
    bool const hasData = object->hasKey(ZySWDLKeys::KEY_Data);
    if (!hasDevice)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL-CORE] CZyJobDeviceControl: %s is mandatory key", ZySWDLKeys::KEY_Device);
        result = 0x1206;
    }
    if (!hasData)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL-CORE] CZyJobDeviceControl: %s is mandatory key", ZySWDLKeys::KEY_Data);
        result = 0x1206;
    }
    if (result == 0)
    {
        CZyString const device = object->getValue(ZySWDLKeys::KEY_Device);
        CZyString const data = object->getValue(ZySWDLKeys::KEY_Data);
        scope.sendFormattedMessage("[SWDL-CORE] CZyJobDeviceControl: %s=%s", device.getBuffer(), data.getBuffer());
        int handle = CZySWDLFileAccessHelper::open(device.getBuffer(), O_WRONLY, 0);
        if (handle <= 0)
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL-CORE] CZyJobDeviceControl: cannot open %s", device.getBuffer());
            result = 0x3011;
        }
        else
        {
            tZyUInt32 const length = static_cast<tZyUInt32>(strlen(data.getBuffer()));
            tZyInt32 const written = CZySWDLFileAccessHelper::write(handle, data.getBuffer(), length);
            // A device that took only part of the text did not get it.
            if (written < 0 || static_cast<tZyUInt32>(written) != length)
            {
                int const error = written < 0 ? errno : EIO;
                SwdlJobsTrace::errorLog(scope, "[SWDL-CORE] CZyJobDeviceControl: error with %s=%s, errno is %d(%s)",
                                        device.getBuffer(), data.getBuffer(), error, strerror(error));
                result = 0x3017;
            }
            CZySWDLFileAccessHelper::close(handle);
        }
    }
    finish(result);
}
