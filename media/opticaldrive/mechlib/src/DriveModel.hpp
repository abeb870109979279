// Steps the model handlers share: a model's set-up, the sense code of a
// poll, the not-self-configured timer, vendor reads, speed entries, laser-on
// times and the medium's presence.
#pragma once

#include "DiscMechLog.h"
#include "DriveGeneric.h"

#include <cstddef>
#include <cstdint>

namespace drivemodel
{

struct ModelId
{
    const char* name; // the vendor id
    const char* model1;
    uint32_t type;
    uint32_t cls;
    uint8_t slots;
};

inline AtapiCtrl* ctrlOf(discmech_interface_t* iface)
{
    return iface ? static_cast<AtapiCtrl*>(iface->data) : nullptr;
}

template <class R> R* recordOf(discmech_interface_t* iface)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    return ctrl ? static_cast<R*>(ctrl->generic.status) : nullptr;
}

// The steps every model's initialisation begins with: the generic record,
// the zeroed status record of size bytes (its common part at offset), the
// model's names, the generic operations, the common part initialised,
// current slot 1, the trace flags.
int setup(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config, const ModelId& id,
          size_t size, size_t offset, void** record);

// A single-slot model named by the drive's inquiry, polled by poll.
template <class R>
int setupSingleSlot(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config,
                    uint32_t cls, int (*poll)(discmech_interface_t*, discmech_reported_state_t*), R** record);

template <class R>
int setupModel(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config,
               const ModelId& id, R** record)
{
    void* p = nullptr;
    int const rc = setup(handle, iface, config, id, sizeof(R), offsetof(R, g), &p);
    *record = static_cast<R*>(p);
    return rc;
}

template <class R>
int setupSingleSlot(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config,
                    uint32_t cls, int (*poll)(discmech_interface_t*, discmech_reported_state_t*), R** record)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl)
        return DISCMECH_ERR_INVALID_ARG;
    ModelId const id = {ctrl->drive_info.vendor_id, ctrl->drive_info.product_id, DISCMECH_DRIVE_SINGLESLOT, cls, 1};
    if (int rc = setupModel(handle, iface, config, id, record))
        return rc;
    ctrl->generic.ops.poll = poll;
    return 0;
}

// The sense of a poll: TEST UNIT READY, and REQUEST SENSE (length bytes)
// when it reports none. A failed REQUEST SENSE leaves the code 0 unless
// requestSenseEnds; then, as a failed TEST UNIT READY, it is the result.
struct PollSense
{
    uint32_t code = 0;
    uint8_t data[ATAPI_SENSE_SIZE] = {};
};
int readPollSense(AtapiCtrl* ctrl, PollSense* sense, uint8_t length, bool requestSenseEnds);
// The medium and tray state, left 0 after a reset (sense 0x062900).
int readMediaStatus(AtapiCtrl* ctrl, uint32_t sense, uint8_t* present, uint8_t* trayOpen);
void setDoorFromTray(drive_generic_status_t* g, uint8_t trayOpen);
// A single-slot poll's start: the controller and common record (invalid
// without them or old), the sense (its whole length, a failed REQUEST SENSE
// leaving it 0), the medium and tray state, the door.
struct PollState
{
    AtapiCtrl* ctrl = nullptr;
    drive_generic_status_t* g = nullptr;
    bool had = false; // the reported state had a medium
    PollSense ps;
    uint8_t present = 0;
    uint8_t trayOpen = 0;
};
int readPollState(discmech_interface_t* iface, const discmech_reported_state_t* old, PollState* state);
// Its first half: the checks and the sense alone.
int readPollStart(discmech_interface_t* iface, const discmech_reported_state_t* old, PollState* state,
                  bool requestSenseEnds);
// A sense that tells the current slot's state (disc in, or empty with no
// disc and the mechanism steady); false for any other.
bool senseSlotRule(drive_generic_status_t* g, uint32_t sense);

