// "satradio PATH": the satellite-radio module on a serial port, with its
// reset and power lines:
//
//   device satradio /dev/ser4 [reset=DAB2Rst] [power=SDARS_PWR_EN]
//          [shared-reset=0|1] [size=BYTES] [image=FILE] [keepalive=MS]
//
// The module runs while power is 1 and reset 0 (reset 1 holds it); from
// every start it talks at 57600 Bd and takes only the link layer's start
// command, answers it (op 0x0001, status 0) and then talks at 921600 Bd
// (the port garbles bytes sent at the other speed). In download mode it
// answers the update protocol: configuration response and indication with
// its version record, advisory and subscription-status indications, each
// after the confirmation of the one before; firmware configuration
// (response, the flash erased, erase indication), packet responses (the
// bytes programmed at id * 256 into a devsim flash array of size bytes,
// default 2 MiB), programming response. The reset pulse after programming
// restarts it with the new image: status "firmware N bytes programmed,
// restarted". Keep-alive frames (payload type 0, no payload) every
// keepalive ms (0: none; "set DEVICE keepalive MS"); "set DEVICE advisory
// TID" sends an advisory indication now. shared-reset=1: the reset line is
// another model's (found, not added).
//
// Log kinds: xm-state, xm-rx (a whole frame from the unit), xm-tx, xm-start,
// xm-erase, xm-packet, xm-stored, xm-restart, xm-error.
// Faults by request: xm-start (any kind): the answer's status is k (1 when
// k < 0); xm-packet (matched against the packet message, 0E 83 02 id):
// timeout no answer, nak SC_MSG_FAIL, corrupt a wrong check value, short a
// frame of k (300 when k < 0) payload bytes first, busy an advisory
// indication first; xm-advisory (any): the first advisory comes only after
// 900 ms, preceded by the configuration indication again; xm-prog: nak
// SC_MSG_FAIL, timeout no answer.
#include "WiredModel.hpp"

#include <devsim/BoardFile.hpp>
#include <devsim/FlashArray.hpp>
#include <devsim/Line.hpp>
#include <devsim/SerialPort.hpp>
#include <devsim/TransactionLog.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace
{
using devsim::Bytes;
using devsim::TransactionLog;

constexpr unsigned kNormalBaud = 57600;
constexpr unsigned kDownloadBaud = 921600;
constexpr uint32_t kUnit = 65536;
Bytes const kStartCommand = {0xDE, 0xC6, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0xCC, 0xAC};

uint16_t checkValue(uint8_t const* d, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i)
    {
        uint32_t const t = s + d[i];
        uint32_t const u = t + 0x100 + ((t & 0xFF) << 8);
        s = (u ^ (u >> 16)) & 0xFFFF;
    }
    return (uint16_t)s;
}

class SatRadio : public devsim::SerialPort, public swdlsim::WiredModel
{
public:
    explicit SatRadio(devsim::DeviceConfig const& c) : devsim::SerialPort(c.path(), kNormalBaud)
    {
        m_resetName = c.text("reset", "DAB2Rst");
        m_powerName = c.text("power", "SDARS_PWR_EN");
        m_sharedReset = c.flag("shared-reset", false);
        m_size = (uint32_t)c.number("size", 2u << 20, 64u << 20);
        if (m_size == 0 || m_size % kUnit)
            throw devsim::ConfigError("size must be a multiple of 64 KiB");
        m_image = c.text("image", "");
        m_keepAlive = (unsigned)c.number("keepalive", 0, 60000);
    }
    ~SatRadio() override
    {
        {
            std::lock_guard<std::mutex> g(m_timerMu);
            m_stop = true;
        }
        m_timerCv.notify_all();
        if (m_timer.joinable())
            m_timer.join();
        stopPort();
    }

    void wire(devsim::Board& board) override
    {
        devsim::FlashArray::Config fc;
        fc.groups.push_back({m_size / kUnit, kUnit});
        fc.image = m_image;
        std::string error;
        if (!m_flash.open(fc, error))
            throw devsim::ConfigError("flash: " + error);
        if (board.device(devsim::Line::pathOf(m_powerName)))
            throw devsim::ConfigError("line '" + m_powerName + "' is the module's own; do not declare it");
        m_power = &board.emplace<devsim::Line>(m_powerName, false, 1);
        if (!m_sharedReset)
        {
            if (board.device(devsim::Line::pathOf(m_resetName)))
                throw devsim::ConfigError("line '" + m_resetName + "' is the module's own; do not declare it");
            m_reset = &board.emplace<devsim::Line>(m_resetName, false, 0);
        }
    }
    void connect(devsim::Board& board) override
    {
        if (m_sharedReset)
        {
            m_reset = dynamic_cast<devsim::Line*>(board.device(devsim::Line::pathOf(m_resetName)));
            if (!m_reset)
                throw devsim::ConfigError("no line '" + m_resetName + "' to share");
        }
        m_levels[0] = m_reset->level();
        m_levels[1] = m_power->level();
        m_reset->subscribe([this](int level, int64_t) { lineChanged(0, level); });
        m_power->subscribe([this](int level, int64_t) { lineChanged(1, level); });
        {
            std::lock_guard<std::mutex> g(m_mu);
            enterLocked(running() ? State::normal : State::off);
        }
        setReceiver([this](Bytes const& data) { received(data); });
        m_timer = std::thread([this] { timerLoop(); });
    }

