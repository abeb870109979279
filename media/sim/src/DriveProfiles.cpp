// The drive models of the library's device-support table, one profile a
// row ("1" to "17"): INQUIRY data, how each reports its temperature, and the
// vendor commands its handler sends. The six-slot changers are in
// ChangerProfiles.cpp.
#include "DriveProfiles.hpp"

#include <discmech/temperature_tables.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mediasim
{

namespace
{
using devsim::ScsiRequest;
using devsim::ScsiResponse;

// Sense codes are packed as key, additional code and qualifier, a byte each: here key 5, code
// 0x24, qualifier 0.
const uint32_t kInvalidField = 0x052400;

// Bytes past the end of a short CDB read as zero, so the command cases can test a parameter
// without checking the length first.
uint8_t byteOf(const ScsiRequest& q, size_t i)
{
    return i < q.cdb.size() ? q.cdb[i] : 0;
}

// FJ-TEN model numbers by product id, the first match in this order.
int fjtenModel(const std::string& product)
{
    // Longer ids must stand before the ids they contain: "DV-05B3F" also matches "DV-05B3" and
    // "DV-05", and would become model 3 if "DV-05" came first.
    static const struct
    {
        const char* id;
        int model;
    } kModels[] = {{"BD-ROM BD-01", 7}, {"DV-05FT2", 6},   {"DV-05B3F", 5}, {"DV-05B3", 4},
                   {"DV-05", 3},        {"DV-04FEAT1", 2}, {"DV-04FT1", 2}, {"DV-04", 1}};
    for (const auto& m : kModels)
        if (product.find(m.id) != std::string::npos)
            return m.model;
    return 0;
}
} // namespace

// Builds fixed-format sense from a packed code: 0x052400 puts 0x05 in byte 2, 0x24 in byte 12 and
// 0x00 in byte 13. Byte 7 counts the bytes after the first eight, 24 of the 32, which takes in the
// vendor bytes from 18 on. With no room for sense the flag for valid sense stays clear and the
// data empty, so callers must test for that before they write into it.
ScsiResponse checkCondition(uint32_t code, size_t room)
{
    ScsiResponse r;
    r.camStatus = devsim::kCamReqCmpErr;
    r.scsiStatus = devsim::kScsiCheckCondition;
    if (room > 0)
    {
        r.camStatus |= devsim::kCamAutosnsValid;
        r.sense.assign(32, 0);
        r.sense[0] = 0x70;
        r.sense[2] = uint8_t(code >> 16);
        r.sense[7] = 24;
        r.sense[12] = uint8_t(code >> 8);
        r.sense[13] = uint8_t(code);
    }
    return r;
}

// Bounds are inclusive, and hex is accepted as well as decimal. An overflow comes back from strtol
// as its largest or smallest value, which the range test refuses as long as the bounds are
// narrower than a long.
long faultNumber(const std::string& text, long min, long max)
{
    char* end = nullptr;
    long const v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end || v < min || v > max)
        throw std::invalid_argument("bad number '" + text + "'");
    return v;
}

RowProfile::RowProfile(const RowSpec& spec) : m_spec(spec) {}

std::string RowProfile::name() const
{
    return std::to_string(m_spec.row);
}

std::array<uint8_t, 96> RowProfile::inquiry() const
{
    // The vendor id takes bytes 8 to 15. "Shinwa" has six characters, so bytes 14 and 15 become
    // NUL; "ALPINE  " carries its own blanks up to eight and is left as it is.
    std::array<uint8_t, 96> q = inquiryData(m_spec.vendor, m_spec.product, m_spec.revision, m_spec.vendorSpecific);
    // These drives end a short vendor id with NULs, not blanks.
    for (size_t i = std::strlen(m_spec.vendor); i < 8; ++i)
        q[8 + i] = 0;
    return q;
}

// Gives 2 for hot, 3 for cold and 1 for in between. The limits themselves still count as normal:
// 85 gives 1 and 86 gives 2.
int RowProfile::sensorState(int celsius) const
{
    if (celsius > kHotLimit)
        return 2;
    if (celsius < kColdLimit)
        return 3;
    return 1;
}

