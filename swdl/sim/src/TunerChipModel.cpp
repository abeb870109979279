// "tuner PATH": the tuner baseband chip (HD or DMB receiver) on its bus node,
// with its reset line:
//
//   device tuner /dev/i2c/i2c_3/hd variant=hd [reset=NAME] [clock=NAME] [image=FILE]
//          [version=TEXT] [status=LIST] [wp=HEX]
//   device tuner /dev/spi20 variant=dmb [reset=NAME] [clock=NAME] [image=FILE]
//
// hd is an I2C node with the reset line "DT_IBOC_RESET" (active at 0), dmb
// an SPI node with "DAB2Rst" (active at 1). It answers only while its
// reference clock runs (the line named by clock=, 1 = running; none: always).
// Released from reset it runs its firmware, unless the first bytes are the
// boot loader's sync bytes:
// - firmware (hd): framed messages A5 A5 count instance length(le) opcode
//   status segments(le) segment(le) data... sum, checked (length, sum,
//   segment order, the first segment's sub-command 4); each is answered by
//   the next read: 01, the request's header with status 1, and the data
//   (version text from answer position 15, flash status, the
//   write-protection register). A transfer while protected is not
//   programmed (status 2); else the flash status runs through LIST
//   (status=, default 4,5,6,1), the last one staying.
// - boot loader: 800 sync bytes 01, the start sequence, (hd) the speed
//   message, the phase-1 image (writes of at most 128 bytes on hd, 4096 on
//   dmb) whose CRC-32 must be that of the built-in image; then phase 2:
//   (hd) 64 sync bytes, 71 71 71 6D, speed, size in MiB (01, 02, 04) and
//   that many bytes; (dmb, SPI mode 1) 02 02 02 02, 77 77 77 66, 00 00 00 01,
//   blocks of 4096 (the last shorter), then status polls 00 00 00 00. The
//   answers: hd a read of 2 bytes (ready 01, answer), dmb the first MISO
//   byte of the next transfer. After the firmware: FILE_RECEIVED_ACK,
//   FILE_CRC_ACK, FLASH_ERASING, FLASH_BLANK_ACK, FLASH_PROGRAMMED_ACK; the
//   chip programs the flash after the blank answer, and the answer reads
//   meanwhile bring no answer.
// Anything out of order stops the chip until its next reset.
//
// Control: set PATH version TEXT | status LIST | nack received|crc|blank|programmed|none
//   | idle N (N answer reads with ready byte 0) | speed-ack 0|1
//   | answer-fault count|opcode|status|none (the next framed answer).
// Log kinds: tu-step, tu-error, tu-ignored, tu-programmed.
#include "WiredModel.hpp"

#include <swdlperiph/TunerLoaderImages.hpp>

#include <devsim/BoardFile.hpp>
#include <devsim/FlashArray.hpp>
#include <devsim/I2cDevice.hpp>
#include <devsim/Line.hpp>
#include <devsim/SpiDevice.hpp>
#include <devsim/TransactionLog.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{
using devsim::Bytes;
using devsim::TransactionLog;

using namespace SwdlTunerImages;
constexpr size_t kSyncs = 800;
constexpr size_t kSyncsP2 = 64;
constexpr uint32_t kUnit = 65536;
constexpr uint64_t kFlashSize = 4u << 20;
constexpr uint8_t kWrOn = 0x0A;
constexpr uint8_t kWrOff = 0x0B;

std::vector<int> parseList(std::string const& text)
{
    std::vector<int> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
    {
        char* end = nullptr;
        long v = std::strtol(item.c_str(), &end, 0);
        if (item.empty() || *end || v < 0 || v > 255)
            return {};
        out.push_back((int)v);
    }
    return out;
}

class TunerChip
{
public:
    TunerChip(devsim::DeviceConfig const& c, devsim::Device& front, bool dmb) : m_front(front), m_dmb(dmb)
    {
        m_resetName = c.text("reset", dmb ? "DAB2Rst" : "DT_IBOC_RESET");
        m_resetActive = dmb ? 1 : 0;
        m_clockName = c.text("clock", "");
        m_image = c.text("image", "");
        m_version = c.text("version", "SAF3560-50001757-0D400033-V1103");
        m_statusList = parseList(c.text("status", "4,5,6,1"));
        if (m_statusList.empty())
            throw devsim::ConfigError("status must be a list of numbers");
        m_wp = (uint8_t)c.number("wp", kWrOn, 255);
    }

