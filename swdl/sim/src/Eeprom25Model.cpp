// "eeprom25 PATH": a serial EEPROM of the 25xxx kind on its SPI node:
//
//   device eeprom25 /dev/spi10 [kbit=64] [page=32] [wip-ms=1] [wip-reads=0]
//          [image=FILE] [fill=FF]
//
// 4 kbit to 8 Mbit; one address byte up to 4 kbit (a 4-kbit part takes
// address bit 8 in bit 3 of the read and write instructions), two below
// 1 Mbit, three above. Instructions: 01 write status, 02 write, 03 read,
// 04 write disable, 05 read status, 06 write enable, AB release from power
// down. A write needs the write-enable latch (06), which it and a status
// write clear; its bytes wrap at the end of the page. After a write the
// write-in-progress bit (status bit 0) stays set for wip-ms and for the next
// wip-reads status reads; in that time only status reads are taken. The
// contents live in the image file when one is given (created filled with
// fill=); the status line reads "eeprom <bytes> bytes, crc <crc>".
//
// Log kinds: ee-write, ee-status-write, ee-error, ee-ignored.
// Faults: any fault on request ee-busy keeps the part busy for that status
// read (count=always: for ever).
#include <devsim/BoardFile.hpp>
#include <devsim/SpiDevice.hpp>
#include <devsim/TransactionLog.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using devsim::Bytes;
using devsim::TransactionLog;
using Clock = std::chrono::steady_clock;

class Eeprom25 : public devsim::SpiDevice
{
public:
    explicit Eeprom25(devsim::DeviceConfig const& c) : devsim::SpiDevice(c.path())
    {
        uint64_t const kbit = c.number("kbit", 64, 8192);
        if (kbit < 4 || (kbit & (kbit - 1)) != 0)
            throw devsim::ConfigError("kbit must be a power of two from 4 to 8192");
        m_size = (uint32_t)kbit * 128;
        m_addressBytes = kbit <= 4 ? 1 : kbit < 1024 ? 2 : 3;
        m_nineBit = kbit == 4;
        m_page = (uint32_t)c.number("page", 32, m_size);
        if (m_page == 0 || (m_page & (m_page - 1)) != 0)
            throw devsim::ConfigError("page must be a power of two within the part");
        m_wipMs = (int)c.number("wip-ms", 1, 60000);
        m_wipReads = (unsigned)c.number("wip-reads", 0, 100000);
        uint8_t const fill = (uint8_t)std::strtoul(c.text("fill", "FF").c_str(), nullptr, 16);
        m_mem.assign(m_size, fill);
        std::string const image = c.text("image", "");
        if (image.empty())
            return;
        m_fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw devsim::ConfigError("cannot open image '" + image + "'");
        struct stat st;
        if (fstat(m_fd, &st) == 0 && st.st_size == 0)
        {
            if (pwrite(m_fd, m_mem.data(), m_mem.size(), 0) != (ssize_t)m_mem.size())
                throw devsim::ConfigError("cannot write image '" + image + "'");
        }
        else if (st.st_size != (off_t)m_size || pread(m_fd, m_mem.data(), m_size, 0) != (ssize_t)m_size)
            throw devsim::ConfigError("image '" + image + "' is not " + std::to_string(m_size) + " bytes");
    }
    ~Eeprom25() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    std::string set(std::string const& field, std::string const& value) override
    {
        if (field == "wip-ms" || field == "wip-reads")
        {
            char* end = nullptr;
            long v = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || v < 0 || v > 100000)
                return "bad " + field;
            std::lock_guard<std::mutex> g(m_mu);
            if (field == "wip-ms")
                m_wipMs = (int)v;
            else
                m_wipReads = (unsigned)v;
            return "";
        }
        return devsim::SpiDevice::set(field, value);
    }

    std::string status() override
    {
        std::lock_guard<std::mutex> g(m_mu);
        char text[64];
        std::snprintf(text, sizeof text, "eeprom %u bytes, crc %08X", m_size, devsim::crc32(m_mem.data(), m_size));
        return text;
    }

