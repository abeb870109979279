// The CD-ROM drives (Shinwa, and the Philips CDM-M8): poll only, the
// temperature in whole degrees in the sense data.
#include "DriveModels.h"

#include <climits>

using namespace drivemodel;

namespace
{
struct cdrom_status
{
    drive_generic_status_t g;
    NotConfiguredTimer timer;
};

// Shinwa examines a new medium with READ CAPACITY, Philips by the media
// detection; the Shinwa keeps the BCA of a medium gone.
enum class NewMedium
{
    ReadCapacity,
    Detection
};

int cdromPoll(discmech_interface_t* iface, discmech_reported_state_t* old, NewMedium how)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    auto* s = recordOf<cdrom_status>(iface);
    if (!ctrl || !s || !old)
        return DISCMECH_ERR_INVALID_ARG;
    drive_generic_status_t* g = &s->g;
    bool const had = old->disc.medium != 0;
    PollSense ps;
    if (int rc = readPollSense(ctrl, &ps, ATAPI_SENSE_SIZE, false))
        return rc;
    uint32_t const sense = ps.code;
    uint8_t present = 0;
    uint8_t trayOpen = 0;
    if (sense != 0x062900)
    {
        if (int rc = AtapiCtrlOpMediaStatus(ctrl, &ctrl->cmd_fd, &present, &trayOpen, nullptr))
            return rc;
    }
    g->door_status = trayOpen ? DISCMECH_DOOR_STATUS_OPEN : DISCMECH_DOOR_STATUS_CLOSED;
    uint8_t valid = 0;
    uint8_t retry = 0;
    drive_generic_checksensecode(g, sense, &valid, &retry);
    if (sense == 0x023E00)
    {
        valid = 0;
        notConfiguredRule(g, &s->timer, true);
    }
    else
    {
        notConfiguredRule(g, &s->timer, false);
        if (sense == 0x020400 || sense == 0x065380)
            setCurrentSlot(g, DISCMECH_SLOT_STATUS_DISCIN);
        else if (sense == 0x023A00)
        {
            setCurrentSlot(g, DISCMECH_SLOT_STATUS_EMPTY);
            g->disc_status = DISCMECH_DISC_STATUS_NO_DISC;
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
        }
    }
    switch (ps.data[19])
    {
    case 1:
        g->temperature.status = DISCMECH_TEMPERATURE_OK;
        g->temperature.current = ps.data[18];
        break;
    case 2:
        g->temperature.status = DISCMECH_TEMPERATURE_HIGH;
        g->temperature.current = ps.data[18];
        g->error_code = DISCMECH_ERROR_TEMPERATURE;
        break;
    default:
        g->temperature.status = DISCMECH_TEMPERATURE_UNKNOWN;
        g->temperature.current = INT32_MIN;
        break;
    }
    if (bool(present) != had)
    {
        if (present && sense == 0 && how == NewMedium::ReadCapacity)
        {
            uint32_t capSense = 0;
            if (AtapiCtrlOpReadCapacity(ctrl, &ctrl->cmd_fd, nullptr, &capSense) == 0)
                g->disc.medium = capSense != 0 ? DISCMECH_MEDIUM_INVALID : DISCMECH_MEDIUM_CD;
        }
        else if (how == NewMedium::Detection)
            mediumPresence(iface, g, present, had, sense, valid, false);
        else if (valid)
            g->disc.medium = DISCMECH_MEDIUM_UNKNOWN;
    }
    if (g->disc.medium != old->disc.medium && g->disc.medium != DISCMECH_MEDIUM_UNKNOWN)
        setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
    if (ctrl->cmd_trace)
        DM_LOG_AS(how == NewMedium::ReadCapacity ? "drive_shinwa_status" : "drive_philips_status",
                  ":: disc_type(%d),door(%d),medium_present(%d),slot_status(%d)", int(g->disc.medium), trayOpen,
                  present, int(g->slot.slot_status[0]));
    if (retry)
        drive_generic_retryloadretract(iface, retry);
    return drive_generic_genevent(iface, old, g);
}

int cdromInit(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config,
              int (*poll)(discmech_interface_t*, discmech_reported_state_t*))
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl)
        return DISCMECH_ERR_INVALID_ARG;
    cdrom_status* s = nullptr;
    ModelId const id = {ctrl->drive_info.vendor_id, ctrl->drive_info.product_id, DISCMECH_DRIVE_SINGLESLOT,
                        DISCMECH_CLASS_CD_ROM, 1};
    if (int rc = setupModel(handle, iface, config, id, &s))
        return rc;
    ctrl->generic.ops.poll = poll;
    return 0;
}
} // namespace

extern "C" int drive_shinwa_status(discmech_interface_t* iface, discmech_reported_state_t* old)
{
    return cdromPoll(iface, old, NewMedium::ReadCapacity);
}

extern "C" int drive_philips_status(discmech_interface_t* iface, discmech_reported_state_t* old)
{
    return cdromPoll(iface, old, NewMedium::Detection);
}

extern "C" int drive_shinwa_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                 const discmech_config_t* config)
{
    return cdromInit(handle, iface, config, drive_shinwa_status);
}

extern "C" int drive_philips_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                  const discmech_config_t* config)
{
    return cdromInit(handle, iface, config, drive_philips_status);
}