    // The programming runs use the members.
    ~TunerChip()
    {
        for (std::thread& t : m_programmers)
            t.join();
    }

    void wire(devsim::Board& board)
    {
        if (board.device(devsim::Line::pathOf(m_resetName)))
            throw devsim::ConfigError("line '" + m_resetName + "' is the tuner's own; do not declare it");
        m_reset = &board.emplace<devsim::Line>(m_resetName, false, 1 - m_resetActive);
        devsim::FlashArray::Config fc;
        fc.groups.push_back({(uint32_t)(kFlashSize / kUnit), kUnit});
        fc.image = m_image;
        std::string error;
        if (!m_flash.open(fc, error))
            throw devsim::ConfigError("flash: " + error);
        m_reset->subscribe([this](int level, int64_t) { resetChanged(level); });
    }

    void connect(devsim::Board& board)
    {
        if (m_clockName.empty())
            return;
        m_clock = dynamic_cast<devsim::Line*>(board.device(devsim::Line::pathOf(m_clockName)));
        if (!m_clock)
            throw devsim::ConfigError("no clock line '" + m_clockName + "'");
    }

    std::string set(std::string const& field, std::string const& value, bool& handled)
    {
        std::lock_guard<std::mutex> g(m_mu);
        handled = true;
        if (field == "version")
        {
            if (value.size() > 39)
                return "version longer than 39 characters";
            m_version = value;
            return "";
        }
        if (field == "status")
        {
            std::vector<int> l = parseList(value);
            if (l.empty())
                return "bad status list";
            m_statusList = l;
            return "";
        }
        if (field == "nack")
        {
            static char const* const names[] = {"received", "crc", "blank", "programmed"};
            m_nack = -1;
            for (int i = 0; i < 4; ++i)
                if (value == names[i])
                    m_nack = i;
            return m_nack >= 0 || value == "none" ? "" : "bad nack";
        }
        if (field == "idle")
        {
            m_idle = (int)std::strtol(value.c_str(), nullptr, 10);
            return "";
        }
        if (field == "speed-ack")
        {
            m_speedAck = value != "0";
            return "";
        }
        if (field == "answer-fault")
        {
            if (value != "count" && value != "opcode" && value != "status" && value != "none")
                return "bad answer-fault";
            m_answerFault = value == "none" ? "" : value;
            return "";
        }
        handled = false;
        return "";
    }

    std::string status()
    {
        std::lock_guard<std::mutex> g(m_mu);
        char line[96] = "flash: none";
        if (m_programmed)
            std::snprintf(line, sizeof line, "flash programmed, %llu bytes, crc %08X",
                          (unsigned long long)m_programmedBytes, m_programmedCrc);
        return std::string("variant=") + (m_dmb ? "dmb" : "hd") + " chip=" + stateName() +
               " wp=" + std::to_string(m_wp) + " " + line;
    }

    // I2C (hd): one write transaction.
    void i2cWrite(Bytes const& data)
    {
        std::lock_guard<std::mutex> g(m_mu);
        if (!listening(data.size()))
            return;
        if (m_state == State::fresh)
        {
            if (data == Bytes{0x01})
                return enterLoader();
            m_state = State::firmware;
        }
        if (m_state == State::firmware)
            return framed(data);
        loaderBytes(data, 128);
    }

    // I2C (hd): one read transaction of n bytes (out: n bytes).
    void i2cRead(size_t n, Bytes& out)
    {
        std::fill(out.begin(), out.end(), 0);
        std::lock_guard<std::mutex> g(m_mu);
        if (m_state == State::firmware)
        {
            std::copy_n(m_answer.begin(), std::min(n, m_answer.size()), out.begin());
            m_answer.clear();
            return;
        }
        if (m_answers.empty() || n < 2 || m_programming)
            return;
        if (m_idle > 0)
        {
            --m_idle;
            return;
        }
        out[0] = 1;
        out[1] = popAnswer();
    }

