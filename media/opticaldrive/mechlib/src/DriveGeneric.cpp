// The generic drive handler: the operations of every drive, the sense-code
// mapping with its retry budget, media detection and the poll's events.
#include "DriveGeneric.h"

#include "DiscMechLog.h"
#include "DriveModel.hpp"

#include <plat/cam.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using drivemodel::ctrlOf;
using drivemodel::setCurrentSlot;

namespace
{
// The reported temperature's mean: one value for the whole library.
std::atomic<int32_t> gTemperatureMean{INT32_MIN};

void resetAttempts(drive_generic_status_t* s)
{
    s->eject_attempts = s->retry_budget;
    s->load_attempts = s->retry_budget;
}

// Averages a new reading with the previously reported one. For readings of zero or more a half
// rounds up: 41 and 40 sum to 81, the division gives 40, and the odd bit makes it 41. The sum is
// 64 bits wide because two large int32_t values could overflow 32.
int32_t meanOf(int32_t measured, int32_t previous)
{
    int64_t const sum = int64_t(measured) + previous;
    int64_t mean = sum / 2;
    if ((sum & 1) && measured >= 0)
        mean += 1;
    return int32_t(mean);
}

// The two-word record travels both ways: operation and value go in, and after a successful call
// the second word is the answer. answer may be null, and it stays untouched when the call returns
// an error.
int driveAccessDevctl(discmech_interface_t* iface, uint32_t op, uint32_t value, uint32_t* answer)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl)
        return DISCMECH_ERR_INVALID_ARG;
    uint32_t rec[2] = {op, value};
    int const rc = AtapiCtrlDevctl(ctrl, &ctrl->cmd_fd, PLAT_DCMD_DRIVE_ACCESS, rec, sizeof rec);
    if (rc == 0 && answer)
        *answer = rec[1];
    return rc;
}
} // namespace

extern "C" int drive_generic_initfn(drive_generic_t* d)
{
    if (!d)
        return DISCMECH_ERR_INVALID_ARG;
    d->ops.shutdown = drive_generic_shutdown;
    d->ops.eject = drive_generic_eject;
    d->ops.stop = drive_generic_stop;
    d->ops.start = drive_generic_start;
    d->ops.retract = drive_generic_retract;
    d->ops.driveinfo = drive_generic_driveinfo;
    d->ops.driveaccess_set = drive_generic_driveaccess_set;
    d->ops.driveaccess_get = drive_generic_driveaccess_get;
    return 0;
}

extern "C" int drive_generic_init(drive_generic_t* d)
{
    if (!d)
        return DISCMECH_ERR_INVALID_ARG;
    // Clearing comes before the names and operations are filled in, so an operation that
    // drive_generic_initfn does not set is left null.
    std::memset(d, 0, sizeof *d);
    d->name = "Generic";
    d->model1 = d->model2 = d->model3 = "any";
    d->num_slots = 1;
    return drive_generic_initfn(d);
}

// Resets the reported part of the status record. The speed table, the BCA, last_sense and
// sense_trace are not touched, and without a config the retry budget and its counters keep the
// values they had.
extern "C" int drive_generic_initdata(const drive_generic_t* d, drive_generic_status_t* s,
                                      const discmech_config_t* config)
{
    if (!d || !s)
        return DISCMECH_ERR_INVALID_ARG;
    s->disc_status = 0;
    s->door_status = 0;
    s->mechanical_status = 0;
    s->temperature.status = 0;
    s->temperature.current = INT32_MIN;
    s->error_code = 0;
    s->disc.medium = 0;
    s->slot.num_slots = d->num_slots;
    if (config)
    {
        // The budget is capped at DISCMECH_MAX_RETRIES and has to be stored before resetAttempts
        // copies it into both counters.
        s->retry_budget = config->retry_count < DISCMECH_MAX_RETRIES ? config->retry_count : DISCMECH_MAX_RETRIES;
        resetAttempts(s);
    }
    for (unsigned i = 0; i < DISCMECH_MAX_SLOTS; ++i)
        s->slot.slot_status[i] = i < d->num_slots ? DISCMECH_SLOT_STATUS_UNKNOWN : DISCMECH_SLOT_STATUS_UNAVAILABLE;
    return 0;
}

extern "C" int drive_generic_drivespeed_get(drive_generic_status_t* s, uint32_t medium, uint32_t* mode)
{
    if (!s || !mode)
        return DISCMECH_ERR_INVALID_ARG;
    // The range check comes first because medium indexes the speed array, so 0 to 4 are accepted.
    // A medium whose entry is not enabled gets the same error, and mode is left unwritten.
    if (medium >= DRIVE_GENERIC_MEDIA || !s->speed[medium].enabled)
        return DISCMECH_ERR_OUT_OF_RANGE;
    *mode = s->speed[medium].mode;
    return 0;
}

