// "avr PATH": a small AVR controller answering the serial programming
// instructions on its SPI node:
//
//   device avr /dev/spi20 [signature=1E9205] [lock=FF] [lfuse=62] [hfuse=DF]
//          [efuse=FF] [entry=reset|bootloader] [reset=NAME] [reset-active=0|1]
//          [boot=application|bootloader|none] [busy-polls=N] [image=FILE]
//
// Every instruction is four bytes; in programming mode the answer echoes the
// bytes sent one byte late (so Programming Enable's 0x53 comes back in byte
// 2) and a read's value is byte 3; out of it the answer stays idle (FF).
// Programming mode: entry=reset (the default) after a pulse that brings the
// reset line (default "DT_IBOC_RESET", active at reset-active, 0) to its
// active level, left when it goes inactive; entry=bootloader: the resident
// boot loader, reached from the application by the switch instruction of
// the vendor data (boot=none: no boot loader, the switch does nothing;
// boot=bootloader: it runs from power-up); it also takes the write of the
// application key (busy, then the application runs) and the reset to the
// application. Programming Enable first, then the other instructions.
//
// The flash (2^n KB, n the low nibble of the signature's middle byte) is a
// devsim flash array with a page buffer of the part's page size: loads fill
// the buffer, a page write programs it at a page start (a word address of
// another kind, one past the flash, or a write without loads is an error).
// Chip erase and page writes leave the part busy for busy-polls polls
// (default 2); any other instruction in that time is an error and ignored.
// The status line reads "flash verified: N bytes, crc C" once every byte
// programmed since the erase was read back after its write.
//
// Log kinds: avr-mode, avr-erase, avr-page, avr-boot, avr-error.
// Faults: a nak on request line-w of the reset line fails that write;
// "stuck" (any kind) on request avr-erase leaves byte k (0) at 00
// after an erase; any fault on avr-poll answers that poll busy.
#include "WiredModel.hpp"

#include <swdlperiph/VendorData.hpp>

#include <devsim/BoardFile.hpp>
#include <devsim/FlashArray.hpp>
#include <devsim/Line.hpp>
#include <devsim/SpiDevice.hpp>
#include <devsim/TransactionLog.hpp>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace
{
using devsim::Bytes;
using devsim::TransactionLog;

struct SPart
{
    uint32_t signature;
    uint32_t words;
};
// The page sizes of the parts (words); others take 32.
SPart const kParts[] = {
    {0x1E9205, 32},  {0x1E930A, 32},  {0x1E9406, 64},  {0x1E9405, 64}, {0x1E9503, 32},  {0x1E9504, 32},
    {0x1E950B, 64},  {0x1E950C, 64},  {0x1E9603, 128}, {0x1E9604, 64}, {0x1E9608, 128}, {0x1E9703, 128},
    {0x1E9704, 128}, {0x1E9801, 128}, {0x1E9802, 128}, {0x1E910C, 16}, {0x1E9208, 32},  {0x1E930D, 32},
};

// The reset line: a fault on request line-w fails the write (nak: EIO).
class ResetLine : public devsim::Line
{
public:
    ResetLine(std::string const& name, int initial) : devsim::Line(name, false, initial) {}

protected:
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile& file) override
    {
        int result;
        if (faultEnds(ctp, fault("line-w"), &result))
            return result;
        return devsim::Line::write(ctp, msg, file);
    }
};

Bytes vendor(SwdlVendorData::EOnOffInstruction which)
{
    SwdlVendorData::SBytes const b = SwdlVendorData::onOffInstruction(which);
    return Bytes(b.data, b.data + b.size);
}