// The 15-second timer of a drive that does not configure itself.
struct NotConfiguredTimer
{
    uint8_t running;
    int64_t startNs;
};
int64_t monotonicNs();
// Starts a stopped timer; true once more than 15 s have passed.
bool notConfiguredExpired(NotConfiguredTimer* timer);
// The timer's end: the medium becomes INVALID once (disc LOADED, STEADY).
void notConfiguredRule(drive_generic_status_t* g, NotConfiguredTimer* timer, bool run);

// A vendor command that reads length bytes (all of them, as read, also
// with sense data).
int vendorRead(AtapiCtrl* ctrl, const uint8_t* cdb /* 12 */, uint8_t* data, size_t length, uint32_t* sense);

void setSpeedEntry(drive_generic_status_t* g, uint32_t medium, uint32_t stdCode, uint32_t highCode, uint32_t stdSpeed,
                   uint32_t highSpeed);
// The entry a drive speed set works on: null when *rc tells why not.
drive_speed_entry_t* speedEntry(drive_generic_status_t* g, uint32_t medium, const uint32_t* mode, int* rc);
// The same for a model's drive speed set (invalid without its record).
drive_speed_entry_t* speedEntry(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode, int* rc);
// A speed set's end: the transport error, a sense answer, or the mode kept.
int speedSetResult(drive_speed_entry_t* e, uint32_t mode, int rc, uint32_t sense);
int drivespeedGet(discmech_interface_t* iface, uint32_t medium, uint32_t* mode);
// The speed set again when the new medium's mode is high.
void reapplyHighSpeed(discmech_interface_t* iface, drive_generic_status_t* g);

// The laser-on groups read (bytes of them) and their sum: DVD and CD and,
// with bd, the two BD ones.
void laserOnTime(discmech_laserontime_info_t* info, const uint8_t* groups, size_t bytes, bool bd);
// 0xE1 with byte 4 = 8: the DVD and CD groups; a sense answer is logged
// under name.
int laserOnTimeE1(discmech_interface_t* iface, discmech_laserontime_info_t* info, const char* name);

// A medium that became present (sense 0) is detected and its high speed
// applied again; otherwise the medium is UNKNOWN when the state is valid
// and the BCA cleared.
void mediumPresence(discmech_interface_t* iface, drive_generic_status_t* g, bool present, bool had, uint32_t sense,
                    bool valid, bool reapply);

void setSlot(drive_generic_status_t* g, uint8_t slot, uint32_t state);
void setCurrentSlot(drive_generic_status_t* g, uint32_t state);

// A retry request first runs the opposite operation, then, after 10 ms,
// the requested one.
void retryWithOpposite(discmech_interface_t* iface, uint8_t request);

bool isUnrecoverableMechAnswer(uint32_t sense);

} // namespace drivemodel

namespace drivemodel
{
// The Matsushita drives' speed set: 0xF2 for a DVD, SET CD SPEED for a CD,
// logged under name.
int matsushitaSpeedSet(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode, const char* name);
// The Matsushita vendor mechanism status (0xF4, 6 bytes) into a cleared
// buffer, as read also with sense: an answer that tells of a reset or a
// failure is mapped and read once more; *unrecoverable when it answers so
// twice. The result is the transport error of a read.
int matsushitaMechStatus(AtapiCtrl* ctrl, drive_generic_status_t* g, uint8_t* data /* 6 */, bool* unrecoverable,
                         const char* name);
// The first mechanism status after set-up, read once more after a reset
// (0x062800).
int matsushitaFirstMechStatus(AtapiCtrl* ctrl, uint8_t* data /* 6 */);
// A medium code of the Matsushita mechanism status that tells of a medium.
inline bool matsushitaMediumPresent(uint32_t code)
{
    return code == 114 || (code >= 1 && code <= 111);
}
// Matsushita's temperature from sense bytes 18 (signed) and 19 (state).
void matsushitaSenseTemperature(drive_generic_status_t* g, const uint8_t* sense, const char* name);
// The poll's sense code checked, keeping a LOW or HIGH temperature read
// before it (unless the drive was reset).
void matsushitaCheckSense(drive_generic_status_t* g, uint32_t sense, bool reset, uint8_t* valid, uint8_t* retry);
} // namespace drivemodel
