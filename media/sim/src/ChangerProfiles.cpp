// The six-slot changers of the device-support table: a magazine of six
// slots behind a door, the current slot's disc loaded into the drive, and
// the mechanism's operations running through their phases, each with the
// sense code the drive answers meanwhile.
#include "DriveProfiles.hpp"

#include <mediasim/Disc.hpp>

#include <algorithm>
#include <chrono>

namespace mediasim
{

namespace
{
using devsim::ScsiRequest;
using devsim::ScsiResponse;

uint8_t byteOf(const ScsiRequest& q, size_t i)
{
    return i < q.cdb.size() ? q.cdb[i] : 0;
}
} // namespace

ChangerProfile::ChangerProfile(const RowSpec& spec, bool alpine) : RowProfile(spec), m_alpine(alpine) {}

void ChangerProfile::begin(std::vector<Phase> phases, std::function<void(DriveState&)> done)
{
    m_phases.assign(phases.begin(), phases.end());
    m_done = std::move(done);
    m_phaseStart = Clock::now();
    m_phaseSeen = false;
    m_finished = false;
}

void ChangerProfile::advance(DriveState& st)
{
    // A phase lasts its time and at least until the drive was asked once.
    while (!m_phases.empty() && m_phaseSeen && Clock::now() - m_phaseStart >= std::chrono::milliseconds(m_phaseMs))
    {
        m_phaseSeen = false;
        m_phases.pop_front();
        m_phaseStart = Clock::now();
        if (m_phases.empty() && m_done)
        {
            auto done = std::move(m_done);
            m_done = nullptr;
            done(st);
            m_finished = true;
        }
    }
    // The drive's own view: the current slot's disc, clamped when loaded.
    const Slot& cur = m_slots[m_current];
    st.trayOpen = false;
    st.clamped = m_loaded && cur.disc.has_value();
    st.disc = st.clamped ? cur.disc : std::nullopt;
}

int ChangerProfile::changerState() const
{
    if (!m_phases.empty())
        return m_phases.front().state;
    // An open door at an empty slot waits to load a disc.
    return m_doorOpen && !m_slots[m_current].disc ? 1 : 0;
}

uint32_t ChangerProfile::currentSense(const DriveState& st) const
{
    if (m_targetFailure)
        return 0x044400;
    if (m_loadFailure)
        return 0x045300;
    if (m_emergency)
        return 0x020420;
    if (!m_phases.empty())
        return m_phases.front().sense;
    if (m_doorOpen)
        return m_slots[m_current].disc ? 0x020400 : 0x02040D;
    if (!st.clamped)
        return 0x023A00;
    return st.disc->medium == Medium::Unreadable ? st.disc->sense : 0;
}

std::vector<uint8_t> ChangerProfile::senseData(uint32_t code, const DriveState& st) const
{
    std::vector<uint8_t> s(32, 0);
    s[0] = 0x70;
    s[2] = uint8_t(code >> 16);
    s[7] = 24;
    s[12] = uint8_t(code >> 8);
    s[13] = uint8_t(code);
    std::array<uint8_t, 3> const v = senseVendorBytes(st);
    std::copy(v.begin(), v.end(), s.begin() + 18);
    return s;
}

uint8_t ChangerProfile::mediumType(const DriveState& st) const
{
    if (!st.clamped)
        return 0x70;
    return st.disc->isCd() ? 2 : 1;
}

std::vector<uint8_t> ChangerProfile::mechanismStatus(const DriveState& st) const
{
    // The Matsushita vendor status: medium code, current slot, valid bits,
    // slot bits, flags.
    std::vector<uint8_t> d(6, 0);
    uint8_t code = 0;
    if (m_mediumCode >= 0)
        code = uint8_t(m_mediumCode);
    else if (!m_phases.empty())
        code = m_phases.front().mediumCode;
    else if (m_finished)
        code = 131;
    else if (m_doorOpen && m_slots[m_current].disc)
        code = 113;
    else if (st.clamped)
        code = st.disc->isCd() ? 2 : 1;
    else
        code = m_slots[m_current].disc ? 117 : 116;
    d[0] = code;
    d[1] = uint8_t(m_forcedSlot >= 0 ? m_forcedSlot : m_current + 1);
    uint8_t valid = 0;
    uint8_t slots = 0;
    for (int i = 0; i < kSlots; ++i)
    {
        if (m_slots[i].known)
            valid |= uint8_t(1u << i);
        if (m_slots[i].disc)
            slots |= uint8_t(1u << i);
    }
    d[2] = valid;
    d[3] = slots;
    d[4] = uint8_t((m_doorOpen ? 0x01 : 0) | (m_doubleInsertion ? 0x02 : 0));
    return d;
}

std::vector<uint8_t> ChangerProfile::mmcMechanismStatus(const DriveState&) const
{
    std::vector<uint8_t> d(8 + 4 * kSlots, 0);
    int const cur = m_forcedSlot >= 0 ? m_forcedSlot - 1 : m_current;
    d[0] = uint8_t((m_fault ? 0x80 : 0) | (changerState() & 3) << 5 | (cur & 0x1F));
    d[1] = uint8_t(m_doorOpen ? 0x10 : 0);
    d[5] = kSlots;
    for (int i = 0; i < kSlots; ++i)
    {
        uint8_t e = uint8_t((m_slots[i].disc ? 0x80 : 0) | (m_slots[i].changed ? 0x01 : 0));
        if (i == m_current && changerState() == 1)
            e |= 0x40; // being loaded
        d[8 + 4 * i] = e;
    }
    return d;
}

bool ChangerProfile::execute(const ScsiRequest& q, DriveState& st, ScsiResponse& r)
{
    advance(st);
    uint8_t const op = byteOf(q, 0);
    auto data = [&](std::vector<uint8_t> d)
    {
        r = ScsiResponse();
        r.data = std::move(d);
        return true;
    };
    auto sensed = [&](uint32_t code)
    {
        r = checkCondition(code, q.senseLength);
        if (!r.sense.empty())
            r.sense = senseData(code, st);
        return true;
    };
    switch (op)
    {
    case 0x00: // TEST UNIT READY
    {
        m_phaseSeen = true;
        uint32_t const code = currentSense(st);
        if (code == 0)
            return data({});
        return sensed(code);
    }
    case 0x03: // REQUEST SENSE
        m_phaseSeen = true;
        return data(senseData(currentSense(st), st));
    case 0x4A: // GET EVENT STATUS NOTIFICATION: the door and the loaded disc
    {
        std::vector<uint8_t> d(8, 0);
        d[1] = 6;
        d[2] = 0x04;
        d[3] = 0x10;
        d[5] = uint8_t((m_doorOpen ? 0x01 : 0) | (st.clamped ? 0x02 : 0));
        return data(d);
    }
    case 0xBD: // MECHANISM STATUS
        if (m_mechUnreadable)
            return sensed(0x062800);
        m_phaseSeen = true;
        return data(mmcMechanismStatus(st));
    case 0xF4: // the Matsushita mechanism status
        if (m_alpine)
            return false;
        if (m_mechUnreadable)
            return sensed(0x062800);
        m_phaseSeen = true;
        {
            std::vector<uint8_t> d = mechanismStatus(st);
            m_finished = false; // the end of an operation shows once
            return data(d);
        }
    case 0x5A: // MODE SENSE(10)
    {
        if (!m_alpine || byteOf(q, 2) != 0x20)
            return false;
        std::vector<uint8_t> d(16, 0);
        d[1] = 14;
        d[2] = mediumType(st);
        return data(d);
    }
    case 0x1B: // START STOP UNIT: the current slot's disc loaded, or out again
    {
        uint8_t const b4 = byteOf(q, 4);
        if ((b4 & 0x03) == 0x01)
        {
            if (!m_slots[m_current].disc || m_loaded)
                return data({});
            begin({{0x02040C, 1, 129}, {0x020401, 1, 129}}, [this](DriveState&) { m_loaded = true; });
        }
        else if ((b4 & 0x02) && m_loaded)
            begin({{0x020407, 2, 130}}, [this](DriveState&) { m_loaded = false; });
        return data({});
    }
    case 0xEC: // init mechanism
        if (!has(kInitEC))
            return false;
        initMechanism();
        return data({});
    case 0xA6: // LOAD/UNLOAD MEDIUM
        return loadUnload(q, st, r);
    default:
        return RowProfile::execute(q, st, r);
    }
}

void ChangerProfile::initMechanism()
{
    for (Slot& s : m_slots)
        s.known = false;
    begin({{0x02040E, 1, 0}},
          [this](DriveState&)
          {
              for (Slot& s : m_slots)
              {
                  s.known = true;
                  s.changed = false;
              }
          });
}

bool ChangerProfile::loadUnload(const ScsiRequest& q, DriveState&, ScsiResponse& r)
{
    uint8_t const code = byteOf(q, 4);
    int const slot = byteOf(q, 8);
    r = ScsiResponse();
    auto refuse = [&]()
    {
        r = checkCondition(0x052400, q.senseLength);
        return true;
    };
    auto select = [&](int index)
    {
        if (index == m_current && !m_doorOpen)
            return;
        bool const wasLoaded = m_loaded;
        m_loaded = false;
        std::vector<Phase> p;
        if (wasLoaded)
            p.push_back({0x020407, 2, 130});
        p.push_back({0x020406, 1, 129});
        p.push_back({0x02040B, 1, 129});
        begin(p,
              [this, index](DriveState&)
              {
                  m_current = index;
                  m_doorOpen = false;
                  m_loaded = m_slots[index].disc.has_value();
              });
    };
    auto eject = [&](int index)
    {
        m_loaded = false;
        begin({{0x020402, 2, 130}},
              [this, index](DriveState&)
              {
                  m_current = index;
                  m_doorOpen = true;
              });
    };
    if (m_alpine)
    {
        switch (code)
        {
        case 3: // to a slot
            if (slot >= kSlots)
                return refuse();
            select(slot);
            return true;
        case 2: // eject a slot's disc
            if (slot >= kSlots)
                return refuse();
            eject(slot);
            return true;
        case 0: // close the door
            if (slot != 254)
                return refuse();
            if (m_doorOpen)
                begin({{0x02040D, 1, 129}}, [this](DriveState&) { m_doorOpen = false; });
            return true;
        default:
            return refuse();
        }
    }
    int const index = slot == 0 ? m_current : slot - 1;
    if (index >= kSlots)
        return refuse();
    switch (code)
    {
    case 1: // load
        if (m_slots[index].disc && !m_loaded)
            begin({{0x020401, 1, 129}}, [this](DriveState&) { m_loaded = true; });
        return true;
    case 2: // to a slot with a disc, close the door, park (slot 0)
    case 3: // to an empty slot
        if (slot == 0 && !m_doorOpen)
        {
            ++m_parks;
            return true;
        }
        select(index);
        return true;
    case 0:
        eject(index);
        return true;
    case 15:
        initMechanism();
        return true;
    default:
        return refuse();
    }
}

std::string ChangerProfile::situation(const std::vector<std::string>& a, DriveState& st)
{
    advance(st);
    auto flag = [&](bool& f) -> std::string
    {
        if (a[1] != "on" && a[1] != "off")
            return "on or off";
        f = a[1] == "on";
        return "";
    };
    if (a.size() == 3 && a[0] == "insert")
    {
        int const slot = int(faultNumber(a[1], 1, kSlots)) - 1;
        if (!m_doorOpen || slot != m_current)
            return "the door is not open at slot " + a[1];
        if (m_slots[slot].disc)
            return "slot " + a[1] + " holds a disc";
        m_slots[slot].disc = loadDisc(a[2]);
        m_slots[slot].changed = true;
        // The mechanism takes it in and closes the door.
        begin({{0x02040D, 1, 129}, {0x020401, 1, 129}},
              [this](DriveState&)
              {
                  m_doorOpen = false;
                  m_slots[m_current].changed = false;
              });
        return "";
    }
    if (a.size() == 2 && a[0] == "take")
    {
        int const slot = int(faultNumber(a[1], 1, kSlots)) - 1;
        if (!m_doorOpen || slot != m_current || !m_slots[slot].disc)
            return "no disc in the door at slot " + a[1];
        m_slots[slot].disc.reset();
        return "";
    }
    if (a.size() == 2 && a[0] == "phase-ms")
    {
        m_phaseMs = int(faultNumber(a[1], 0, 600000));
        advance(st);
        return "";
    }
    if (a.size() == 2 && a[0] == "current-slot")
    {
        m_forcedSlot = a[1] == "off" ? -1 : int(faultNumber(a[1], 0, 255));
        return "";
    }
    if (a.size() == 2 && a[0] == "fault")
        return flag(m_fault);
    if (a.size() == 2 && a[0] == "magazine-unknown")
    {
        bool unknown = false;
        std::string const rc = flag(unknown);
        for (Slot& slot : m_slots)
            slot.known = !unknown;
        return rc;
    }
    if (a.size() == 2 && a[0] == "emergency-eject")
        return flag(m_emergency);
    if (a.size() == 2 && a[0] == "load-failure")
        return flag(m_loadFailure);
    if (a.size() == 2 && a[0] == "target-failure")
        return flag(m_targetFailure);
    if (a.size() == 2 && a[0] == "mech-unreadable")
        return flag(m_mechUnreadable);
    std::string const rc = RowProfile::situation(a, st);
    if (rc.rfind("usage:", 0) == 0)
        return "usage: drive insert SLOT FILE, take SLOT, phase-ms N, current-slot N|off, fault|emergency-eject|"
               "load-failure|target-failure|mech-unreadable|magazine-unknown|double-insertion on|off, "
               "medium-code N|off";
    return rc;
}

std::string ChangerProfile::describe(DriveState& st)
{
    advance(st);
    std::string out = "slots=";
    for (int i = 0; i < kSlots; ++i)
        out += std::string(i ? "," : "") + (m_slots[i].disc ? "disc" : "empty");
    out += " current=" + std::to_string(m_current + 1) + " door=" + (m_doorOpen ? "open" : "closed") +
           " loaded=" + (m_loaded ? "yes" : "no") + " parks=" + std::to_string(m_parks);
    return out;
}

const std::vector<RowSpec>& changerSpecs()
{
    static const std::vector<RowSpec> rows = {
        {2, "MATSHITA", "DVD-ROMYGFD1329A", "1.00", "", TemperatureReport::HotFlagSense,
         kSpeedF2 | kLaserE1 | kMechStatusF4},
        {3, "MATSHITA", "DVD-ROMYGFD63790", "1.00", "0000000000000000000000012A34YG637", TemperatureReport::SignedSense,
         kSpeedF2 | kLaserE1 | kMechStatusF4},
        {14, "ALPINE  ", "DZ63G180        ", "1.00", "01020304DZ63G180MODL", TemperatureReport::AlpineVendor,
         kLaserE1 | kTemperatureFD | kInitEC},
    };
    return rows;
}

} // namespace mediasim
