// The Matsushita six-slot changers: the vendor mechanism status read on
// every poll, the pending command of the last operation, the recovery after
// an init mechanism and the parking of the model-1 mechanism.
#include "DriveModels.h"

#include <climits>
#include <cstring>
#include <unistd.h>

using namespace drivemodel;

namespace
{
struct matsushita_status
{
    // The changer's prefix.
    uint32_t last_medium;
    // The command whose effect the poll still has to interpret: 0 after load or retract, 2 or 3
    // after a slot selection, 15 after an init mechanism, 17 after closing the door. 18 matches no
    // test in analyse and so means that nothing is pending.
    uint32_t pending;
    // 2 after a selection of another slot with the door closed, 18 once a code 131 has used it up.
    uint32_t slot_change;
    uint32_t model; // 0 "DVD-ROMYGFD1329A", 1 "DVD-ROMYGFD63790"
    drive_generic_status_t g;
    NotConfiguredTimer timer;
    // Non-zero while an init mechanism is being followed; it limits how many changes of the valid
    // bits are still taken as progress.
    uint32_t recovery;
    uint8_t saved_valid;
    int64_t init_start_ns;
    uint8_t parked; // the park command went out for the present situation
};

const char* const kAnalysis = "drive_matsushita_checkmediumtype";

// A slot outside the ten holds no disc.
bool holdsDisc(const drive_generic_status_t* g, unsigned slot)
{
    // Slots count from 1, so slot 3 reads index 2. The range test must come first, since slot 0
    // would index before the array.
    return slot >= 1 && slot <= DISCMECH_MAX_SLOTS && g->slot.slot_status[slot - 1] == DISCMECH_SLOT_STATUS_DISCIN;
}

// The load code goes into byte 4 and the slot into byte 8; the bytes after that are zero by
// initialisation. sense may be null when the caller has no use for it.
int matsushitaLoadUnload(AtapiCtrl* ctrl, uint8_t code, uint8_t slot, uint32_t* sense)
{
    uint8_t const cdb[12] = {0xA6, 1, 0, 0, code, 0, 0, 0, slot};
    return AtapiCtrlOpSendPreparedCmd(ctrl, &ctrl->cmd_fd, cdb, sense);
}

// Turns one mechanism status into slot, disc, door and mechanical state. It relies on history:
// last_medium, the door status and current_slot still describe the previous poll until they are
// overwritten, so the order of the steps matters. The slot map comes first because holdsDisc reads
// it.
void analyse(discmech_interface_t* iface, matsushita_status* s, const uint8_t* d, uint32_t sense, bool valid,
             discmech_reported_state_t* old)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    drive_generic_status_t* g = &s->g;
    uint32_t const code = d[0];
    unsigned const current = d[1];
    uint8_t const validBits = d[2];
    uint8_t const slotBits = d[3];
    uint8_t const flags = d[4];
    for (unsigned i = 1; i <= g->slot.num_slots && i <= 6; ++i)
    {
        uint8_t const bit = uint8_t(1u << (i - 1));
        // With valid bits 0x07 and slot bits 0x05, slots 1 and 3 hold a disc, slot 2 is empty, and
        // slots 4 to 6 are unknown.
        uint32_t const state = (validBits & bit) && (slotBits & bit) ? DISCMECH_SLOT_STATUS_DISCIN
                               : (validBits & bit)                   ? DISCMECH_SLOT_STATUS_EMPTY
                                                                     : DISCMECH_SLOT_STATUS_UNKNOWN;
        setSlot(g, uint8_t(i), state);
    }
    if (g->last_sense == 0x023A00)
    {
        if (code != 131)
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_STEADY;
        if (holdsDisc(g, current))
        {
            g->disc_status = DISCMECH_DISC_STATUS_INSERTED;
            if (g->door_status == DISCMECH_DOOR_STATUS_OPEN &&
                g->mechanical_status == DISCMECH_MECHANICAL_STATUS_CLOSINGDOOR)
            {
                // The door status is still that of the previous poll here. The event goes out at
                // once because code 131 below can change the mechanical status again before the
                // poll's own events are sent.
                g->mechanical_status = DISCMECH_MECHANICAL_STATUS_LOADING;
                drive_generic_emitevent(iface, old, g, DISCMECH_CB_STATUS_MECHANICAL);
            }
        }
        else if (g->mechanical_status == DISCMECH_MECHANICAL_STATUS_STEADY)
            g->disc_status = DISCMECH_DISC_STATUS_NO_DISC;
    }
    // After an init mechanism a steady report is not believed at first. Each new incomplete set of
    // valid bits, say 0x01 and then 0x03, uses up one of the six counts and shows as initialising.
    // An unchanged or complete set still shows as initialising until 4 seconds after the start,
    // and only then ends the recovery. The 64-bit factor is needed because 4000000000 does not fit
    // a 32-bit int.
    if (s->recovery != 0 && g->mechanical_status == DISCMECH_MECHANICAL_STATUS_STEADY)
    {
        uint8_t const v = validBits & 0x3F;
        if (v != 63 && v != s->saved_valid)
        {
            s->saved_valid = v;
            --s->recovery;
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_INITIALISING;
        }
        else if (monotonicNs() - s->init_start_ns < int64_t(4) * 1000000000)
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_INITIALISING;
        else
            s->recovery = 0;
    }
    bool const doorWasClosed = g->door_status == DISCMECH_DOOR_STATUS_CLOSED;
    g->door_status = (flags & 0x01) ? DISCMECH_DOOR_STATUS_OPEN : DISCMECH_DOOR_STATUS_CLOSED;
    // A door that goes from closed to open during these movements means a disc was pushed in. The
    // history is rewritten so that a code 131 in this same poll reads as loading: 113 with pending
    // 0 does so for an unchanged slot, 113 with pending 2 for any slot.
    if (doorWasClosed && g->door_status == DISCMECH_DOOR_STATUS_OPEN)
    {
        if (g->mechanical_status == DISCMECH_MECHANICAL_STATUS_CLOSINGDOOR)
        {
            s->last_medium = 113;
            s->pending = 0;
            DM_LOG_AS(kAnalysis, ":: Unexpected disc insertion during DISCMECH_MECHANICAL_STATUS_CLOSINGDOOR");
        }
        else if (g->mechanical_status == DISCMECH_MECHANICAL_STATUS_CHANGINGSLOT)
        {
            s->last_medium = 113;
            s->pending = 2;
            DM_LOG_AS(kAnalysis, ":: Unexpected disc insertion during DISCMECH_MECHANICAL_STATUS_CHANGINGSLOT");
        }
    }
    unsigned const lastSlot = g->slot.current_slot;
    switch (code)
    {
    case 0:
        if (s->pending == 0 && g->mechanical_status != DISCMECH_MECHANICAL_STATUS_LOADING)
        {
            s->pending = 18;
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_LOADING;
        }
        break;
    case 113:
        g->disc_status = DISCMECH_DISC_STATUS_EJECTED;
        break;
    case 116:
        g->disc_status = DISCMECH_DISC_STATUS_NO_DISC;
        break;
    case 117:
        if ((slotBits & 0x3F) && holdsDisc(g, lastSlot))
            g->disc_status = DISCMECH_DISC_STATUS_INSERTED;
        break;
    case 128:
        g->disc_status = DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE;
        g->error_code = DISCMECH_ERROR_NON_CLAMPED;
        break;
    case 129:
        g->mechanical_status = DISCMECH_MECHANICAL_STATUS_LOADING;
        break;
    case 130:
        g->mechanical_status = DISCMECH_MECHANICAL_STATUS_EJECTING;
        g->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
        break;
    // The mechanism is moving, and the history tells which movement it is. A previous code of 130
    // means loading whatever is pending. After a previous 116, pending 17 gives closing door and
    // pending 2 gives changing slot, while pending 0 on the same slot gives loading. For pending 3
    // the slot must have changed, or slot_change must say that it was going to.
    case 131:
    {
        uint32_t const prev = s->last_medium;
        bool const pendingSel = s->pending == 2 || s->pending == 17;
        bool const sameSlot = current == lastSlot;
        if (prev == 130 || (prev == 113 && pendingSel) ||
            ((prev == 112 || prev == 113 || prev == 116) && sameSlot && !pendingSel))
        {
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_LOADING;
            g->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
        }
        else if (s->pending == 2)
        {
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_CHANGINGSLOT;
            g->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
        }
        else if (s->pending == 15)
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_INITIALISING;
        else if (s->pending == 17)
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_CLOSINGDOOR;
        else if (s->pending == 3 && (!sameSlot || s->slot_change == 2))
        {
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_CHANGINGSLOT;
            g->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
        }
        // The command is used up by the first 131. A further 131 then finds last_medium 131 and
        // pending 18, matches no branch and keeps the mechanical status.
        s->pending = 18;
        s->slot_change = 18;
        break;
    }
    case 144:
        g->mechanical_status = DISCMECH_MECHANICAL_STATUS_UNKNOWN;
        g->disc_status = DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE;
        g->error_code = DISCMECH_ERROR_MECHANICAL;
        break;
    default:
        break;
    }
    if (flags & 0x02)
    {
        g->disc_status = DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE;
        g->error_code = DISCMECH_ERROR_DOUBLEDISCINSERTION;
    }
    // Stored only after the switch, where code 131 still needs the previous value.
    s->last_medium = code;
    // A slot outside the ten changes nothing.
    if (current >= 1 && current <= DISCMECH_MAX_SLOTS)
        g->slot.current_slot = uint8_t(current);
    if (ctrl->cmd_trace)
        DM_LOG_AS(kAnalysis,
                  "::MediumType(%d,0x%02x),currSlot(%d),Door(%d),SlotBit(0x%02x),ValidBit(0x%02x),DiscStatus(%d),"
                  "MechStat(%d),LoadType(%d)",
                  int(code), code, current, int(g->door_status), slotBits, validBits, int(g->disc_status),
                  int(g->mechanical_status), int(s->pending));
    bool const had = old->disc.medium != 0;
    mediumPresence(iface, g, matsushitaMediumPresent(code), had, sense, valid, true);
    // Model 1 parks an idle mechanism with an empty magazine, once.
    bool const idle = (validBits & 0x3F) && !(slotBits & 0x3F) && g->door_status == DISCMECH_DOOR_STATUS_CLOSED &&
                      g->mechanical_status == DISCMECH_MECHANICAL_STATUS_STEADY;
    // parked stops the command from being repeated on every idle poll, and it is cleared once the
    // idle state ends. At least one valid bit is required for idle, so valid bits 0x00 do not pass
    // for an empty magazine.
    if (s->model == 1 && idle && !s->parked)
    {
        matsushitaLoadUnload(ctrl, 2, 0, nullptr);
        s->parked = 1;
    }
    else if (!idle)
        s->parked = 0;
}
} // namespace