    std::string set(std::string const& field, std::string const& value) override
    {
        char* end = nullptr;
        long const v = std::strtol(value.c_str(), &end, 0);
        bool const number = !value.empty() && !*end && v >= 0;
        if (field == "keepalive")
        {
            if (!number || v > 60000)
                return "bad keepalive";
            {
                std::lock_guard<std::mutex> g(m_timerMu);
                m_keepAlive = (unsigned)v;
            }
            m_timerCv.notify_all();
            return "";
        }
        if (field == "advisory")
        {
            if (!number || v > 255)
                return "bad advisory";
            sendMessage({0x80, 0xC0, (uint8_t)v, 0x00});
            return "";
        }
        return devsim::SerialPort::set(field, value);
    }

    std::string status() override
    {
        std::lock_guard<std::mutex> g(m_mu);
        std::string s = std::string("state=") + stateName() + " errors=" + std::to_string(m_errors) + " ";
        if (m_programmed == 0)
            return s + (m_erased ? "firmware erased" : "firmware untouched");
        return s + "firmware " + std::to_string(m_programmed) + " bytes programmed" +
               (m_restarted ? ", restarted" : "");
    }

private:
    enum class State
    {
        off,
        normal,
        download
    };
    char const* stateName() const
    {
        return m_state == State::off ? "off" : m_state == State::normal ? "normal" : "download";
    }
    bool running() const { return m_levels[1] == 1 && m_levels[0] == 0; }

    // With m_mu held.
    void enterLocked(State s)
    {
        m_state = s;
        m_rx.clear();
        m_configState = 0;
        setBaud(s == State::download ? kDownloadBaud : kNormalBaud);
        log("xm-state", std::string("state=") + stateName() + " baud=" + std::to_string(baud()));
    }
    void errorLocked(std::string const& why)
    {
        ++m_errors;
        log("xm-error", "reason=\"" + why + "\"");
    }

    void lineChanged(int which, int level)
    {
        std::lock_guard<std::mutex> g(m_mu);
        bool const was = running();
        m_levels[which] = level & 1;
        bool const now = running();
        if (was == now)
            return;
        if (now && m_awaitRestart)
        {
            m_awaitRestart = false;
            m_restarted = true;
            log("xm-restart", "bytes=" + std::to_string(m_programmed));
        }
        enterLocked(now ? State::normal : State::off);
    }

    Bytes frame(uint8_t type, Bytes const& payload)
    {
        Bytes f = {0xDE, 0xC6, 0, type, (uint8_t)(payload.size() >> 8), (uint8_t)payload.size()};
        {
            std::lock_guard<std::mutex> g(m_seqMu);
            f[2] = m_seq++;
        }
        f.insert(f.end(), payload.begin(), payload.end());
        uint16_t const cv = checkValue(f.data(), f.size());
        f.push_back((uint8_t)(cv >> 8));
        f.push_back((uint8_t)cv);
        return f;
    }
    void sendFrame(Bytes const& f)
    {
        log("xm-tx", TransactionLog::bytes("frame", f));
        send(f);
    }
    void sendMessage(Bytes const& payload) { sendFrame(frame(1, payload)); }

    void timerLoop()
    {
        std::unique_lock<std::mutex> l(m_timerMu);
        while (!m_stop)
        {
            if (m_keepAlive == 0)
            {
                m_timerCv.wait(l);
                continue;
            }
            if (m_timerCv.wait_for(l, std::chrono::milliseconds(m_keepAlive)) == std::cv_status::timeout)
            {
                bool live;
                {
                    std::lock_guard<std::mutex> g(m_mu);
                    live = m_state == State::download;
                }
                if (live)
                {
                    l.unlock();
                    Bytes const f = frame(0, {});
                    log("xm-tx", TransactionLog::bytes("keepalive", f));
                    send(f);
                    l.lock();
                }
            }
        }
    }

