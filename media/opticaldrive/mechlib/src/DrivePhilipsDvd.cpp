// The PLDS DVD-M5 and DVD-M7: two set-up commands, the loader position and
// the temperature by vendor reads, and retries that run the opposite
// operation first.
#include "DriveModels.h"

#include <climits>

using namespace drivemodel;

namespace
{
// Polls and sets up two DVD drives that share their code and differ through a PldsVariant. A poll
// reads the common state, replaces the drive's sense code with one derived from the loader
// position, lets the generic rules turn that code into status fields, then adds temperature and
// medium presence. A wanted retry is started next, and drive_generic_genevent comes last because
// it needs the finished record to report from. The init function registers the matching poll
// before it sends its two vendor commands.
struct plds_status
{
    drive_generic_status_t g;
};

// How the two drives differ.
struct PldsVariant
{
    // Set for the drive that also treats 0x023A01 as a disc in the loader and that marks slot 1 as
    // occupied whenever the tray is closed.
    bool m7;
    // Name under which the shared poll writes its loader trace line.
    const char* loaderName;
};
const PldsVariant kM5 = {false, "drive_philips_dvdm5_loaderpos"};
const PldsVariant kM7 = {true, "drive_philips_dvdm7_loaderpos"};

bool isSpindleCode(uint32_t code)
{
    // Both ends belong to the range: 0x040901 and 0x040903 match, 0x040904 does not.
    return code >= 0x040901 && code <= 0x040903;
}

// The loader position's sense code (the drive's code when it preserves it).
uint32_t loaderSense(uint8_t pos, uint32_t tur, bool m7, bool* preserve)
{
    *preserve = false;
    if (pos == 1)
        return 0x020400;
    if (pos == 2)
        return 0x023A00;
    if (pos == 3)
    {
        // Position 3 yields 0 unless the drive reports a spindle code or, on the M7, 0x023A01.
        // Those must survive, because pldsPoll tests for them afterwards; a drive code of 0x023A00
        // at this position is dropped.
        if (isSpindleCode(tur) || (m7 && tur == 0x023A01))
        {
            *preserve = true;
            return tur;
        }
        return 0;
    }
    if (pos == 5)
        return ATAPI_ERR_NOTREADY_INITIALIZING_REQUIRED;
    if (pos >= 16 && pos <= 20)
        return ATAPI_ERR_BECOMING_READY;
    if (pos >= 128 && pos <= 131)
        return ATAPI_ERR_MEDIA_LOAD_EJECT_FAILURE;
    // Positions without a rule, such as 4 or 21, also give 0, so the drive's own code does not get
    // through.
    return 0;
}

int pldsPoll(discmech_interface_t* iface, discmech_reported_state_t* old, const PldsVariant& v)
{
    PollState st;
    if (int rc = readPollState(iface, old, &st))
        return rc;
    AtapiCtrl* ctrl = st.ctrl;
    drive_generic_status_t* g = st.g;
    bool const had = st.had;
    uint32_t const driveSense = st.ps.code;
    uint8_t const present = st.present;
    uint8_t const trayOpen = st.trayOpen;
    uint32_t sense = driveSense;
    uint8_t const loaderCdb[12] = {0xFC, 0, 0x55, 2, 0, 10};
    uint8_t d[10] = {};
    uint32_t vs = 0;
    // Both the call and its sense must be zero before the loader byte counts. Otherwise sense
    // keeps the drive's own code.
    if (vendorRead(ctrl, loaderCdb, d, sizeof d, &vs) == 0 && vs == 0)
    {
        bool preserve = false;
        sense = loaderSense(d[1], driveSense, v.m7, &preserve);
        if (ctrl->cmd_trace)
            DM_LOG_AS(v.loaderName, ":: loader_data(0x%02x), dwSense (0x%08x), bPreserve(%d)", d[1], sense, preserve);
    }
    // Done before the sense rules, so that what they write to the record comes later and wins.
    if (v.m7 && !trayOpen)
        setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
    uint8_t valid = 0;
    uint8_t retry = 0;
    drive_generic_checksensecode(g, sense, &valid, &retry);
    // senseSlotRule goes first, and this branch handles the codes it did not take. The disc is in
    // the drive but cannot be read, hence a loaded status together with an invalid medium.
    if (!senseSlotRule(g, sense) && (isSpindleCode(sense) || (v.m7 && sense == 0x023A01)))
    {
        setCurrentSlot(g, DISCMECH_SLOT_STATUS_DISCIN);
        g->disc.medium = DISCMECH_MEDIUM_INVALID;
        if (isSpindleCode(sense))
            g->error_code = DISCMECH_ERROR_SPINDLE;
        g->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
        g->disc_status = DISCMECH_DISC_STATUS_LOADED;
    }
    uint8_t const tempCdb[12] = {0xFC, 0, 0x55, 1, 0, 10};
    uint8_t t[10] = {};
    uint32_t ts = 0;
    // The read comes first in the condition, so the command is sent even when its answer is not
    // used. The test is on driveSense, not on sense, which the loader position may have replaced.
    if (vendorRead(ctrl, tempCdb, t, sizeof t, &ts) == 0 && driveSense == 0)
    {
        // A sense code from the read turns the value into 0 and so into an unknown temperature. By
        // value: 49 is unknown, 72 is stored as 72, 90 is still OK, and 120 is high and stored as
        // 91.
        unsigned const c = ts == 0 ? t[1] : 0;
        if (c < 50)
        {
            g->temperature.status = DISCMECH_TEMPERATURE_UNKNOWN;
            g->temperature.current = INT32_MIN;
        }
        else if (c <= 90)
        {
            g->temperature.status = DISCMECH_TEMPERATURE_OK;
            g->temperature.current = int32_t(c);
        }
        else
        {
            g->temperature.status = DISCMECH_TEMPERATURE_HIGH;
            g->temperature.current = 91;
            // An error found earlier in the poll, such as a spindle error, is not overwritten. The
            // null outputs leave valid and retry as the loader's sense code set them.
            if (g->error_code == DISCMECH_ERROR_NONE)
                drive_generic_checksensecode(g, 0x043E01, nullptr, nullptr);
        }
    }
    mediumPresence(iface, g, present, had, sense, valid, false);
    // Has to follow mediumPresence, which works on the same record and may have changed the
    // medium.
    if (g->disc.medium != old->disc.medium && g->disc.medium != DISCMECH_MEDIUM_UNKNOWN)
        setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
    if (retry)
        retryWithOpposite(iface, retry);
    return drive_generic_genevent(iface, old, g);
}

int pldsInit(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config,
             int (*poll)(discmech_interface_t*, discmech_reported_state_t*), const char* name)
{
    plds_status* s = nullptr;
    // A failure here returns before any vendor command is sent.
    if (int rc = setupSingleSlot(handle, iface, config, DISCMECH_CLASS_DVD_ROM, poll, &s))
        return rc;
    AtapiCtrl* ctrl = ctrlOf(iface);
    // The bytes not listed are zero, which fills both commands up to 12 bytes.
    uint8_t const first[12] = {0xFB, 0, 0x55, 7, 2};
    uint8_t const second[12] = {0xFB, 0, 0x55, 5};
    if (int rc = AtapiCtrlOpSendPreparedCmd(ctrl, &ctrl->cmd_fd, first, nullptr))
        return rc;
    if (int rc = AtapiCtrlOpSendPreparedCmd(ctrl, &ctrl->cmd_fd, second, nullptr))
        return rc;
    if (s->g.retry_budget && s->g.sense_trace)
    {
        s->g.retry_budget = 0;
        s->g.eject_attempts = 0;
        s->g.load_attempts = 0;
        DM_LOG_AS(name, ":: AUTO_RETRY option ignored(TEMP)");
    }
    return 0;
}
} // namespace

extern "C" int drive_philips_dvdm5_status(discmech_interface_t* iface, discmech_reported_state_t* old)
{
    return pldsPoll(iface, old, kM5);
}

extern "C" int drive_philips_dvdm7_status(discmech_interface_t* iface, discmech_reported_state_t* old)
{
    return pldsPoll(iface, old, kM7);
}

extern "C" int drive_philips_dvdm5_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                        const discmech_config_t* config)
{
    // __func__ is taken here rather than in pldsInit, so the log line bears the name of the public
    // function.
    return pldsInit(handle, iface, config, drive_philips_dvdm5_status, __func__);
}

extern "C" int drive_philips_dvdm7_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                        const discmech_config_t* config)
{
    return pldsInit(handle, iface, config, drive_philips_dvdm7_status, __func__);
}