// Translates one sense code into the state in s. valid becomes 1 for the codes marked ok below,
// and retry carries a request for drive_generic_retryloadretract, or 0 for none; both pointers may
// be null. An unlisted code only clears error_code and is answered as not valid.
extern "C" int drive_generic_checksensecode(drive_generic_status_t* s, uint32_t sense, uint8_t* valid, uint8_t* retry)
{
    if (!s)
        return DISCMECH_ERR_INVALID_ARG;
    bool ok = false;
    uint8_t request = 0;
    s->error_code = DISCMECH_ERROR_NONE;
    switch (sense)
    {
    case 0x000000:
        s->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
        s->temperature.status = DISCMECH_TEMPERATURE_OK;
        s->disc_status = DISCMECH_DISC_STATUS_LOADED;
        resetAttempts(s);
        ok = true;
        break;
    case 0x020400:
        resetAttempts(s);
        s->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
        s->disc_status = DISCMECH_DISC_STATUS_EJECTED;
        ok = true;
        break;
    case 0x065380:
        s->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
        s->disc_status = DISCMECH_DISC_STATUS_EJECTED;
        ok = true;
        break;
    case ATAPI_ERR_BECOMING_READY:
        s->mechanical_status = DISCMECH_MECHANICAL_STATUS_LOADING;
        s->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
        ok = true;
        break;
    case ATAPI_ERR_NOTREADY_INITIALIZING_REQUIRED:
        s->mechanical_status = DISCMECH_MECHANICAL_STATUS_EJECTING;
        s->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
        ok = true;
        break;
    case 0x020404:
        s->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
        break;
    case 0x023000:
    case 0x023001:
    case 0x023002:
    case 0x025700:
        s->disc.medium = DISCMECH_MEDIUM_INVALID;
        s->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
        s->disc_status = DISCMECH_DISC_STATUS_LOADED;
        resetAttempts(s);
        break;
    case 0x023E00:
        s->temperature.status = DISCMECH_TEMPERATURE_OK;
        break;
    case 0x023A00:
    case 0x023A01:
    case 0x023A02:
        // The disc state is left to the caller here; the Matsushita poll derives it from
        // last_sense and the slot map when the code is 0x023A00.
        ok = true;
        break;
    case 0x040903:
        setCurrentSlot(s, DISCMECH_SLOT_STATUS_DISCIN);
        s->disc.medium = DISCMECH_MEDIUM_INVALID;
        s->error_code = DISCMECH_ERROR_SPINDLE;
        s->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
        s->disc_status = DISCMECH_DISC_STATUS_LOADED;
        break;
    case 0x043E01:
        s->error_code = DISCMECH_ERROR_TEMPERATURE;
        s->temperature.status = DISCMECH_TEMPERATURE_HIGH;
        break;
    case ATAPI_ERR_MEDIA_LOAD_EJECT_FAILURE:
        // Without a budget the failure is final at once. Otherwise the code seen on the previous
        // call tells which movement to repeat. With a budget of 2, a failure that follows 0x023A00
        // takes eject_attempts from 2 to 1 and requests an eject; one that follows
        // ATAPI_ERR_BECOMING_READY uses load_attempts and requests a retract.
        if (s->retry_budget == 0)
        {
            s->disc_status = DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE;
            s->error_code = DISCMECH_ERROR_MECHANICAL;
        }
        else if ((s->last_sense == 0x023A00 || s->last_sense == ATAPI_ERR_NOTREADY_INITIALIZING_REQUIRED) &&
                 s->eject_attempts > 0)
        {
            request = DRIVE_RETRY_EJECT;
            --s->eject_attempts;
        }
        else if (s->last_sense == ATAPI_ERR_BECOMING_READY && s->load_attempts > 0)
        {
            request = DRIVE_RETRY_RETRACT;
            --s->load_attempts;
        }
        else
        {
            // Reached when the attempts are used up or the previous code names no movement, which
            // includes this same failure code twice in a row. The counters are refilled for the
            // next operation.
            s->disc_status = DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE;
            s->error_code = DISCMECH_ERROR_MECHANICAL;
            resetAttempts(s);
        }
        if (s->sense_trace)
            DM_LOG(":: sense code(0x%08X), retry_required_report, remains (%d)eject_attempts,(%d)load_attempts", sense,
                   s->eject_attempts, s->load_attempts);
        ok = true;
        break;
    case 0x062800:
        ok = true;
        break;
    case 0x062900:
    case 0x062901:
    case 0x062902:
    case 0x062903:
    case 0x062904:
        s->mechanical_status = DISCMECH_MECHANICAL_STATUS_INITIALISING;
        s->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
        s->error_code = DISCMECH_ERROR_SW_RESET;
        break;
    default:
        break;
    }
    // This has to follow the switch, because the failure case compares against the code of the
    // previous call.
    if (sense != s->last_sense)
    {
        s->last_sense = sense;
        if (s->sense_trace)
            DM_LOG(":: sense code(0x%08X)", sense);
    }
    if (valid)
        *valid = ok;
    if (retry)
        *retry = request;
    return 0;
}