    // SPI (dmb): one transfer.
    void spiTransfer(Bytes const& mosi, Bytes& miso)
    {
        std::lock_guard<std::mutex> g(m_mu);
        if (!listening(mosi.size()))
            return;
        if (m_state == State::fresh)
        {
            if (mosi != Bytes{0x01})
                return fail("the DMB chip has no firmware protocol here", mosi);
            return enterLoader();
        }
        if (m_state == State::stopped)
            return;
        if (m_state == State::flashing && mosi == Bytes{0, 0, 0, 0})
        {
            if (!miso.empty())
                miso[0] = m_answers.empty() || m_programming ? 0xFF : popAnswer();
            return;
        }
        if (!miso.empty() && !m_answers.empty() && m_state != State::flashing)
            miso[0] = popAnswer();
        loaderBytes(mosi, 4096);
    }

    // The SPI mode the chip needs (-1: no change); taken by the node.
    int takeMode()
    {
        std::lock_guard<std::mutex> g(m_mu);
        int const m = m_modeChange;
        m_modeChange = -1;
        return m;
    }

private:
    enum class State
    {
        reset,
        fresh,    // out of reset, nothing received yet
        firmware, // the running firmware's framed messages
        sync,     // loader: sync bytes, then the start sequence
        speed1,   // hd: the speed message of phase 1
        image,    // the phase-1 image
        sync2,    // phase 2: sync
        start2,
        speed2, // hd
        size,
        data,     // the firmware
        flashing, // answers until programmed
        stopped
    };

    char const* stateName() const
    {
        static char const* const names[] = {"reset",  "fresh",  "firmware", "sync", "speed1",   "image",  "sync2",
                                            "start2", "speed2", "size",     "data", "flashing", "stopped"};
        return names[(int)m_state];
    }

    // All below with m_mu held.
    bool listening(size_t n)
    {
        if (m_state == State::reset || (m_clock && m_clock->level() != 1))
        {
            m_front.log("tu-ignored", std::string("chip=") + (m_state == State::reset ? "reset" : "no-clock") +
                                          " bytes=" + std::to_string(n));
            return false;
        }
        return m_state != State::stopped;
    }
    void step(std::string const& what, std::string const& more = "")
    {
        m_front.log("tu-step", "step=" + what + (more.empty() ? "" : " " + more));
    }
    void fail(std::string const& why, Bytes const& data)
    {
        m_front.log("tu-error",
                    "state=" + std::string(stateName()) + " reason=" + why + " " +
                        TransactionLog::bytes(
                            "data", Bytes(data.begin(), data.begin() + (long)std::min<size_t>(data.size(), 16))));
        m_state = State::stopped;
        m_answers.clear();
    }
    void resetChanged(int level)
    {
        std::lock_guard<std::mutex> g(m_mu);
        m_answers.clear();
        m_answer.clear();
        m_syncs = 0;
        m_acc.clear();
        m_segment = 0;
        if (m_dmb)
            m_modeChange = 0;
        m_programming = false;
        ++m_generation;
        m_state = level == m_resetActive ? State::reset : State::fresh;
    }
    void enterLoader()
    {
        m_state = State::sync;
        m_syncs = 1;
    }
    uint8_t popAnswer()
    {
        uint8_t const a = m_answers.front();
        m_answers.pop_front();
        if (a == FLASH_BLANK_ACK && !m_answers.empty() && m_answers.front() == FLASH_PROGRAMMED_ACK)
            startProgramming();
        return a;
    }
    // The blank chip programs the firmware in its own time, as the job's
    // polls expect of it: meanwhile they read no answer, and none of them
    // waits for the programming.
    void startProgramming()
    {
        m_programming = true;
        m_programmers.emplace_back([this, image = m_acc, generation = m_generation]
                                   { programInBackground(image, generation); });
    }
    // On its own thread, without m_mu.
    void programInBackground(Bytes const& b, unsigned generation)
    {
        writeFlash(b);
        std::lock_guard<std::mutex> g(m_mu);
        programmed(b);
        // After a reset no answer waits for it.
        if (generation == m_generation)
            m_programming = false;
    }
    void queueFlashAnswers()
    {
        uint8_t const acks[] = {FILE_RECEIVED_ACK, FILE_CRC_ACK, FLASH_BLANK_ACK, FLASH_PROGRAMMED_ACK};
        uint8_t const nacks[] = {FILE_RECEIVED_NACK, FILE_CRC_NACK, FLASH_BLANK_NACK, FLASH_PROGRAMMED_NACK};
        for (int i = 0; i < 4; ++i)
        {
            if (i == 2)
                m_answers.push_back(FLASH_ERASING);
            m_answers.push_back(m_nack == i ? nacks[i] : acks[i]);
            if (m_nack == i)
                break;
        }
        m_state = State::flashing;
    }
    void program(Bytes const& b)
    {
        writeFlash(b);
        programmed(b);
    }
    void writeFlash(Bytes const& b)
    {
        std::lock_guard<std::mutex> f(m_flashMu);
        for (size_t u = 0; u < m_flash.units(); ++u)
            m_flash.erase(u);
        m_flash.program(0, b.data(), b.size());
        std::string error;
        m_flash.save(error);
    }
    void programmed(Bytes const& b)
    {
        m_programmed = true;
        m_programmedBytes = b.size();
        m_programmedCrc = devsim::crc32(b.data(), b.size());
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08X", m_programmedCrc);
        m_front.log("tu-programmed", "bytes=" + std::to_string(b.size()) + " crc=" + crc);
    }

