// The device-access service's wire translations: the open flags, and the
// name registry's devctls with the PC's ids to the proxy channels' before
// the devctl and back after it.
#include "Daemon.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace pcbridge
{
namespace
{

// The opening's flags are the unit's open flags, as they cross the wire.
struct FlagBit
{
    std::uint32_t wire;
    int native;
};
FlagBit const kOpenFlags[] = {
    {0x0008u, O_APPEND},    {0x0010u, O_DSYNC},   {0x0020u, O_SYNC},  {0x0040u, O_RSYNC},
    {0x0080u, O_NONBLOCK},  {0x0100u, O_CREAT},   {0x0200u, O_TRUNC}, {0x0400u, O_EXCL},
    {0x0800u, O_NOCTTY},    {0x2000u, O_CLOEXEC}, {0x4000u, 0}, // real ids: the daemon's own anyway
    {0x8000u, O_LARGEFILE},
};
std::uint32_t const kAccessMask = 3u;
} // namespace

bool translateOpenFlags(std::uint32_t wire, int* native)
{
    std::uint32_t const access = wire & kAccessMask;
    if (access == kAccessMask)
    {
        return false;
    }
    int out = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    std::uint32_t left = wire & ~kAccessMask;
    for (FlagBit const& f : kOpenFlags)
    {
        if ((left & f.wire) != 0)
        {
            out |= f.native;
            left &= ~f.wire;
        }
    }
    *native = out;
    return left == 0;
}

namespace
{
struct RequestPair
{
    std::uint32_t dcmd;
    char const* name;
    std::size_t pid;
    std::size_t chid;
    std::size_t entry; // 0: one pair; else entries of this size, counted at offset 4
};
RequestPair const kRequests[] = {
    {0xC018050Cu, "DCMD_FND_REGISTER_INTERFACE_EX", 16, 12, 0},
    {0xC0140509u, "DCMD_FND_NOTIFY_INTERFACELIST_CHANGE", 16, 12, 0},
    {0xC114050Bu, "DCMD_FND_NOTIFY_INTERFACELIST_MATCH", 16, 12, 0},
    {0xC1180505u, "DCMD_FND_NOTIFY_SERVER_AVAILABLE", 16, 12, 0},
    {0xC0200504u, "DCMD_FND_NOTIFY_SERVER_DISCONNECT", 28, 24, 0},
    {0xC0200506u, "DCMD_FND_NOTIFY_CLIENT_DETACH", 28, 24, 0},
    {0xC1180500u, "DCMD_FND_REGISTER_INTERFACE", 276, 272, 0},
    {0xC120050Du, "DCMD_FND_REGISTER_INTERFACE_GROUPID", 276, 272, 0},
    {0xC0080505u, "DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX", 24, 20, 280},
    {0xC008051Eu, "DCMD_FND_REGISTER_MASTER_INTERFACE_EX", 20, 16, 296},
};

struct ReplyTriple
{
    std::uint32_t dcmd;
    char const* name;
    std::size_t nd;
    std::size_t pid;
    std::size_t chid;
};
ReplyTriple const kReplies[] = {
    {0xC1080502u, "DCMD_FND_ATTACH_INTERFACE", 4, 8, 12},
    {0xC1180526u, "DCMD_FND_GET_SERVER_INFORMATION_EXTENDED", 0, 4, 8},
};

// The pair at (pid, chid) from PC to unit, when the table has it.
bool toUnit(std::uint8_t* p, std::size_t pid, std::size_t chid)
{
    ProxyEntry e;
    if (!ProxyTable::instance().pcToUnit(static_cast<std::int32_t>(get32(p + pid)),
                                         static_cast<std::int32_t>(get32(p + chid)), &e))
    {
        return false;
    }
    put32(p + pid, static_cast<std::uint32_t>(e.localPid));
    put32(p + chid, static_cast<std::uint32_t>(e.localChid));
    return true;
}
} // namespace

void rewriteRegistryRequest(std::uint32_t dcmd, std::uint8_t* data, std::size_t n)
{
    for (RequestPair const& r : kRequests)
    {
        if (r.dcmd != dcmd)
        {
            continue;
        }
        logMsg(4, "ResMgrThread: %s", r.name);
        if (r.entry == 0)
        {
            if (std::max(r.pid, r.chid) + 4 <= n)
            {
                toUnit(data, r.pid, r.chid);
            }
            return;
        }
        if (n < 8)
        {
            return;
        }
        // The count is the PC's: only entries inside the data are walked.
        std::size_t const count = get32(data + 4);
        for (std::size_t i = 0; i < count; ++i)
        {
            std::size_t const at = r.entry * i;
            if (at + std::max(r.pid, r.chid) + 4 > n)
            {
                break;
            }
            bool const set = toUnit(data + at, r.pid, r.chid);
            if (dcmd == 0xC0080505u)
            {
                logMsg(4, "ResMgrThread -> DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX %s", set ? "set" : "not set");
            }
        }
        return;
    }
    if (dcmd != kQuietDcmd)
    {
        logMsg(4, "ResMgrThread: dcmd = 0x%08X", dcmd);
    }
}

void rewriteRegistryReply(std::uint32_t dcmd, std::uint8_t* data, std::size_t n, std::uint32_t nodeWord)
{
    for (ReplyTriple const& r : kReplies)
    {
        if (r.dcmd != dcmd || std::max({r.nd, r.pid, r.chid}) + 4 > n)
        {
            continue;
        }
        std::uint32_t const nd = get32(data + r.nd);
        std::int32_t const pid = static_cast<std::int32_t>(get32(data + r.pid));
        std::int32_t const chid = static_cast<std::int32_t>(get32(data + r.chid));
        ProxyEntry e;
        if (ProxyTable::instance().unitToPc(pid, chid, &e))
        {
            // A unit client of a PC server learns the server's own ids.
            put32(data + r.nd, e.pcNodeWord);
            put32(data + r.pid, static_cast<std::uint32_t>(e.pcPid));
            put32(data + r.chid, static_cast<std::uint32_t>(e.pcChid));
        }
        else
        {
            // The PC names this node in a later opening by this node word.
            put32(data + r.nd, (nd << 16) | nodeWord);
        }
        logMsg(4, "ResMgrThread: %s nd:%u pid:%d chid:%d -> nd:%u pid:%d chid:%d", r.name, nd, pid, chid,
               get32(data + r.nd), static_cast<std::int32_t>(get32(data + r.pid)),
               static_cast<std::int32_t>(get32(data + r.chid)));
        return;
    }
}

} // namespace pcbridge