// Carries out the request returned by drive_generic_checksensecode. A value other than
// DRIVE_RETRY_EJECT runs the retract, and the result of the operation itself is not passed on.
extern "C" int drive_generic_retryloadretract(discmech_interface_t* iface, uint8_t request)
{
    if (!iface || request == 0)
        return DISCMECH_ERR_INVALID_ARG;
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl)
        return DISCMECH_ERR_OUT_OF_RANGE;
    bool const eject = request == DRIVE_RETRY_EJECT;
    if (ctrl->cmd_trace)
        DM_LOG(":: retryRequested, issue (%s) command", eject ? "eject" : "retract");
    // Taking the operation from the handler's table lets a model's replacement run, such as the
    // Matsushita retract. An empty entry is skipped.
    int (*op)(discmech_interface_t*) = eject ? ctrl->generic.ops.eject : ctrl->generic.ops.retract;
    if (op)
        op(iface);
    usleep(50);
    return 0;
}

// Tries read commands in turn and lets the sense code of each answer decide, so a refused command
// is an expected outcome. If a read that decides the medium returns an error, the medium keeps its
// old value and the BCA is cleared. Only a DVD gets its BCA read.
extern "C" int drive_generic_detectmediatype(discmech_interface_t* iface, drive_generic_status_t* s)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl || !s)
        return DISCMECH_ERR_INVALID_ARG;
    int* fd = &ctrl->cmd_fd;
    uint32_t sense = 0;
    int rc = AtapiCtrlOpReadDvdStructPhysicalInfo(ctrl, fd, 0, nullptr, &sense);
    if (rc != 0)
    {
        DM_LOG(":: Get media type(1):iErr(%x)", unsigned(rc));
        std::memset(s->disc.bca, 0, sizeof s->disc.bca);
        return rc;
    }
    if (sense >= 0x023000 && sense <= 0x023002)
    {
        s->disc.medium = DISCMECH_MEDIUM_INVALID;
        DM_LOG(":: Media Type:Invalid; SK(0x%08X)", sense);
    }
    else if (sense == 0)
    {
        s->disc.medium = DISCMECH_MEDIUM_DVD;
        DM_LOG(":: Media Type:DVD; SK(0x%08X)", sense);
    }
    else
    {
        rc = AtapiCtrlOpReadBDDataFormatPAC(ctrl, fd, 0, nullptr, &sense);
        if (rc != 0)
        {
            DM_LOG(":: Get media type(2):iErr(%x)", unsigned(rc));
            std::memset(s->disc.bca, 0, sizeof s->disc.bca);
            return rc;
        }
        if (sense != 0)
        {
            s->disc.medium = DISCMECH_MEDIUM_CD;
            DM_LOG(":: Media Type:CD; SK(0x%08X)", sense);
        }
        else
        {
            // BD is accepted only if this second read also ends with sense 0; otherwise the disc
            // is taken for a CD.
            rc = AtapiCtrlOpReadBDDataFormatPAC(ctrl, fd, 0, nullptr, &sense);
            if (rc != 0)
            {
                DM_LOG(":: Get media type(3):iErr(%x)", unsigned(rc));
                std::memset(s->disc.bca, 0, sizeof s->disc.bca);
                return rc;
            }
            if (sense != 0)
            {
                s->disc.medium = DISCMECH_MEDIUM_CD;
                DM_LOG(":: Media Type:CD not BD; SK(0x%08X)", sense);
            }
            else
            {
                s->disc.medium = DISCMECH_MEDIUM_BD;
                DM_LOG(":: Media Type:BD; SK(0x%08X)", sense);
            }
        }
    }
    if (s->disc.medium == DISCMECH_MEDIUM_DVD)
    {
        // If the BCA read ends with a sense code the buffer is zeroed again, so partly filled data
        // does not reach the record.
        uint8_t bca[188] = {};
        // A read that did not reach the drive keeps the BCA the disc had.
        if (AtapiCtrlOpReadDvdStructBCA(ctrl, fd, 0, bca, &sense) == 0)
        {
            if (sense != 0)
                std::memset(bca, 0, sizeof bca);
            std::memcpy(s->disc.bca, bca, sizeof bca);
        }
    }
    else
        std::memset(s->disc.bca, 0, sizeof s->disc.bca);
    return 0;
}

