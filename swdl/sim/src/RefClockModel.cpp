// "refclock PATH": the reference-clock chip (Dirana) that clocks the radio
// and tuner basebands, on its SPI download node, with the devices it owns:
//
//   device refclock /dev/spi00 [i2c=PATH] [reset=NAME] [clock=NAME] [version=HEX]
//
// The model adds its I2C node (default "/dev/i2c/i2c_0/dirana3"), its reset
// line (default "DigTunRst", active at 0) and the clock line it drives
// (default "DiranaRefClk", 1 while the clock runs). Out of reset it takes
// one of two starts, checked message by message against the vendor table:
// - download: the start messages on I2C (the first, optionally the second),
//   on SPI the seven download commands each followed by its file (pieces of
//   at most 1024 bytes), the exit of the boot state 02 E8, then on I2C the
//   set-up messages in order; the clock runs from the third (C9 01 01).
// - ROM: the ten I2C messages of the ROM start; the clock runs after them.
// The version query F4 00 04 is answered by the next I2C read (3 bytes).
// A message out of order stops the chip (no clock) until its next reset.
//
// Log kinds: rc-step (a message or file taken), rc-error, rc-clock.
#include "WiredModel.hpp"

#include <swdlperiph/VendorData.hpp>

#include <devsim/BoardFile.hpp>
#include <devsim/I2cDevice.hpp>
#include <devsim/Line.hpp>
#include <devsim/SpiDevice.hpp>
#include <devsim/TransactionLog.hpp>

#include <algorithm>
#include <mutex>

namespace
{
using devsim::Bytes;
using devsim::TransactionLog;

Bytes const kCommands[7] = {
    {0x07, 0xEA, 0x00, 0x00, 0x00, 0xD6, 0x6C}, {0x07, 0xEA, 0x01, 0x00, 0x00, 0xA5, 0x2C},
    {0x07, 0xEA, 0x02, 0x00, 0x00, 0xBC, 0xDC}, {0x07, 0xEA, 0x03, 0x00, 0x00, 0x8C, 0xDC},
    {0x07, 0xEA, 0x04, 0x00, 0x00, 0xC8, 0xDC}, {0x07, 0xEA, 0x46, 0x0F, 0x00, 0x35, 0xBC},
    {0x07, 0xEA, 0x06, 0x00, 0x00, 0xF0, 0x1C},
};
Bytes const kExitBoot = {0x02, 0xE8};
Bytes const kSetUp[4] = {
    {0x00, 0x10, 0x26, 0x52},
    {0x60, 0x10, 0x26, 0x52},
    {0xC9, 0x01, 0x01},
    {0xFF, 0x40, 0x00, 0x22, 0xB0, 0x00, 0x00, 0x03, 0x06},
};
constexpr size_t kClockAfterSetUp = 3;
Bytes const kVersionQuery = {0xF4, 0x00, 0x04};
constexpr size_t kFilePieceMax = 1024;

Bytes vendor(SwdlVendorData::SBytes b)
{
    return Bytes(b.data, b.data + b.size);
}

// The ten messages of the ROM start: four activation messages, then fixed ones.
std::vector<Bytes> romMessages()
{
    std::vector<Bytes> m;
    for (size_t i = 0; i < SwdlVendorData::kRefClockActivationMessages; ++i)
        m.push_back(vendor(SwdlVendorData::refClockActivationMessage(i)));
    m.push_back({0x02, 0xE8});
    m.push_back({0xFF, 0x40, 0x00, 0x20, 0x04, 0x00, 0x00, 0x01, 0x00});
    m.push_back({0xFF, 0x22, 0x00, 0x3D, 0x34, 0x00, 0x03, 0x30, 0x00});
    m.push_back({0xFF, 0x40, 0x00, 0x22, 0xB0, 0x00, 0x00, 0x03, 0x07});
    m.push_back({0x3F, 0x00});
    m.push_back({0x00, 0x10, 0x26, 0x52});
    return m;
}

class RefClock;

class RefClockI2c : public devsim::I2cDevice
{
public:
    RefClockI2c(std::string path, RefClock& chip) : devsim::I2cDevice(std::move(path), "refclock-i2c"), m_chip(chip) {}

protected:
    void writeBytes(Bytes const& data) override;
    void readBytes(size_t n, Bytes& out) override;

private:
    RefClock& m_chip;
};

class RefClock : public devsim::SpiDevice, public swdlsim::WiredModel
{
public:
    explicit RefClock(devsim::DeviceConfig const& c) : devsim::SpiDevice(c.path())
    {
        m_i2cPath = c.text("i2c", "/dev/i2c/i2c_0/dirana3");
        m_resetName = c.text("reset", "DigTunRst");
        m_clockName = c.text("clock", "DiranaRefClk");
        m_version = c.bytes("version", {0x01, 0x02, 0x03});
        if (m_version.size() != 3)
            throw devsim::ConfigError("version must be 3 bytes");
        m_rom = romMessages();
    }

    void wire(devsim::Board& board) override
    {
        m_i2c = &board.emplace<RefClockI2c>(m_i2cPath, *this);
        m_reset = &board.emplace<devsim::Line>(m_resetName, false, 1);
        m_clock = &board.emplace<devsim::Line>(m_clockName, true, 0);
        m_reset->subscribe([this](int level, int64_t) { resetChanged(level); });
    }

