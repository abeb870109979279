// The Matsushita single-slot drives: the vendor mechanism status beside
// the sense data, DVD speed by a vendor command, laser-on times.
#include "DriveModels.h"

#include <climits>
#include <cstring>

using namespace drivemodel;

namespace
{
struct matsushita_sngl_status
{
    drive_generic_status_t g;
    uint32_t model;
    uint32_t pending; // 18: the drive started an operation by itself
};

} // namespace

namespace drivemodel
{
int matsushitaSpeedSet(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode, const char* name)
{
    int rc = 0;
    drive_speed_entry_t* e = speedEntry(iface, medium, mode, &rc);
    if (!e)
        return rc;
    AtapiCtrl* ctrl = ctrlOf(iface);
    drive_generic_status_t* g = ctrl->generic.common;
    uint32_t sense = 0;
    if (g->disc.medium == DISCMECH_MEDIUM_DVD)
    {
        uint32_t const code = e->table[*mode][0];
        uint8_t const cdb[12] = {0xF2, 0, 0, uint8_t(code < 32 ? 1u << code : 0)};
        rc = AtapiCtrlOpSendPreparedCmd(ctrl, &ctrl->cmd_fd, cdb, &sense);
        if (ctrl->cmd_trace)
            DM_LOG_AS(name, ":: result (%d) sense error(0x%08X)", rc, sense);
    }
    else if (g->disc.medium == DISCMECH_MEDIUM_CD)
        rc = AtapiCtrlOpSetCdSpeed(ctrl, &ctrl->cmd_fd, e->table[*mode][1], &sense);
    return speedSetResult(e, *mode, rc, sense);
}

int matsushitaMechStatus(AtapiCtrl* ctrl, drive_generic_status_t* g, uint8_t* d, bool* unrecoverable, const char* name)
{
    *unrecoverable = false;
    uint8_t const cdb[12] = {0xF4, 0, 0, 0, 6};
    uint32_t sense = 0;
    int rc = vendorRead(ctrl, cdb, d, 6, &sense);
    if (rc != 0 || !isUnrecoverableMechAnswer(sense))
        return rc;
    drive_generic_checksensecode(g, sense, nullptr, nullptr);
    rc = vendorRead(ctrl, cdb, d, 6, &sense);
    if (rc == 0 && isUnrecoverableMechAnswer(sense))
    {
        *unrecoverable = true;
        DM_LOG_AS(name, "::Unrecoverable mechanism status, skip_analysis");
    }
    return rc;
}

int matsushitaFirstMechStatus(AtapiCtrl* ctrl, uint8_t* d)
{
    uint8_t const cdb[12] = {0xF4, 0, 0, 0, 6};
    uint32_t sense = 0;
    int rc = vendorRead(ctrl, cdb, d, 6, &sense);
    if (rc == 0 && sense == 0x062800)
        rc = vendorRead(ctrl, cdb, d, 6, &sense);
    return rc;
}

void matsushitaSenseTemperature(drive_generic_status_t* g, const uint8_t* sd, const char* name)
{
    discmech_temperature_info_t const before = g->temperature;
    int32_t const t = int8_t(sd[18]);
    switch (sd[19])
    {
    case 1:
        g->temperature.current = t;
        g->temperature.status = t <= -21 ? DISCMECH_TEMPERATURE_LOW : DISCMECH_TEMPERATURE_OK;
        if (t <= -21)
            g->error_code = DISCMECH_ERROR_TEMPERATURE;
        break;
    case 2:
        g->temperature.current = t;
        g->temperature.status = DISCMECH_TEMPERATURE_HIGH;
        g->error_code = DISCMECH_ERROR_TEMPERATURE;
        break;
    default:
        g->temperature.current = INT32_MIN;
        g->temperature.status = DISCMECH_TEMPERATURE_UNKNOWN;
        break;
    }
    if (g->sense_trace && std::memcmp(&before, &g->temperature, sizeof before) != 0)
        DM_LOG_AS(name, ":: temp_sense_code(0x%02x)", sd[18]);
}

void matsushitaCheckSense(drive_generic_status_t* g, uint32_t sense, bool reset, uint8_t* valid, uint8_t* retry)
{
    int32_t const tempStatus = g->temperature.status;
    drive_generic_checksensecode(g, sense, valid, retry);
    if (!reset && (tempStatus == DISCMECH_TEMPERATURE_LOW || tempStatus == DISCMECH_TEMPERATURE_HIGH))
    {
        g->temperature.status = tempStatus;
        g->error_code = DISCMECH_ERROR_TEMPERATURE;
    }
}
} // namespace drivemodel

extern "C" int drive_matsushita_sngl_setdvdspeed(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode)
{
    return matsushitaSpeedSet(iface, medium, mode, __func__);
}

extern "C" int drive_matsushita_sngl_laserlightningtime(discmech_interface_t* iface, discmech_laserontime_info_t* info)
{
    return laserOnTimeE1(iface, info, __func__);
}

