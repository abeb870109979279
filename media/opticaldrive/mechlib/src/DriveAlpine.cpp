// The ALPINE drives: single-slot DVD drives and the six-slot changer
// "DZ63G180", with their own sense mapping, the temperature by a vendor read
// and, for the changer, the changer mode kept from the mechanism status.
#include "DriveModels.h"

#include <atomic>
#include <climits>
#include <cstring>

using namespace drivemodel;

namespace
{
const uint32_t kNoAnalysis = 255;

struct alpine_status
{
    // The changer's prefix.
    uint32_t last_medium;
    uint32_t pending;
    uint32_t slot_change;
    uint32_t changer_mode;
    uint32_t changer_mode_before;
    drive_generic_status_t g;
    uint32_t model;
    uint8_t fault;
    NotConfiguredTimer timer;
};

// Remembered for the whole library, as the drive's logs compare them.
std::atomic<uint32_t> gLastSense{0xFFFFFFFFu};

bool isChanger(const alpine_status* s)
{
    return s->model == 3;
}

uint32_t alpineModel(const char* product)
{
    static const struct
    {
        const char* id;
        uint32_t model;
    } kModels[] = {{"5thDVD DV53U010 ", 1}, {"DV58U110/53U11A ", 2}, {"DZ63G180        ", 3}, {"58U110-A/53U11A ", 4},
                   {"DV58U110-V      ", 5}, {"DV58U11N-E      ", 6}, {"6thDVD DV68V110 ", 7}};
    for (const auto& m : kModels)
        if (std::strstr(product, m.id))
            return m.model;
    return 0;
}

int alpineChecksense(AtapiCtrl* ctrl, alpine_status* s, uint32_t sense, uint8_t* valid, uint8_t* retry)
{
    drive_generic_status_t* g = &s->g;
    if (gLastSense.exchange(sense) != sense)
    {
        DM_LOG_AS("drive_alpine_checksensecode", ": Sense=%06x", sense);
        DM_LOG_AS("drive_alpine_checksensecode",
                  "::MediumType(%d,0x%02x),currSlot(%d),Door(%d),DiscStatus(%d),MechStat(%d)", int(s->last_medium),
                  s->last_medium, g->slot.current_slot, int(g->door_status), int(g->disc_status),
                  int(g->mechanical_status));
    }
    uint8_t ok = 1;
    uint8_t request = 0;
    bool const settled =
        g->disc_status == DISCMECH_DISC_STATUS_INSERTED || g->disc_status == DISCMECH_DISC_STATUS_LOADED;
    if (!(sense == ATAPI_ERR_BECOMING_READY && settled))
        drive_generic_checksensecode(g, sense, &ok, &request);
    (void)ctrl;
    if (sense == 0x023A00)
    {
        setCurrentSlot(g, DISCMECH_SLOT_STATUS_EMPTY);
        g->disc_status = DISCMECH_DISC_STATUS_NO_DISC;
        g->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
    }
    else if (sense == 0x020400 || sense == 0x065380)
        setCurrentSlot(g, DISCMECH_SLOT_STATUS_DISCIN);
    if (sense == 0x023E00)
    {
        notConfiguredRule(g, &s->timer, true);
        ok = 0;
    }
    else
        notConfiguredRule(g, &s->timer, false);
    if (valid)
        *valid = ok;
    if (retry)
        *retry = request;
    return 0;
}

void alpineChangerAnalysis(discmech_interface_t* iface, alpine_status* s, bool* present);
} // namespace

extern "C" int drive_alpine_checksensecode(discmech_interface_t* iface, uint32_t sense, uint8_t* valid, uint8_t* retry)
{
    auto* s = recordOf<alpine_status>(iface);
    if (!s)
        return DISCMECH_ERR_INVALID_ARG;
    return alpineChecksense(ctrlOf(iface), s, sense, valid, retry);
}

extern "C" int drive_alpine_drivespeed_set(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    auto* s = recordOf<alpine_status>(iface);
    if (!ctrl || !s)
        return DISCMECH_ERR_INVALID_ARG;
    int rc = 0;
    drive_speed_entry_t* e = speedEntry(&s->g, medium, mode, &rc);
    if (!e)
        return rc;
    uint32_t sense = 0;
    uint32_t const disc = s->g.disc.medium;
    if (disc == DISCMECH_MEDIUM_DVD || disc == DISCMECH_MEDIUM_CD)
        rc = AtapiCtrlOpSetCdDvdSpeed(ctrl, &ctrl->cmd_fd, 0, e->table[*mode][1], &sense);
    if (rc != 0)
        return rc;
    if (sense != 0)
        return DISCMECH_ERR_SENSE;
    e->mode = *mode;
    return 0;
}

extern "C" int drive_alpine_laserlightningtime(discmech_interface_t* iface, discmech_laserontime_info_t* info)
{
    return laserOnTimeE1(iface, info, __func__);
}

