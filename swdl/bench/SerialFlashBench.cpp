// The packet phase of a satellite-radio module's 1 MiB flash: 4096 packets
// of 256 bytes, each acknowledged, at 921600 Bd. The job runs the whole
// update through the "XM_FLASH" job (CSiriusXMFlashFile, the image streamed
// from its file); the plain client brings the module to the same point with
// bare calls on the port and lines, then writes the same 4096 frames (the
// same sequence numbers too) and reads each acknowledgement. Both are timed
// from the first packet to the last acknowledgement in the model's log, in
// pairs (BM_XmPackets); items are packets.
#include "FlashBench.hpp"

#include <swdlperiph/SiriusXMFileReceive.hpp>
#include <swdlperiph/SiriusXmLink.hpp>

#include <plat/fd.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <termios.h>

namespace
{
constexpr unsigned kPacket = 256;
constexpr unsigned kPackets = 4096;
constexpr unsigned kImage = kPacket * kPackets;
// The job's frames before its first packet (configuration, confirmations,
// firmware configuration, erase confirmation): packet 0 has sequence number 7.
constexpr tZyUInt8 kFirstPacketSequence = 7;

std::vector<tZyUInt8> const& image()
{
    static std::vector<tZyUInt8> const b = []
    {
        std::vector<tZyUInt8> v(kImage);
        for (unsigned i = 0; i < kImage; ++i)
        {
            v[i] = static_cast<tZyUInt8>((i * 29u) ^ (i >> 8));
        }
        return v;
    }();
    return b;
}

// From the record of packet 0's frame to the acknowledgement after the last
// packet's record.
int64_t packetWindow(std::vector<devsim::LogRecord> const& r)
{
    size_t const first = flashbench::find(r, 0, "xm-packet", "id", "0");
    size_t last = r.size();
    size_t count = 0;
    for (size_t i = first; i < r.size(); i = flashbench::find(r, i + 1, "xm-packet"))
    {
        ++count;
        if (*r[i].field("id") == std::to_string(kPackets - 1))
        {
            last = i;
        }
    }
    size_t const ack = flashbench::find(r, last, "xm-tx");
    if (first == r.size() || ack == r.size() || count < kPackets || flashbench::find(r, 0, "xm-error") != r.size())
    {
        return -1;
    }
    size_t rx = first;
    while (rx > 0 && r[rx].kind != "xm-rx")
    {
        --rx;
    }
    return r[ack].ns - r[rx].ns;
}

class CPlainModule
{
public:
    CPlainModule()
        : mPort(plat_open(CSiriusXmSerCom::portPath(), O_RDWR | O_NOCTTY)),
          mReset(plat_open(CSiriusXmBaudrateAdjust::resetLinePath(), O_RDWR)),
          mPower(plat_open(CSiriusXmBaudrateAdjust::powerLinePath(), O_RDWR))
    {
    }
    ~CPlainModule()
    {
        for (int fd : {mPort, mReset, mPower})
        {
            if (fd >= 0)
            {
                plat_close(fd);
            }
        }
    }
    bool speed(speed_t s)
    {
        termios t = {};
        if (tcgetattr(mPort, &t) != 0)
        {
            return false;
        }
        cfmakeraw(&t);
        return cfsetspeed(&t, s) == 0 && tcsetattr(mPort, TCSAFLUSH, &t) == 0;
    }
    bool readExact(tZyUInt8* b, size_t n)
    {
        for (size_t got = 0; got < n;)
        {
            pollfd p = {mPort, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1)
            {
                return false;
            }
            ssize_t const r = plat_read(mPort, b + got, n - got);
            if (r <= 0)
            {
                return false;
            }
            got += static_cast<size_t>(r);
        }
        return true;
    }
    // A frame of payload with the next sequence number.
    bool send(tZyUInt8 const* payload, size_t n)
    {
        tZyUInt8 f[CSiriusXmLinkLayer::FRAME_OVERHEAD + 5 + kPacket];
        f[0] = CSiriusXmLinkLayer::SYNC_1;
        f[1] = CSiriusXmLinkLayer::SYNC_2;
        f[2] = mSequence++;
        f[3] = 1;
        f[4] = static_cast<tZyUInt8>(n >> 8);
        f[5] = static_cast<tZyUInt8>(n);
        std::memcpy(f + 6, payload, n);
        tZyUInt16 const cv = CSiriusXmLinkLayer::calcCheckValue(f, static_cast<tZyUInt32>(6 + n));
        f[6 + n] = static_cast<tZyUInt8>(cv >> 8);
        f[7 + n] = static_cast<tZyUInt8>(cv);
        return plat_write(mPort, f, n + 8) == static_cast<ssize_t>(n + 8);
    }
    // A frame of a 4-byte message (op code, TID, status) whose op code is op
    // and whose status is 1 (0 for an indication); its TID.
    bool receive(tZyUInt16 op, tZyUInt8 status, tZyUInt8* tid = nullptr)
    {
        tZyUInt8 f[12];
        if (!readExact(f, sizeof f) || f[0] != CSiriusXmLinkLayer::SYNC_1 || f[1] != CSiriusXmLinkLayer::SYNC_2 ||
            f[5] != 4 || (f[6] << 8 | f[7]) != op || f[9] != status ||
            CSiriusXmLinkLayer::calcCheckValue(f, 10) != (f[10] << 8 | f[11]))
        {
            return false;
        }
        if (tid != nullptr)
        {
            *tid = f[8];
        }
        return true;
    }