namespace
{
// Compares one item of the fresh state with the reported one and notifies only on a difference.
// emitted tells an unsent event apart from a callback that returned 0. Slot, disc and temperature
// are passed as pointers into s, so s must stay valid during the notification.
int emit(discmech_interface_t* iface, discmech_reported_state_t* old, drive_generic_status_t* s, uint32_t event,
         bool busReset, bool* emitted)
{
    *emitted = false;
    switch (event)
    {
    case DISCMECH_CB_STATUS_MECHANICAL:
        if (s->mechanical_status == old->mechanical_status)
            return 0;
        *emitted = true;
        return discmech_cb_notify(iface, event, uint32_t(s->mechanical_status));
    case DISCMECH_CB_STATUS_DISC:
        if (s->disc_status == old->disc_status)
            return 0;
        *emitted = true;
        return discmech_cb_notify(iface, event, uint32_t(s->disc_status));
    case DISCMECH_CB_INFO_SLOT:
        if (std::memcmp(&s->slot, &old->slot, sizeof s->slot) == 0)
            return 0;
        *emitted = true;
        return discmech_cb_notify(iface, event, reinterpret_cast<uintptr_t>(&s->slot));
    case DISCMECH_CB_STATUS_DOOR:
        if (s->door_status == old->door_status)
            return 0;
        *emitted = true;
        return discmech_cb_notify(iface, event, uint32_t(s->door_status));
    case DISCMECH_CB_INFO_DISC:
        if (s->disc.medium == old->disc.medium)
            return 0;
        *emitted = true;
        return discmech_cb_notify(iface, event, reinterpret_cast<uintptr_t>(&s->disc));
    case DISCMECH_CB_INFO_TEMPERATURE:
    {
        int32_t const measured = s->temperature.current;
        int32_t const previous = old->temperature.current;
        int32_t mean = measured;
        // With 40 reported, a reading of 41 averages to 41 and is sent; with 41 reported, a
        // reading of 40 also averages to 41 and sends nothing. INT32_MIN means no reading and must
        // not enter the average. It is stored as the mean as well, so the first known reading
        // after it is taken as measured.
        if (measured != INT32_MIN && gTemperatureMean.load() != INT32_MIN && previous != INT32_MIN)
            mean = meanOf(measured, previous);
        gTemperatureMean.store(mean);
        if (s->temperature.status == old->temperature.status && mean == previous)
            return 0;
        s->temperature.current = mean;
        *emitted = true;
        return discmech_cb_notify(iface, event, reinterpret_cast<uintptr_t>(&s->temperature));
    }
    case DISCMECH_CB_ERROR_CODE:
    {
        AtapiCtrl* ctrl = ctrlOf(iface);
        // With this CAM status the reset error is sent even if the old record already holds the
        // same code. Only drive_generic_genevent asks for this check.
        bool const reset = busReset && ctrl && __atomic_load_n(&ctrl->last_cam_status, __ATOMIC_RELAXED) == 0x0E;
        if (reset)
            s->error_code = DISCMECH_ERROR_SW_RESET;
        if (!reset && s->error_code == old->error_code)
            return 0;
        *emitted = true;
        return discmech_cb_notify(iface, event, uint32_t(s->error_code));
    }
    default:
        return 0;
    }
}
} // namespace

extern "C" int drive_generic_genevent(discmech_interface_t* iface, discmech_reported_state_t* old,
                                      drive_generic_status_t* s)
{
    if (!iface || !old || !s)
        return DISCMECH_ERR_INVALID_ARG;
    static const uint32_t kOrder[] = {
        DISCMECH_CB_STATUS_MECHANICAL, DISCMECH_CB_STATUS_DISC,      DISCMECH_CB_INFO_SLOT, DISCMECH_CB_STATUS_DOOR,
        DISCMECH_CB_INFO_DISC,         DISCMECH_CB_INFO_TEMPERATURE, DISCMECH_CB_ERROR_CODE};
    int result = 0;
    for (uint32_t event : kOrder)
    {
        bool emitted = false;
        int const rc = emit(iface, old, s, event, true, &emitted);
        // An unsent event leaves result alone, so the caller gets the return of the last event
        // that went out, or 0 when nothing changed.
        if (emitted)
            result = rc;
    }
    return result;
}