extern "C" int drive_matsushita_setdvdspeed(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode)
{
    return matsushitaSpeedSet(iface, medium, mode, __func__);
}

extern "C" int drive_matsushita_laserlightningtime(discmech_interface_t* iface, discmech_laserontime_info_t* info)
{
    return laserOnTimeE1(iface, info, __func__);
}

// One poll: temperature and sense code first, then the mechanism status and its analysis, then a
// requested retry, and the events last. After sense 0x062900 the temperature and mechanism steps
// are skipped. A failed mechanism read returns before any retry or closing event.
extern "C" int drive_matsushita_status(discmech_interface_t* iface, discmech_reported_state_t* old)
{
    PollState st;
    if (int rc = readPollStart(iface, old, &st, true))
        return rc;
    auto* s = recordOf<matsushita_status>(iface);
    AtapiCtrl* ctrl = st.ctrl;
    drive_generic_status_t* g = st.g;
    const uint8_t* sd = st.ps.data;
    uint32_t const sense = st.ps.code;
    bool const reset = sense == 0x062900;
    if (!reset)
    {
        if (s->model == 0)
        {
            bool const hot = sd[18] == 1;
            g->temperature.status = hot ? DISCMECH_TEMPERATURE_HIGH : DISCMECH_TEMPERATURE_OK;
            g->temperature.current = hot ? 76 : INT32_MIN;
            if (hot)
                g->error_code = DISCMECH_ERROR_TEMPERATURE;
        }
        else
            matsushitaSenseTemperature(g, sd, "drive_matsushita_status");
    }
    uint8_t valid = 0;
    uint8_t retry = 0;
    matsushitaCheckSense(g, sense, reset, &valid, &retry);
    if (!reset)
    {
        uint8_t d[6] = {};
        bool unrecoverable = false;
        if (int rc = matsushitaMechStatus(ctrl, g, d, &unrecoverable, "drive_matsushita_status"))
            return rc;
        if (unrecoverable)
            d[0] = 255;
        // Model 1 keeps its earlier state on 255. Model 0 still runs the analysis, where 255
        // matches no case of the switch.
        if (s->model == 1 && d[0] == 255)
        {
            if (ctrl->cmd_trace)
                DM_LOG_AS(kAnalysis, "::MediumType(%d,0x%02x),skip_analysis", d[0], d[0]);
        }
        else
            analyse(iface, s, d, sense, valid, old);
    }
    // The retry follows the analysis because a retract sets pending, and a status read before that
    // command must not use it up.
    if (retry)
        drive_generic_retryloadretract(iface, retry);
    return drive_generic_genevent(iface, old, g);
}