    // The port's thread: frames out of the byte stream.
    void received(Bytes const& data)
    {
        std::vector<Bytes> frames;
        bool start = false;
        {
            std::lock_guard<std::mutex> g(m_mu);
            if (m_state == State::off)
            {
                log("xm-ignored", TransactionLog::bytes("bytes", data));
                return;
            }
            m_rx.insert(m_rx.end(), data.begin(), data.end());
            for (;;)
            {
                size_t at = 0;
                while (at + 1 < m_rx.size() && !(m_rx[at] == 0xDE && m_rx[at + 1] == 0xC6))
                    ++at;
                m_rx.erase(m_rx.begin(), m_rx.begin() + (long)at);
                if (m_rx.size() < 6)
                    break;
                size_t const total = 8 + ((size_t)m_rx[4] << 8 | m_rx[5]);
                if (m_rx.size() < total)
                    break;
                Bytes f(m_rx.begin(), m_rx.begin() + (long)total);
                uint16_t const cv = (uint16_t)(f[total - 2] << 8 | f[total - 1]);
                if (checkValue(f.data(), total - 2) != cv)
                {
                    errorLocked("check value");
                    m_rx.erase(m_rx.begin());
                    continue;
                }
                m_rx.erase(m_rx.begin(), m_rx.begin() + (long)total);
                log("xm-rx", TransactionLog::bytes("frame", f));
                if (m_state == State::normal)
                {
                    if (f == kStartCommand)
                        start = true;
                    else
                        errorLocked("not the start command at 57600 Bd");
                    continue;
                }
                frames.push_back(f);
            }
        }
        if (start)
            startCommand();
        for (Bytes const& f : frames)
            message(f);
    }

    void startCommand()
    {
        auto const rule = fault("xm-start", kStartCommand.data(), kStartCommand.size());
        uint8_t const status = rule ? (uint8_t)(rule->k < 0 ? 1 : rule->k) : 0;
        Bytes f = {0xDE, 0xC6, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, status};
        uint16_t const cv = checkValue(f.data(), f.size());
        f.push_back((uint8_t)(cv >> 8));
        f.push_back((uint8_t)cv);
        log("xm-start", "status=" + std::to_string(status));
        sendFrame(f);
        if (status == 0)
        {
            std::lock_guard<std::mutex> g(m_mu);
            enterLocked(State::download);
        }
    }

    Bytes versionIndication(uint8_t tid) const
    {
        Bytes p = {0x80, 0x20, tid, 0x00};
        // Module type, hardware, software, SXI, baseband, decoder, RF revisions.
        uint8_t const triples[21] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
        p.insert(p.end(), triples, triples + 21);
        uint8_t const rest[9] = {0x00, 0x00, 0x12, 0x34, 0x01, 0x2C, 3, 2, 1};
        p.insert(p.end(), rest, rest + 9);
        return p;
    }

