// The FJ-TEN drives: model numbers by product id, temperatures through
// three conversion tables or a signed byte, speed by a vendor command, and
// the poll the other single-slot handlers vary.
#include "DriveModels.h"

#include <discmech/temperature_tables.hpp>

#include <climits>
#include <cstring>

using namespace drivemodel;

namespace
{
struct fujitsu_status
{
    drive_generic_status_t g;
    uint32_t model;
    NotConfiguredTimer timer;
};

uint32_t fujitsuModel(const char* product)
{
    static const struct
    {
        const char* id;
        uint32_t model;
    } kModels[] = {{"BD-ROM BD-01", 7}, {"DV-05FT2", 6},   {"DV-05B3F", 5}, {"DV-05B3", 4},
                   {"DV-05", 3},        {"DV-04FEAT1", 2}, {"DV-04FT1", 2}, {"DV-04", 1}};
    for (const auto& m : kModels)
        if (std::strstr(product, m.id))
            return m.model;
    return 0;
}

int32_t fujitsuTemperature(uint32_t model, uint8_t raw)
{
    switch (model)
    {
    case 1:
        return discmech::kTemperatureTables[1].tenths[raw] / 10;
    case 2:
        return discmech::kTemperatureTables[0].tenths[raw] / 10;
    case 3:
        return discmech::kTemperatureTables[2].tenths[raw] / 10;
    case 4:
    case 5:
    case 6:
    case 7:
        return int8_t(raw);
    default:
        return INT32_MIN;
    }
}
} // namespace

extern "C" int drive_fujitsu_drivespeed_set(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode)
{
    int rc = 0;
    drive_speed_entry_t* e = speedEntry(iface, medium, mode, &rc);
    if (!e)
        return rc;
    AtapiCtrl* ctrl = ctrlOf(iface);
    auto* s = recordOf<fujitsu_status>(iface);
    uint32_t const disc = s->g.disc.medium;
    uint32_t sense = 0;
    if (s->model == 7)
    {
        if (disc == DISCMECH_MEDIUM_DVD || disc == DISCMECH_MEDIUM_CD || disc == DISCMECH_MEDIUM_BD)
            rc = AtapiCtrlOpSetCdDvdSpeed(ctrl, &ctrl->cmd_fd, 0, e->table[*mode][1], &sense);
    }
    else if (disc == DISCMECH_MEDIUM_DVD || disc == DISCMECH_MEDIUM_CD)
    {
        uint32_t const code = e->table[*mode][0];
        uint8_t const b1 = code == 0 ? 2 : code == 1 ? 0 : code == 2 ? 1 : 0;
        rc = AtapiCtrlOpSendCmdOneByteData(ctrl, &ctrl->cmd_fd, 0xEA, 0, b1, &sense);
    }
    return speedSetResult(e, *mode, rc, sense);
}

extern "C" int drive_fujitsu_laserontime(discmech_interface_t* iface, discmech_laserontime_info_t* info)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    auto* s = recordOf<fujitsu_status>(iface);
    if (!ctrl || !s || !info)
        return DISCMECH_ERR_INVALID_ARG;
    uint8_t cdb[12] = {0xF0, 0x10, 0, 0, 9};
    if (s->model == 7)
    {
        cdb[0] = 0xF4;
        cdb[1] = 0;
        cdb[4] = 0x12;
    }
    uint8_t d[18] = {};
    uint32_t sense = 0;
    int const rc = vendorRead(ctrl, cdb, d, sizeof d, &sense);
    if (rc != 0)
        return rc;
    if (sense != 0)
        DM_LOG_AS("drive_fujitsu_laserontime_measurement", ":: sense error(0x%08X)", sense);
    laserOnTime(info, d, 16, s->model == 7);
    return 0;
}