protected:
    void transfer(Bytes const& mosi, Bytes& miso) override
    {
        if (mosi.empty())
            return;
        std::lock_guard<std::mutex> g(m_mu);
        uint8_t op = mosi[0];
        uint32_t high = 0;
        if (m_nineBit && (op & ~0x08) == 0x02)
        {
            high = (op & 0x08) ? 0x100 : 0;
            op = 0x02;
        }
        else if (m_nineBit && (op & ~0x08) == 0x03)
        {
            high = (op & 0x08) ? 0x100 : 0;
            op = 0x03;
        }
        if (op == 0x05)
        {
            bool const busy = inProgress(true);
            uint8_t const s = (uint8_t)((busy ? 1 : 0) | (m_latch ? 2 : 0) | m_protect);
            for (size_t i = 1; i < miso.size(); ++i)
                miso[i] = s;
            return;
        }
        if (inProgress(false))
        {
            log("ee-ignored", "reason=\"write in progress\" " + TransactionLog::hex8("instr", mosi[0]));
            return;
        }
        switch (op)
        {
        case 0x06:
            m_latch = true;
            return;
        case 0x04:
            m_latch = false;
            return;
        case 0xAB:
            return;
        case 0x01:
            if (!m_latch || mosi.size() < 2)
                return error("status write without write enable", mosi);
            m_protect = mosi[1] & 0x8C;
            m_latch = false;
            log("ee-status-write", TransactionLog::hex8("value", mosi[1]));
            startWrite();
            return;
        case 0x02:
        case 0x03:
        {
            if (mosi.size() < 1 + m_addressBytes)
                return error("no address", mosi);
            uint32_t a = 0;
            for (uint32_t i = 0; i < m_addressBytes; ++i)
                a = a << 8 | mosi[1 + i];
            a = (a | high) % m_size;
            size_t const from = 1 + m_addressBytes;
            if (op == 0x03)
            {
                for (size_t i = from; i < mosi.size(); ++i)
                    miso[i] = m_mem[(a + (i - from)) % m_size];
                return;
            }
            if (!m_latch)
                return error("write without write enable", mosi);
            if (mosi.size() == from)
                return error("write without data", mosi);
            uint32_t const base = a - a % m_page;
            for (size_t i = from; i < mosi.size(); ++i)
            {
                // Past the page end the bytes wrap to its start.
                uint32_t const at = base + (a % m_page + (uint32_t)(i - from)) % m_page;
                m_mem[at] = mosi[i];
            }
            if (m_fd >= 0 && pwrite(m_fd, m_mem.data() + base, m_page, base) != (ssize_t)m_page)
                log("ee-error", "reason=\"image not written\"");
            char fields[64];
            std::snprintf(fields, sizeof fields, "addr=0x%06X bytes=%zu", a, mosi.size() - from);
            log("ee-write", fields);
            m_latch = false;
            startWrite();
            return;
        }
        default:
            error("unknown instruction", mosi);
        }
    }

private:
    // All with m_mu held.
    void error(std::string const& why, Bytes const& mosi)
    {
        log("ee-error", "reason=\"" + why + "\" " + TransactionLog::hex8("instr", mosi[0]));
    }
    void startWrite()
    {
        m_wipUntil = Clock::now() + std::chrono::milliseconds(m_wipMs);
        m_wipLeft = m_wipReads;
    }
    bool inProgress(bool statusRead)
    {
        bool busy = Clock::now() < m_wipUntil || m_wipLeft > 0;
        if (statusRead)
        {
            if (m_wipLeft > 0)
                --m_wipLeft;
            if (fault("ee-busy"))
            {
                busy = true;
                m_stuck = true;
            }
            else
                m_stuck = false;
        }
        return busy || m_stuck;
    }

    uint32_t m_size = 0;
    uint32_t m_page = 32;
    uint32_t m_addressBytes = 2;
    bool m_nineBit = false;
    int m_fd = -1;

    std::mutex m_mu; // taken in the SPI handler, after the node's lock
    Bytes m_mem;
    bool m_latch = false;
    uint8_t m_protect = 0;
    int m_wipMs = 1;
    unsigned m_wipReads = 0;
    unsigned m_wipLeft = 0;
    bool m_stuck = false;
    Clock::time_point m_wipUntil;
};
} // namespace

namespace swdlsim
{
void registerEeprom25()
{
    static devsim::DeviceTypeRegistrar const reg("eeprom25", {"kbit", "page", "wip-ms", "wip-reads", "image", "fill"},
                                                 [](devsim::DeviceConfig const& c)
                                                 { return std::unique_ptr<devsim::Device>(new Eeprom25(c)); });
}
} // namespace swdlsim
