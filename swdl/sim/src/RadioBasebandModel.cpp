// "radio-baseband PATH": the radio module's baseband chip in its download
// mode, on its SPI node, with the lines it owns:
//
//   device radio-baseband /dev/spi20 variant=dab|hd|dmb [busy=NAME] [boot=NAME]
//          [reset=NAME] [clock=NAME] [image=FILE] [size=BYTES] [step-ms=N] [pulse-ms=N]
//
// The model adds its busy line (driven by the chip), its boot-mode and reset
// lines (dab and dmb: reset active at 1 on "DAB2Rst"; hd: active at 0 on
// "DT_IBOC_RESET"). Released from reset with boot mode 1 and its reference
// clock running (the line named by clock=, 1 = running; none: always), it
// pulls the busy line LOW and takes the download protocol byte by byte:
// sync, update command, flash parameters, image header, remaining header,
// the chunks, then (dab, hd) signature when the flags ask for one,
// configuration header and data and the end command. Each step that checks
// out drives the line HIGH at once and LOW step-ms later; the last dmb
// chunk gives HIGH, a LOW pulse of pulse-ms, HIGH. Bytes that arrive while
// the line is HIGH, or that break the protocol, stop the chip (busy stays
// HIGH) until its next reset. The image goes to a flash array (image= keeps
// it in a file) from offset 0, the configuration data from its middle; a
// completed download is "image stored: N bytes, crc C" in the status.
//
// Log kinds: bb-step (a step taken), bb-error (why the chip stopped),
// bb-stored, bb-ignored (bytes while the chip does not listen).
// Faults: "short" of request line-r on the busy line gives reads of k bytes;
// any fault of request bb-step (matched on the step's bytes) leaves the busy
// line HIGH after that step.
#include "WiredModel.hpp"

#include <devsim/BoardFile.hpp>
#include <devsim/FlashArray.hpp>
#include <devsim/Line.hpp>
#include <devsim/SpiDevice.hpp>
#include <devsim/TransactionLog.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <thread>

namespace
{
using devsim::Bytes;
using devsim::TransactionLog;
using Clock = std::chrono::steady_clock;

// The chip's busy line: the model drives it; every read tells the model
// which level a reader saw.
class BusyLine : public devsim::Line
{
public:
    BusyLine(std::string const& name, std::function<void(int)> seen)
        : devsim::Line(name, true, 1), m_seen(std::move(seen))
    {
        subscribe([this](int level, int64_t) { m_level.store(level); });
    }
    int shadow() const { return m_level.load(); }

protected:
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, devsim::OpenFile& file) override
    {
        auto rule = fault("line-r");
        int result;
        if (faultEnds(ctp, rule, &result))
            return result;
        if (rule && rule->kind == devsim::FaultKind::Short)
        {
            uint8_t v = (uint8_t)m_level.load();
            size_t n = std::min<size_t>(rule->k < 0 ? 0 : (size_t)rule->k, 1);
            log("line-r", TransactionLog::bytes("value", &v, n));
            return replyRead(ctp, &v, n);
        }
        int const level = m_level.load();
        int const r = devsim::Line::read(ctp, msg, file);
        if (msg->nbytes >= 1)
            m_seen(level);
        return r;
    }

private:
    std::function<void(int)> m_seen;
    std::atomic<int> m_level{1};
};

class RadioBaseband : public devsim::SpiDevice, public swdlsim::WiredModel
{
public:
    enum class Variant
    {
        dab,
        hd,
        dmb
    };

    explicit RadioBaseband(devsim::DeviceConfig const& c) : devsim::SpiDevice(c.path())
    {
        std::string const v = c.text("variant", "dab");
        if (v == "dab")
            m_variant = Variant::dab;
        else if (v == "hd")
            m_variant = Variant::hd;
        else if (v == "dmb")
            m_variant = Variant::dmb;
        else
            throw devsim::ConfigError("variant must be dab, hd or dmb, not '" + v + "'");
        m_busyName = c.text("busy", "DT_IBOC_DATA_FLAG");
        m_bootName = c.text("boot", "DBM_BOOTMODE_1");
        m_resetName = c.text("reset", m_variant == Variant::hd ? "DT_IBOC_RESET" : "DAB2Rst");
        m_clockName = c.text("clock", "");
        m_image = c.text("image", "");
        m_size = c.number("size", 0x800000, devsim::FlashArray::kMaxSize);
        m_stepMs = (int)c.number("step-ms", 1, 60000);
        m_pulseMs = (int)c.number("pulse-ms", 60, 60000);
        if (m_size % kUnit != 0 || m_size < 2 * kUnit)
            throw devsim::ConfigError("size must be a multiple of 64 KiB, at least 128 KiB");
    }

