// The CD-ROM drives (Shinwa, and the Philips CDM-M8): poll only, the
// temperature in whole degrees in the sense data.
#include "DriveModels.h"

#include <climits>

using namespace drivemodel;

namespace
{
// Polls two CD-ROM drives through one function, with NewMedium choosing how a medium that has just
// appeared is examined. A poll reads the common state, applies the sense rules, takes the
// temperature from the sense data and looks at the medium when its presence has changed. It then
// starts a wanted retry and ends with the event generation, which compares the finished record
// with the old state. The init functions differ in the poll they register.
struct cdrom_status
{
    drive_generic_status_t g;
    // Kept in the status record because it has to last from one poll to the next.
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
    PollState st;
    if (int rc = readPollState(iface, old, &st))
        return rc;
    auto* s = recordOf<cdrom_status>(iface);
    AtapiCtrl* ctrl = st.ctrl;
    drive_generic_status_t* g = st.g;
    uint32_t const sense = st.ps.code;
    uint8_t valid = 0;
    uint8_t retry = 0;
    drive_generic_checksensecode(g, sense, &valid, &retry);
    if (sense == 0x023E00)
    {
        // Clearing valid keeps the presence step below from resetting the medium to unknown on the
        // strength of this code.
        valid = 0;
        notConfiguredRule(g, &s->timer, true);
    }
    else
    {
        // The timer rule is called for the other codes as well, with false, so it learns that the
        // condition is absent.
        notConfiguredRule(g, &s->timer, false);
        senseSlotRule(g, sense);
    }
    // Byte 19 gives the state and byte 18 the degrees: 1 and 45 give OK at 45, 2 and 80 give high
    // at 80. Other states leave no usable reading.
    switch (st.ps.data[19])
    {
    case 1:
        g->temperature.status = DISCMECH_TEMPERATURE_OK;
        g->temperature.current = st.ps.data[18];
        break;
    case 2:
        g->temperature.status = DISCMECH_TEMPERATURE_HIGH;
        g->temperature.current = st.ps.data[18];
        // Replaces an error that the sense code may have set above.
        g->error_code = DISCMECH_ERROR_TEMPERATURE;
        break;
    default:
        g->temperature.status = DISCMECH_TEMPERATURE_UNKNOWN;
        g->temperature.current = INT32_MIN;
        break;
    }
    // The medium is examined when its presence changes, not on each poll. The cast brings the byte
    // to a bool so that it compares properly with the earlier state.
    if (bool(st.present) != st.had)
    {
        if (st.present && sense == 0 && how == NewMedium::ReadCapacity)
        {
            uint32_t capSense = 0;
            // A sense code from READ CAPACITY marks the medium as invalid. If the call itself
            // fails, the medium stays as it was.
            if (AtapiCtrlOpReadCapacity(ctrl, &ctrl->cmd_fd, nullptr, &capSense) == 0)
                g->disc.medium = capSense != 0 ? DISCMECH_MEDIUM_INVALID : DISCMECH_MEDIUM_CD;
        }
        else if (how == NewMedium::Detection)
            mediumPresence(iface, g, st.present, st.had, sense, valid, false);
        else if (valid)
            g->disc.medium = DISCMECH_MEDIUM_UNKNOWN;
    }
    if (g->disc.medium != old->disc.medium && g->disc.medium != DISCMECH_MEDIUM_UNKNOWN)
        setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
    if (ctrl->cmd_trace)
        DM_LOG_AS(how == NewMedium::ReadCapacity ? "drive_shinwa_status" : "drive_philips_status",
                  ":: disc_type(%d),door(%d),medium_present(%d),slot_status(%d)", int(g->disc.medium), st.trayOpen,
                  st.present, int(g->slot.slot_status[0]));
    // Runs after the record is filled and before the events are generated from it.
    if (retry)
        drive_generic_retryloadretract(iface, retry);
    return drive_generic_genevent(iface, old, g);
}

int cdromInit(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config,
              int (*poll)(discmech_interface_t*, discmech_reported_state_t*))
{
    cdrom_status* s = nullptr;
    return setupSingleSlot(handle, iface, config, DISCMECH_CLASS_CD_ROM, poll, &s);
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