class AvrController : public devsim::SpiDevice, public swdlsim::WiredModel
{
public:
    explicit AvrController(devsim::DeviceConfig const& c) : devsim::SpiDevice(c.path())
    {
        // Hex without 0x, as the parts' data sheets write it.
        std::string const sig = c.text("signature", "1E9205");
        m_signature = (uint32_t)std::strtoul(sig.c_str(), nullptr, 16);
        m_lock = hexByte(c, "lock", 0xFF);
        m_fuse[0] = hexByte(c, "lfuse", 0x62);
        m_fuse[1] = hexByte(c, "hfuse", 0xDF);
        m_fuse[2] = hexByte(c, "efuse", 0xFF);
        std::string const entry = c.text("entry", "reset");
        if (entry != "reset" && entry != "bootloader")
            throw devsim::ConfigError("entry must be reset or bootloader, not '" + entry + "'");
        m_resetEntry = entry == "reset";
        m_resetName = c.text("reset", "DT_IBOC_RESET");
        m_active = (int)c.number("reset-active", 0, 1);
        std::string const boot = c.text("boot", "application");
        if (boot == "application")
            m_state = State::application;
        else if (boot == "bootloader")
            m_state = State::bootloader;
        else if (boot == "none")
        {
            m_state = State::application;
            m_noBootLoader = true;
        }
        else
            throw devsim::ConfigError("boot must be application, bootloader or none, not '" + boot + "'");
        if (m_resetEntry)
            m_state = State::application;
        m_busyPolls = (unsigned)c.number("busy-polls", 2, 100000);
        m_image = c.text("image", "");
        uint32_t const n = (m_signature >> 8) & 0xF;
        m_flashSize = 1024u << n;
        m_pageWords = 32;
        for (SPart const& p : kParts)
            if (p.signature == m_signature)
                m_pageWords = p.words;
        if (m_flashSize > (1u << 20))
            throw devsim::ConfigError("flash of the signature larger than 1 MB");
        m_buffer.assign(2 * m_pageWords, 0xFF);
        m_loaded.assign(2 * m_pageWords, false);
        m_written.assign(m_flashSize, 0);
    }

    void wire(devsim::Board& board) override
    {
        devsim::FlashArray::Config fc;
        fc.groups.push_back({m_flashSize / (2 * m_pageWords), 2 * m_pageWords});
        fc.image = m_image;
        std::string error;
        if (!m_flash.open(fc, error))
            throw devsim::ConfigError("flash: " + error);
        if (!m_resetEntry)
            return;
        if (board.device(devsim::Line::pathOf(m_resetName)))
            throw devsim::ConfigError("line '" + m_resetName + "' is the controller's own; do not declare it");
        devsim::Line& reset = board.emplace<ResetLine>(m_resetName, 1 - m_active);
        m_resetLevel = 1 - m_active;
        reset.subscribe([this](int level, int64_t) { resetChanged(level); });
    }

    std::string set(std::string const& field, std::string const& value) override
    {
        if (field == "busy-polls")
        {
            char* end = nullptr;
            long v = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || v < 0 || v > 100000)
                return "bad busy-polls";
            std::lock_guard<std::mutex> g(m_mu);
            m_busyPolls = (unsigned)v;
            return "";
        }
        return devsim::SpiDevice::set(field, value);
    }

    std::string status() override
    {
        std::lock_guard<std::mutex> g(m_mu);
        char sig[16];
        std::snprintf(sig, sizeof sig, "%06X", m_signature);
        std::string s =
            std::string("signature=") + sig + " state=" + stateName() + " errors=" + std::to_string(m_errors) + " ";
        size_t top = 0, unread = 0;
        for (size_t i = 0; i < m_written.size(); ++i)
        {
            if (m_written[i])
                top = i + 1;
            if (m_written[i] == 1)
                ++unread;
        }
        if (top == 0)
            return s + (m_erased ? "flash erased" : "flash untouched");
        Bytes image(top);
        m_flash.read(0, image.data(), top);
        char fields[80];
        std::snprintf(fields, sizeof fields, "%s: %zu bytes, crc %08X", unread ? "flash programmed" : "flash verified",
                      top, devsim::crc32(image.data(), top));
        return s + fields;
    }