    void loaderBytes(Bytes const& d, size_t maxPiece)
    {
        Bytes const one = {0x01};
        switch (m_state)
        {
        case State::sync:
            if (d == one)
            {
                ++m_syncs;
                return;
            }
            if (d != (m_dmb ? Bytes{0x7A, 0x7A, 0x7A, 0x78} : Bytes{0x7A, 0x7A, 0x7A, 0x63}))
                return fail("no start sequence", d);
            if (m_syncs != kSyncs)
                return fail("start after " + std::to_string(m_syncs) + " sync bytes", d);
            step("start-1", "syncs=" + std::to_string(m_syncs));
            m_acc.clear();
            if (m_dmb)
            {
                m_answers.push_back(START_ACK);
                m_state = State::image;
            }
            else
                m_state = State::speed1;
            return;
        case State::speed1:
            if (d != Bytes{0, 0, 0, 0})
                return fail("no speed message", d);
            step("speed-1");
            m_state = State::image;
            return;
        case State::image:
        {
            size_t const want = m_dmb ? SwdlTunerImages::kDmbSize : SwdlTunerImages::kHdSize;
            if (d.size() > maxPiece || m_acc.size() + d.size() > want)
                return fail("phase-1 piece of " + std::to_string(d.size()) + " bytes", d);
            m_acc.insert(m_acc.end(), d.begin(), d.end());
            if (m_acc.size() < want)
                return;
            uint8_t const* img = m_dmb ? SwdlTunerImages::dmbPhase1 : SwdlTunerImages::hdPhase1;
            if (devsim::crc32(m_acc.data(), m_acc.size()) != devsim::crc32(img, want))
                return fail("phase-1 image CRC", d);
            step("phase-1", "bytes=" + std::to_string(want));
            m_acc.clear();
            m_syncs = 0;
            m_state = State::sync2;
            if (m_dmb)
            {
                m_answers.push_back(START_ACK);
                m_modeChange = 1;
            }
            return;
        }
        case State::sync2:
            if (!m_dmb && d == one)
            {
                ++m_syncs;
                return;
            }
            if (m_dmb)
            {
                if (d != Bytes{0x02, 0x02, 0x02, 0x02})
                    return fail("no phase-2 sync", d);
                step("sync-2");
                m_state = State::start2;
                return;
            }
            if (m_syncs != kSyncsP2)
                return fail("phase 2 after " + std::to_string(m_syncs) + " sync bytes", d);
            m_state = State::start2;
            [[fallthrough]];
        case State::start2:
            if (d != (m_dmb ? Bytes{0x77, 0x77, 0x77, 0x66} : Bytes{0x71, 0x71, 0x71, 0x6D}))
                return fail("no start sequence 2", d);
            step("start-2");
            m_answers.push_back(START_ACK);
            m_state = m_dmb ? State::size : State::speed2;
            return;
        case State::speed2:
            if (d != Bytes{0, 0, 0, 0})
                return fail("no speed message", d);
            step("speed-2");
            if (m_speedAck)
                m_answers.push_back(SPEED_ACK);
            m_state = State::size;
            return;
        case State::size:
            if (d.size() != 4 || d[0] || d[1] || d[2] || (m_dmb ? d[3] != 1 : (d[3] != 1 && d[3] != 2 && d[3] != 4)))
                return fail("bad size message", d);
            step("size", "mib=" + std::to_string(d[3]));
            m_dataSize = m_dmb ? 0 : (size_t)d[3] << 20;
            m_lastShort = false;
            m_answers.push_back(SIZE_ACK);
            m_state = State::data;
            return;
        case State::data:
            if (m_dmb && !m_acc.empty() && d == Bytes{0, 0, 0, 0})
            {
                // A status poll ends the firmware.
                step("firmware", "bytes=" + std::to_string(m_acc.size()));
                queueFlashAnswers();
                return;
            }
            if (d.empty() || d.size() > maxPiece || m_lastShort || (!m_dmb && m_acc.size() + d.size() > m_dataSize) ||
                m_acc.size() + d.size() > kFlashSize)
                return fail("firmware piece of " + std::to_string(d.size()) + " bytes", d);
            m_lastShort = m_dmb && d.size() < maxPiece;
            m_acc.insert(m_acc.end(), d.begin(), d.end());
            if (!m_dmb && m_acc.size() == m_dataSize)
            {
                step("firmware", "bytes=" + std::to_string(m_acc.size()));
                queueFlashAnswers();
            }
            return;
        case State::flashing:
            return fail("bytes while flashing", d);
        default:
            return fail("unexpected bytes", d);
        }
    }

