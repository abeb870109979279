// Steps the model handlers share.
#include "DriveModel.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace drivemodel
{

int setup(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config, const ModelId& id,
          size_t size, size_t offset, void** record)
{
    *record = nullptr;
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!handle || !ctrl || !config)
        return DISCMECH_ERR_INVALID_ARG;
    drive_generic_t* d = &ctrl->generic;
    drive_generic_init(d);
    void* rec = std::calloc(1, size);
    if (!rec)
        return DISCMECH_ERR_NO_MEMORY;
    d->status = rec;
    d->name = id.name;
    d->model1 = id.model1;
    d->drive_type = id.type;
    d->drive_class = id.cls;
    d->num_slots = id.slots;
    drive_generic_initfn(d);
    auto* g = reinterpret_cast<drive_generic_status_t*>(static_cast<uint8_t*>(rec) + offset);
    d->common = g;
    drive_generic_initdata(d, g, config);
    g->slot.current_slot = 1;
    uint32_t const trace = config->debug_flags & DISCMECH_DEBUG_COMMANDS;
    d->cmd_trace = trace;
    ctrl->cmd_trace = trace;
    g->sense_trace = trace;
    *record = rec;
    return 0;
}

int readPollSense(AtapiCtrl* ctrl, PollSense* s, uint8_t length, bool requestSenseEnds)
{
    *s = PollSense();
    int const rc = AtapiCtrlOpTestUnitReady(ctrl, &ctrl->cmd_fd, &s->code, s->data);
    if (rc != 0 || s->code != 0)
        return rc;
    uint32_t code = 0;
    int const rs = AtapiCtrlOpRequestSenseSpec(ctrl, &ctrl->cmd_fd, s->data, length, &code);
    if (rs != 0)
    {
        std::memset(s->data, 0, sizeof s->data);
        return requestSenseEnds ? rs : 0;
    }
    s->code = code;
    return 0;
}

int readMediaStatus(AtapiCtrl* ctrl, uint32_t sense, uint8_t* present, uint8_t* trayOpen)
{
    *present = 0;
    *trayOpen = 0;
    if (sense == 0x062900)
        return 0;
    return AtapiCtrlOpMediaStatus(ctrl, &ctrl->cmd_fd, present, trayOpen, nullptr);
}

void setDoorFromTray(drive_generic_status_t* g, uint8_t trayOpen)
{
    g->door_status = trayOpen ? DISCMECH_DOOR_STATUS_OPEN : DISCMECH_DOOR_STATUS_CLOSED;
}

int readPollStart(discmech_interface_t* iface, const discmech_reported_state_t* old, PollState* st,
                  bool requestSenseEnds)
{
    *st = PollState();
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl || !ctrl->generic.status || !ctrl->generic.common || !old)
        return DISCMECH_ERR_INVALID_ARG;
    drive_generic_status_t* g = ctrl->generic.common;
    st->ctrl = ctrl;
    st->g = g;
    st->had = old->disc.medium != 0;
    return readPollSense(ctrl, &st->ps, ATAPI_SENSE_SIZE, requestSenseEnds);
}

int readPollState(discmech_interface_t* iface, const discmech_reported_state_t* old, PollState* st)
{
    if (int rc = readPollStart(iface, old, st, false))
        return rc;
    AtapiCtrl* ctrl = st->ctrl;
    drive_generic_status_t* g = st->g;
    if (int rc = readMediaStatus(ctrl, st->ps.code, &st->present, &st->trayOpen))
        return rc;
    setDoorFromTray(g, st->trayOpen);
    return 0;
}

bool senseSlotRule(drive_generic_status_t* g, uint32_t sense)
{
    if (sense == 0x020400 || sense == 0x065380)
        setCurrentSlot(g, DISCMECH_SLOT_STATUS_DISCIN);
    else if (sense == 0x023A00)
    {
        setCurrentSlot(g, DISCMECH_SLOT_STATUS_EMPTY);
        g->disc_status = DISCMECH_DISC_STATUS_NO_DISC;
        g->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
    }
    else
        return false;
    return true;
}

int64_t monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool notConfiguredExpired(NotConfiguredTimer* t)
{
    if (!t->running)
    {
        t->running = 1;
        t->startNs = monotonicNs();
        return false;
    }
    return monotonicNs() - t->startNs > int64_t(15) * 1000000000;
}

void notConfiguredRule(drive_generic_status_t* g, NotConfiguredTimer* t, bool run)
{
    if (!run)
    {
        t->running = 0;
        return;
    }
    if (notConfiguredExpired(t) && g->disc.medium != DISCMECH_MEDIUM_INVALID)
    {
        g->disc.medium = DISCMECH_MEDIUM_INVALID;
        g->disc_status = DISCMECH_DISC_STATUS_LOADED;
        g->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
    }
}

int vendorRead(AtapiCtrl* ctrl, const uint8_t* cdb, uint8_t* data, size_t length, uint32_t* sense)
{
    return AtapiCtrlOpSendPreparedCmdDataOut(ctrl, &ctrl->cmd_fd, cdb, data, length, sense);
}