    // Power cycle and reset, the start command at 57600 Bd, then at 921600
    // Bd the firmware configuration and the erase.
    bool toPackets()
    {
        tZyUInt8 const on = 1, off = 0;
        if (mPort < 0 || mReset < 0 || mPower < 0 || plat_write(mReset, &on, 1) != 1 ||
            plat_write(mPower, &off, 1) != 1 || plat_write(mPower, &on, 1) != 1 || plat_write(mReset, &off, 1) != 1 ||
            !speed(B57600))
        {
            return false;
        }
        tZyUInt8 const start[12] = {0xDE, 0xC6, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0xCC, 0xAC};
        tZyUInt8 answer[11];
        if (plat_write(mPort, start, sizeof start) != sizeof start || !readExact(answer, sizeof answer) ||
            answer[8] != 0 || !speed(B921600))
        {
            return false;
        }
        mSequence = kFirstPacketSequence - 2;
        // Firmware configuration: packets of 256 bytes, 4096 of them.
        static_assert(kPackets == 0x1000, "the packet count below");
        tZyUInt8 const config[11] = {0x0E, 0x82, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00};
        tZyUInt8 tid = 0;
        if (!send(config, sizeof config) || !receive(0xCE82, 1) || !receive(0x8E84, 0, &tid))
        {
            return false;
        }
        tZyUInt8 const confirm[3] = {0x4E, 0x84, tid};
        return send(confirm, sizeof confirm);
    }

private:
    int mPort;
    int mReset;
    int mPower;
    tZyUInt8 mSequence = 1;
};

void BM_XmPackets(benchmark::State& state)
{
    CZyString path;
    CSiriusXMFileReceive::GetFWFileName(path);
    std::string const file = flashbench::unitPath(path.getBuffer());
    flashbench::timeInTurns(
        state, kPackets,
        [&file]
        {
            // The receive job's file; the flash job deletes it.
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<char const*>(image().data()), static_cast<std::streamsize>(kImage));
            return flashbench::runJob("XM_FLASH", CZyBuffer(), {}) == 0;
        },
        []
        {
            tZyUInt8 const* const img = image().data();
            CPlainModule module;
            bool ok = module.toPackets();
            tZyUInt8 m[5 + kPacket] = {0x0E, 0x83, 0x02};
            for (unsigned id = 0; ok && id < kPackets; ++id)
            {
                m[3] = static_cast<tZyUInt8>(id >> 8);
                m[4] = static_cast<tZyUInt8>(id);
                std::memcpy(m + 5, img + id * kPacket, kPacket);
                ok = module.send(m, sizeof m) && module.receive(0xCE83, 1);
            }
            return ok;
        },
        packetWindow);
}
BENCHMARK(BM_XmPackets)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
} // namespace
