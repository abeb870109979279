// "dmb PATH": a DMB module's serial flash loader on its serial port, with a
// serial NOR flash behind it:
//
//   device dmb /dev/ser3 reset=VIC_DMB1Rst [boot=DBMBOOTMODE] [baud=9600]
//          [kbytes=1024] [wip-ms=0] [wip-polls=1] [image=FILE]
//
// The loader runs after a pulse of the module's reset line (its own line;
// the boot pin is shared by the modules of a board, added by the first)
// while the boot pin is 1; otherwise the module stays silent. Frames from
// the unit: 7E 00 <length LE16> 63 <code> <n LE16> <payload>; answers
// 7E 00 <8 + m LE16> <code> 00 <m LE16> <data>. Codes: 00 write to the flash
// keeping the chip select (the bytes are held), 04 write and end the cycle,
// 84 read n bytes and end the cycle, 40 loopback, 10/20/30 configuration
// writes (4, 16, 4 bytes). A read runs the held bytes as the flash command
// (05 status, 03 read from the address); a read without new held bytes runs
// the last read's command again from its start. The flash:
// 05 status (bit 0 write in progress, bit 1 write enable), 06 write enable,
// C7 chip erase, 03 read, 02 page program (wraps inside its 256-byte page,
// programming only clears bits). After a program or an erase the part is
// busy for wip-ms and for the next wip-polls status reads; commands other
// than status reads are then ignored. The status line reads "flash erased",
// "flash programmed, N bytes, crc C" or, once every programmed byte was read
// back, "flash verified, N bytes, crc C".
//
// Log kinds: dmb-mode, dmb-frame (code=, n=, frame=, answer= as sent), dmb-erase, dmb-program,
// dmb-error. Faults on request dmb-frame (matched on the frame's bytes):
// corrupt changes answer byte k, drop or timeout answers nothing, short
// cuts the answer to k bytes; any fault on dmb-busy answers that status
// read busy; stuck on dmb-erase leaves flash byte k (0) at 00.
#include "WiredModel.hpp"