// The three bytes belong at sense bytes 18 to 20, where execute() copies them for a disc that is
// not configured. How they are filled depends on the row's temperature report.
std::array<uint8_t, 3> RowProfile::senseVendorBytes(const DriveState& st) const
{
    int const t = st.temperature;
    switch (m_spec.temperature)
    {
    case TemperatureReport::FjTenSense:
    {
        // The model comes from the product id in the drive's state, not from the row. The table
        // index does not follow the model number: models 2, 1 and 3 use tables 0, 1 and 2, so
        // "DV-04FT1", model 2, reads table 0. From model 4 on the byte is the signed degrees, -5
        // being 0xFB. An unknown product leaves the raw byte at 0 but still reports the state.
        int const model = fjtenModel(st.product);
        uint8_t raw = 0;
        if (model >= 1 && model <= 3)
            raw = discmech::temperatureRaw(discmech::kTemperatureTables[model == 2 ? 0 : model == 1 ? 1 : 2], t);
        else if (model >= 4)
            raw = uint8_t(int8_t(std::clamp(t, -128, 127)));
        return {raw, uint8_t(sensorState(t)), raw};
    }
    case TemperatureReport::SignedSense:
        // The library tells a cold sensor by the value itself.
        return {uint8_t(int8_t(std::clamp(t, -128, 127))), uint8_t(t > kHotLimit ? 2 : 1), 0};
    case TemperatureReport::UnsignedSense:
        // An unsigned byte cannot show frost: -5 is sent as 0, and the state byte then stays 1.
        return {uint8_t(std::clamp(t, 0, 255)), uint8_t(t > kHotLimit ? 2 : 1), 0};
    case TemperatureReport::HotFlagSense:
        return {uint8_t(t > kHotLimit ? 1 : 0), 0, 0};
    // The rows that report by vendor command land here; their temperature is read through 0xFC or
    // 0xFD in execute().
    default:
        return {0, 0, 0};
    }
}

uint32_t RowProfile::traySense(const DriveState& st) const
{
    // These drives tell the eject apart from a load and report the disc
    // waiting in the open tray as not ready, which their handlers read as
    // ejected; the standard codes would leave the handler seeing a load.
    if (st.motion == 2)
        return 0x020402;
    // A resting open tray with a disc in it. An empty open tray and a load under way both fall
    // through to 0, which stands for no special tray code.
    if (st.motion == 0 && st.trayOpen && st.disc)
        return 0x020400;
    return 0;
}

bool RowProfile::mediumPresent(const DriveState& st) const
{
    // A disc held out of the open tray is not in the drive: its handler
    // examines the disc again only after it has seen it gone.
    return st.disc && !st.trayOpen;
}

// A forced code wins over the drive's state. Motion is tested next, so a moving tray shows 129 or
// 130 whether or not it holds a disc. The test for a missing disc has to come before the switch,
// which reads through st.disc.
uint8_t RowProfile::mediumCode(const DriveState& st) const
{
    if (m_mediumCode >= 0)
        return uint8_t(m_mediumCode);
    if (st.motion == 1)
        return 129;
    if (st.motion == 2)
        return 130;
    if (!st.disc)
        return 112;
    if (st.trayOpen || !st.clamped)
        return 113;
    // Reached with a clamped disc in a closed, resting tray. An unreadable disc takes the default,
    // 64.
    switch (st.disc->medium)
    {
    case Medium::Dvd:
        return 1;
    case Medium::CdAudio:
        return 2;
    case Medium::CdData:
        return 3;
    case Medium::Bd:
        return 4;
    default:
        return 64;
    }
}

// Ordered like mediumCode(): forced value, motion, open tray, then the disc. A disc that is in but
// not yet clamped gives the same 2 as an empty closed drive.
uint8_t RowProfile::loaderPosition(const DriveState& st) const
{
    if (m_loader >= 0)
        return uint8_t(m_loader);
    if (st.motion == 1)
        return 16;
    if (st.motion == 2)
        return 5;
    if (st.trayOpen)
        return 1;
    if (!st.disc || !st.clamped)
        return 2;
    return 4; // clamped and ready
}

// A group takes four bytes: a zero, then the low 24 bits of the time, high byte first, so 0x012345
// becomes 00 01 23 45. Two groups fill the 8-byte answer; four fill 16 of 18 bytes and leave the
// last two zero. Groups for which the state has no time stay zero.
std::vector<uint8_t> RowProfile::laserAnswer(const DriveState& st, size_t groups) const
{
    std::vector<uint8_t> d(groups == 2 ? 8 : 18, 0);
    for (size_t g = 0; g < groups && g < st.laser.size() && 4 * g + 3 < d.size(); ++g)
    {
        d[4 * g + 1] = uint8_t(st.laser[g] >> 16);
        d[4 * g + 2] = uint8_t(st.laser[g] >> 8);
        d[4 * g + 3] = uint8_t(st.laser[g]);
    }
    return d;
}