    ~RadioBaseband() override
    {
        {
            std::lock_guard<std::mutex> g(m_mu);
            m_stop = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void wire(devsim::Board& board) override
    {
        for (std::string const* n : {&m_busyName, &m_bootName, &m_resetName})
            if (board.device(devsim::Line::pathOf(*n)))
                throw devsim::ConfigError("line '" + *n + "' is the baseband's own; do not declare it");
        m_busy = &board.emplace<BusyLine>(m_busyName, [this](int level) { m_reads[level & 1].fetch_add(1); });
        m_boot = &board.emplace<devsim::Line>(m_bootName, false, 0);
        // Out of reset at power-up: the chip runs its application.
        m_resetActive = m_variant == Variant::hd ? 0 : 1;
        m_reset = &board.emplace<devsim::Line>(m_resetName, false, 1 - m_resetActive);
        devsim::FlashArray::Config fc;
        fc.groups.push_back({(uint32_t)(m_size / kUnit), kUnit});
        fc.image = m_image;
        std::string error;
        if (!m_flash.open(fc, error))
            throw devsim::ConfigError("flash: " + error);
        m_reset->subscribe([this](int level, int64_t) { resetChanged(level); });
        m_thread = std::thread([this] { chipLoop(); });
    }

    void connect(devsim::Board& board) override
    {
        if (m_clockName.empty())
            return;
        m_clock = dynamic_cast<devsim::Line*>(board.device(devsim::Line::pathOf(m_clockName)));
        if (!m_clock)
            throw devsim::ConfigError("no clock line '" + m_clockName + "'");
    }

    std::string set(std::string const& field, std::string const& value) override
    {
        if (field == "step-ms" || field == "pulse-ms")
        {
            char* end = nullptr;
            long v = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || v < 0 || v > 60000)
                return "bad " + field;
            std::lock_guard<std::mutex> g(m_mu);
            (field == "step-ms" ? m_stepMs : m_pulseMs) = (int)v;
            return "";
        }
        return devsim::SpiDevice::set(field, value);
    }

    std::string status() override
    {
        std::lock_guard<std::mutex> g(m_mu);
        char stored[64] = "image stored: none";
        if (m_stored)
            std::snprintf(stored, sizeof stored, "image stored: %llu bytes, crc %08X",
                          (unsigned long long)m_storedBytes, m_storedCrc);
        return std::string("variant=") + variantName() + " chip=" + chipName() + " " + stored;
    }

protected:
    void transfer(Bytes const& mosi, Bytes& miso) override
    {
        (void)miso; // the chip only listens
        if (mosi.empty())
            return;
        std::lock_guard<std::mutex> g(m_mu);
        if (m_chip != Chip::download)
        {
            log("bb-ignored", std::string("chip=") + chipName() + " bytes=" + std::to_string(mosi.size()));
            return;
        }
        if (!clockRunning())
        {
            fail("no reference clock");
            return;
        }
        if (m_busy->shadow() != 0)
        {
            fail("bytes while busy");
            return;
        }
        size_t at = 0;
        while (at < mosi.size())
        {
            if (m_chip != Chip::download || m_busy->shadow() != 0)
            {
                fail("bytes while busy");
                return;
            }
            size_t const take = std::min(m_need - m_have, mosi.size() - at);
            if (m_step == Step::configData)
            {
                m_flash.program(m_size / 2 + m_have, mosi.data() + at, take);
            }
            else
            {
                m_acc.insert(m_acc.end(), mosi.begin() + (long)at, mosi.begin() + (long)(at + take));
            }
            m_have += take;
            at += take;
            if (m_have == m_need)
                stepDone();
        }
    }

private:
    enum class Chip
    {
        application, // out of reset in its normal mode
        reset,
        booting,  // out of reset in download mode, not yet ready
        download, // takes the protocol
        finishing,
        stopped,
        done
    };
    enum class Step
    {
        sync,
        update,
        params,
        header,
        remaining,
        chunk,
        signature,
        configHeader,
        configData,
        end
    };
    enum class Timer
    {
        none,
        ready,   // reset released: LOW when clocked
        low,     // a step's work done: LOW
        pulse,   // dmb: HIGH seen, then the LOW pulse
        pulseEnd // dmb: LOW seen for pulse-ms, then the final HIGH
    };
    static constexpr uint32_t kUnit = 65536;

    char const* variantName() const
    {
        return m_variant == Variant::dab ? "dab" : m_variant == Variant::hd ? "hd" : "dmb";
    }
    char const* chipName() const
    {
        switch (m_chip)
        {
        case Chip::application:
            return "application";
        case Chip::reset:
            return "reset";
        case Chip::booting:
            return "booting";
        case Chip::download:
            return "download";
        case Chip::finishing:
            return "finishing";
        case Chip::stopped:
            return "stopped";
        case Chip::done:
            return "done";
        }
        return "?";
    }
    static char const* stepName(Step s)
    {
        static char const* const names[] = {"sync",  "update",    "params",        "header",      "remaining",
                                            "chunk", "signature", "config-header", "config-data", "end"};
        return names[(int)s];
    }
    uint32_t chunkSize() const { return m_variant == Variant::dmb ? 65536 : 16384; }
    bool clockRunning() const { return !m_clock || m_clock->level() == 1; }

    // All below with m_mu held.
    void busy(int level) { m_busy->setLevel(level); }
    void arm(Timer t, int ms)
    {
        m_timer = t;
        m_due = Clock::now() + std::chrono::milliseconds(ms);
        m_seenMark = m_reads[t == Timer::pulseEnd ? 0 : 1].load();
        m_cv.notify_all();
    }
    void expect(Step s, size_t n)
    {
        m_step = s;
        m_need = n;
        m_have = 0;
        m_acc.clear();
    }
    void fail(std::string const& why)
    {
        log("bb-error", std::string("step=") + stepName(m_step) + " reason=" + why);
        m_chip = Chip::stopped;
        m_timer = Timer::none;
        busy(1);
    }

    void resetChanged(int level)
    {
        std::lock_guard<std::mutex> g(m_mu);
        if (level == m_resetActive)
        {
            m_chip = Chip::reset;
            m_timer = Timer::none;
            busy(1);
            return;
        }
        if (m_boot->level() != 1)
        {
            m_chip = Chip::application;
            return;
        }
        m_chip = Chip::booting;
        arm(Timer::ready, m_stepMs);
    }

    // A step's bytes are all in.
    void stepDone()
    {
        Bytes const& a = m_acc;
        std::string const name = stepName(m_step);
        if (m_step == Step::chunk)
            log("bb-step", "step=chunk n=" + std::to_string(m_chunk + 1) + " " + TransactionLog::bytes("data", a));
        else if (m_step == Step::configData)
            log("bb-step", "step=config-data bytes=" + std::to_string(m_have));
        else
            log("bb-step", "step=" + name + " " + TransactionLog::bytes("data", a));
        // Any fault on a step: the chip takes it and never gets ready again.
        if (fault("bb-step", a.data(), a.size()))
        {
            m_chip = Chip::stopped;
            m_timer = Timer::none;
            busy(1);
            return;
        }
        switch (m_step)
        {
        case Step::sync:
            if (a != Bytes{0xAB, 0xBC, 0xCD, 0xDE})
                return fail("bad sync pattern");
            next(Step::update, 1);
            return;
        case Step::update:
            if (a != Bytes{0xE1})
                return fail("bad update command");
            m_stored = false;
            for (size_t u = 0; u < m_flash.units(); ++u)
                m_flash.erase(u);
            next(Step::params, 4);
            return;
        case Step::params:
            if (a != Bytes{0xE2, 0x00, 0x10, 0x00})
                return fail("bad flash parameters");
            next(Step::header, m_variant == Variant::dmb ? 9 : 10);
            return;
        case Step::header:
        {
            m_chunks = a[6];
            m_flags = a[7];
            size_t rest = 0;
            if (m_variant == Variant::dmb)
            {
                if (m_flags & 0x06)
                    return fail("signed or encrypted image");
                rest = (9 + 8 * m_chunks + 15) / 16 * 16 - 9;
            }
            else
            {
                size_t const headerSize = a[8] | a[9] << 8;
                if (headerSize < 10)
                    return fail("header size below 10");
                rest = headerSize - 10;
            }
            if ((uint64_t)m_chunks * chunkSize() > m_size / 2)
                return fail("image larger than the flash");
            m_chunk = 0;
            if (rest)
                next(Step::remaining, rest);
            else
                afterHeader();
            return;
        }
        case Step::remaining:
            afterHeader();
            return;
        case Step::chunk:
            m_flash.program((uint64_t)m_chunk * chunkSize(), a.data(), a.size());
            if (++m_chunk < m_chunks)
                next(Step::chunk, chunkSize());
            else
                afterChunks();
            return;
        case Step::signature:
            next(Step::configHeader, 11);
            return;
        case Step::configHeader:
            m_configSize = a[8] | a[9] << 8 | a[10] << 16;
            if (m_configSize > m_size / 2)
                return fail("configuration larger than the flash");
            if (m_configSize)
                next(Step::configData, m_configSize);
            else
                next(Step::end, 1);
            return;
        case Step::configData:
            next(Step::end, 1);
            return;
        case Step::end:
            if (a != Bytes{0xE3})
                return fail("bad end command");
            m_chip = Chip::done;
            busy(1);
            store();
            return;
        }
    }
    // HIGH while the chip works on it, LOW when it is ready for the next step.
    void next(Step s, size_t n)
    {
        expect(s, n);
        busy(1);
        arm(Timer::low, m_stepMs);
    }
    void afterHeader()
    {
        if (m_chunks)
            next(Step::chunk, chunkSize());
        else
            afterChunks();
    }
    void afterChunks()
    {
        if (m_variant != Variant::dmb)
        {
            next(m_flags & 0x06 ? Step::signature : Step::configHeader, m_flags & 0x06 ? 8 : 11);
            return;
        }
        m_chip = Chip::finishing;
        busy(1);
        arm(Timer::pulse, m_stepMs);
    }
    void store()
    {
        m_storedBytes = (uint64_t)m_chunks * chunkSize();
        Bytes image(m_storedBytes);
        m_flash.read(0, image.data(), image.size());
        m_storedCrc = devsim::crc32(image.data(), image.size());
        m_stored = true;
        char fields[64];
        std::snprintf(fields, sizeof fields, "bytes=%llu crc=%08X", (unsigned long long)m_storedBytes, m_storedCrc);
        log("bb-stored", fields);
        std::string error;
        m_flash.save(error);
    }

    // Timed changes of the busy line. A dmb pulse phase also waits until a
    // reader has seen the level it shows, so no poll misses it.
    void chipLoop()
    {
        std::unique_lock<std::mutex> lk(m_mu);
        while (!m_stop)
        {
            if (m_timer == Timer::none)
            {
                m_cv.wait(lk);
                continue;
            }
            bool const seenNeeded = m_timer == Timer::pulse || m_timer == Timer::pulseEnd;
            if (Clock::now() < m_due)
            {
                m_cv.wait_until(lk, m_due);
                continue;
            }
            if (seenNeeded && m_reads[m_timer == Timer::pulseEnd ? 0 : 1].load() == m_seenMark)
            {
                m_cv.wait_for(lk, std::chrono::milliseconds(1));
                continue;
            }
            Timer const t = m_timer;
            m_timer = Timer::none;
            switch (t)
            {
            case Timer::ready:
                if (m_chip != Chip::booting)
                    break;
                if (!clockRunning())
                {
                    // Without its clock the chip never comes up; a reset
                    // with the clock running starts it.
                    log("bb-error", "step=boot reason=no reference clock");
                    m_chip = Chip::stopped;
                    break;
                }
                m_chip = Chip::download;
                expect(Step::sync, 4);
                busy(0);
                break;
            case Timer::low:
                if (m_chip == Chip::download)
                    busy(0);
                break;
            case Timer::pulse:
                if (m_chip != Chip::finishing)
                    break;
                busy(0);
                arm(Timer::pulseEnd, m_pulseMs);
                break;
            case Timer::pulseEnd:
                if (m_chip != Chip::finishing)
                    break;
                busy(1);
                m_chip = Chip::done;
                store();
                break;
            case Timer::none:
                break;
            }
        }
    }

    Variant m_variant = Variant::dab;
    std::string m_busyName, m_bootName, m_resetName, m_clockName, m_image;
    uint64_t m_size = 0;
    int m_resetActive = 1;
    BusyLine* m_busy = nullptr;
    devsim::Line* m_boot = nullptr;
    devsim::Line* m_reset = nullptr;
    devsim::Line* m_clock = nullptr;
    devsim::FlashArray m_flash;
    std::atomic<uint64_t> m_reads[2] = {{0}, {0}}; // reads that saw LOW, HIGH

    // The chip; m_mu is taken inside the SPI and reset handlers (after their
    // device's lock) and by the chip thread, and is held while the busy line
    // is set: never the other way round.
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::thread m_thread;
    bool m_stop = false;
    int m_stepMs = 1;
    int m_pulseMs = 60;
    Chip m_chip = Chip::application;
    Step m_step = Step::sync;
    size_t m_need = 0, m_have = 0;
    Bytes m_acc;
    uint32_t m_chunks = 0, m_chunk = 0, m_flags = 0, m_configSize = 0;
    Timer m_timer = Timer::none;
    Clock::time_point m_due;
    uint64_t m_seenMark = 0;
    bool m_stored = false;
    uint64_t m_storedBytes = 0;
    uint32_t m_storedCrc = 0;
};
} // namespace

namespace swdlsim
{
void registerRadioBaseband()
{
    static devsim::DeviceTypeRegistrar const reg(
        "radio-baseband", {"variant", "busy", "boot", "reset", "clock", "image", "size", "step-ms", "pulse-ms"},
        [](devsim::DeviceConfig const& c) { return std::unique_ptr<devsim::Device>(new RadioBaseband(c)); });
}
} // namespace swdlsim