#include <devsim/BoardFile.hpp>
#include <devsim/FlashArray.hpp>
#include <devsim/Line.hpp>
#include <devsim/SerialPort.hpp>
#include <devsim/TransactionLog.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace
{
using devsim::Bytes;
using devsim::TransactionLog;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kPage = 256;
constexpr uint32_t kUnit = 4096;

class DmbModule : public devsim::SerialPort, public swdlsim::WiredModel
{
public:
    explicit DmbModule(devsim::DeviceConfig const& c)
        : devsim::SerialPort(c.path(), (unsigned)c.number("baud", 9600, 4000000), false)
    {
        m_resetName = c.text("reset", "");
        if (m_resetName.empty())
            throw devsim::ConfigError("a dmb module needs reset=NAME");
        m_bootName = c.text("boot", "DBMBOOTMODE");
        m_size = (uint32_t)c.number("kbytes", 1024, 65536) * 1024;
        if (m_size == 0 || m_size % kUnit != 0)
            throw devsim::ConfigError("kbytes must be a multiple of 4");
        m_wipMs = (int)c.number("wip-ms", 0, 60000);
        m_wipPolls = (unsigned)c.number("wip-polls", 1, 1000000);
        m_image = c.text("image", "");
        m_state.assign(m_size, 0);
        setReceiver([this](Bytes const& data) { received(data); });
    }
    // The port's thread calls into this model's members, which go first.
    ~DmbModule() override { stopPort(); }

    void wire(devsim::Board& board) override
    {
        devsim::FlashArray::Config fc;
        fc.groups.push_back({m_size / kUnit, kUnit});
        fc.image = m_image;
        std::string error;
        if (!m_flash.open(fc, error))
            throw devsim::ConfigError("flash: " + error);
        if (board.device(devsim::Line::pathOf(m_resetName)))
            throw devsim::ConfigError("line '" + m_resetName + "' is the module's own; do not declare it");
        devsim::Line& reset = board.emplace<devsim::Line>(m_resetName, false, 0);
        reset.subscribe([this](int level, int64_t) { resetChanged(level); });
        devsim::Device* boot = board.device(devsim::Line::pathOf(m_bootName));
        if (boot == nullptr)
            boot = &board.emplace<devsim::Line>(m_bootName, false, 0);
        m_boot = dynamic_cast<devsim::Line*>(boot);
        if (m_boot == nullptr)
            throw devsim::ConfigError("'" + m_bootName + "' is not a line");
    }

    std::string set(std::string const& field, std::string const& value) override
    {
        if (field == "wip-ms" || field == "wip-polls")
        {
            char* end = nullptr;
            long v = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || v < 0 || v > 1000000)
                return "bad " + field;
            std::lock_guard<std::mutex> g(m_mu);
            if (field == "wip-ms")
                m_wipMs = (int)v;
            else
                m_wipPolls = (unsigned)v;
            return "";
        }
        return devsim::SerialPort::set(field, value);
    }

    std::string status() override
    {
        std::lock_guard<std::mutex> g(m_mu);
        std::string s =
            std::string("mode=") + (m_loader ? "loader" : "off") + " errors=" + std::to_string(m_errors) + " ";
        size_t top = 0, unread = 0;
        for (size_t i = 0; i < m_state.size(); ++i)
        {
            if (m_state[i])
                top = i + 1;
            if (m_state[i] == 1)
                ++unread;
        }
        if (top == 0)
            return s + (m_erased ? "flash erased" : "flash untouched");
        Bytes image(top);
        m_flash.read(0, image.data(), top);
        char fields[80];
        std::snprintf(fields, sizeof fields, "%s, %zu bytes, crc %08X", unread ? "flash programmed" : "flash verified",
                      top, devsim::crc32(image.data(), top));
        return s + fields;
    }

private:
    // The line's lock is held: only the model's own state is touched.
    void resetChanged(int level)
    {
        std::lock_guard<std::mutex> g(m_mu);
        if (level == 1)
        {
            m_loader = false;
            m_inReset = true;
            return;
        }
        if (!m_inReset)
            return;
        m_inReset = false;
        m_loader = m_boot && m_boot->level() == 1;
        m_input.clear();
        m_held.clear();
        m_lastRead.clear();
        m_latch = false;
        log("dmb-mode", m_loader ? "mode=loader" : "mode=application");
    }

    void received(Bytes const& data)
    {
        std::vector<Bytes> answers;
        {
            std::lock_guard<std::mutex> g(m_mu);
            if (!m_loader)
                return;
            m_input.insert(m_input.end(), data.begin(), data.end());
            while (true)
            {
                while (!m_input.empty() && m_input[0] != 0x7E)
                {
                    m_input.erase(m_input.begin());
                    ++m_errors;
                }
                if (m_input.size() < 8)
                    break;
                uint32_t const code = m_input[5];
                uint32_t const n = m_input[6] | (uint32_t)m_input[7] << 8;
                uint32_t const total = code == 0x84 ? 8 : 8 + n;
                if (m_input.size() < total)
                    break;
                Bytes frame(m_input.begin(), m_input.begin() + total);
                m_input.erase(m_input.begin(), m_input.begin() + total);
                Bytes answer;
                if (handle(frame, answer))
                    answers.push_back(answer);
            }
        }
        for (Bytes const& a : answers)
            send(a);
    }

    // With m_mu held: false when nothing is answered.
    bool handle(Bytes const& frame, Bytes& answer)
    {
        uint8_t const code = frame[5];
        uint32_t const n = frame[6] | (uint32_t)frame[7] << 8;
        uint32_t const length = frame[2] | (uint32_t)frame[3] << 8;
        char fields[48];
        std::snprintf(fields, sizeof fields, "code=0x%02X n=%u", code, n);
        Bytes const payload(frame.begin() + 8, frame.end());
        bool ok = frame[1] == 0x00 && frame[4] == 0x63 && length == (code == 0x84 ? 8u : 8u + n);
        Bytes data;
        if (ok)
        {
            switch (code)
            {
            case 0x00:
                m_held = payload;
                break;
            case 0x04:
            {
                Bytes full = m_held;
                full.insert(full.end(), payload.begin(), payload.end());
                m_held.clear();
                command(full);
                break;
            }
            case 0x84:
                ok = n <= 256;
                if (!m_held.empty())
                    m_lastRead = m_held;
                m_held.clear();
                if (ok)
                    data = readCycle(n);
                break;
            case 0x40:
                ok = n <= 256;
                data = payload;
                break;
            case 0x10:
            case 0x30:
                ok = n == 4;
                break;
            case 0x20:
                ok = n == 16;
                break;
            default:
                ok = false;
            }
        }
        if (!ok)
        {
            ++m_errors;
            log("dmb-error", std::string("reason=\"bad frame\" ") + fields);
            log("dmb-frame", std::string(fields) + " " + TransactionLog::bytes("frame", frame) + " answer=");
            return false;
        }
        answer = {0x7E, 0x00, (uint8_t)(8 + data.size()), (uint8_t)((8 + data.size()) >> 8),
                  code, 0x00, (uint8_t)data.size(),       (uint8_t)(data.size() >> 8)};
        answer.insert(answer.end(), data.begin(), data.end());
        std::optional<devsim::FaultRule> const rule = fault("dmb-frame", frame.data(), frame.size());
        if (rule && (rule->kind == devsim::FaultKind::Drop || rule->kind == devsim::FaultKind::Timeout))
            answer.clear();
        faultCorrupt(rule, answer);
        answer.resize(faultLength(rule, answer.size()));
        log("dmb-frame", std::string(fields) + " " + TransactionLog::bytes("frame", frame) + " " +
                             TransactionLog::bytes("answer", answer));
        return !answer.empty();
    }

    bool busy(bool statusRead)
    {
        bool b = Clock::now() < m_wipUntil || m_wipLeft > 0;
        if (statusRead)
        {
            if (m_wipLeft > 0)
                --m_wipLeft;
            if (fault("dmb-busy"))
                b = true;
        }
        return b;
    }

    void startWrite()
    {
        m_wipUntil = Clock::now() + std::chrono::milliseconds(m_wipMs);
        m_wipLeft = m_wipPolls;
        m_latch = false;
    }

    // A cycle that ended: the flash command in full.
    void command(Bytes const& c)
    {
        if (c.empty())
            return;
        if (busy(false))
        {
            log("dmb-error", "reason=\"write in progress\" " + TransactionLog::hex8("instr", c[0]));
            ++m_errors;
            return;
        }
        switch (c[0])
        {
        case 0x06:
            m_latch = true;
            return;
        case 0xC7:
        {
            if (!m_latch)
                return flashError("erase without write enable", c[0]);
            for (size_t u = 0; u < m_flash.units(); ++u)
                m_flash.erase(u);
            std::optional<devsim::FaultRule> const rule = fault("dmb-erase");
            if (rule && rule->kind == devsim::FaultKind::Stuck)
            {
                uint8_t const zero = 0;
                m_flash.program((uint64_t)std::max(0L, rule->k) % m_size, &zero, 1);
            }
            std::fill(m_state.begin(), m_state.end(), 0);
            m_erased = true;
            log("dmb-erase", "");
            startWrite();
            return;
        }
        case 0x02:
        {
            if (!m_latch)
                return flashError("program without write enable", c[0]);
            if (c.size() < 5)
                return flashError("program without address or data", c[0]);
            uint32_t const a = ((uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | c[3]) % m_size;
            uint32_t const base = a - a % kPage;
            for (size_t i = 4; i < c.size(); ++i)
            {
                // Past the page end the bytes wrap to its start.
                uint32_t const at = base + (a % kPage + (uint32_t)(i - 4)) % kPage;
                m_flash.program(at, &c[i], 1);
                m_state[at] = 1;
            }
            char fields[48];
            std::snprintf(fields, sizeof fields, "addr=0x%06X bytes=%zu", a, c.size() - 4);
            log("dmb-program", fields);
            startWrite();
            return;
        }
        default:
            flashError("unknown flash command", c[0]);
        }
    }

    void flashError(std::string const& why, uint8_t op)
    {
        ++m_errors;
        log("dmb-error", "reason=\"" + why + "\" " + TransactionLog::hex8("instr", op));
    }

    // A read cycle of n bytes running the held command.
    Bytes readCycle(uint32_t n)
    {
        Bytes out(n, 0xFF);
        Bytes const& c = m_lastRead;
        if (c.empty())
            return out;
        if (c[0] == 0x05)
        {
            uint8_t const s = (uint8_t)((busy(true) ? 1 : 0) | (m_latch ? 2 : 0));
            std::fill(out.begin(), out.end(), s);
            return out;
        }
        if (c[0] == 0x03 && c.size() >= 4 && !busy(false))
        {
            uint32_t const a = (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | c[3];
            for (uint32_t i = 0; i < n; ++i)
            {
                uint32_t const at = (a + i) % m_size;
                m_flash.read(at, &out[i], 1);
                if (m_state[at] == 1)
                    m_state[at] = 2;
            }
        }
        return out;
    }

    std::string m_resetName;
    std::string m_bootName;
    std::string m_image;
    uint32_t m_size = 0;
    devsim::FlashArray m_flash;
    devsim::Line* m_boot = nullptr;

    std::mutex m_mu; // the loader's state; taken on the port's thread and in the reset line's handler
    bool m_loader = false;
    bool m_inReset = false;
    Bytes m_input;
    Bytes m_held;     // the open cycle's bytes
    Bytes m_lastRead; // the command of the last read cycle: a read without a new one runs it again
    bool m_latch = false;
    bool m_erased = false;
    int m_wipMs = 0;
    unsigned m_wipPolls = 1;
    unsigned m_wipLeft = 0;
    Clock::time_point m_wipUntil;
    std::vector<uint8_t> m_state; // 0 untouched, 1 programmed, 2 read back after programming
    unsigned m_errors = 0;
};
} // namespace

namespace swdlsim
{
void registerDmbModule()
{
    static devsim::DeviceTypeRegistrar const reg(
        "dmb", {"reset", "boot", "baud", "kbytes", "wip-ms", "wip-polls", "image"},
        [](devsim::DeviceConfig const& c) { return std::unique_ptr<devsim::Device>(new DmbModule(c)); });
}
} // namespace swdlsim