namespace
{
// LOAD/UNLOAD code for the current slot; a command that went out becomes
// the pending one.
int currentSlotCommand(discmech_interface_t* iface, uint8_t code, uint32_t pending)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    auto* s = recordOf<matsushita_status>(iface);
    if (!ctrl || !s)
        return DISCMECH_ERR_INVALID_ARG;
    int const rc = matsushitaLoadUnload(ctrl, code, s->g.slot.current_slot, nullptr);
    // A failed command leaves the earlier pending value in place.
    if (rc == 0)
        s->pending = pending;
    return rc;
}
} // namespace

extern "C" int drive_matsushita_load(discmech_interface_t* iface)
{
    return currentSlotCommand(iface, 1, 0);
}

extern "C" int drive_matsushita_selectslot(discmech_interface_t* iface, uint8_t slot)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    auto* s = recordOf<matsushita_status>(iface);
    if (!ctrl || !s)
        return DISCMECH_ERR_INVALID_ARG;
    if (slot < 1 || slot > 6)
        return DISCMECH_ERR_OUT_OF_RANGE;
    drive_generic_status_t* g = &s->g;
    // The choice rests on the slot map of the last poll, so a slot with unknown state is treated
    // like an empty one and gets code 3.
    bool const disc = holdsDisc(g, slot);
    int const rc = matsushitaLoadUnload(ctrl, disc ? 2 : 3, slot, nullptr);
    if (rc != 0)
        return rc;
    s->pending = disc ? 2 : 3;
    // Needed for pending 3: if a poll has already moved current_slot to the target before code 131
    // arrives, the slots compare equal, and only this mark still yields changing slot.
    if (slot != g->slot.current_slot && g->door_status == DISCMECH_DOOR_STATUS_CLOSED)
        s->slot_change = 2;
    return 0;
}

