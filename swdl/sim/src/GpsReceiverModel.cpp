// "gps PATH": the GPS receiver on its serial port, speaking UBX, with its
// reset line and its flash:
//
//   device gps /dev/ser3 [reset=NAME] [generation=80] [rom-crc=0x46538667]
//       [jedec=0x00EF4016] [sectors=1024x4] [loader-baud=9600]
//       [loader-version=0x21] [image=FILE]
//
// Every frame it takes has a correct UBX checksum (others are logged and
// skipped, as a receiver drops them); it answers at its own baud rate only,
// so bytes sent at another rate arrive garbled and are ignored. Running
// firmware answers MON-VER (software and hardware texts by generation),
// CFG-PRT (acknowledged, then the UART switches), CFG-RST and UPD-UPLOAD
// (ROM: the last word of the generation's ROM area is rom-crc; flash from
// 0x00800000). UPD-SAFE (also with StartLoader's payload) starts the flash
// loader: generation 7 and later first switch to 9600 Bd and wait for the
// two calibration bytes 55 55, then the loader runs at loader-baud and
// answers UPD-IDEN, UPD-FLDET (the JEDEC pair), UPD-ERASE (a sector start),
// UPD-FLWRI, UPD-CRC (firmware and loader alike: the pair of 32-bit Fletcher sums: with 8 bytes against
// the pair stored behind the area, with 16 against the given one),
// UPD-DOWNL (acknowledged) and UPD-RBOOT (back to the firmware at 9600 Bd).
// The reset line ("GpsReset", active at 1) restarts the firmware at 9600.
//
// Log kinds: ubx-in and ubx-out (one frame each), ubx-crc-error,
// gps-calibrated, gps-mode. Faults: nak on request "upd-erase" or
// "upd-write" reports status 0; corrupt on "ubx-out" corrupts an answer.
#include "WiredModel.hpp"

#include <devsim/BoardFile.hpp>
#include <devsim/FlashArray.hpp>
#include <devsim/Line.hpp>
#include <devsim/SerialPort.hpp>
#include <devsim/TransactionLog.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{
using devsim::Bytes;
using devsim::TransactionLog;

constexpr uint32_t kFlashBase = 0x00800000;
constexpr size_t kMaxFrame = 16384;