protected:
    void transfer(Bytes const& mosi, Bytes& miso) override
    {
        if (mosi.empty())
            return;
        std::lock_guard<std::mutex> g(m_mu);
        if (mosi.size() != 4)
        {
            error("not a four-byte instruction", mosi);
            return;
        }
        if (m_state == State::application)
        {
            application(mosi);
            return;
        }
        if (mosi[0] == 0xAC && mosi[1] == 0x53)
        {
            if (!m_enabled)
                log("avr-mode", "mode=enabled");
            m_enabled = true;
            echo(mosi, miso);
            return;
        }
        if (!m_enabled)
        {
            log("avr-ignored", "reason=programming not enabled");
            return;
        }
        echo(mosi, miso);
        if (mosi[0] == 0xF0)
        {
            bool const forced = (bool)fault("avr-poll", mosi.data(), mosi.size());
            miso[3] = (forced || m_busy > 0) ? 0xFF : 0xFE;
            if (m_busy > 0)
                --m_busy;
            else if (m_state == State::keyWritten)
                enter(State::application);
            return;
        }
        if (m_busy > 0)
        {
            error("instruction while busy", mosi);
            return;
        }
        if (m_state == State::bootloader && bootInstruction(mosi))
            return;
        instruction(mosi, miso);
    }

