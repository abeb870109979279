#include <discctl/WorkerTypes.hpp>

#include "NameTable.hpp"

namespace discctl
{
namespace
{
char const* const kDiscStatus[] = {"DISC_STATUS_UNKNOWN",           "DISC_STATUS_INITIALISING",
                                   "DISC_STATUS_NO_DISC",           "DISC_STATUS_DISC_EJECTED",
                                   "DISC_STATUS_DISC_LOADED",       "DISC_STATUS_DISC_IN_A_SLOT",
                                   "DISC_STATUS_LOAD_EJECT_FAILURE"};
char const* const kMechanicalStatus[] = {"MECHANICAL_STATUS_UNKNOWN",       "MECHANICAL_STATUS_INITIALISING",
                                         "MECHANICAL_STATUS_EJECTING",      "MECHANICAL_STATUS_LOADING",
                                         "MECHANICAL_STATUS_CHANGING_SLOT", "MECHANICAL_STATUS_STEADY",
                                         "MECHANICAL_STATUS_CLOSING_DOOR"};
char const* const kDoorStatus[] = {"DOOR_STATUS_UNKNOWN", "DOOR_STATUS_OPEN", "DOOR_STATUS_CLOSED"};
char const* const kErrorCode[] = {"ERROR_UNKNOWN",     "ERROR_NONE",     "ERROR_MECHANICAL",
                                  "ERROR_NON_CLAMPED", "ERROR_SW_RESET", "ERROR_TEMPERATURE"};
char const* const kMedium[] = {"MEDIUM_UNKNOWN", "MEDIUM_DVD", "MEDIUM_CD", "MEDIUM_BD", "MEDIUM_INVALID"};
char const* const kSlotStatus[] = {"SLOT_STATUS_UNKNOWN", "SLOT_STATUS_DISCIN", "SLOT_STATUS_EMPTY",
                                   "SLOT_STATUS_UNAVAILABLE"};
// The drive handler reports warnings too, which have no name of their own.
char const* const kTemperature[] = {"TEMPERATURE_UNKNOWN", "TEMPERATURE_OK", "TEMPERATURE_ERROR", "warning_low",
                                    "warning_high"};
char const* const kWorkerState[] = {"WORKER_CONNECTED", "WORKER_CONNECTING", "WORKER_NOT_CONNECTED"};
char const* const kSrvRequest[] = {"SRV_REQ_NONE",       "SRV_REQ_INSERT",    "SRV_REQ_LOAD",     "SRV_REQ_EJECT",
                                   "SRV_REQ_SELECTSLOT", "SRV_REQ_EJECTSLOT", "SRV_REQ_CLOSEDOOR"};
char const* const kMappingState[] = {"MAPPINGSTATE_UNKNOWN",
                                     "MAPPINGSTATE_IDLE_NO_DISC",
                                     "MAPPINGSTATE_IDLE_DISC_UNKNOWN",
                                     "MAPPINGSTATE_IDLE_DISC_LOADED",
                                     "MAPPINGSTATE_IDLE_DISC_IN",
                                     "MAPPINGSTATE_INSERTING",
                                     "MAPPINGSTATE_REMOVE",
                                     "MAPPINGSTATE_RETRACTING",
                                     "MAPPINGSTATE_INSERT",
                                     "MAPPINGSTATE_CHANGING",
                                     "MAPPINGSTATE_EJECTING",
                                     "MAPPINGSTATE_DETECTION",
                                     "MAPPINGSTATE_LOAD_EJECT_FAILURE"};
} // namespace

char const* toString(EDiscStatus value)
{
    return nameOf(kDiscStatus, value, "DISC_STATUS_???");
}
char const* toString(EMechanicalStatus value)
{
    return nameOf(kMechanicalStatus, value, "MECHANICAL_STATUS_???");
}
char const* toString(EDoorStatus value)
{
    return nameOf(kDoorStatus, value, "DOOR_STATUS_???");
}
char const* toString(EWorkerErrorCode value)
{
    return nameOf(kErrorCode, value, "ERROR_???");
}
char const* toString(EMedium value)
{
    return nameOf(kMedium, value, "MEDIUM_???");
}
char const* toString(ESlotStatus value)
{
    return nameOf(kSlotStatus, value, "SLOT_STATUS_???");
}
char const* toString(ETemperatureStatus value)
{
    return nameOf(kTemperature, value, "TEMPERATURE_???");
}
char const* toString(EWorkerState value)
{
    return nameOf(kWorkerState, value, "WORKER_STATE_???");
}
char const* toString(ESrvRequest value)
{
    return nameOf(kSrvRequest, value, "SRV_REQ_???");
}
char const* toString(EMappingState value)
{
    return nameOf(kMappingState, value, "MAPPINGSTATE_???");
}
} // namespace discctl