uint32_t le32(uint8_t const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

Bytes frame(uint8_t cls, uint8_t id, Bytes const& payload)
{
    Bytes f = {0xB5, 0x62, cls, id};
    put16(f, uint16_t(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    uint8_t a = 0, b = 0;
    for (size_t i = 2; i < f.size(); ++i)
    {
        a = uint8_t(a + f[i]);
        b = uint8_t(b + a);
    }
    f.push_back(a);
    f.push_back(b);
    return f;
}

char const* hardwareText(unsigned generation)
{
    switch (generation)
    {
    case 50:
        return "00040005";
    case 51:
        return "00040006";
    case 60:
        return "00040007";
    case 70:
        return "00070000";
    case 90:
        return "00090000";
    case 100:
        return "00100000";
    default:
        return "00080000";
    }
}

// The address of the ROM's checksum word, by generation.
uint32_t romWordAddress(unsigned generation)
{
    switch (generation)
    {
    case 50:
        return 0x25FFFC;
    case 51:
    case 60:
        return 0x26FFFC;
    case 70:
        return 0x7FFFC;
    case 80:
        return 0x87FFC;
    default:
        return generation <= 69 ? 0x1FFFFC : 0xFFFFFFFC;
    }
}

std::vector<devsim::FlashGroup> parseSectors(std::string const& text)
{
    std::vector<devsim::FlashGroup> groups;
    char const* p = text.c_str();
    while (*p)
    {
        char* end = nullptr;
        unsigned long const count = std::strtoul(p, &end, 10);
        if (end == p || *end != 'x')
            throw devsim::ConfigError("bad sectors '" + text + "'");
        p = end + 1;
        unsigned long const kb = std::strtoul(p, &end, 10);
        if (end == p || count == 0 || kb == 0)
            throw devsim::ConfigError("bad sectors '" + text + "'");
        groups.push_back({uint32_t(count), uint32_t(kb * 1024)});
        p = end;
        if (*p == ',')
            ++p;
    }
    return groups;
}

class GpsReceiver : public devsim::SerialPort, public swdlsim::WiredModel
{
public:
    explicit GpsReceiver(devsim::DeviceConfig const& c) : devsim::SerialPort(c.path(), 9600)
    {
        m_resetName = c.text("reset", "GpsReset");
        m_generation = unsigned(c.number("generation", 80, 100));
        m_romCrc = uint32_t(c.number("rom-crc", 0x46538667, 0xFFFFFFFF));
        uint32_t const jedec = uint32_t(c.number("jedec", 0x00EF4016, 0xFFFFFFFF));
        m_manId = uint16_t(jedec >> 16);
        m_devId = uint16_t(jedec);
        m_loaderBaud = unsigned(c.number("loader-baud", 9600, 115200));
        m_loaderVersion = uint8_t(c.number("loader-version", 0x21, 0xFF));
        devsim::FlashArray::Config fc;
        fc.groups = parseSectors(c.text("sectors", "1024x4"));
        fc.image = c.text("image", "");
        std::string error;
        if (!m_flash.open(fc, error))
            throw devsim::ConfigError(error);
        setReceiver([this](Bytes const& data) { received(data); });
    }
    // The port's thread calls into this model's members, which go first.
    ~GpsReceiver() override { stopPort(); }

    void wire(devsim::Board& board) override
    {
        m_reset = &board.emplace<devsim::Line>(m_resetName, false, 0);
        m_reset->subscribe([this](int level, int64_t) { resetChanged(level); });
    }

    std::string status() override
    {
        std::lock_guard<std::mutex> g(m_mu);
        static char const* const kModes[] = {"booted", "loader", "calibrating", "reset"};
        return "firmware " + firmwareVersion() + " magic " + (magicOk() ? "ok" : "none") + ", " + kModes[int(m_mode)] +
               " " + devsim::SerialPort::status();
    }

private:
    enum class Mode
    {
        running,
        loader,
        calibrating,
        reset
    };

    // With m_mu held.
    uint32_t flashWord(uint32_t offset) const
    {
        uint8_t b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        m_flash.read(offset, b, 4);
        return le32(b);
    }
    bool magicOk() const
    {
        uint32_t const m = flashWord(0);
        for (char const* s : {"UBX5", "UB51", "UBX7", "UBX8", "UBX9"})
            if (std::memcmp(&m, s, 4) == 0)
                return true;
        return false;
    }
    std::string firmwareVersion() const
    {
        if (!magicOk())
            return "none";
        uint32_t const at = flashWord(24) - flashWord(12);
        char text[31] = {0};
        m_flash.read(at, text, 30);
        return text[0] ? std::string(text) : std::string("unknown");
    }
    void setMode(Mode mode, unsigned baud)
    {
        m_mode = mode;
        m_flushIn = true;
        setBaud(baud);
        static char const* const kNames[] = {"running", "loader", "calibrating", "reset"};
        log("gps-mode", std::string("mode=") + kNames[int(mode)] + " baud=" + std::to_string(baud));
    }
    void resetChanged(int level)
    {
        std::lock_guard<std::mutex> g(m_mu);
        if (level)
            setMode(Mode::reset, baud());
        else
            setMode(Mode::running, 9600);
    }

    void answer(uint8_t cls, uint8_t id, Bytes const& payload)
    {
        Bytes f = frame(cls, id, payload);
        if (auto rule = fault("ubx-out", f.data(), f.size(), devsim::FaultKind::Corrupt))
            faultCorrupt(rule, f);
        log("ubx-out", TransactionLog::bytes("data", f));
        send(f);
    }
    void ack(uint8_t cls, uint8_t id, bool ok = true) { answer(0x05, ok ? 0x01 : 0x00, {cls, id}); }

    void received(Bytes const& data)
    {
        std::lock_guard<std::mutex> g(m_mu);
        if (m_mode == Mode::reset)
            return;
        if (m_mode == Mode::calibrating)
        {
            for (size_t i = 0; i + 1 < data.size(); ++i)
                if (data[i] == 0x55 && data[i + 1] == 0x55)
                {
                    log("gps-calibrated", "");
                    setMode(Mode::loader, m_loaderBaud);
                    return;
                }
            return;
        }
        m_flushIn = false;
        m_in.insert(m_in.end(), data.begin(), data.end());
        size_t at = 0;
        for (;;)
        {
            while (at + 1 < m_in.size() && !(m_in[at] == 0xB5 && m_in[at + 1] == 0x62))
                ++at;
            if (m_in.size() - at < 8)
                break;
            size_t const length = size_t(m_in[at + 4]) | size_t(m_in[at + 5]) << 8;
            if (length + 8 > kMaxFrame)
            {
                ++at;
                continue;
            }
            if (m_in.size() - at < length + 8)
                break;
            uint8_t a = 0, b = 0;
            for (size_t i = at + 2; i < at + 6 + length; ++i)
            {
                a = uint8_t(a + m_in[i]);
                b = uint8_t(b + a);
            }
            Bytes const f(m_in.begin() + long(at), m_in.begin() + long(at + 8 + length));
            if (a != f[6 + length] || b != f[7 + length])
            {
                log("ubx-crc-error", TransactionLog::bytes("data", f));
                ++at;
                continue;
            }
            log("ubx-in", TransactionLog::bytes("data", f));
            at += length + 8;
            handle(f[2], f[3], Bytes(f.begin() + 6, f.end() - 2));
            if (m_flushIn)
            {
                m_flushIn = false;
                m_in.clear();
                return;
            }
        }
        m_in.erase(m_in.begin(), m_in.begin() + long(at));
    }

    void handle(uint8_t cls, uint8_t id, Bytes const& p)
    {
        bool const loader = m_mode == Mode::loader;
        if (cls == 0x06 && id == 0x00 && p.size() == 20)
        {
            ack(cls, id);
            uint32_t const rate = le32(p.data() + 8);
            if (p[0] == 1 && (rate == 9600 || rate == 19200 || rate == 38400 || rate == 57600 || rate == 115200))
            {
                setBaud(rate);
                m_flushIn = true; // what follows came at the old rate
            }
            return;
        }
        if (cls == 0x06 && id == 0x04)
            return ack(cls, id);
        if (cls == 0x0A && id == 0x04 && p.empty() && !loader)
        {
            Bytes v(40, 0);
            std::string const sw = magicOk() ? firmwareVersion() : "ROM CORE";
            std::memcpy(v.data(), sw.data(), std::min<size_t>(sw.size(), 29));
            std::memcpy(v.data() + 30, hardwareText(m_generation), 8);
            return answer(cls, id, v);
        }
        if (cls != 0x09)
            return;
        switch (id)
        {
        case 0x02: // upload
        {
            if (p.size() != 12)
                return;
            uint32_t const address = le32(p.data());
            uint32_t word = 0;
            if (address == romWordAddress(m_generation))
                word = m_romCrc;
            else if (address >= kFlashBase)
                word = flashWord(address - kFlashBase);
            Bytes a(p.begin(), p.begin() + 12);
            put32(a, word);
            return answer(cls, id, a);
        }
        case 0x0D: // the firmware compares too
        {
            if (p.size() != 8 && p.size() != 16)
                return;
            uint32_t const address = le32(p.data());
            uint32_t const size = le32(p.data() + 4);
            uint32_t const offset = address >= kFlashBase ? address - kFlashBase : 0;
            uint32_t ca = 0, cb = 0;
            for (uint32_t i = 0; i < size / 4; ++i)
            {
                ca += flashWord(offset + 4 * i);
                cb += ca;
            }
            uint32_t const wantA = p.size() == 16 ? le32(p.data() + 8) : flashWord(offset + (size & ~3u));
            uint32_t const wantB = p.size() == 16 ? le32(p.data() + 12) : flashWord(offset + (size & ~3u) + 4);
            Bytes a(p.begin(), p.begin() + 4);
            a.push_back(address >= kFlashBase && ca == wantA && cb == wantB ? 1 : 0);
            return answer(cls, id, a);
        }
        case 0x07: // safe boot, StartLoader
            ack(cls, id);
            if (!loader)
            {
                if (m_generation >= 70)
                    setMode(Mode::calibrating, 9600);
                else
                    setMode(Mode::loader, m_loaderBaud);
            }
            return;
        default:
            break;
        }
        if (!loader)
            return;
        switch (id)
        {
        case 0x06:
            if (p.empty())
                answer(cls, id, {m_loaderVersion});
            return;
        case 0x08:
        {
            if (p.size() != 4)
                return;
            Bytes a(p.begin(), p.end());
            put16(a, m_manId);
            put16(a, m_devId);
            return answer(cls, id, a);
        }
        case 0x0B:
        {
            if (p.size() != 4)
                return;
            uint32_t const address = le32(p.data());
            uint8_t status = 0;
            size_t const unit = address >= kFlashBase ? m_flash.unitAt(address - kFlashBase) : m_flash.units();
            if (unit < m_flash.units() && m_flash.unitStart(unit) == address - kFlashBase &&
                !fault("upd-erase", p.data(), p.size(), devsim::FaultKind::Nak))
                status = m_flash.erase(unit).status == devsim::FlashArray::Status::ok ? 1 : 0;
            Bytes a(p.begin(), p.end());
            a.push_back(status);
            return answer(cls, id, a);
        }
        case 0x0C:
        {
            if (p.size() < 8)
                return;
            uint32_t const address = le32(p.data());
            uint32_t const size = le32(p.data() + 4);
            uint8_t status = 0;
            if (size <= p.size() - 8 && address >= kFlashBase &&
                !fault("upd-write", p.data(), p.size(), devsim::FaultKind::Nak))
                status =
                    m_flash.program(address - kFlashBase, p.data() + 8, size).status == devsim::FlashArray::Status::ok
                        ? 1
                        : 0;
            Bytes a(p.begin(), p.begin() + 4);
            a.push_back(status);
            return answer(cls, id, a);
        }
        case 0x01:
            if (p.size() == 12)
                ack(cls, id);
            return;
        case 0x0E:
            setMode(Mode::running, 9600);
            return;
        default:
            return;
        }
    }

    std::string m_resetName;
    unsigned m_generation;
    uint32_t m_romCrc;
    uint16_t m_manId, m_devId;
    unsigned m_loaderBaud;
    uint8_t m_loaderVersion;
    devsim::FlashArray m_flash;
    devsim::Line* m_reset = nullptr;

    // Taken in the port's receiver and the reset line's subscriber.
    std::mutex m_mu;
    Mode m_mode = Mode::running;
    Bytes m_in;
    bool m_flushIn = false; // the rate or the mode changed: drop the bytes taken
};
} // namespace

namespace swdlsim
{
void registerGpsReceiver()
{
    static devsim::DeviceTypeRegistrar const reg(
        "gps", {"reset", "generation", "rom-crc", "jedec", "sectors", "loader-baud", "loader-version", "image"},
        [](devsim::DeviceConfig const& c) { return std::unique_ptr<devsim::Device>(new GpsReceiver(c)); });
}
} // namespace swdlsim