    // The running firmware's framed messages.
    void framed(Bytes const& d)
    {
        m_answer.clear();
        if (d.size() < 14 || d[0] != 0xA5 || d[1] != 0xA5)
            return fail("no framed message", d);
        size_t const len = d[4] | (size_t)d[5] << 8;
        uint8_t sum = 0;
        for (size_t i = 0; i + 1 < d.size(); ++i)
            sum = (uint8_t)(sum + d[i]);
        if (len != d.size() || sum != d.back())
        {
            m_front.log("tu-error", "reason=bad length or checksum");
            return;
        }
        uint8_t const op = d[6];
        uint32_t const total = d[8] | (uint32_t)d[9] << 8;
        uint32_t const segment = d[10] | (uint32_t)d[11] << 8;
        Bytes data;
        bool received = true;
        if (op == 0x80 && d[12] == 1)
        {
            data = {1, 0}; // the text at answer position 15
            data.insert(data.end(), m_version.begin(), m_version.end());
            data.push_back(0);
            step("version");
        }
        else if (op == 0x84 && total != 0)
        {
            if (segment != m_segment || (segment == 0 && d[12] != 4) || (segment > 0 && total != m_total))
            {
                m_front.log("tu-error", "reason=segment " + std::to_string(segment) + " of " + std::to_string(total) +
                                            ", want " + std::to_string(m_segment));
                received = false;
            }
            else
            {
                if (segment == 0)
                {
                    m_acc.clear();
                    m_total = total;
                }
                m_acc.insert(m_acc.end(), d.begin() + (segment == 0 ? 13 : 12), d.end() - 1);
                ++m_segment;
                if (m_segment == m_total)
                {
                    step("segments", "count=" + std::to_string(m_total) + " bytes=" + std::to_string(m_acc.size()));
                    m_segment = 0;
                    if (m_wp == kWrOn)
                        m_statusNow = {2};
                    else
                    {
                        m_statusNow = m_statusList;
                        program(m_acc);
                    }
                }
            }
            data = {d[12]};
        }
        else if (op == 0x84 && d[12] == 5)
        {
            int s = 3;
            if (!m_statusNow.empty())
            {
                s = m_statusNow.front();
                if (m_statusNow.size() > 1)
                    m_statusNow.erase(m_statusNow.begin());
            }
            data = {5, (uint8_t)s};
            step("flash-status", "status=" + std::to_string(s));
        }
        else if (op == 0x84 && d[12] == 0x0C)
            data = {0x0C, m_wp};
        else if (op == 0x84 && (d[12] == kWrOn || d[12] == kWrOff))
        {
            m_wp = d[12];
            data = {d[12]};
            step("write-protection", std::string("state=") + (m_wp == kWrOn ? "on" : "off"));
        }
        else
        {
            m_front.log("tu-error", "reason=unknown command");
            return;
        }
        Bytes msg(d.begin(), d.begin() + 12);
        msg[7] = received ? 1 : 0;
        msg.insert(msg.end(), data.begin(), data.end());
        if (msg.size() > 63)
            msg.resize(63);
        if (m_answerFault == "count")
            ++msg[2];
        else if (m_answerFault == "opcode")
            msg[6] ^= 0x01;
        else if (m_answerFault == "status")
            msg[7] = 0;
        m_answerFault.clear();
        msg[4] = (uint8_t)(msg.size() + 1);
        msg[5] = 0;
        uint8_t s2 = 0;
        for (uint8_t b : msg)
            s2 = (uint8_t)(s2 + b);
        msg.push_back(s2);
        m_answer = {0x01};
        m_answer.insert(m_answer.end(), msg.begin(), msg.end());
    }