private:
    enum class State
    {
        application, // not listening (reset entry: reset released)
        programming, // held in reset after a pulse
        bootloader,
        keyWritten // the boot loader restarts the application once ready
    };

    static uint8_t hexByte(devsim::DeviceConfig const& c, char const* key, uint8_t def)
    {
        if (!c.has(key))
            return def;
        return (uint8_t)std::strtoul(c.text(key).c_str(), nullptr, 16);
    }
    char const* stateName() const
    {
        switch (m_state)
        {
        case State::application:
            return "application";
        case State::programming:
            return "programming";
        case State::bootloader:
            return "bootloader";
        case State::keyWritten:
            return "key-written";
        }
        return "?";
    }

    // All below with m_mu held.
    void error(std::string const& why, Bytes const& mosi)
    {
        ++m_errors;
        log("avr-error", "reason=\"" + why + "\" " + TransactionLog::bytes("instr", mosi));
    }
    void enter(State s)
    {
        m_state = s;
        m_enabled = false;
        m_busy = 0;
        std::fill(m_buffer.begin(), m_buffer.end(), 0xFF);
        std::fill(m_loaded.begin(), m_loaded.end(), false);
        log(s == State::programming || s == State::application ? "avr-mode" : "avr-boot",
            std::string("state=") + stateName());
    }
    void resetChanged(int level)
    {
        std::lock_guard<std::mutex> g(m_mu);
        int const was = m_resetLevel;
        m_resetLevel = level;
        if (level == was)
            return;
        enter(level == m_active ? State::programming : State::application);
    }
    void echo(Bytes const& mosi, Bytes& miso)
    {
        miso[1] = mosi[0];
        miso[2] = mosi[1];
        miso[3] = mosi[2];
    }
    void application(Bytes const& mosi)
    {
        if (!m_resetEntry && !m_noBootLoader && mosi == vendor(SwdlVendorData::EOnOffInstruction::switchToBootLoader))
        {
            enter(State::bootloader);
            return;
        }
        log("avr-ignored", "reason=application " + TransactionLog::bytes("instr", mosi));
    }
    bool bootInstruction(Bytes const& mosi)
    {
        if (mosi == vendor(SwdlVendorData::EOnOffInstruction::writeApplicationKey))
        {
            log("avr-boot", "key=written");
            m_state = State::keyWritten;
            m_busy = m_busyPolls;
            return true;
        }
        if (mosi == vendor(SwdlVendorData::EOnOffInstruction::resetToApplication))
        {
            enter(State::application);
            return true;
        }
        return false;
    }
    void instruction(Bytes const& mosi, Bytes& miso)
    {
        uint8_t const op = mosi[0];
        uint32_t const word = (uint32_t)mosi[1] << 8 | mosi[2];
        switch (op)
        {
        case 0xAC:
            if (mosi[1] != 0x80)
                return error("unknown instruction", mosi);
            chipErase();
            return;
        case 0x30:
            miso[3] = mosi[2] == 0   ? (uint8_t)(m_signature >> 16)
                      : mosi[2] == 1 ? (uint8_t)(m_signature >> 8)
                      : mosi[2] == 2 ? (uint8_t)m_signature
                                     : 0xFF;
            return;
        case 0x58:
            miso[3] = mosi[1] == 0x08 ? m_fuse[1] : m_lock;
            return;
        case 0x50:
            miso[3] = mosi[1] == 0x08 ? m_fuse[2] : m_fuse[0];
            return;
        case 0x40:
        case 0x48:
        {
            uint32_t const w = mosi[2];
            if (mosi[1] != 0 || w >= m_pageWords)
                return error("load outside the page buffer", mosi);
            size_t const at = 2 * w + (op == 0x48 ? 1 : 0);
            m_buffer[at] = mosi[3];
            m_loaded[at] = true;
            return;
        }
        case 0x4C:
            pageWrite(word, mosi);
            return;
        case 0x20:
        case 0x28:
        {
            uint32_t const at = 2 * word + (op == 0x28 ? 1 : 0);
            if (at >= m_flashSize)
                return error("read past the flash", mosi);
            m_flash.read(at, &miso[3], 1);
            if (m_written[at] == 1)
                m_written[at] = 2;
            return;
        }
        default:
            error("unknown instruction", mosi);
        }
    }
    void chipErase()
    {
        for (size_t u = 0; u < m_flash.units(); ++u)
            m_flash.erase(u);
        std::fill(m_written.begin(), m_written.end(), 0);
        m_erased = true;
        std::string fields = "bytes=" + std::to_string(m_flashSize);
        if (auto rule = fault("avr-erase"))
        {
            uint64_t const k = rule->k < 0 ? 0 : (uint64_t)rule->k;
            uint8_t const zero = 0;
            if (k < m_flashSize)
                m_flash.program(k, &zero, 1);
            fields += " stuck=" + std::to_string(k);
        }
        log("avr-erase", fields);
        m_busy = m_busyPolls;
    }
    void pageWrite(uint32_t word, Bytes const& mosi)
    {
        if (word % m_pageWords != 0)
            return error("page write not at a page start", mosi);
        uint32_t const at = 2 * word;
        if (at + 2 * m_pageWords > m_flashSize)
            return error("page write past the flash", mosi);
        if (std::find(m_loaded.begin(), m_loaded.end(), true) == m_loaded.end())
            return error("page write without loads", mosi);
        m_flash.program(at, m_buffer.data(), m_buffer.size());
        size_t loaded = 0;
        for (size_t i = 0; i < m_loaded.size(); ++i)
            if (m_loaded[i])
            {
                m_written[at + i] = 1;
                ++loaded;
            }
        char fields[64];
        std::snprintf(fields, sizeof fields, "addr=0x%04X loaded=%zu", at, loaded);
        log("avr-page", fields);
        std::fill(m_buffer.begin(), m_buffer.end(), 0xFF);
        std::fill(m_loaded.begin(), m_loaded.end(), false);
        m_busy = m_busyPolls;
        std::string ignored;
        m_flash.save(ignored);
    }

    uint32_t m_signature = 0;
    uint8_t m_lock = 0xFF;
    uint8_t m_fuse[3] = {0x62, 0xDF, 0xFF}; // low, high, extended
    bool m_resetEntry = true;
    bool m_noBootLoader = false;
    std::string m_resetName, m_image;
    int m_active = 0;
    int m_resetLevel = 1;
    uint32_t m_flashSize = 0;
    uint32_t m_pageWords = 32;
    devsim::FlashArray m_flash;

    // Taken in the SPI handler (after the node's lock) and in the reset
    // line's subscriber (after the line's): the model never sets a line.
    std::mutex m_mu;
    State m_state = State::application;
    bool m_enabled = false;
    bool m_erased = false;
    unsigned m_busy = 0;
    unsigned m_busyPolls = 2;
    unsigned m_errors = 0;
    Bytes m_buffer;
    std::vector<bool> m_loaded;
    std::vector<uint8_t> m_written; // 0 not, 1 programmed, 2 read back since
};
} // namespace

namespace swdlsim
{
void registerAvr()
{
    static devsim::DeviceTypeRegistrar const reg("avr",
                                                 {"signature", "lock", "lfuse", "hfuse", "efuse", "entry", "reset",
                                                  "reset-active", "boot", "busy-polls", "image"},
                                                 [](devsim::DeviceConfig const& c)
                                                 { return std::unique_ptr<devsim::Device>(new AvrController(c)); });
}
} // namespace swdlsim