extern "C" int drive_matsushita_ejectslot(discmech_interface_t* iface, uint8_t slot)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    auto* s = recordOf<matsushita_status>(iface);
    if (!ctrl || !s)
        return DISCMECH_ERR_INVALID_ARG;
    // Slots count from 1.
    if (slot < 1 || slot > s->g.slot.num_slots)
        return DISCMECH_ERR_OUT_OF_RANGE;
    uint32_t sense = 0;
    if (matsushitaLoadUnload(ctrl, 0, slot, &sense) == 0 && sense != 0 && ctrl->cmd_trace)
        DM_LOG(":: sense error(0x%08X)", sense);
    // Drops an older pending command, so that a later 131 is not taken for its effect.
    s->pending = 18;
    return 0;
}

extern "C" int drive_matsushita_closedoor(discmech_interface_t* iface)
{
    return currentSlotCommand(iface, 2, 17);
}

// Sends the same code as closing the door, but pending 0 lets the poll report loading where 17
// would give closing door.
extern "C" int drive_matsushita_retract(discmech_interface_t* iface)
{
    return currentSlotCommand(iface, 2, 0);
}

extern "C" int drive_matsushita_initmech(discmech_interface_t* iface)
{
    if (int rc = currentSlotCommand(iface, 15, 15))
        return rc;
    // The recovery starts only once the command went out. currentSlotCommand has already refused a
    // missing record, so s is valid here.
    auto* s = recordOf<matsushita_status>(iface);
    s->recovery = 6;
    s->saved_valid = 63;
    s->init_start_ns = monotonicNs();
    return 0;
}

