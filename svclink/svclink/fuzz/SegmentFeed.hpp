#ifndef SVCLINK_FUZZ_SEGMENTFEED_HPP
#define SVCLINK_FUZZ_SEGMENTFEED_HPP

// The sending side of the segment fuzz targets: raw messages of the input,
// sent as a sender would (the first of a message on the master channel,
// the next on the sub channel while the last one was taken with the
// more-segments flag), then a closing message that ends the receive loop.
//
// Input: records {u16 little-endian length, bytes}; each is one raw message
// (header and body) as it stands.
#include <plat/neutrino.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace SegmentFeed
{
// Channels live in a world of their own unless one is given.
inline void privateWorld()
{
    if (std::getenv("PLAT_RUNTIME_DIR") == nullptr)
    {
        char dir[] = "/tmp/segmentfuzzXXXXXX";
        if (mkdtemp(dir) != nullptr)
            setenv("PLAT_RUNTIME_DIR", dir, 1);
    }
}

// The closing message's command: no real command has it.
const std::uint32_t kCloseCmd = 0x5EA1C105u;

struct Message
{
    bool sub;
    std::vector<std::uint8_t> bytes;
};

inline std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t at)
{
    std::uint32_t v = 0;
    if (b.size() >= at + 4)
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

inline std::vector<std::vector<std::uint8_t>> split(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t at = 0;
    while (size - at >= 2)
    {
        std::size_t n = static_cast<std::size_t>(data[at]) | static_cast<std::size_t>(data[at + 1]) << 8;
        at += 2;
        if (n > size - at)
            n = size - at;
        out.emplace_back(data + at, data + at + n);
        at += n;
    }
    return out;
}

// A header of the protocol's version with the given command, flags and
// segment length; the event information follows for a first segment.
inline std::vector<std::uint8_t> header(std::uint32_t cmd, std::uint32_t flags, std::uint32_t length)
{
    std::vector<std::uint8_t> h(40, 0);
    const std::uint16_t major = 4;
    std::memcpy(h.data() + 4, &major, 2);
    std::memcpy(h.data() + 24, &cmd, 4);
    std::memcpy(h.data() + 28, &flags, 4);
    std::memcpy(h.data() + 32, &length, 4);
    return h;
}

// Sends one message within a bound; true when the receiver took it.
inline bool send(int coid, const std::vector<std::uint8_t>& bytes)
{
    const std::uint64_t ns = 3000000000ull;
    plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns, nullptr);
    static const std::uint8_t kNone = 0;
    return plat_msg_send(coid, bytes.empty() ? &kNone : bytes.data(), bytes.size(), nullptr, 0) == 0;
}

// The last segment of the message that first began: same parties,
// command and version, one byte, no more-segments flag.
inline std::vector<std::uint8_t> closer(const std::vector<std::uint8_t>& first)
{
    std::vector<std::uint8_t> c = header(0, 0, 1);
    if (first.size() >= 28)
        std::memcpy(c.data() + 4, first.data() + 4, 24);
    c.push_back(0x5A);
    return c;
}

// aloneCmd (null: none): a first segment of this command is taken alone
// (the receiver waits for no further segment). waitsOnMismatch: a further segment of
// other parties, command or version is refused while the receiver waits
// on for the one that belongs to the message.
inline void run(int master, int sub, const std::vector<std::vector<std::uint8_t>>& messages,
                const std::uint32_t* aloneCmd, bool waitsOnMismatch)
{
    bool continuing = false;
    std::vector<std::uint8_t> first;
    for (const std::vector<std::uint8_t>& m : messages)
    {
        const bool ok = send(continuing ? sub : master, m);
        const bool more = (u32At(m, 28) & 1u) != 0u;
        if (continuing && !ok)
        {
            const bool mismatch = m.size() < 40 || first.size() < 28 || std::memcmp(m.data() + 4, first.data() + 4, 24);
            if (waitsOnMismatch && mismatch)
                send(sub, closer(first)); // the receiver still waits: end its message
            continuing = false;
            continue;
        }
        if (!continuing)
            first = m;
        continuing = ok && more && (continuing || aloneCmd == nullptr || u32At(m, 24) != *aloneCmd);
    }
    if (continuing)
        send(sub, closer(first));
    std::vector<std::uint8_t> close = header(kCloseCmd, 0, 16);
    close.resize(56, 0);
    send(master, close);
}
} // namespace SegmentFeed

#endif