    void message(Bytes const& f)
    {
        if (f[3] != 1 || f.size() < 8 + 3)
        {
            std::lock_guard<std::mutex> g(m_mu);
            errorLocked("not a protocol message");
            return;
        }
        Bytes const p(f.begin() + 6, f.end() - 2);
        uint16_t const op = (uint16_t)(p[0] << 8 | p[1]);
        uint8_t const tid = p[2];
        switch (op)
        {
        case 0x0020:
            sendMessage({0xC0, 0x20, tid, 0x00});
            sendMessage(versionIndication(0x11));
            m_configState = 1;
            return;
        case 0x4020:
            if (m_configState == 1 && fault("xm-advisory"))
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(900));
                sendMessage(versionIndication(0x12));
                m_configState = 1;
                return;
            }
            sendMessage({0x80, 0xC0, 0x21, 0x00});
            m_configState = 2;
            return;
        case 0x40C0:
            if (m_configState == 2)
            {
                Bytes s = {0x80, 0xC1, 0x31, 0x00};
                for (char ch : std::string("XMRADIO1"))
                    s.push_back((uint8_t)ch);
                sendMessage(s);
                m_configState = 3;
            }
            return;
        case 0x40C1:
            m_configState = 4;
            return;
        case 0x0E82:
            firmwareConfig(p);
            return;
        case 0x4E84:
            return;
        case 0x0E83:
            packet(p);
            return;
        case 0x0E81:
            program(tid);
            return;
        default:
        {
            std::lock_guard<std::mutex> g(m_mu);
            char why[48];
            std::snprintf(why, sizeof why, "unknown op code 0x%04X", op);
            errorLocked(why);
        }
        }
    }

    void firmwareConfig(Bytes const& p)
    {
        if (p.size() != 11)
        {
            sendMessage({0xCE, 0x82, p[2], 0x02});
            return;
        }
        uint32_t const size = (uint32_t)p[3] << 24 | p[4] << 16 | p[5] << 8 | p[6];
        uint32_t const count = (uint32_t)p[7] << 24 | p[8] << 16 | p[9] << 8 | p[10];
        bool const fits = size == 256 && (uint64_t)count * 256 <= m_size;
        sendMessage({0xCE, 0x82, p[2], (uint8_t)(fits ? 1 : 2)});
        if (!fits)
            return;
        {
            std::lock_guard<std::mutex> g(m_mu);
            for (size_t u = 0; u < m_flash.units(); ++u)
                m_flash.erase(u);
            m_erased = true;
            m_programmed = 0;
            m_restarted = false;
            m_awaitRestart = false;
            m_packets = count;
            log("xm-erase", "packets=" + std::to_string(count));
        }
        sendMessage({0x8E, 0x84, 0x41, 0x00});
    }

    void packet(Bytes const& p)
    {
        auto const rule = fault("xm-packet", p.data(), p.size());
        uint16_t const id = p.size() >= 5 ? (uint16_t)(p[3] << 8 | p[4]) : 0;
        size_t const n = p.size() >= 5 ? p.size() - 5 : 0;
        uint8_t status = 1;
        {
            std::lock_guard<std::mutex> g(m_mu);
            if (n == 0 || n > 256 || id >= m_packets || (uint64_t)id * 256 + n > m_size)
            {
                errorLocked("packet " + std::to_string(id) + " outside the configured image");
                status = 2;
            }
            else if (!rule || rule->kind != devsim::FaultKind::Nak)
            {
                m_flash.program((uint64_t)id * 256, p.data() + 5, n);
                m_programmed = std::max<uint64_t>(m_programmed, (uint64_t)id * 256 + n);
                log("xm-packet", "id=" + std::to_string(id) + " bytes=" + std::to_string(n));
            }
        }
        Bytes answer = {0xCE, 0x83, p[2], status};
        if (rule)
        {
            switch (rule->kind)
            {
            case devsim::FaultKind::Timeout:
                return;
            case devsim::FaultKind::Nak:
                answer[3] = 2;
                break;
            case devsim::FaultKind::Corrupt:
            {
                Bytes f = frame(1, answer);
                f.back() ^= 0xFF;
                sendFrame(f);
                return;
            }
            case devsim::FaultKind::Short:
            {
                Bytes big(rule->k < 0 ? 300 : (size_t)rule->k, 0x5A);
                big[0] = 0x12;
                big[1] = 0x34;
                sendMessage(big);
                break;
            }
            case devsim::FaultKind::Busy:
                sendMessage({0x80, 0xC0, 0x22, 0x00});
                break;
            default:
                break;
            }
        }
        sendMessage(answer);
    }

    void program(uint8_t tid)
    {
        auto const rule = fault("xm-prog");
        if (rule && rule->kind == devsim::FaultKind::Timeout)
            return;
        bool const ok = !(rule && rule->kind == devsim::FaultKind::Nak) && m_programmed > 0;
        if (ok)
        {
            std::lock_guard<std::mutex> g(m_mu);
            Bytes image((size_t)m_programmed);
            m_flash.read(0, image.data(), image.size());
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08X", devsim::crc32(image.data(), image.size()));
            log("xm-stored", "bytes=" + std::to_string(m_programmed) + " crc=" + crc);
            std::string ignored;
            m_flash.save(ignored);
            m_awaitRestart = true;
        }
        sendMessage({0xCE, 0x81, tid, (uint8_t)(ok ? 1 : 2)});
    }

    std::string m_resetName, m_powerName, m_image;
    bool m_sharedReset = false;
    uint32_t m_size = 0;
    devsim::FlashArray m_flash;
    devsim::Line* m_reset = nullptr;
    devsim::Line* m_power = nullptr;

    // Taken on the port's thread, in the lines' subscribers and by status;
    // never held across a send.
    std::mutex m_mu;
    State m_state = State::off;
    int m_levels[2] = {0, 1}; // reset, power
    Bytes m_rx;
    unsigned m_errors = 0;
    bool m_erased = false;
    uint64_t m_programmed = 0;
    uint32_t m_packets = 0;
    bool m_awaitRestart = false;
    bool m_restarted = false;
    // The configuration exchange, on the port's thread only.
    int m_configState = 0;

    std::mutex m_seqMu;
    uint8_t m_seq = 0;

    std::mutex m_timerMu;
    std::condition_variable m_timerCv;
    unsigned m_keepAlive = 0;
    bool m_stop = false;
    std::thread m_timer;
};
} // namespace

namespace swdlsim
{
void registerSatRadio()
{
    static devsim::DeviceTypeRegistrar const reg(
        "satradio", {"reset", "power", "shared-reset", "size", "image", "keepalive"},
        [](devsim::DeviceConfig const& c) { return std::unique_ptr<devsim::Device>(new SatRadio(c)); });
}
} // namespace swdlsim