extern "C" int drive_fujitsu_status(discmech_interface_t* iface, discmech_reported_state_t* old)
{
    PollState st;
    if (int rc = readPollState(iface, old, &st))
        return rc;
    auto* s = recordOf<fujitsu_status>(iface);
    AtapiCtrl* ctrl = st.ctrl;
    drive_generic_status_t* g = st.g;
    uint32_t const sense = st.ps.code;
    if (!st.trayOpen)
        setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
    bool const tempWasOk = g->temperature.status == DISCMECH_TEMPERATURE_OK;
    uint8_t valid = 0;
    uint8_t retry = 0;
    drive_generic_checksensecode(g, sense, &valid, &retry);
    if (sense == 0x023E00)
    {
        valid = 0;
        notConfiguredRule(g, &s->timer, tempWasOk || s->timer.running);
    }
    else
    {
        notConfiguredRule(g, &s->timer, false);
        if (!senseSlotRule(g, sense) && sense == ATAPI_ERR_MEDIA_LOAD_EJECT_FAILURE &&
            g->slot.slot_status[0] == DISCMECH_SLOT_STATUS_UNKNOWN)
            setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
    }
    switch (st.ps.data[19])
    {
    case 1:
        g->temperature.status = DISCMECH_TEMPERATURE_OK;
        g->temperature.current = fujitsuTemperature(s->model, st.ps.data[18]);
        if (g->error_code == DISCMECH_ERROR_TEMPERATURE)
            g->error_code = DISCMECH_ERROR_NONE;
        break;
    case 2:
        g->temperature.status = DISCMECH_TEMPERATURE_HIGH;
        g->temperature.current = fujitsuTemperature(s->model, st.ps.data[18]);
        g->error_code = DISCMECH_ERROR_TEMPERATURE;
        break;
    case 3:
        g->temperature.status = DISCMECH_TEMPERATURE_LOW;
        g->temperature.current = fujitsuTemperature(s->model, st.ps.data[20]);
        g->error_code = DISCMECH_ERROR_TEMPERATURE;
        break;
    default:
        g->temperature.status = DISCMECH_TEMPERATURE_UNKNOWN;
        g->temperature.current = fujitsuTemperature(s->model, st.ps.data[18]);
        if (g->error_code == DISCMECH_ERROR_TEMPERATURE)
            g->error_code = DISCMECH_ERROR_NONE;
        break;
    }
    mediumPresence(iface, g, st.present, st.had, sense, valid, true);
    if (g->disc.medium != old->disc.medium && g->disc.medium != DISCMECH_MEDIUM_UNKNOWN)
        setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
    else if (g->disc.medium == old->disc.medium && sense == 0x023E00)
        setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
    if (ctrl->cmd_trace)
        DM_LOG(":: disc_type(%d),door(%d),medium_present(%d),slot_status(%d)", int(g->disc.medium), st.trayOpen,
               st.present, int(g->slot.slot_status[0]));
    if (retry)
        drive_generic_retryloadretract(iface, retry);
    return drive_generic_genevent(iface, old, g);
}

extern "C" int drive_fujitsu_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                  const discmech_config_t* config)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    fujitsu_status* s = nullptr;
    if (!ctrl)
        return DISCMECH_ERR_INVALID_ARG;
    uint32_t const model = fujitsuModel(ctrl->drive_info.product_id);
    ModelId const id = {"FJ-TEN  ", ctrl->drive_info.product_id, DISCMECH_DRIVE_SINGLESLOT,
                        model == 7 ? uint32_t(DISCMECH_CLASS_BD_ROM) : uint32_t(DISCMECH_CLASS_DVD_ROM), 1};
    if (int rc = setupModel(handle, iface, config, id, &s))
        return rc;
    s->model = model;
    DM_LOG(":: drive model(%d)", int(model));
    discmech_ops_t& ops = ctrl->generic.ops;
    ops.poll = drive_fujitsu_status;
    ops.drivespeed_set = drive_fujitsu_drivespeed_set;
    ops.drivespeed_get = drivespeedGet;
    ops.laserontime = drive_fujitsu_laserontime;
    if (model == 7)
    {
        setSpeedEntry(&s->g, DISCMECH_MEDIUM_DVD, 3, 3, 0, 0xFFFE);
        setSpeedEntry(&s->g, DISCMECH_MEDIUM_CD, 3, 3, 0, 0xFFFE);
        setSpeedEntry(&s->g, DISCMECH_MEDIUM_BD, 3, 3, 0, 0xFFFE);
    }
    else
    {
        setSpeedEntry(&s->g, DISCMECH_MEDIUM_DVD, 1, 2, 0, 0);
        setSpeedEntry(&s->g, DISCMECH_MEDIUM_CD, 1, 2, 0, 0);
    }
    return 0;
}