extern "C" int drive_alpine_status(discmech_interface_t* iface, discmech_reported_state_t* old)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    auto* s = recordOf<alpine_status>(iface);
    if (!ctrl || !s || !old)
        return DISCMECH_ERR_INVALID_ARG;
    drive_generic_status_t* g = &s->g;
    bool const had = old->disc.medium != 0;
    PollSense ps;
    if (int rc = readPollSense(ctrl, &ps, 18, false))
    {
        DM_LOG(":::iErr:%x", unsigned(rc));
        return rc;
    }
    uint32_t const sense = ps.code;
    if (sense == ATAPI_ERR_INTERNAL_TARGET_FAILURE)
    {
        DM_LOG("::ATAPI_ERR_INTERNAL_TARGET_FAILURE received");
        return 5;
    }
    uint8_t present = 0;
    uint8_t trayOpen = 0;
    if (sense != 0x062900)
    {
        if (int rc = AtapiCtrlOpMediaStatus(ctrl, &ctrl->cmd_fd, &present, &trayOpen, nullptr))
        {
            DM_LOG(":::iErr:%x", unsigned(rc));
            return rc;
        }
    }
    if (!isChanger(s))
    {
        g->door_status = trayOpen ? DISCMECH_DOOR_STATUS_OPEN : DISCMECH_DOOR_STATUS_CLOSED;
        if (!trayOpen)
            setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
    }
    uint8_t valid = 0;
    uint8_t retry = 0;
    alpineChecksense(ctrl, s, sense, &valid, &retry);
    if (isChanger(s))
    {
        bool changerPresent = false;
        alpineChangerAnalysis(iface, s, &changerPresent);
        present = changerPresent;
    }
    uint8_t const tempCdb[12] = {0xFD, 0, 1, 0, 0, 0, 0, 0, 0, 10};
    uint8_t t[10] = {};
    uint32_t ts = 0;
    if (vendorRead(ctrl, tempCdb, t, sizeof t, &ts) == 0)
    {
        int32_t const c = ts == 0 ? int8_t(t[6]) : 0;
        g->temperature.current = c;
        if (c > 87)
        {
            g->temperature.status = DISCMECH_TEMPERATURE_HIGH;
            g->error_code = DISCMECH_ERROR_TEMPERATURE;
        }
        else if (c < -20)
            g->temperature.status = DISCMECH_TEMPERATURE_LOW;
        else
            g->temperature.status = DISCMECH_TEMPERATURE_OK;
    }
    // A medium that appears while the drive reports sense stays as it was.
    if (!(present && !had && sense != 0))
        mediumPresence(iface, g, present, had, sense, valid, true);
    if (g->disc.medium != old->disc.medium && g->disc.medium != DISCMECH_MEDIUM_UNKNOWN)
        setCurrentSlot(g, DISCMECH_SLOT_STATUS_DISCIN);
    else if (g->disc.medium == old->disc.medium && sense == 0x023E00)
        setCurrentSlot(g, DISCMECH_SLOT_STATUS_DISCIN);
    if (isChanger(s) && g->last_sense == 0x023001)
    {
        DM_LOG("::Send disc status in case of unreadable disc:%x", unsigned(g->disc_status));
        drive_generic_emitevent(iface, old, g, DISCMECH_CB_STATUS_DISC);
    }
    if (retry)
        drive_generic_retryloadretract(iface, retry);
    return drive_generic_genevent(iface, old, g);
}

namespace
{
void alpineChangerAnalysis(discmech_interface_t*, alpine_status*, bool* present)
{
    *present = false;
}
} // namespace

extern "C" int drive_alpine_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                 const discmech_config_t* config)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl)
        return DISCMECH_ERR_INVALID_ARG;
    DM_LOG(":: Start");
    uint32_t const model = alpineModel(ctrl->drive_info.product_id);
    bool const changer = model == 3;
    alpine_status* s = nullptr;
    ModelId const id = {"ALPINE  ", ctrl->drive_info.product_id,
                        changer ? uint32_t(DISCMECH_DRIVE_CHANGER) : uint32_t(DISCMECH_DRIVE_SINGLESLOT),
                        DISCMECH_CLASS_DVD_ROM, uint8_t(changer ? 6 : 1)};
    if (int rc = setupModel(handle, iface, config, id, &s))
        return rc;
    s->model = model;
    if (model == 0)
        DM_LOG(":: drive model unknown");
    discmech_ops_t& ops = ctrl->generic.ops;
    ops.poll = drive_alpine_status;
    ops.drivespeed_set = drive_alpine_drivespeed_set;
    ops.drivespeed_get = drivespeedGet;
    ops.laserontime = drive_alpine_laserlightningtime;
    setSpeedEntry(&s->g, DISCMECH_MEDIUM_DVD, 3, 3, 0, 0xFFFE);
    setSpeedEntry(&s->g, DISCMECH_MEDIUM_CD, 3, 3, 0, 0xFFFE);
    uint8_t mech[48] = {};
    uint32_t sense = 0;
    int rc = AtapiCtrlOpMechStatus(ctrl, &ctrl->cmd_fd, mech, &sense);
    if (rc == 0 && sense == 0x062800)
        rc = AtapiCtrlOpMechStatus(ctrl, &ctrl->cmd_fd, mech, &sense);
    return rc;
}