    void i2cWrite(Bytes const& data)
    {
        std::lock_guard<std::mutex> g(m_mu);
        switch (m_state)
        {
        case State::boot:
            if (data == vendor(SwdlVendorData::refClockStartMessage(0)))
            {
                taken("start-1", data);
                m_state = State::started;
                return;
            }
            if (data == m_rom[0])
            {
                taken("rom-1", data);
                m_romAt = 1;
                m_state = State::rom;
                return;
            }
            return fail("unexpected first message", data);
        case State::started:
            if (m_starts == 1 && m_file == 0 && data == vendor(SwdlVendorData::refClockStartMessage(1)))
            {
                taken("start-2", data);
                m_starts = 2;
                return;
            }
            return fail("I2C message during the download", data);
        case State::rom:
            if (data != m_rom[m_romAt])
                return fail("ROM start message out of order", data);
            taken("rom-" + std::to_string(m_romAt + 1), data);
            if (++m_romAt == m_rom.size())
            {
                m_state = State::running;
                clock(1);
            }
            return;
        case State::setUp:
            if (m_setUp < 4 && data == kSetUp[m_setUp])
            {
                taken("setup-" + std::to_string(m_setUp + 1), data);
                if (++m_setUp == kClockAfterSetUp)
                    clock(1);
                return;
            }
            if (m_setUp >= kClockAfterSetUp && data == kVersionQuery)
            {
                taken("version-query", data);
                m_versionAsked = true;
                return;
            }
            return fail("set-up message out of order", data);
        case State::running:
            if (data == kVersionQuery)
            {
                taken("version-query", data);
                m_versionAsked = true;
                return;
            }
            return fail("unexpected message", data);
        case State::reset:
        case State::stopped:
            log("rc-ignored", TransactionLog::bytes("data", data));
            return;
        }
    }

    void i2cRead(size_t n, Bytes& out)
    {
        std::lock_guard<std::mutex> g(m_mu);
        if (!m_versionAsked)
            return;
        m_versionAsked = false;
        std::copy_n(m_version.begin(), std::min(n, m_version.size()), out.begin());
    }

    std::string status() override
    {
        std::lock_guard<std::mutex> g(m_mu);
        return std::string("clock=") + (m_clockOn ? "on" : "off");
    }

protected:
    void transfer(Bytes const& mosi, Bytes& miso) override
    {
        (void)miso;
        std::lock_guard<std::mutex> g(m_mu);
        if (m_state != State::started)
        {
            if (m_state == State::reset || m_state == State::stopped)
                log("rc-ignored", "bytes=" + std::to_string(mosi.size()));
            else
                fail("SPI bytes outside the download", mosi);
            return;
        }
        if (m_file < 7 && mosi == kCommands[m_file])
        {
            endFile();
            taken("command-" + std::to_string(m_file + 1), mosi);
            ++m_file;
            m_fileBytes = 0;
            return;
        }
        if (m_file == 7 && mosi == kExitBoot)
        {
            endFile();
            taken("exit-boot", mosi);
            m_state = State::setUp;
            m_setUp = 0;
            return;
        }
        if (m_file == 0)
            return fail("file bytes before a download command", mosi);
        if (mosi.size() > kFilePieceMax)
            return fail("file piece over 1024 bytes", mosi);
        m_fileBytes += mosi.size();
    }

private:
    enum class State
    {
        reset,
        boot,    // out of reset, waiting for a start
        started, // download start: start messages, commands and files
        setUp,   // boot state left: set-up messages
        rom,     // ROM start messages
        running,
        stopped
    };

    // With m_mu held.
    void taken(std::string const& what, Bytes const& data)
    {
        log("rc-step", "step=" + what + " " + TransactionLog::bytes("data", data));
    }
    void endFile()
    {
        if (m_file > 0)
            log("rc-step", "step=file-" + std::to_string(m_file) + " bytes=" + std::to_string(m_fileBytes));
    }
    void fail(std::string const& why, Bytes const& data)
    {
        log("rc-error", "reason=" + why + " " + TransactionLog::bytes("data", data));
        m_state = State::stopped;
        clock(0);
    }
    void clock(int on)
    {
        if (m_clockOn == (on != 0))
            return;
        m_clockOn = on != 0;
        log("rc-clock", on ? "state=on" : "state=off");
        m_clock->setLevel(on);
    }
    void resetChanged(int level)
    {
        std::lock_guard<std::mutex> g(m_mu);
        clock(0);
        m_state = level ? State::boot : State::reset;
        m_starts = 1;
        m_file = 0;
        m_fileBytes = 0;
        m_setUp = 0;
        m_romAt = 0;
        m_versionAsked = false;
    }

    std::string m_i2cPath, m_resetName, m_clockName;
    Bytes m_version;
    std::vector<Bytes> m_rom;
    RefClockI2c* m_i2c = nullptr;
    devsim::Line* m_reset = nullptr;
    devsim::Line* m_clock = nullptr;

    // Taken inside the SPI, I2C and reset handlers (after their device's
    // lock); held while the clock line is set.
    std::mutex m_mu;
    State m_state = State::boot;
    bool m_clockOn = false;
    size_t m_starts = 1, m_file = 0, m_setUp = 0, m_romAt = 0;
    uint64_t m_fileBytes = 0;
    bool m_versionAsked = false;
};

void RefClockI2c::writeBytes(Bytes const& data)
{
    m_chip.i2cWrite(data);
}

void RefClockI2c::readBytes(size_t n, Bytes& out)
{
    m_chip.i2cRead(n, out);
}
} // namespace

namespace swdlsim
{
void registerRefClock()
{
    static devsim::DeviceTypeRegistrar const reg("refclock", {"i2c", "reset", "clock", "version"},
                                                 [](devsim::DeviceConfig const& c)
                                                 { return std::unique_ptr<devsim::Device>(new RefClock(c)); });
}
} // namespace swdlsim