extern "C" int drive_matsushita_sngl_status(discmech_interface_t* iface, discmech_reported_state_t* old)
{
    PollState st;
    if (int rc = readPollStart(iface, old, &st, true))
        return rc;
    auto* s = recordOf<matsushita_sngl_status>(iface);
    AtapiCtrl* ctrl = st.ctrl;
    drive_generic_status_t* g = st.g;
    const uint8_t* sd = st.ps.data;
    uint32_t const sense = st.ps.code;
    bool const reset = sense == 0x062900;
    if (!reset)
        matsushitaSenseTemperature(g, sd, "drive_matsushita_sngl_status");
    uint8_t valid = 0;
    uint8_t retry = 0;
    matsushitaCheckSense(g, sense, reset, &valid, &retry);
    if (!reset)
    {
        uint8_t d[6] = {};
        bool unrecoverable = false;
        if (int rc = matsushitaMechStatus(ctrl, g, d, &unrecoverable, "drive_matsushita_sngl_status"))
        {
            if (retry)
                drive_generic_retryloadretract(iface, retry);
            return rc;
        }
        uint8_t const code = d[0];
        if (code == 0)
            setCurrentSlot(g, DISCMECH_SLOT_STATUS_UNKNOWN);
        else if ((code >= 1 && code <= 4) || (code >= 64 && code <= 66))
            setCurrentSlot(g, DISCMECH_SLOT_STATUS_DISCIN);
        else if (code == 112)
            setCurrentSlot(g, DISCMECH_SLOT_STATUS_EMPTY);
        if (g->last_sense == 0x023A00)
        {
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
            uint8_t const cur = g->slot.current_slot;
            bool const disc =
                cur >= 1 && cur <= DISCMECH_MAX_SLOTS && g->slot.slot_status[cur - 1] == DISCMECH_SLOT_STATUS_DISCIN;
            g->disc_status = disc ? DISCMECH_DISC_STATUS_INSERTED : DISCMECH_DISC_STATUS_NO_DISC;
        }
        if (d[4] & 0x01)
            g->door_status = DISCMECH_DOOR_STATUS_OPEN;
        else
        {
            g->door_status = DISCMECH_DOOR_STATUS_CLOSED;
            setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
        }
        if (code == 0 && s->pending == 0 && g->mechanical_status != DISCMECH_MECHANICAL_STATUS_LOADING)
        {
            s->pending = 18;
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_LOADING;
        }
        else if (code == 129)
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_LOADING;
        else if (code == 113)
            g->disc_status = DISCMECH_DISC_STATUS_EJECTED;
        else if (code == 130)
        {
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_EJECTING;
            g->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
        }
        if (d[4] & 0x02)
        {
            g->disc_status = DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE;
            g->error_code = DISCMECH_ERROR_DOUBLEDISCINSERTION;
        }
        if (ctrl->cmd_trace)
            DM_LOG_AS("drive_matsushita_sngl_checkmediumtype",
                      "::MediumType(%d,0x%02x),currSlot(%d),Door(%d),SlotBit(0x%02x),ValidBit(0x%02x),DiscStatus(%d),"
                      "MechStat(%d),LoadType(%d)",
                      code, code, d[1], int(g->door_status), d[3], d[2], int(g->disc_status), int(g->mechanical_status),
                      int(s->pending));
        mediumPresence(iface, g, matsushitaMediumPresent(code), st.had, sense, valid, true);
        if (g->disc.medium != old->disc.medium && g->disc.medium != DISCMECH_MEDIUM_UNKNOWN)
            setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
    }
    if (retry)
        drive_generic_retryloadretract(iface, retry);
    return drive_generic_genevent(iface, old, g);
}

extern "C" int drive_matsushita_sngl_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                          const discmech_config_t* config)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl)
        return DISCMECH_ERR_INVALID_ARG;
    matsushita_sngl_status* s = nullptr;
    ModelId const id = {"MATSHITA", ctrl->drive_info.product_id, DISCMECH_DRIVE_SINGLESLOT, DISCMECH_CLASS_DVD_ROM, 1};
    if (int rc = setupModel(handle, iface, config, id, &s))
        return rc;
    s->model = std::strstr(ctrl->drive_info.product_id, "DVD-ROMCK-HH2970") ? 1 : 0;
    discmech_ops_t& ops = ctrl->generic.ops;
    ops.poll = drive_matsushita_sngl_status;
    ops.drivespeed_set = drive_matsushita_sngl_setdvdspeed;
    ops.drivespeed_get = drivespeedGet;
    ops.laserontime = drive_matsushita_sngl_laserlightningtime;
    setSpeedEntry(&s->g, DISCMECH_MEDIUM_DVD, 0, 2, 0, 0);
    setSpeedEntry(&s->g, DISCMECH_MEDIUM_CD, 3, 3, 1, 12);
    uint8_t d[6] = {};
    return matsushitaFirstMechStatus(ctrl, d);
}