// Lets a model send one event before the poll's full round, as the Matsushita analysis does for
// the mechanical status.
extern "C" int drive_generic_emitevent(discmech_interface_t* iface, discmech_reported_state_t* old,
                                       drive_generic_status_t* s, uint32_t event)
{
    if (!iface || !old || !s)
        return DISCMECH_ERR_INVALID_ARG;
    if (event == DISCMECH_CB_INFO_DRIVE)
        return 0;
    bool emitted = false;
    return emit(iface, old, s, event, false, &emitted);
}

// Makes at most two inquiries. A timeout waits 5 seconds before the second, a sense code repeats
// at once, and blank names wait 1 second, all while the caller is blocked. The second answer is
// final: a remaining sense code becomes DISCMECH_ERR_SENSE, and blank names are not checked again.
extern "C" int drive_generic_driveinfo(discmech_interface_t* iface, discmech_drive_info_t* info)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl || !info)
        return DISCMECH_ERR_INVALID_ARG;
    int* fd = &ctrl->cmd_fd;
    uint32_t sense = 0;
    auto again = [&]()
    {
        int const rc = AtapiCtrlOpInquiry(ctrl, fd, info, &sense);
        return rc == 0 && sense != 0 ? DISCMECH_ERR_SENSE : rc;
    };
    int const rc = AtapiCtrlOpInquiry(ctrl, fd, info, &sense);
    if (rc == DISCMECH_ERR_TIMEOUT)
    {
        DM_LOG(":: TIMEOUT::RETRY");
        sleep(5);
        return again();
    }
    if (rc == 0 && sense != 0)
        return again();
    if (rc == 0 &&
        (std::strncmp(info->vendor_id, "     ", 5) == 0 || std::strncmp(info->product_id, "        ", 8) == 0))
    {
        DM_LOG("::unable to recover correct drive info, retry");
        sleep(1);
        return again();
    }
    return rc;
}

extern "C" int drive_generic_driveaccess_get(discmech_interface_t* iface, int* access)
{
    if (!iface || !access)
        return DISCMECH_ERR_INVALID_ARG;
    uint32_t value = 0;
    int const rc = driveAccessDevctl(iface, PLAT_DRIVE_ACCESS_GET, 0, &value);
    if (rc != 0)
        return rc;
    int const a = (value == 0 || value == 1 || value == 128) ? DISCMECH_ACCESS_DISABLE : DISCMECH_ACCESS_ENABLE;
    iface->drive_access = a;
    *access = a;
    return 0;
}

extern "C" int drive_generic_driveaccess_set(discmech_interface_t* iface, int access)
{
    if (!iface)
        return DISCMECH_ERR_INVALID_ARG;
    int const rc =
        driveAccessDevctl(iface, PLAT_DRIVE_ACCESS_SET, access == DISCMECH_ACCESS_ENABLE ? 1u : 128u, nullptr);
    // The cached value changes only after the request succeeded, so a failed call keeps the last
    // known setting.
    if (rc == 0)
        iface->drive_access = access;
    return rc;
}

extern "C" int drive_generic_shutdown(discmech_interface_t* iface)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl || !ctrl->generic.status)
        return DISCMECH_ERR_INVALID_ARG;
    // The record is released with free, so it must come from the malloc family. Clearing the
    // pointer makes a second shutdown return an error instead of freeing twice.
    std::free(ctrl->generic.status);
    ctrl->generic.status = nullptr;
    ctrl->generic.common = nullptr;
    return 0;
}

// Like retract, start and stop below, this passes no sense pointer, so the caller learns only the
// command's return code.
extern "C" int drive_generic_eject(discmech_interface_t* iface)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    return ctrl ? AtapiCtrlOpEject(ctrl, &ctrl->cmd_fd, nullptr) : DISCMECH_ERR_INVALID_ARG;
}

extern "C" int drive_generic_retract(discmech_interface_t* iface)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    return ctrl ? AtapiCtrlOpRetract(ctrl, &ctrl->cmd_fd, nullptr) : DISCMECH_ERR_INVALID_ARG;
}

extern "C" int drive_generic_start(discmech_interface_t* iface)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    return ctrl ? AtapiCtrlOpStart(ctrl, &ctrl->cmd_fd, nullptr) : DISCMECH_ERR_INVALID_ARG;
}

extern "C" int drive_generic_stop(discmech_interface_t* iface)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    return ctrl ? AtapiCtrlOpStop(ctrl, &ctrl->cmd_fd, nullptr) : DISCMECH_ERR_INVALID_ARG;
}
