// The ALPINE drives: single-slot DVD drives and the six-slot changer
// "DZ63G180", with their own sense mapping, the temperature by a vendor read
// and, for the changer, the changer mode kept from the mechanism status.
#include "DriveModels.h"

#include <atomic>
#include <climits>
#include <cstdio>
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
    senseSlotRule(g, sense);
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

bool alpineChangerAnalysis(discmech_interface_t* iface, alpine_status* s, bool* present);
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
    int rc = 0;
    drive_speed_entry_t* e = speedEntry(iface, medium, mode, &rc);
    if (!e)
        return rc;
    AtapiCtrl* ctrl = ctrlOf(iface);
    uint32_t sense = 0;
    uint32_t const disc = ctrl->generic.common->disc.medium;
    if (disc == DISCMECH_MEDIUM_DVD || disc == DISCMECH_MEDIUM_CD)
        rc = AtapiCtrlOpSetCdDvdSpeed(ctrl, &ctrl->cmd_fd, 0, e->table[*mode][1], &sense);
    return speedSetResult(e, *mode, rc, sense);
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
    if (int rc = readMediaStatus(ctrl, sense, &present, &trayOpen))
    {
        DM_LOG(":::iErr:%x", unsigned(rc));
        return rc;
    }
    if (!isChanger(s))
    {
        setDoorFromTray(g, trayOpen);
        if (!trayOpen)
            setSlot(g, 1, DISCMECH_SLOT_STATUS_DISCIN);
    }
    uint8_t valid = 0;
    uint8_t retry = 0;
    alpineChecksense(ctrl, s, sense, &valid, &retry);
    if (isChanger(s))
    {
        // Without an analysis the medium's presence stays as reported.
        bool changerPresent = had;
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
const char* const kName = "drive_alpine_checkmediumtype";

// Remembered for the whole library: the last analysis's values.
std::atomic<uint32_t> gSlotBits{0xFFFFFFFFu};
std::atomic<uint32_t> gDoorBit{0xFFFFFFFFu};
std::atomic<int32_t> gDoorStatus{-1};
std::atomic<uint32_t> gAnalysisSense{0xFFFFFFFFu};

struct Analysis
{
    uint32_t sense;
    uint8_t state; // 0 ready, 1 loading, 2 unloading
    uint8_t slot;  // from 1
    bool fault;
    bool doorOpen;
    uint8_t slotBits;
    uint8_t validBits;
    uint8_t entry; // the current slot's entry, zero beyond the answer
};

// A changer-mode line: text, then the state the drive reported.
void cmLine(const alpine_status* s, const Analysis& a, const char* text, bool always, const AtapiCtrl* ctrl)
{
    if (!always && !ctrl->cmd_trace)
        return;
    DM_LOG_AS(
        kName,
        ":: %s Sense 0x%06x   bChangerState=%x bCurrentSlot=%x  Door 0x%02x bDoorOpen %x bSlotBit %x bValidBit %x "
        "changer mode %x",
        text, a.sense, a.state, a.slot, unsigned(s->g.door_status), a.doorOpen, a.slotBits, a.validBits,
        s->changer_mode);
}

void loadEjectFailure(alpine_status* s, const Analysis& a, const AtapiCtrl* ctrl)
{
    drive_generic_status_t* g = &s->g;
    g->mechanical_status = DISCMECH_MECHANICAL_STATUS_UNKNOWN;
    if (s->changer_mode == 0x020420)
        s->changer_mode = 0x04530001;
    else if (s->changer_mode == ATAPI_ERR_NOTREADY_INITIALIZING_REQUIRED)
        s->changer_mode = 0x04530000;
    DM_LOG_AS(kName,
              "::  ATAPI_ERR_MEDIA_LOAD_EJECT_FAILURE - Fault: Sense 0x%06x   bChangerState=%x bCurrentSlot=%x  Door "
              "0x%02x bDoorOpen %x bSlotBit %x bValidBit %x present %x changer mode %x",
              a.sense, a.state, a.slot, unsigned(g->door_status), a.doorOpen, a.slotBits, a.validBits,
              (a.entry >> 7) & 1, s->changer_mode);
    bool const loadingOpen = a.doorOpen && a.state == 1;
    bool const loadCase = loadingOpen && (a.fault || ((a.entry & 0x80) && ((a.entry >> 4) & 0x07) == 4));
    bool const unloadCase = !loadCase && a.doorOpen && a.state == 2;
    if (loadCase || unloadCase)
    {
        g->disc_status = DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE;
        if (a.fault)
            DM_LOG_AS(kName, "::  ATAPI_ERR_MEDIA_LOAD_EJECT_FAILURE - Fault: %d changer mode %x", loadCase ? 1 : 2,
                      s->changer_mode);
        else
            DM_LOG_AS(kName, "::  ATAPI_ERR_MEDIA_LOAD_EJECT_FAILURE - %s in progress", loadCase ? "Load" : "Unload");
    }
    else if (a.fault)
        DM_LOG_AS(kName,
                  ":: Not expected: ATAPI_ERR_MEDIA_LOAD_EJECT_FAILURE - Fault: 3 Sense 0x%06x   bChangerState=%x "
                  "bCurrentSlot=%x  Door 0x%02x bDoorOpen %x bSlotBit %x bValidBit %x changer mode %x",
                  a.sense, a.state, a.slot, unsigned(g->door_status), a.doorOpen, a.slotBits, a.validBits,
                  s->changer_mode);
    else
        cmLine(s, a, "Not expected:", true, ctrl);
}

void emergencyEject(alpine_status* s, const Analysis& a, const AtapiCtrl* ctrl)
{
    drive_generic_status_t* g = &s->g;
    if (s->changer_mode == 0x02040D)
    {
        g->mechanical_status = DISCMECH_MECHANICAL_STATUS_LOADING;
        cmLine(s, a, "ATAPI_ERR_ALPINE_EMERGENCY_EJECT - NOT Fault - Create loading status:", false, ctrl);
    }
    else
    {
        g->mechanical_status = DISCMECH_MECHANICAL_STATUS_EJECTING;
        cmLine(s, a,
               a.fault ? "ATAPI_ERR_ALPINE_EMERGENCY_EJECT - Fault:" : "ATAPI_ERR_ALPINE_EMERGENCY_EJECT - NOT Fault:",
               false, ctrl);
    }
    g->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
    s->changer_mode = 0x020420;
}

void changerModeRules(alpine_status* s, const Analysis& a, const AtapiCtrl* ctrl)
{
    drive_generic_status_t* g = &s->g;
    uint32_t const p = a.sense;
    bool const loadingOpen = a.doorOpen && a.state == 1;
    if (a.fault && p == 0x020420)
        return emergencyEject(s, a, ctrl);
    if (a.fault && p == ATAPI_ERR_MEDIA_LOAD_EJECT_FAILURE)
        return loadEjectFailure(s, a, ctrl);
    switch (p)
    {
    case 0:
        s->changer_mode = 0;
        break;
    case 0x020400:
        if (a.doorOpen && a.state == 0)
        {
            g->disc_status = DISCMECH_DISC_STATUS_EJECTED;
            s->changer_mode = 0x020400;
            cmLine(s, a, "ATAPI_ERR_DEVICE_NOTREADY Ejected", false, ctrl);
        }
        else
            cmLine(s, a, "ATAPI_ERR_DEVICE_NOTREADY Not expected:", true, ctrl);
        break;
    case ATAPI_ERR_BECOMING_READY:
        if (s->changer_mode == ATAPI_ERR_NOTREADY_INITIALIZING_REQUIRED)
        {
            if (ctrl->cmd_trace)
                DM_LOG_AS(kName, ":: Ignore 02/04/01");
            break;
        }
        if ((s->changer_mode == 0x02040D || s->changer_mode == 0x020406 || s->changer_mode == 0x02040B) && a.doorOpen)
        {
            setCurrentSlot(g, DISCMECH_SLOT_STATUS_DISCIN);
            cmLine(s, a, "ATAPI_ERR_BECOMING_READY Set slot status to DISCIN:", false, ctrl);
        }
        if (!a.doorOpen && a.state == 0)
        {
            g->disc_status = DISCMECH_DISC_STATUS_INSERTED;
            s->changer_mode = 0x02040101;
            cmLine(s, a, "ATAPI_ERR_BECOMING_READY Inserted", false, ctrl);
        }
        else if (a.state == 1)
        {
            if (s->changer_mode == 0x02040100)
                g->disc_status = DISCMECH_DISC_STATUS_INSERTED;
            s->changer_mode = 0x02040100;
            cmLine(s, a, "ATAPI_ERR_BECOMING_READY Loading", false, ctrl);
        }
        else
            cmLine(s, a, "ATAPI_ERR_BECOMING_READY Not expected:", true, ctrl);
        break;
    case ATAPI_ERR_NOTREADY_INITIALIZING_REQUIRED:
        if (a.doorOpen && a.state == 2)
        {
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_EJECTING;
            g->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
            s->changer_mode = p;
            cmLine(s, a, "ATAPI_ERR_NOTREADY_INITIALIZING_REQUIRED Ejecting", false, ctrl);
        }
        else
            cmLine(s, a, "ATAPI_ERR_NOTREADY_INITIALIZING_REQUIRED Not expected:", true, ctrl);
        break;
    case 0x020406:
    case 0x020407:
    case 0x020408:
        g->mechanical_status = DISCMECH_MECHANICAL_STATUS_CHANGINGSLOT;
        g->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
        s->changer_mode = p;
        cmLine(s, a,
               p == 0x020406   ? "ATAPI_ERR_ALPINE_SLOT_CHANGE_EXECUTE"
               : p == 0x020407 ? "ATAPI_ERR_ALPINE_STOCK_EXECUTE"
                               : "ATAPI_ERR_ALPINE_STOCK_OPERATION_COMPLETE",
               false, ctrl);
        break;
    case 0x02040A:
    case 0x02040C:
    case 0x02040B:
    {
        const char* name = p == 0x02040A   ? "ATAPI_ERR_ALPINE_DISC_CHECK"
                           : p == 0x02040C ? "ATAPI_ERR_ALPINE_LOAD_READYING"
                                           : "ATAPI_ERR_ALPINE_SLOT_CHANGED_COMPLETED";
        bool const ok = !a.doorOpen && (a.state == 1 || (p == 0x02040B && a.state == 2));
        if (ok)
        {
            g->mechanical_status = DISCMECH_MECHANICAL_STATUS_CHANGINGSLOT;
            g->disc_status = DISCMECH_DISC_STATUS_UNKNOWN;
            s->changer_mode = p;
            cmLine(s, a, name, false, ctrl);
        }
        else
        {
            char text[96];
            std::snprintf(text, sizeof text, "%s Not expected:", name);
            cmLine(s, a, text, true, ctrl);
        }
        break;
    }
    case 0x02040D:
        if (loadingOpen)
        {
            if (!(a.entry & 0x80))
            {
                setCurrentSlot(g, DISCMECH_SLOT_STATUS_EMPTY);
                cmLine(s, a, "ATAPI_ERR_ALPINE_DISC_LOAD_WAIT Set slot status to EMPTY:", false, ctrl);
            }
            g->mechanical_status =
                s->pending == 17 ? DISCMECH_MECHANICAL_STATUS_CLOSINGDOOR : DISCMECH_MECHANICAL_STATUS_STEADY;
            g->disc_status = DISCMECH_DISC_STATUS_NO_DISC;
            s->changer_mode = 0x02040D;
            cmLine(s, a, "ATAPI_ERR_ALPINE_DISC_LOAD_WAIT", false, ctrl);
        }
        else
            cmLine(s, a, "Not expected:", false, ctrl);
        break;
    case 0x02040E:
        g->mechanical_status = DISCMECH_MECHANICAL_STATUS_INITIALISING;
        g->disc_status = DISCMECH_DISC_STATUS_INITIALISING;
        break;
    case 0x020420:
        emergencyEject(s, a, ctrl);
        break;
    case ATAPI_ERR_MEDIA_LOAD_EJECT_FAILURE:
        loadEjectFailure(s, a, ctrl);
        break;
    default:
        break;
    }
}

// MECHANISM STATUS into a cleared buffer, as the drive answered it.
int readMechanism(AtapiCtrl* ctrl, uint8_t* mech, uint32_t* sense)
{
    uint8_t const cdb[12] = {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 48};
    return vendorRead(ctrl, cdb, mech, 48, sense);
}

bool alpineChangerAnalysis(discmech_interface_t* iface, alpine_status* s, bool* present)
{
    AtapiCtrl* ctrl = ctrlOf(iface);
    drive_generic_status_t* g = &s->g;
    uint8_t mech[48] = {};
    uint32_t ms = 0;
    if (readMechanism(ctrl, mech, &ms) != 0)
        return false;
    if (isUnrecoverableMechAnswer(ms))
    {
        alpineChecksense(ctrl, s, ms, nullptr, nullptr);
        if (readMechanism(ctrl, mech, &ms) != 0)
            return false;
        if (isUnrecoverableMechAnswer(ms))
            DM_LOG("::Unrecoverable mechanism status, skip_analysis");
    }
    uint8_t const msCdb[12] = {0x5A, 8, 0x20, 0, 0, 0, 0, 0, 16};
    uint8_t mode[16] = {};
    uint32_t modeSense = 0;
    if (vendorRead(ctrl, msCdb, mode, sizeof mode, &modeSense) != 0)
        return false;
    if (modeSense != 0)
        DM_LOG_AS("drive_alpine_modesense", ":: sense error(0x%08X)", modeSense);
    if (modeSense == ATAPI_ERR_INTERNAL_TARGET_FAILURE)
        return false;
    Analysis a{};
    a.sense = g->last_sense;
    a.fault = mech[0] & 0x80;
    a.state = (mech[0] >> 5) & 0x03;
    a.slot = uint8_t((mech[0] & 0x1F) + 1);
    a.doorOpen = mech[1] & 0x10;
    // The entry of a slot the answer does not hold reads as zero bits.
    auto entry = [&](unsigned slot) -> uint8_t
    {
        size_t const at = 8 + 4 * size_t(slot - 1);
        return slot >= 1 && at < sizeof mech ? mech[at] : 0;
    };
    for (unsigned i = 1; i <= 6; ++i)
    {
        if (entry(i) & 0x80)
            a.slotBits |= uint8_t(1u << (i - 1));
        if (!(entry(i) & 0x01))
            a.validBits |= uint8_t(1u << (i - 1));
    }
    a.entry = entry(a.slot);
    if (a.slot > DISCMECH_MAX_SLOTS)
    {
        // A slot outside the ten changes nothing of the record.
        DM_LOG_AS(kName, ":: current slot(%d) out of range, skip_analysis", a.slot);
        return false;
    }
    g->door_status = a.doorOpen ? DISCMECH_DOOR_STATUS_OPEN : DISCMECH_DOOR_STATUS_CLOSED;
    g->slot.current_slot = a.slot;
    for (unsigned i = 1; i <= g->slot.num_slots && i <= 6; ++i)
    {
        if (entry(i) & 0x80)
            setSlot(g, uint8_t(i), DISCMECH_SLOT_STATUS_DISCIN);
        else if (i != a.slot)
            setSlot(g, uint8_t(i), DISCMECH_SLOT_STATUS_EMPTY);
    }
    uint8_t const type = mode[2];
    *present = (type >= 1 && type <= 6) || (type >= 0x80 && type <= 0x85) || type == 0x72;
    if (ctrl->cmd_trace)
        DM_LOG_AS(kName, "::pMediaPresent=%x,bMediumType=%x  ", *present, type);
    if (gSlotBits.exchange(a.slotBits) != a.slotBits)
        DM_LOG_AS(kName, ":: AllValidBits:%x, AllSlotBits:%x", a.validBits, a.slotBits);
    if (gDoorBit.exchange(a.doorOpen) != uint32_t(a.doorOpen))
        DM_LOG_AS(kName, "::bDoorOpen %x ", a.doorOpen);
    if (gDoorStatus.exchange(g->door_status) != g->door_status)
        DM_LOG_AS(kName, "::Door Status 0x%02x", unsigned(g->door_status));
    if (gAnalysisSense.exchange(a.sense) != a.sense)
        DM_LOG_AS(kName, "::Sense 0x%06x", a.sense);
    uint32_t const before = s->changer_mode;
    s->changer_mode_before = before;
    changerModeRules(s, a, ctrl);
    if (s->changer_mode != before)
        DM_LOG_AS(kName, "::CM:%x ", s->changer_mode);
    s->last_medium = type;
    s->fault = a.fault;
    if (s->changer_mode != before)
        DM_LOG_AS(kName, "::CM transits from %x to %x", before, s->changer_mode);
    return true;
}

int alpineLoadUnload(AtapiCtrl* ctrl, uint8_t code, uint8_t slotByte, uint32_t* sense)
{
    DM_LOG_AS("drive_alpine_loadunload", ":");
    uint8_t const cdb[12] = {0xA6, 1, 0, 0, code, 0, 0, 0, slotByte};
    return AtapiCtrlOpSendPreparedCmd(ctrl, &ctrl->cmd_fd, cdb, sense);
}

// A changer operation's record (null without one), its call logged under
// name with text.
alpine_status* changerEntry(discmech_interface_t* iface, const char* name, const char* text = ":")
{
    auto* s = recordOf<alpine_status>(iface);
    if (s)
        DM_LOG_AS(name, "%s", text);
    return s;
}

// An operation that, once sent, becomes the pending one.
template <class Send>
int changerCommand(discmech_interface_t* iface, const char* name, const char* text, uint32_t pending, Send send)
{
    alpine_status* s = changerEntry(iface, name, text);
    if (!s)
        return DISCMECH_ERR_INVALID_ARG;
    int const rc = send(ctrlOf(iface), s);
    if (rc == 0)
        s->pending = pending;
    return rc;
}
} // namespace