// Given several bits at once, this is true as soon as one of them is set.
bool RowProfile::has(uint32_t command) const
{
    return (m_spec.commands & command) != 0;
}

// Returns true when the profile has answered and r is filled, a refusal included. False leaves r
// untouched and means that this row has no answer of its own to the command, so a vendor opcode
// without its bit in the row's commands ends there.
bool RowProfile::execute(const ScsiRequest& q, DriveState& st, ScsiResponse& r)
{
    uint8_t const op = byteOf(q, 0);
    auto data = [&](std::vector<uint8_t> d)
    {
        // Starting from a fresh response drops any status or sense that r held before.
        r = ScsiResponse();
        r.data = std::move(d);
        return true;
    };
    auto refuse = [&]()
    {
        r = checkCondition(kInvalidField, q.senseLength);
        return true;
    };
    switch (op)
    {
    case 0x00: // TEST UNIT READY: a clamped disc the drive cannot configure itself for
        if (!m_notConfigured || !st.disc || !st.clamped || st.motion != 0)
            return false;
        r = checkCondition(0x023E00, q.senseLength);
        // Without room for sense the vector is empty, and the copy to byte 18 would write outside
        // it.
        if (!r.sense.empty())
        {
            std::array<uint8_t, 3> const v = senseVendorBytes(st);
            std::copy(v.begin(), v.end(), r.sense.begin() + 18);
        }
        return true;
    case 0xEA: // speed code
        if (!has(kSpeedEA))
            return false;
        if (byteOf(q, 1) > 2)
            return refuse();
        return data({});
    case 0xF2: // DVD speed
        if (!has(kSpeedF2))
            return false;
        return data({});
    case 0xF0: // laser-on times
        if (!has(kLaserF0))
            return false;
        if (byteOf(q, 1) != 0x10)
            return refuse();
        return data(laserAnswer(st, 4));
    case 0xF4: // laser-on times, or the mechanism status
        // Two drive families use this opcode for different things. A row should carry one of the
        // two bits; with both set, the laser times win.
        if (has(kLaserF4))
            return data(laserAnswer(st, 4));
        if (has(kMechStatusF4))
            return data(mechanismStatus(st));
        return false;
    case 0xE1: // laser-on times of DVD and CD
        if (!has(kLaserE1))
            return false;
        return data(laserAnswer(st, 2));
    case 0xFB: // set-up
        if (!has(kSetupFB))
            return false;
        if (byteOf(q, 2) != 0x55)
            return refuse();
        return data({});
    case 0xFC: // loader position or temperature
    {
        if (!has(kLoaderFC))
            return false;
        if (byteOf(q, 2) != 0x55)
            return refuse();
        std::vector<uint8_t> d(10, 0);
        // Byte 3 of the command selects the value, and both are returned in byte 1 of the answer.
        // Temperatures below zero are sent as 0 here, unlike the signed byte of 0xFD.
        if (byteOf(q, 3) == 2)
            d[1] = loaderPosition(st);
        else if (byteOf(q, 3) == 1)
            d[1] = uint8_t(std::clamp(st.temperature, 0, 255));
        else
            return refuse();
        return data(d);
    }
    case 0xFD: // temperature
    {
        if (!has(kTemperatureFD))
            return false;
        if (byteOf(q, 2) != 1)
            return refuse();
        std::vector<uint8_t> d(10, 0);
        // Two's complement, so -10 degrees is sent as 0xF6.
        d[6] = uint8_t(int8_t(std::clamp(st.temperature, -128, 127)));
        return data(d);
    }
    default:
        return false;
    }
}

// Virtual, so that the 0xF4 case in execute() returns the changer's own layout when the profile is
// a ChangerProfile.
std::vector<uint8_t> RowProfile::mechanismStatus(const DriveState& st) const
{
    std::vector<uint8_t> d(6, 0);
    d[0] = mediumCode(st);
    d[1] = 1;
    d[2] = 0x01;
    d[3] = st.disc ? 0x01 : 0;
    d[4] = uint8_t((st.trayOpen ? 0x01 : 0) | (m_doubleInsertion ? 0x02 : 0));
    return d;
}

