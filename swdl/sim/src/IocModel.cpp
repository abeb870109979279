// "device ioc PATH [channel=/dev/ipc/ipc7] [name=TEXT] [blocklen=N]
// [status=N] [image-dir=DIR]": the I/O controller at the far end of the
// software-download IPC channel. On its own node it opens the channel and
// answers each request frame [N][message][checksum] with [n][answer]:
// start session, identify (the board's device name), request download
// (erases an area of the memory type on a flash array and answers the
// block length and status), transfer data (programs the block, answers
// with a running counter), transfer exit, check CRC, activation and ECU
// reset. Frames that carry a checksum (the checksum type of the last
// request download: 0 none, 1 CRC-32 from 0 inverted, LSB first, 3 one's
// complement of the 8-bit sum) are checked; a wrong one is answered 7F SID.
//
// Faults on request kind "kwp", matched on the message (SID first): nak
// answers 7F SID (k >= 0: that code, else 22), drop answers nothing,
// corrupt XORs answer byte k with xor= (default FF). `set PATH name TEXT`,
// `blocklen N`, `status N`, `name-count N` (the count byte of the name
// answer, to claim more than is sent). Log kinds: ipc-open, ipc-peer
// (state=open|closed: the head unit's side), ipc-r and ipc-w (frame=),
// ioc-erase, ioc-activate, ioc-bad (why=).
#include "WiredModel.hpp"

#include <swdlsim/SwdlSimModels.hpp>

#include <devsim/BoardFile.hpp>
#include <devsim/Bytes.hpp>
#include <devsim/Device.hpp>
#include <devsim/FlashArray.hpp>
#include <devsim/TransactionLog.hpp>

#include <plat/fd.h>
#include <plat/iomsg.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <thread>