extern "C" int drive_alpine_load(discmech_interface_t* iface)
{
    return changerCommand(iface, __func__, ":", 0,
                          [](AtapiCtrl* ctrl, alpine_status*)
                          { return AtapiCtrlOpStart(ctrl, &ctrl->cmd_fd, nullptr); });
}

extern "C" int drive_alpine_selectslot(discmech_interface_t* iface, uint8_t slot)
{
    alpine_status* s = changerEntry(iface, __func__);
    if (!s)
        return DISCMECH_ERR_INVALID_ARG;
    if (slot < 1 || slot > 6)
        return DISCMECH_ERR_OUT_OF_RANGE;
    int const rc = alpineLoadUnload(ctrlOf(iface), 3, uint8_t(slot - 1), nullptr);
    if (rc != 0)
        return rc;
    drive_generic_status_t* g = &s->g;
    s->pending = g->slot.slot_status[slot - 1] == DISCMECH_SLOT_STATUS_DISCIN ? 2 : 3;
    if (slot != g->slot.current_slot && g->door_status == DISCMECH_DOOR_STATUS_CLOSED)
        s->slot_change = 2;
    return 0;
}

extern "C" int drive_alpine_ejectslot(discmech_interface_t* iface, uint8_t slot)
{
    alpine_status* s = changerEntry(iface, __func__);
    if (!s)
        return DISCMECH_ERR_INVALID_ARG;
    AtapiCtrl* ctrl = ctrlOf(iface);
    // Slots count from 1: slot 0 would ask for slot byte 0xFF.
    if (slot < 1 || slot > s->g.slot.num_slots)
        return DISCMECH_ERR_OUT_OF_RANGE;
    int rc = 0;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        uint32_t sense = 0;
        rc = alpineLoadUnload(ctrl, 2, uint8_t(slot - 1), &sense);
        if (rc == 0 && sense != 0 && ctrl->cmd_trace)
            DM_LOG(":: sense error(0x%08X)", sense);
        if (rc == 0 && sense != 0x062900)
            break;
    }
    s->pending = 18;
    return rc;
}

