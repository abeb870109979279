// The drive worker's view of the drive handler's reports, and the texts that
// traces print for them and for the optical drive interface's values.
#pragma once

#include <corekit/ZyTypes.hpp>

// The values double as bit positions in MappingRule's masks: DISC_STATUS_DISC_LOADED, 4, becomes 1
// << 4 = 0x10. A value of 32 or more would give bit 0, which no mask shares, and the lookup would
// end in MAPPINGSTATE_UNKNOWN.
enum EDiscStatus : tZyUInt32
{
    DISC_STATUS_UNKNOWN = 0,
    DISC_STATUS_INITIALISING = 1,
    DISC_STATUS_NO_DISC = 2,
    DISC_STATUS_DISC_EJECTED = 3,
    DISC_STATUS_DISC_LOADED = 4,
    DISC_STATUS_DISC_IN_A_SLOT = 5,
    DISC_STATUS_LOAD_EJECT_FAILURE = 6
};

enum EMechanicalStatus : tZyUInt32
{
    MECHANICAL_STATUS_UNKNOWN = 0,
    MECHANICAL_STATUS_INITIALISING = 1,
    MECHANICAL_STATUS_EJECTING = 2,
    MECHANICAL_STATUS_LOADING = 3,
    MECHANICAL_STATUS_CHANGING_SLOT = 4,
    MECHANICAL_STATUS_STEADY = 5,
    MECHANICAL_STATUS_CLOSING_DOOR = 6
};

enum EDoorStatus : tZyUInt32
{
    DOOR_STATUS_UNKNOWN = 0,
    DOOR_STATUS_OPEN = 1,
    DOOR_STATUS_CLOSED = 2
};

enum EWorkerErrorCode : tZyUInt32
{
    ERROR_UNKNOWN = 0,
    // Zero means unknown, not success, so the absence of an error has to be tested against this
    // value and not against 0.
    ERROR_NONE = 1,
    ERROR_MECHANICAL = 2,
    ERROR_NON_CLAMPED = 3,
    ERROR_SW_RESET = 4,
    ERROR_TEMPERATURE = 5
};

enum EMedium : tZyUInt32
{
    MEDIUM_UNKNOWN = 0,
    MEDIUM_DVD = 1,
    MEDIUM_CD = 2,
    MEDIUM_BD = 3,
    MEDIUM_INVALID = 4
};

// Keep the 32-bit base type: SlotInfo asserts 44 bytes, which is 4 single bytes plus 10 statuses
// of 4 bytes.
enum ESlotStatus : tZyUInt32
{
    SLOT_STATUS_UNKNOWN = 0,
    SLOT_STATUS_DISCIN = 1,
    SLOT_STATUS_EMPTY = 2,
    SLOT_STATUS_UNAVAILABLE = 3
};

enum ETemperatureStatus : tZyUInt32
{
    TEMPERATURE_UNKNOWN = 0,
    TEMPERATURE_OK = 1,
    TEMPERATURE_ERROR = 2
};

enum EWorkerState : tZyUInt32
{
    // Connected is 0, so a zero-initialised state reads as connected; set the state explicitly.
    WORKER_CONNECTED = 0,
    WORKER_CONNECTING = 1,
    WORKER_NOT_CONNECTED = 2
};

enum ESrvRequest : tZyUInt32
{
    SRV_REQ_NONE = 0,
    SRV_REQ_INSERT = 1,
    SRV_REQ_LOAD = 2,
    SRV_REQ_EJECT = 3,
    SRV_REQ_SELECTSLOT = 4,
    SRV_REQ_EJECTSLOT = 5,
    SRV_REQ_CLOSEDOOR = 6
};

// The component's summary of the loader (the mapping table's result).
enum EMappingState : tZyUInt32
{
    MAPPINGSTATE_UNKNOWN = 0,
    MAPPINGSTATE_IDLE_NO_DISC = 1,
    MAPPINGSTATE_IDLE_DISC_UNKNOWN = 2,
    MAPPINGSTATE_IDLE_DISC_LOADED = 3,
    MAPPINGSTATE_IDLE_DISC_IN = 4,
    MAPPINGSTATE_INSERTING = 5,
    MAPPINGSTATE_REMOVE = 6,
    MAPPINGSTATE_RETRACTING = 7,
    MAPPINGSTATE_INSERT = 8,
    MAPPINGSTATE_CHANGING = 9,
    MAPPINGSTATE_EJECTING = 10,
    MAPPINGSTATE_DETECTION = 11,
    MAPPINGSTATE_LOAD_EJECT_FAILURE = 12
};

namespace discctl
{
// Each name of its value; out-of-range values give the family's "???" text.
char const* toString(EDiscStatus value);
// The enum type selects the overload, so a raw number must first be cast to the right family: 2 is
// NO_DISC for the disc but EJECTING for the mechanics.
char const* toString(EMechanicalStatus value);
char const* toString(EDoorStatus value);
char const* toString(EWorkerErrorCode value);
char const* toString(EMedium value);
char const* toString(ESlotStatus value);
char const* toString(ETemperatureStatus value);
char const* toString(EWorkerState value);
char const* toString(ESrvRequest value);
char const* toString(EMappingState value);
} // namespace discctl