// Returns an empty string on success, else a message. Forced values last until "off" sets them
// back to -1. A bad number throws from faultNumber() before the assignment, so the earlier setting
// survives.
std::string RowProfile::situation(const std::vector<std::string>& a, DriveState&)
{
    if (a.size() == 2 && a[0] == "medium-code")
    {
        m_mediumCode = a[1] == "off" ? -1 : int(faultNumber(a[1], 0, 255));
        return has(kMechStatusF4) ? "" : "this drive has no medium code";
    }
    if (a.size() == 2 && a[0] == "loader")
    {
        m_loader = a[1] == "off" ? -1 : int(faultNumber(a[1], 0, 255));
        return has(kLoaderFC) ? "" : "this drive has no loader position";
    }
    if (a.size() == 2 && a[0] == "not-configured")
    {
        // Anything other than "on" switches it off.
        m_notConfigured = a[1] == "on";
        return "";
    }
    if (a.size() == 2 && a[0] == "double-insertion")
    {
        m_doubleInsertion = a[1] == "on";
        return has(kMechStatusF4) ? "" : "this drive does not tell a double insertion";
    }
    return "usage: drive medium-code N|off, loader N|off, double-insertion on|off, not-configured on|off";
}

// A row's temperature report and command bits have to agree: LoaderVendor needs kLoaderFC and
// AlpineVendor needs kTemperatureFD, or the temperature cannot be read at all.
const std::vector<RowSpec>& rowSpecs()
{
    // Vendor-specific bytes from offset 36: model data and version digits
    // where the handlers read them.
    static const std::vector<RowSpec> rows = {
        {1, "FJ-TEN  ", "DV-04FT1", "1.10", "0AB01FT1012345678901", TemperatureReport::FjTenSense,
         kSpeedEA | kLaserF0 | kLaserF4},
        {4, "MATSHITA", "DVD-ROMYGFD69060", "1.00", "", TemperatureReport::SignedSense,
         kSpeedF2 | kLaserE1 | kMechStatusF4},
        {5, "MATSHITA", "DVD-ROMCK-HH2970", "1.00", "0000000000000000000000012A34HH297", TemperatureReport::SignedSense,
         kSpeedF2 | kLaserE1 | kMechStatusF4},
        {6, "Shinwa", "CD-ROM SH-20", "1.00", "", TemperatureReport::UnsignedSense, 0},
        {7, " PHILIPS", "CDM-M8 4.2", "1.00", "", TemperatureReport::UnsignedSense, 0},
        {8, "Philips", "CDM-M8 4.3", "1.00", "", TemperatureReport::UnsignedSense, 0},
        {9, "PLDS AUT", "DVD-M5 100", "1.00", "", TemperatureReport::LoaderVendor, kSetupFB | kLoaderFC},
        {10, "PLDS AUT", "DVD-M7 200", "1.00", "", TemperatureReport::LoaderVendor, kSetupFB | kLoaderFC},
        {11, "ALPINE  ", "5thDVD DV53U010 ", "1.00", "01020304DV53U010MODL", TemperatureReport::AlpineVendor,
         kLaserE1 | kTemperatureFD},
        {12, "ALPINE  ", "DV58U110/53U11A ", "1.00", "01020304DV58U110MODL", TemperatureReport::AlpineVendor,
         kLaserE1 | kTemperatureFD},
        {13, "ALPINE  ", "58U110-A/53U11A ", "1.00", "01020304DV58U11AMODL", TemperatureReport::AlpineVendor,
         kLaserE1 | kTemperatureFD},
        {15, "ALPINE  ", "DV58U11N-E      ", "1.00", "01020304DV58U11NMODL", TemperatureReport::AlpineVendor,
         kLaserE1 | kTemperatureFD},
        {16, "ALPINE  ", "DV58U110-V      ", "1.00", "01020304DV58U11VMODL", TemperatureReport::AlpineVendor,
         kLaserE1 | kTemperatureFD},
        {17, "ALPINE  ", "6thDVD DV68V110 ", "1.00", "01020304DV68V110MODL", TemperatureReport::AlpineVendor,
         kLaserE1 | kTemperatureFD},
    };
    return rows;
}

// Each factory captures a copy of its row and builds a new profile per call, so two drives of one
// model do not share forced codes. A name already in the map is replaced.
void addRowProfiles(std::map<std::string, ProfileFactory>& profiles)
{
    for (const RowSpec& spec : rowSpecs())
        profiles[std::to_string(spec.row)] = [spec] { return std::unique_ptr<DriveProfile>(new RowProfile(spec)); };
    // Row 14 is built as the Alpine changer; the other changer rows get the Matsushita behaviour.
    for (const RowSpec& spec : changerSpecs())
        profiles[std::to_string(spec.row)] = [spec]
        { return std::unique_ptr<DriveProfile>(new ChangerProfile(spec, spec.row == 14)); };
}

} // namespace mediasim