extern "C" int drive_matsushita_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                     const discmech_config_t* config)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    if (!ctrl)
        return DISCMECH_ERR_INVALID_ARG;
    matsushita_status* s = nullptr;
    ModelId const id = {"MATSHITA", ctrl->drive_info.product_id, DISCMECH_DRIVE_CHANGER, DISCMECH_CLASS_DVD_ROM, 6};
    if (int rc = setupModel(handle, iface, config, id, &s))
        return rc;
    s->model = std::strstr(ctrl->drive_info.product_id, "DVD-ROMYGFD63790") ? 1 : 0;
    // A retract requested by the retry logic runs the version set here, while eject, start and
    // stop are not replaced.
    discmech_ops_t& ops = ctrl->generic.ops;
    ops.poll = drive_matsushita_status;
    ops.drivespeed_set = drive_matsushita_setdvdspeed;
    ops.drivespeed_get = drivespeedGet;
    ops.laserontime = drive_matsushita_laserlightningtime;
    ops.load = drive_matsushita_load;
    ops.select_slot = drive_matsushita_selectslot;
    ops.eject_slot = drive_matsushita_ejectslot;
    ops.close_door = drive_matsushita_closedoor;
    ops.retract = drive_matsushita_retract;
    ops.init_mechanism = drive_matsushita_initmech;
    setSpeedEntry(&s->g, DISCMECH_MEDIUM_DVD, 0, 2, 0, 0);
    if (s->model == 1)
        setSpeedEntry(&s->g, DISCMECH_MEDIUM_CD, 3, 3, 1, 12);
    if (s->g.retry_budget && s->g.sense_trace)
    {
        s->g.retry_budget = 0;
        s->g.eject_attempts = 0;
        s->g.load_attempts = 0;
        DM_LOG(":: AUTO_RETRY option ignored");
    }
    uint8_t d[6] = {};
    if (int rc = matsushitaFirstMechStatus(ctrl, d))
        return rc;
    // Valid bits 0x1F leave slot 6 unknown and start the init mechanism, while 0x3F needs none;
    // code 132 also prevents it. The first polls then follow the recovery that this call set up.
    if ((d[2] & 0x3F) != 0x3F && d[0] != 132)
    {
        drive_matsushita_initmech(iface);
        usleep(10000);
    }
    return 0;
}