extern "C" int drive_alpine_closedoor(discmech_interface_t* iface)
{
    return changerCommand(iface, __func__, ":", 17,
                          [](AtapiCtrl* ctrl, alpine_status*) { return alpineLoadUnload(ctrl, 0, 254, nullptr); });
}

extern "C" int drive_alpine_retract(discmech_interface_t* iface)
{
    return changerCommand(iface, __func__, ":", 0,
                          [](AtapiCtrl* ctrl, alpine_status* s)
                          {
                              uint8_t const cur = s->g.slot.current_slot;
                              return alpineLoadUnload(ctrl, 3, uint8_t(cur >= 1 ? cur - 1 : 0), nullptr);
                          });
}

extern "C" int drive_alpine_initmech(discmech_interface_t* iface)
{
    return changerCommand(iface, __func__, ":: drive_alpine_initmech", 15,
                          [](AtapiCtrl* ctrl, alpine_status*)
                          {
                              DM_LOG_AS("drive_alpine_initialize", ":");
                              uint8_t const cdb[12] = {0xEC, 0x11};
                              return AtapiCtrlOpSendPreparedCmd(ctrl, &ctrl->cmd_fd, cdb, nullptr);
                          });
}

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
    if (changer)
    {
        s->changer_mode = kNoAnalysis;
        s->changer_mode_before = kNoAnalysis;
        ops.load = drive_alpine_load;
        ops.select_slot = drive_alpine_selectslot;
        ops.eject_slot = drive_alpine_ejectslot;
        ops.close_door = drive_alpine_closedoor;
        ops.retract = drive_alpine_retract;
        ops.init_mechanism = drive_alpine_initmech;
        if (int rc = AtapiCtrlOpStart(ctrl, &ctrl->cmd_fd, nullptr))
            return rc;
    }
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
