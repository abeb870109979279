#include <discctl/CTempErrorsHandler.hpp>

#include "NameTable.hpp"

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sTrace("sys_media_optdriveint_CTempErrorsHandler", "reportEnvironment");

char const* const kStatusNames[] = {"unknown", "OK", "error", "warning_low", "warning_high"};
tZyUInt32 const kWarningLow = 3;
tZyUInt32 const kWarningHigh = 4;
} // namespace

char const* CTempErrorsHandler::statusName(tZyUInt32 status)
{
    return discctl::nameOf(kStatusNames, status, "invalid");
}

void CTempErrorsHandler::reportEnvironment(tZyUInt32 status, tZyUInt32 errorCode)
{
    const CZyTraceScope trace(sTrace);
    const bool temperatureError = errorCode == ERROR_TEMPERATURE;
    trace.sendFormattedMessage("CheckTemperatureStatus : temp_status <%s>, 'temperature' drive error is %s",
                               statusName(status), temperatureError ? "SET" : "NOT SET");
    if (temperatureError)
    {
        mErrors.add(DSYSOpticalDriveCtrl::ERROR_TEMP_NOT_NORMAL);
        if (status == kWarningHigh)
        {
            mErrors.add(DSYSOpticalDriveCtrl::ERROR_TEMP_HIGH);
        }
        else if (status == kWarningLow)
        {
            mErrors.add(DSYSOpticalDriveCtrl::ERROR_TEMP_LOW);
        }
        return;
    }
    switch (status)
    {
    case TEMPERATURE_UNKNOWN:
    case TEMPERATURE_OK:
    case kWarningLow:
    case kWarningHigh:
        mErrors.remove(DSYSOpticalDriveCtrl::ERROR_TEMP_NOT_NORMAL);
        mErrors.remove(DSYSOpticalDriveCtrl::ERROR_TEMP_HIGH);
        mErrors.remove(DSYSOpticalDriveCtrl::ERROR_TEMP_LOW);
        break;
    case TEMPERATURE_ERROR:
        mErrors.add(DSYSOpticalDriveCtrl::ERROR_TEMP_NOT_NORMAL);
        break;
    default:
        trace.sendFormattedWarning("%i temperature status is not expected!", int(status));
        break;
    }
}
