#include <mediasim/OpticalDrive.hpp>

#include "DriveProfiles.hpp"

#include <devsim/Device.hpp>
#include <devsim/TransactionLog.hpp>

#include <plat/cam.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace mediasim
{

namespace
{
using devsim::ScsiRequest;
using devsim::ScsiResponse;

const size_t kSenseSize = 32;
const uint32_t kStartSector = 0x030000; // a DVD's first data sector
const uint32_t kBlock = 2048;

// Sense codes of the drive's own answers.
const uint32_t kBecomingReady = 0x020401;
const uint32_t kNoMediumTrayClosed = 0x023A01;
const uint32_t kNoMediumTrayOpen = 0x023A02;
const uint32_t kInvalidOpcode = 0x052000;
const uint32_t kLbaOutOfRange = 0x052100;
const uint32_t kInvalidField = 0x052400;
const uint32_t kIncompatibleFormat = 0x053002;

void putBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void putBe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

ScsiResponse dataAnswer(const std::vector<uint8_t>& data)
{
    ScsiResponse r;
    r.data = data;
    return r;
}

std::mutex gProfilesMu;
std::map<std::string, ProfileFactory>& profiles()
{
    static std::map<std::string, ProfileFactory> m = []
    {
        std::map<std::string, ProfileFactory> rows;
        addRowProfiles(rows);
        return rows;
    }();
    return m;
}

class GenericProfile : public DriveProfile
{
public:
    std::string name() const override { return "generic"; }
    std::array<uint8_t, 96> inquiry() const override
    {
        return inquiryData("ZYDRIVE ", "DVD-ROM GEN-100 ", "1.00", "GENERIC0");
    }
};

struct GenericRegistrar
{
    GenericRegistrar()
    {
        registerProfile("generic", [] { return std::unique_ptr<DriveProfile>(new GenericProfile); });
    }
} gGeneric;
} // namespace

std::array<uint8_t, 3> DriveProfile::senseVendorBytes(const DriveState&) const
{
    return {0, 0, 0};
}

uint32_t DriveProfile::traySense(const DriveState&) const
{
    return 0;
}

bool DriveProfile::mediumPresent(const DriveState& state) const
{
    return bool(state.disc);
}

bool DriveProfile::execute(const ScsiRequest&, DriveState&, ScsiResponse&)
{
    return false;
}

std::string DriveProfile::describe(DriveState&)
{
    return "";
}

std::string DriveProfile::situation(const std::vector<std::string>&, DriveState&)
{
    return "the " + name() + " profile has no parts of its own to set";
}

std::array<uint8_t, 96> inquiryData(const std::string& vendor, const std::string& product, const std::string& revision,
                                    const std::string& vendorSpecific)
{
    std::array<uint8_t, 96> q{};
    q[0] = 0x05; // CD/DVD device
    q[1] = 0x80; // removable
    q[2] = 0x00;
    q[3] = 0x32;
    q[4] = 96 - 5;
    auto put = [&](size_t at, size_t width, const std::string& s)
    {
        for (size_t i = 0; i < width; ++i)
            q[at + i] = i < s.size() ? uint8_t(s[i]) : ' ';
    };
    put(8, 8, vendor);
    put(16, 16, product);
    put(32, 4, revision);
    // Up to the end of the data: some models keep their version digits there.
    put(36, std::max<size_t>(20, std::min<size_t>(vendorSpecific.size(), 60)), vendorSpecific);
    return q;
}

void registerProfile(const std::string& name, ProfileFactory factory)
{
    std::lock_guard<std::mutex> g(gProfilesMu);
    profiles()[name] = std::move(factory);
}

std::unique_ptr<DriveProfile> makeProfile(const std::string& name)
{
    std::lock_guard<std::mutex> g(gProfilesMu);
    auto it = profiles().find(name);
    return it == profiles().end() ? nullptr : it->second();
}

std::vector<std::string> profileNames()
{
    std::lock_guard<std::mutex> g(gProfilesMu);
    std::vector<std::string> names;
    for (const auto& p : profiles())
        names.push_back(p.first);
    return names;
}

OpticalDrive::OpticalDrive(std::unique_ptr<DriveProfile> profile) : m_profile(std::move(profile))
{
    setInquiry(std::nullopt);
}

void OpticalDrive::setInquiry(const std::optional<std::array<uint8_t, 96>>& data)
{
    m_inquiry = data;
    std::array<uint8_t, 96> const q = data ? *data : m_profile->inquiry();
    m_state.product.assign(q.begin() + 16, q.begin() + 32);
}

std::string OpticalDrive::situation(const std::vector<std::string>& args)
{
    advance();
    return m_profile->situation(args, m_state);
}

void OpticalDrive::syncMotion()
{
    m_state.motion = m_motion == Motion::Loading ? 1 : m_motion == Motion::Ejecting ? 2 : 0;
}

void OpticalDrive::trayLog(const char* what)
{
    if (m_device)
        m_device->log("tray", std::string("state=") + what +
                                  " disc=" + (m_state.disc ? mediumName(m_state.disc->medium) : "none"));
}

void OpticalDrive::advance()
{
    if (m_motion == Motion::None || Clock::now() < m_motionEnd)
        return;
    if (m_motion == Motion::Ejecting)
    {
        m_state.trayOpen = true;
        m_state.clamped = false;
        trayLog("open");
    }
    else
    {
        m_state.clamped = bool(m_state.disc);
        if (m_state.disc)
            m_mediaEvent = 2; // new media
        trayLog("loaded");
    }
    m_motion = Motion::None;
    syncMotion();
}

void OpticalDrive::startEject()
{
    advance();
    if (m_state.trayOpen || m_motion == Motion::Ejecting)
        return;
    if (m_state.clamped)
        m_mediaEvent = 3; // media removal
    m_state.clamped = false;
    m_motion = Motion::Ejecting;
    m_motionEnd = Clock::now() + std::chrono::milliseconds(m_ejectMs);
    trayLog("ejecting");
    syncMotion();
    advance();
}

void OpticalDrive::startLoad()
{
    advance();
    if (!m_state.trayOpen && m_motion != Motion::Ejecting)
        return;
    m_state.trayOpen = false;
    m_motion = Motion::Loading;
    m_motionEnd = Clock::now() + std::chrono::milliseconds(m_loadMs);
    trayLog("loading");
    syncMotion();
    advance();
}

std::string OpticalDrive::insert(Disc disc)
{
    advance();
    if (m_state.disc)
        return "a disc is in the drive";
    if (m_motion != Motion::None)
        return "the tray is moving";
    m_state.disc = std::move(disc);
    if (m_state.trayOpen)
    {
        trayLog("open");
        return "";
    }
    // A closed drive draws the disc in, as a slot does.
    m_state.trayOpen = true;
    startLoad();
    return "";
}

std::string OpticalDrive::remove()
{
    advance();
    if (!m_state.disc)
        return "no disc";
    if (!m_state.trayOpen)
        return "the tray is closed";
    m_state.disc.reset();
    trayLog("open");
    return "";
}

void OpticalDrive::pressEject()
{
    advance();
    if (m_state.trayOpen)
        startLoad();
    else
        startEject();
}

void OpticalDrive::setTimes(int loadMs, int ejectMs)
{
    m_loadMs = std::max(0, loadMs);
    m_ejectMs = std::max(0, ejectMs);
}

void OpticalDrive::scriptSense(int opcode, const std::vector<uint32_t>& codes)
{
    for (uint32_t c : codes)
        m_scripts.push_back({opcode, false, c});
}

void OpticalDrive::scriptCamStatus(int opcode, const std::vector<uint8_t>& statuses)
{
    for (uint8_t s : statuses)
        m_scripts.push_back({opcode, true, s});
}

void OpticalDrive::clearScripts()
{
    m_scripts.clear();
    setInquiry(std::nullopt);
}

std::string OpticalDrive::status()
{
    advance();
    const char* motion = m_motion == Motion::Loading ? "loading" : m_motion == Motion::Ejecting ? "ejecting" : "none";
    char b[200];
    std::snprintf(b, sizeof b, "profile=%s tray=%s motion=%s disc=%s%s temperature=%d access=%u scripted=%zu",
                  m_profile->name().c_str(), m_state.trayOpen ? "open" : "closed", motion,
                  m_state.disc ? mediumName(m_state.disc->medium) : "none",
                  m_state.disc ? (m_state.clamped ? "(clamped)" : "(tray)") : "", m_state.temperature, m_state.access,
                  m_scripts.size());
    std::string const own = m_profile->describe(m_state);
    return own.empty() ? std::string(b) : std::string(b) + " " + own;
}

uint32_t OpticalDrive::stateSense() const
{
    if (uint32_t const own = m_profile->traySense(m_state))
        return own;
    if (m_motion != Motion::None)
        return kBecomingReady;
    if (m_state.trayOpen)
        return kNoMediumTrayOpen;
    if (!m_state.disc || !m_state.clamped)
        return kNoMediumTrayClosed;
    if (m_state.disc->medium == Medium::Unreadable)
        return m_state.disc->sense;
    return 0;
}

std::vector<uint8_t> OpticalDrive::senseBytes(uint32_t code) const
{
    std::vector<uint8_t> s(kSenseSize, 0);
    s[0] = 0x70;
    s[2] = uint8_t(code >> 16);
    s[7] = uint8_t(kSenseSize - 8);
    s[12] = uint8_t(code >> 8);
    s[13] = uint8_t(code);
    std::array<uint8_t, 3> const v = m_profile->senseVendorBytes(m_state);
    std::copy(v.begin(), v.end(), s.begin() + 18);
    return s;
}

ScsiResponse OpticalDrive::senseAnswer(uint32_t code, size_t room) const
{
    ScsiResponse r;
    r.camStatus = devsim::kCamReqCmpErr;
    r.scsiStatus = devsim::kScsiCheckCondition;
    if (room > 0)
    {
        r.camStatus |= devsim::kCamAutosnsValid;
        r.sense = senseBytes(code);
    }
    return r;
}

ScsiResponse OpticalDrive::execute(const ScsiRequest& request)
{
    advance();
    int const op = request.cdb.empty() ? -1 : request.cdb[0];
    auto it = std::find_if(m_scripts.begin(), m_scripts.end(),
                           [op](const Scripted& s) { return s.opcode < 0 || s.opcode == op; });
    if (it != m_scripts.end())
    {
        Scripted const s = *it;
        m_scripts.erase(it);
        if (s.cam && s.value != PLAT_CAM_REQ_CMP)
        {
            ScsiResponse r;
            r.camStatus = uint8_t(s.value);
            if (s.value == PLAT_CAM_REQ_CMP_ERR)
                r.scsiStatus = devsim::kScsiCheckCondition;
            return r;
        }
        if (!s.cam && s.value != 0)
        {
            if (op == 0x03) // REQUEST SENSE hands the sense over as data
                return dataAnswer(senseBytes(s.value));
            return senseAnswer(s.value, request.senseLength);
        }
    }
    ScsiResponse r;
    if (m_profile->execute(request, m_state, r))
        return r;
    return dispatch(request);
}

ScsiResponse OpticalDrive::dispatch(const ScsiRequest& q)
{
    const std::vector<uint8_t>& c = q.cdb;
    uint8_t const op = c[0];
    auto byte = [&](size_t i) -> uint8_t { return i < c.size() ? c[i] : 0; };
    uint32_t const ready = stateSense();
    switch (op)
    {
    case 0x00: // TEST UNIT READY
        return ready ? senseAnswer(ready, q.senseLength) : ScsiResponse();
    case 0x03: // REQUEST SENSE
        return dataAnswer(senseBytes(ready));
    case 0x12: // INQUIRY
    {
        std::array<uint8_t, 96> const d = m_inquiry ? *m_inquiry : m_profile->inquiry();
        return dataAnswer(std::vector<uint8_t>(d.begin(), d.end()));
    }
    case 0x1B: // START STOP UNIT
        return startStop(byte(4));
    case 0x25: // READ CAPACITY
    {
        if (ready)
            return senseAnswer(ready, q.senseLength);
        std::vector<uint8_t> d(8, 0);
        putBe32(d.data(), m_state.disc->lastLba);
        putBe32(d.data() + 4, kBlock);
        return dataAnswer(d);
    }
    case 0x28: // READ(10)
    {
        if (ready)
            return senseAnswer(ready, q.senseLength);
        uint32_t const lba = uint32_t(byte(2)) << 24 | uint32_t(byte(3)) << 16 | uint32_t(byte(4)) << 8 | byte(5);
        uint32_t const blocks = uint32_t(byte(7)) << 8 | byte(8);
        if (m_state.disc->medium == Medium::CdAudio || lba > m_state.disc->lastLba ||
            blocks > m_state.disc->lastLba - lba + 1)
            return senseAnswer(m_state.disc->medium == Medium::CdAudio ? 0x056400 : kLbaOutOfRange, q.senseLength);
        return ScsiResponse();
    }
    case 0x4A: // GET EVENT STATUS NOTIFICATION
        return eventStatus(q);
    case 0xAD: // READ DISC STRUCTURE
        return readDiscStructure(q);
    case 0xBB: // SET CD SPEED
        return ScsiResponse();
    case 0xBD: // MECHANISM STATUS
    {
        std::vector<uint8_t> d(8, 0);
        d[1] = uint8_t((m_state.trayOpen ? 0x10 : 0) | (m_motion != Motion::None ? 0x20 : 0));
        d[5] = 1;
        return dataAnswer(d);
    }
    default:
        return senseAnswer(kInvalidOpcode, q.senseLength);
    }
}

ScsiResponse OpticalDrive::startStop(uint8_t byte4)
{
    bool const loej = byte4 & 0x02;
    bool const start = byte4 & 0x01;
    if (loej && !start)
        startEject();
    else if (loej && start)
        startLoad();
    else if (start)
    {
        uint32_t const ready = stateSense();
        if (ready)
            return senseAnswer(ready, kSenseSize);
    }
    return ScsiResponse();
}

ScsiResponse OpticalDrive::eventStatus(const ScsiRequest& q)
{
    if (q.cdb.size() < 5 || !(q.cdb[1] & 0x01))
        return senseAnswer(kInvalidField, q.senseLength);
    std::vector<uint8_t> d(8, 0);
    if (!(q.cdb[4] & 0x10))
    {
        putBe16(d.data(), 2);
        d[2] = 0x80; // no event available
        d[3] = 0x10;
        d.resize(4);
        return dataAnswer(d);
    }
    putBe16(d.data(), 6);
    d[2] = 0x04; // media class
    d[3] = 0x10;
    d[4] = m_mediaEvent;
    d[5] = uint8_t((m_state.trayOpen ? 0x01 : 0) | (m_profile->mediumPresent(m_state) ? 0x02 : 0));
    m_mediaEvent = 0;
    return dataAnswer(d);
}

ScsiResponse OpticalDrive::readDiscStructure(const ScsiRequest& q)
{
    uint32_t const ready = stateSense();
    if (ready)
        return senseAnswer(ready, q.senseLength);
    const Disc& disc = *m_state.disc;
    uint8_t const mediaType = q.cdb.size() > 1 ? q.cdb[1] & 0x0F : 0;
    uint8_t const layer = q.cdb.size() > 6 ? q.cdb[6] : 0;
    uint8_t const format = q.cdb.size() > 7 ? q.cdb[7] : 0;
    bool const dvd = disc.medium == Medium::Dvd;
    bool const bd = disc.medium == Medium::Bd;
    if (mediaType == 0 && format == 0x00)
    {
        if (!dvd)
            return senseAnswer(kIncompatibleFormat, q.senseLength);
        if (layer >= disc.layers)
            return senseAnswer(kInvalidField, q.senseLength);
        std::vector<uint8_t> d(2052, 0);
        putBe16(d.data(), 2050);
        uint8_t* p = d.data() + 4;
        p[0] = 0x01; // DVD-ROM, part version 1
        p[1] = 0x02; // 120 mm, 10.08 Mbit/s
        p[2] = uint8_t(((disc.layers - 1) & 0x03) << 5 | 0x01);
        putBe32(p + 4, kStartSector);
        uint32_t const perLayer = disc.lastLba / disc.layers;
        putBe32(p + 8, kStartSector + disc.lastLba);
        putBe32(p + 12, kStartSector + (disc.layers > 1 ? perLayer : disc.lastLba));
        p[16] = disc.bca.empty() ? 0 : 0x80; // BCA present
        return dataAnswer(d);
    }
    if (mediaType == 0 && format == 0x03)
    {
        if (!dvd)
            return senseAnswer(kIncompatibleFormat, q.senseLength);
        if (disc.bca.empty())
            return senseAnswer(kInvalidField, q.senseLength);
        std::vector<uint8_t> d(4 + disc.bca.size(), 0);
        putBe16(d.data(), uint16_t(disc.bca.size() + 2));
        std::copy(disc.bca.begin(), disc.bca.end(), d.begin() + 4);
        return dataAnswer(d);
    }
    if (mediaType == 1 && format == 0x30)
    {
        if (!bd)
            return senseAnswer(kIncompatibleFormat, q.senseLength);
        std::vector<uint8_t> d(8, 0);
        putBe16(d.data(), 6);
        return dataAnswer(d);
    }
    return senseAnswer(kInvalidField, q.senseLength);
}

int OpticalDrive::control(uint32_t dcmd)
{
    switch (dcmd)
    {
    case PLAT_DCMD_CAM_EJECT_MEDIA:
        startEject();
        return 0;
    case PLAT_DCMD_CAM_LOAD_MEDIA:
        startLoad();
        return 0;
    case PLAT_DCMD_CAM_STOP_UNIT:
    case PLAT_DCMD_CAM_START_UNIT:
        return 0;
    default:
        return ENOTTY;
    }
}

} // namespace mediasim