    devsim::Device& m_front;
    bool const m_dmb;
    std::string m_resetName, m_clockName, m_image, m_version;
    int m_resetActive = 0;
    std::vector<int> m_statusList, m_statusNow;
    uint8_t m_wp = kWrOn;
    devsim::Line* m_reset = nullptr;
    devsim::Line* m_clock = nullptr;
    devsim::FlashArray m_flash;
    std::mutex m_flashMu; // the flash; taken under m_mu or alone, never the other way round
    std::vector<std::thread> m_programmers;

    // Taken inside the node's and the reset line's handlers (after their
    // lock); the clock line's lock may be taken under it.
    std::mutex m_mu;
    State m_state = State::fresh;
    size_t m_syncs = 0;
    Bytes m_acc;
    size_t m_dataSize = 0;
    bool m_lastShort = false;
    std::deque<uint8_t> m_answers;
    Bytes m_answer;
    uint32_t m_segment = 0, m_total = 0;
    int m_nack = -1;
    int m_idle = 0;
    bool m_speedAck = true;
    std::string m_answerFault;
    int m_modeChange = -1;
    bool m_programming = false; // the answers wait for a programming run
    unsigned m_generation = 0;  // counts the resets
    bool m_programmed = false;
    uint64_t m_programmedBytes = 0;
    uint32_t m_programmedCrc = 0;
};

class TunerI2c : public devsim::I2cDevice, public swdlsim::WiredModel
{
public:
    explicit TunerI2c(devsim::DeviceConfig const& c) : devsim::I2cDevice(c.path(), "tuner"), m_chip(c, *this, false) {}
    void wire(devsim::Board& board) override { m_chip.wire(board); }
    void connect(devsim::Board& board) override { m_chip.connect(board); }
    std::string set(std::string const& field, std::string const& value) override
    {
        bool handled = false;
        std::string const r = m_chip.set(field, value, handled);
        return handled ? r : devsim::I2cDevice::set(field, value);
    }
    std::string status() override { return m_chip.status(); }

protected:
    void writeBytes(Bytes const& data) override { m_chip.i2cWrite(data); }
    void readBytes(size_t n, Bytes& out) override { m_chip.i2cRead(n, out); }

private:
    TunerChip m_chip;
};

class TunerSpi : public devsim::SpiDevice, public swdlsim::WiredModel
{
public:
    explicit TunerSpi(devsim::DeviceConfig const& c) : devsim::SpiDevice(c.path(), 0), m_chip(c, *this, true) {}
    void wire(devsim::Board& board) override { m_chip.wire(board); }
    void connect(devsim::Board& board) override { m_chip.connect(board); }
    std::string set(std::string const& field, std::string const& value) override
    {
        bool handled = false;
        std::string const r = m_chip.set(field, value, handled);
        return handled ? r : devsim::SpiDevice::set(field, value);
    }
    std::string status() override { return m_chip.status(); }

protected:
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile& file) override
    {
        // The mode the chip needs from now on (phase 1 in 0, phase 2 in 1);
        // set runs under the node's lock, as this handler does.
        int const mode = m_chip.takeMode();
        if (mode >= 0)
            devsim::SpiDevice::set("mode", std::to_string(mode));
        return devsim::SpiDevice::write(ctp, msg, file);
    }
    void transfer(Bytes const& mosi, Bytes& miso) override { m_chip.spiTransfer(mosi, miso); }

private:
    TunerChip m_chip;
};
} // namespace

namespace swdlsim
{
void registerTunerChip()
{
    static devsim::DeviceTypeRegistrar const reg(
        "tuner", {"variant", "reset", "clock", "image", "version", "status", "wp"},
        [](devsim::DeviceConfig const& c)
        {
            std::string const v = c.text("variant", "hd");
            if (v == "hd")
                return std::unique_ptr<devsim::Device>(new TunerI2c(c));
            if (v == "dmb")
                return std::unique_ptr<devsim::Device>(new TunerSpi(c));
            throw devsim::ConfigError("variant must be hd or dmb, not '" + v + "'");
        });
}
} // namespace swdlsim