namespace
{
using devsim::Bytes;
using devsim::TransactionLog;

constexpr size_t kFrameMax = 256;
constexpr uint32_t kUnit = 4096;
constexpr uint32_t kAreaMax = 1u << 24; // the 3-byte size field

uint32_t crcFromZero(const uint8_t* data, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

std::string hex(uint32_t v, int digits)
{
    char b[16];
    snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

struct Area
{
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t programmed = 0;
    std::unique_ptr<devsim::FlashArray> flash;
};

class IocModel : public devsim::Device, public swdlsim::WiredModel
{
public:
    explicit IocModel(const devsim::DeviceConfig& c)
        : devsim::Device("ioc", c.path()), m_channel(c.text("channel", "/dev/ipc/ipc7")), m_name(c.text("name", "")),
          m_blockLength((uint32_t)c.number("blocklen", 0x200, 0xFFFF)), m_status((uint8_t)c.number("status", 1, 255)),
          m_imageDir(c.text("image-dir", ""))
    {
    }

    ~IocModel() override
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

    void wire(devsim::Board& board) override
    {
        m_thread = std::thread([this, &board] { run(board); });
    }

    std::string set(const std::string& field, const std::string& value) override
    {
        if (field == "name")
            m_name = value;
        else if (field == "blocklen")
            m_blockLength = (uint32_t)std::stoul(value, nullptr, 0) & 0xFFFFu;
        else if (field == "status")
            m_status = (uint8_t)std::stoul(value, nullptr, 0);
        else if (field == "name-count")
            m_nameCount = (int)std::stol(value, nullptr, 0);
        else
            return "unknown field " + field;
        return "";
    }

    std::string status() override
    {
        std::string s = "channel=" + std::string(m_fd >= 0 ? "open" : "closed") +
                        " peer=" + (m_peerOpen ? "open" : "closed") + " checksum=" + std::to_string(m_checksumType);
        for (auto const& a : m_areas)
        {
            Bytes data(a.second.programmed);
            if (a.second.flash)
                a.second.flash->read(0, data.data(), data.size());
            s += " area" + std::to_string(a.first) + "=" + hex(a.second.address, 6) + "+" + hex(a.second.size, 6) +
                 ":programmed=" + std::to_string(a.second.programmed) +
                 ":crc=" + hex(devsim::crc32(data.data(), data.size()), 8);
        }
        return s;
    }

private:
    void run(devsim::Board const& board)
    {
        // The device is attached, and logs, once the board serves.
        while (!m_stop.load() && !board.serving())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        while (!m_stop.load())
        {
            if (m_fd < 0 && !openChannel())
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            samplePeer();
            struct pollfd p = {m_fd, POLLIN, 0};
            int const r = plat_poll(&p, 1, 50);
            if (r <= 0)
                continue;
            uint8_t frame[kFrameMax + 1];
            ssize_t const n = plat_read(m_fd, frame, sizeof frame);
            if (n <= 0)
            {
                std::lock_guard<std::mutex> g(mutex());
                plat_close(m_fd);
                m_fd = -1;
                continue;
            }
            handle(frame, (size_t)n);
        }
        if (m_fd >= 0)
            plat_close(m_fd);
    }

    bool openChannel()
    {
        int const fd = plat_open(m_channel.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        std::lock_guard<std::mutex> g(mutex());
        m_fd = fd;
        m_peerOpen = false;
        log("ipc-open", "channel=" + m_channel);
        return true;
    }

    void samplePeer()
    {
        bool const open = plat_ionotify(m_fd, PLAT_NOTIFY_ACTION_POLL, PLAT_NOTIFY_COND_OBAND, nullptr) > 0;
        std::lock_guard<std::mutex> g(mutex());
        if (open != m_peerOpen)
        {
            m_peerOpen = open;
            log("ipc-peer", std::string("state=") + (open ? "open" : "closed"));
        }
    }

    void handle(const uint8_t* frame, size_t n)
    {
        std::lock_guard<std::mutex> g(mutex());
        log("ipc-r", TransactionLog::bytes("frame", frame, n));
        // The count byte covers the whole frame; anything else is dropped.
        if (n < 2 || n > kFrameMax - 1 || frame[0] != n)
        {
            log("ioc-bad", "why=length");
            return;
        }
        const uint8_t* msg = frame + 1;
        size_t len = n - 1;
        std::optional<devsim::FaultRule> const rule = fault("kwp", msg, len);
        Bytes answer;
        if (rule && rule->kind == devsim::FaultKind::Drop)
            return;
        if (rule && rule->kind == devsim::FaultKind::Nak)
            answer = {0x7F, msg[0], (uint8_t)(rule->k >= 0 ? rule->k : 0x22)};
        else
            answer = respond(frame, n);
        if (rule && rule->kind == devsim::FaultKind::Corrupt && rule->k >= 0 && (size_t)rule->k < answer.size())
            answer[(size_t)rule->k] ^= (uint8_t)rule->param("xor", 0xFF);
        if (answer.empty())
            return;
        Bytes out;
        out.push_back((uint8_t)(m_nameCount >= 0 && answer[0] == 0x61 ? m_nameCount : (int)answer.size()));
        out.insert(out.end(), answer.begin(), answer.end());
        if (out.size() > kFrameMax)
            out.resize(kFrameMax);
        log("ipc-w", TransactionLog::bytes("frame", out));
        plat_write(m_fd, out.data(), out.size());
    }

    // Whether a checksummed frame carries the right checksum; the message
    // length without it in body.
    bool checksumOk(const uint8_t* frame, size_t n, size_t& body)
    {
        body = n;
        if (m_checksumType == 1)
        {
            if (n < 6)
                return false;
            body = n - 4;
            uint32_t const crc = crcFromZero(frame, body);
            for (int i = 0; i < 4; ++i)
                if (frame[body + (size_t)i] != (uint8_t)(crc >> (8 * i)))
                    return false;
            return true;
        }
        if (m_checksumType >= 3)
        {
            if (n < 3)
                return false;
            body = n - 1;
            uint32_t sum = 0;
            for (size_t i = 0; i < body; ++i)
                sum += frame[i];
            return frame[body] == (uint8_t)~sum;
        }
        return true; // none, and the CRC-16 the head unit cannot make
    }

    Bytes respond(const uint8_t* frame, size_t n)
    {
        uint8_t const sid = frame[1];
        switch (sid)
        {
        case 0x10:
            return {0x50, n > 2 ? frame[2] : (uint8_t)0};
        case 0x11:
            return {0x51};
        case 0x1A:
            return {0x5A, 0x87, n > 6 ? frame[6] : (uint8_t)0, 1, 0, 0};
        case 0x21:
        {
            Bytes a = {0x61, n > 2 ? frame[2] : (uint8_t)0};
            std::string const name = m_name.substr(0, kFrameMax - 3);
            a.insert(a.end(), name.begin(), name.end());
            return a;
        }
        case 0x34:
            return requestDownload(frame, n);
        case 0x36:
        case 0x37:
        case 0x31:
        {
            size_t body = n;
            if (!checksumOk(frame, n, body))
            {
                log("ioc-bad", "why=checksum");
                return {0x7F, sid, 0x77};
            }
            if (sid == 0x36)
                return transferData(frame + 2, body - 2);
            if (sid == 0x37)
                return {0x77};
            return routine(frame, body);
        }
        default:
            return {0x7F, sid, 0x11};
        }
    }

    Bytes requestDownload(const uint8_t* f, size_t n)
    {
        if (n != 12)
            return {0x7F, 0x34, 0x13};
        uint32_t const address = (uint32_t)f[2] << 16 | (uint32_t)f[3] << 8 | f[4];
        int const type = f[5];
        m_checksumType = f[6];
        uint32_t const size = (uint32_t)f[7] << 16 | (uint32_t)f[8] << 8 | f[9];
        log("ioc-erase", "type=" + hex((uint32_t)type, 2) + " addr=" + hex(address, 6) + " size=" + hex(size, 6) +
                             " checksum=" + std::to_string(m_checksumType));
        Area& a = m_areas[type];
        a.address = address;
        a.size = size;
        a.programmed = 0;
        m_current = type;
        m_blocks = 0;
        a.flash.reset(new devsim::FlashArray());
        devsim::FlashArray::Config config;
        uint32_t const units = (size > 0 && size <= kAreaMax ? size + kUnit - 1 : kUnit) / kUnit;
        config.groups = {{units, kUnit}};
        if (!m_imageDir.empty())
            config.image = m_imageDir + "/mem" + std::to_string(type) + ".img";
        std::string error;
        if (!a.flash->open(config, error))
        {
            log("ioc-bad", "why=flash");
            a.flash.reset();
            return {0x7F, 0x34, 0x22};
        }
        for (size_t u = 0; u < a.flash->units(); ++u)
            a.flash->erase(u);
        return {0x74, (uint8_t)(m_blockLength >> 8), (uint8_t)m_blockLength, m_status};
    }

    Bytes transferData(const uint8_t* data, size_t n)
    {
        auto const it = m_areas.find(m_current);
        if (it == m_areas.end() || !it->second.flash)
            return {0x7F, 0x36, 0x24};
        Area& a = it->second;
        if (a.programmed + n > a.size)
            return {0x7F, 0x36, 0x31};
        if (a.flash->program(a.programmed, data, n).status != devsim::FlashArray::Status::ok)
            return {0x7F, 0x36, 0x72};
        a.programmed += (uint32_t)n;
        ++m_blocks;
        return {0x76, (uint8_t)(m_blocks >> 8), (uint8_t)m_blocks, 0x01};
    }

    Bytes routine(const uint8_t* f, size_t n)
    {
        if (n >= 3 && f[2] == 0x09)
        {
            auto const it = m_areas.find(m_current);
            bool const ok = it != m_areas.end() && it->second.programmed == it->second.size;
            return {0x71, 0xE1, (uint8_t)(ok ? 0x00 : 0x01)};
        }
        if (n >= 4 && f[2] == 0xFB && f[3] == 0xA6)
        {
            log("ioc-activate", TransactionLog::bytes("payload", f + 4, n - 4));
            return {0x71, 0xFB};
        }
        return {0x7F, 0x31, 0x12};
    }

    std::string m_channel;
    std::string m_name;
    uint32_t m_blockLength;
    uint8_t m_status;
    std::string m_imageDir;
    int m_nameCount = -1;
    int m_fd = -1;
    bool m_peerOpen = false;
    int m_checksumType = 0;
    int m_current = -1;
    uint32_t m_blocks = 0;
    std::map<int, Area> m_areas;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
} // namespace

namespace swdlsim
{
void registerIoc()
{
    static devsim::DeviceTypeRegistrar const reg("ioc", {"channel", "name", "blocklen", "status", "image-dir"},
                                                 [](devsim::DeviceConfig const& c)
                                                 { return std::unique_ptr<devsim::Device>(new IocModel(c)); });
}
} // namespace swdlsim