void setSpeedEntry(drive_generic_status_t* g, uint32_t medium, uint32_t stdCode, uint32_t highCode, uint32_t stdSpeed,
                   uint32_t highSpeed)
{
    drive_speed_entry_t& e = g->speed[medium];
    e.enabled = 1;
    e.mode = DISCMECH_SPEEDMODE_STANDARD;
    e.table[DISCMECH_SPEEDMODE_STANDARD][0] = stdCode;
    e.table[DISCMECH_SPEEDMODE_STANDARD][1] = stdSpeed;
    e.table[DISCMECH_SPEEDMODE_HIGH][0] = highCode;
    e.table[DISCMECH_SPEEDMODE_HIGH][1] = highSpeed;
}

drive_speed_entry_t* speedEntry(drive_generic_status_t* g, uint32_t medium, const uint32_t* mode, int* rc)
{
    *rc = 0;
    if (!g || !mode)
        *rc = DISCMECH_ERR_INVALID_ARG;
    else if (medium >= DRIVE_GENERIC_MEDIA || *mode >= DRIVE_GENERIC_SPEED_MODES)
        *rc = DISCMECH_ERR_OUT_OF_RANGE;
    else if (!g->speed[medium].enabled)
        *rc = ENOTSUP;
    return *rc ? nullptr : &g->speed[medium];
}

drive_speed_entry_t* speedEntry(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode, int* rc)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl || !ctrl->generic.status || !ctrl->generic.common)
    {
        *rc = DISCMECH_ERR_INVALID_ARG;
        return nullptr;
    }
    return speedEntry(ctrl->generic.common, medium, mode, rc);
}

int speedSetResult(drive_speed_entry_t* e, uint32_t mode, int rc, uint32_t sense)
{
    if (rc != 0)
        return rc;
    if (sense != 0)
        return DISCMECH_ERR_SENSE;
    e->mode = mode;
    return 0;
}

int drivespeedGet(discmech_interface_t* iface, uint32_t medium, uint32_t* mode)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl || !ctrl->generic.common)
        return DISCMECH_ERR_INVALID_ARG;
    return drive_generic_drivespeed_get(ctrl->generic.common, medium, mode);
}

void reapplyHighSpeed(discmech_interface_t* iface, drive_generic_status_t* g)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    uint32_t const medium = g->disc.medium;
    if (!ctrl || medium >= DRIVE_GENERIC_MEDIA || !g->speed[medium].enabled)
        return;
    uint32_t const mode = g->speed[medium].mode;
    if (mode == DISCMECH_SPEEDMODE_HIGH && ctrl->generic.ops.drivespeed_set)
        ctrl->generic.ops.drivespeed_set(iface, medium, &mode);
}

namespace
{
uint32_t be24(const uint8_t* p)
{
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
} // namespace

void laserOnTime(discmech_laserontime_info_t* info, const uint8_t* groups, size_t bytes, bool bd)
{
    std::memcpy(info, groups, bytes);
    uint32_t sum = be24(info->dvd + 1) + be24(info->cd + 1);
    if (bd)
        sum += be24(info->bd_high + 1) + be24(info->bd_low + 1);
    info->sum[0] = uint8_t(sum >> 24);
    info->sum[1] = uint8_t(sum >> 16);
    info->sum[2] = uint8_t(sum >> 8);
    info->sum[3] = uint8_t(sum);
}

int laserOnTimeE1(discmech_interface_t* iface, discmech_laserontime_info_t* info, const char* name)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl || !info)
        return DISCMECH_ERR_INVALID_ARG;
    uint8_t const cdb[12] = {0xE1, 0, 0, 0, 8};
    uint8_t d[8] = {};
    uint32_t sense = 0;
    int const rc = vendorRead(ctrl, cdb, d, sizeof d, &sense);
    if (rc != 0)
        return rc;
    if (sense != 0)
        DM_LOG_AS(name, ":: sense error(0x%08X)", sense);
    laserOnTime(info, d, sizeof d, false);
    return 0;
}

void mediumPresence(discmech_interface_t* iface, drive_generic_status_t* g, bool present, bool had, uint32_t sense,
                    bool valid, bool reapply)
{
    if (present == had)
        return;
    if (present && sense == 0)
    {
        drive_generic_detectmediatype(iface, g);
        if (reapply)
            reapplyHighSpeed(iface, g);
        return;
    }
    if (valid)
        g->disc.medium = DISCMECH_MEDIUM_UNKNOWN;
    std::memset(g->disc.bca, 0, sizeof g->disc.bca);
}

void setSlot(drive_generic_status_t* g, uint8_t slot, uint32_t state)
{
    // A slot a drive reports outside the ten changes nothing.
    if (slot >= 1 && slot <= DISCMECH_MAX_SLOTS)
        g->slot.slot_status[slot - 1] = state;
}

void setCurrentSlot(drive_generic_status_t* g, uint32_t state)
{
    setSlot(g, g->slot.current_slot, state);
}

void retryWithOpposite(discmech_interface_t* iface, uint8_t request)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl || request == 0)
        return;
    bool const eject = request == DRIVE_RETRY_EJECT;
    int (*first)(discmech_interface_t*) = eject ? ctrl->generic.ops.retract : ctrl->generic.ops.eject;
    int (*then)(discmech_interface_t*) = eject ? ctrl->generic.ops.eject : ctrl->generic.ops.retract;
    if (first)
        first(iface);
    usleep(10000);
    if (then)
        then(iface);
}

bool isUnrecoverableMechAnswer(uint32_t s)
{
    return s == 0x062800 || s == 0x062900 || s == ATAPI_ERR_INTERNAL_TARGET_FAILURE || s == 0x063F0F || s == 0x063F10;
}

} // namespace drivemodel
