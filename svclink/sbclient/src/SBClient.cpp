// The SB functions: each builds its request record field by field and sends
// it as one devctl to the registry.
#include <sbclient/SBClient.h>
#include <sbclient/SBRecords.h>

#include <plat/fd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>
#include <vector>

namespace
{
// Low byte first, whatever the host's byte order, as the registry's records want it: 0x1234 is
// stored as 34 12.
void putU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void putU32(std::uint8_t* p, std::uint32_t v)
{
    // Each round shifts the next higher byte down and the cast drops the rest, so 260 (0x104) is
    // stored as 04 01 00 00. Byte-wise stores also leave p free of any alignment need.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t getU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t getU32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; a plain p[3] would be promoted to int,
    // and a value of 0x80 or more would reach the sign bit at a shift of 24.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Takes eight bytes, the low half first; getParty reads the same order back, so the two must
// change together.
void putParty(std::uint8_t* p, const SPartyID& id)
{
    putU32(p, id.low);
    putU32(p + 4, id.high);
}
SPartyID getParty(const std::uint8_t* p)
{
    SPartyID id;
    id.low = getU32(p);
    id.high = getU32(p + 4);
    return id;
}
// Fills the first four bytes of each request built here. An answer comes back in the same buffer
// and overwrites them, so the header is written afresh for each call.
void putVersionHeader(std::uint8_t* p)
{
    putU16(p, SB_PROTOCOL_MAJOR);
    putU16(p + 2, SB_PROTOCOL_MINOR);
}

// Sets errno and yields -1, so that a check can leave its function in one statement.
int fail(int err)
{
    errno = err;
    return -1;
}

// A name with an optional suffix as a descriptor at p; the name must keep
// its NUL inside the 256-byte field.
bool putDescriptor(std::uint8_t* p, const char* name, const char* suffix, std::uint16_t major, std::uint16_t minor)
{
    const std::size_t n = std::strlen(name);
    const std::size_t s = suffix ? std::strlen(suffix) : 0;
    // The limit counts the suffix too: with "_tcp" a name of 251 characters still fits (255 and
    // the NUL), one of 252 is refused. Nothing has been written to p by then.
    if (n + s >= SB_NAME_BYTES)
        return false;
    putU16(p, major);
    putU16(p + 2, minor);
    std::memcpy(p + 4, name, n);
    if (s)
        std::memcpy(p + 4 + n, suffix, s);
    // Terminates the joined name explicitly, since neither copy above brings a NUL along.
    p[4 + n + s] = 0;
    return true;
}

// One devctl: 0 or the registry's result code; -1 with errno when it failed.
int devctl(int handle, std::uint32_t dcmd, void* data, std::size_t bytes)
{
    // A handle left at -1 by a failed open is reported as EBADF without a call, which
    // SBRegistryGone counts among the signs of a lost registry.
    if (handle < 0)
        return fail(EBADF);
    int info = 0;
    // The error comes back as the return value, not in errno, and the registry's own result
    // separately in info. That keeps a failed call (-1) apart from a refusal (a positive code).
    const int err = plat_devctl(handle, static_cast<int>(dcmd), data, bytes, &info);
    if (err != 0)
        return fail(err);
    return info;
}

// Shared by the single registrations. The slots called pid and chid carry whatever the caller's
// transport puts there: process and channel, address and port, or process and IPC channel. A
// non-null gid selects the longer record.
int registerOne(int handle, std::uint32_t dcmd, const char* name, const char* suffix, std::uint16_t major,
                std::uint16_t minor, std::uint32_t pid, std::uint32_t chid, const std::int32_t* gid, SPartyID* server)
{
    if (!name || !server)
        return fail(EINVAL);
    // Sized for the longer record; size below decides how much of it is sent. The descriptor
    // covers bytes 4 to 263, and bytes 264 to 271 stay zero.
    std::uint8_t req[SB_REGISTER_GROUP_SIZE] = {0};
    putVersionHeader(req);
    if (!putDescriptor(req + 4, name, suffix, major, minor))
        return fail(ENAMETOOLONG);
    putU32(req + 272, chid);
    putU32(req + 276, pid);
    std::size_t size = SB_REGISTER_SIZE;
    if (gid)
    {
        putU32(req + 280, static_cast<std::uint32_t>(*gid));
        size = SB_REGISTER_GROUP_SIZE;
    }
    const int r = devctl(handle, dcmd, req, size);
    // The answer has replaced the start of req. On any other result the bytes are no id, so
    // *server keeps its old value.
    if (r == 0)
        *server = getParty(req);
    return r;
}

// Registers several interfaces with one request: a 24-byte head, then one 260-byte descriptor for
// each, so two interfaces make 544 bytes. All of them share the suffix, pid and chid.
int registerMany(int handle, const SFNDInterfaceDescription* d, int count, const char* suffix, std::uint32_t pid,
                 std::uint32_t chid, SPartyID* servers)
{
    // Checked before count is converted to an unsigned size, where a negative one would become
    // huge. A count of 0 passes even with null arrays and sends the head alone.
    if (count < 0 || count > SB_REGISTER_EX_MAX || (count > 0 && (!d || !servers)))
        return fail(EINVAL);
    const std::size_t n = static_cast<std::size_t>(count);
    std::vector<std::uint8_t> req(SB_REGISTER_EX_HEAD + n * SB_DESCRIPTOR_SIZE, 0);
    putVersionHeader(req.data());
    putU32(&req[12], chid);
    putU32(&req[16], pid);
    putU32(&req[20], static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < n; ++i)
    {
        // The source field may fill its 256 bytes without a NUL, and putDescriptor uses strlen.
        // The extra byte ends such a name at 256 characters, which putDescriptor then refuses; the
        // whole batch fails before anything is sent.
        char name[SB_NAME_BYTES + 1];
        std::memcpy(name, d[i].name, SB_NAME_BYTES);
        name[SB_NAME_BYTES] = 0;
        if (!putDescriptor(&req[SB_REGISTER_EX_HEAD + i * SB_DESCRIPTOR_SIZE], name, suffix, d[i].majorVersion,
                           d[i].minorVersion))
            return fail(ENAMETOOLONG);
    }
    const int r = devctl(handle, SB_DCMD_REGISTER_INTERFACE_EX, req.data(), req.size());
    // The ids are packed from the start of the buffer, eight bytes each and in the order of the
    // descriptions, over the head and the first descriptors. They fit because each id had a
    // 260-byte descriptor in the request.
    if (r == 0)
        for (std::size_t i = 0; i < n; ++i)
            servers[i] = getParty(&req[i * 8]);
    return r;
}

// Attach record: +4 nd, +8 pid (or address), +12 chid (or port), +16 server,
// +24 client.
int attach(int handle, const char* name, const char* suffix, std::uint16_t major, std::uint16_t minor,
           std::uint8_t* answer)
{
    if (!name)
        return fail(EINVAL);
    std::uint8_t req[SB_ATTACH_SIZE] = {0};
    putVersionHeader(req);
    if (!putDescriptor(req + 4, name, suffix, major, minor))
        return fail(ENAMETOOLONG);
    const int r = devctl(handle, SB_DCMD_ATTACH_INTERFACE, req, sizeof req);
    // Only the first 32 of the 264 bytes are answer. The callers pass an uninitialised array, so
    // they may read it only after a result of 0.
    if (r == 0)
        std::memcpy(answer, req, SB_ATTACH_ANSWER_SIZE);
    return r;
}

// Serves both unregister and detach, which differ in the command and in whose id is passed: the
// server's or the client's. The id sits at offset 8, and bytes 4 to 7 stay zero.
int idRequest(int handle, std::uint32_t dcmd, const SPartyID* id)
{
    if (!id)
        return fail(EINVAL);
    std::uint8_t req[SB_ID_REQUEST_SIZE] = {0};
    putVersionHeader(req);
    putParty(req + 8, *id);
    return devctl(handle, dcmd, req, sizeof req);
}

// Writes the 16 bytes that say where a notification goes: code, value, channel and process. The
// process is the calling one, so a channel passed in has to be one of its own.
void putTarget(std::uint8_t* p, int code, std::uint32_t value, int chid)
{
    putU32(p, static_cast<std::uint32_t>(code));
    putU32(p + 4, value);
    putU32(p + 8, static_cast<std::uint32_t>(chid));
    putU32(p + 12, static_cast<std::uint32_t>(getpid()));
}

// The record is full at 32 bytes: header and padding (8), party (8), target (16). Once the
// pointers are accepted, *id is set on each path, to 0 when no notification was made.
int notifyOnId(int handle, std::uint32_t dcmd, const SPartyID* party, int chid, int code, std::uint32_t value,
               std::uint32_t* id)
{
    if (!party || !id)
        return fail(EINVAL);
    std::uint8_t req[SB_NOTIFY_ID_SIZE] = {0};
    putVersionHeader(req);
    putParty(req + 8, *party);
    putTarget(req + 16, code, value, chid);
    const int r = devctl(handle, dcmd, req, sizeof req);
    *id = r == 0 ? getU32(req) : 0u;
    return r;
}
// Arms two channels with one request. Both targets carry the same code and value and differ only
// in the channel, which brings the record to 16 + 2 x 16 = 48 bytes.
int notifyExtended(int handle, std::uint32_t dcmd, const SPartyID* party, int master, int sub, int code,
                   std::uint32_t value, std::uint32_t* ids)
{
    if (!party || !ids)
        return fail(EINVAL);
    // Cleared ahead of the call, so after a failure or a refusal the caller finds zeros and not
    // ids from an earlier use.
    ids[0] = ids[1] = 0u;
    std::uint8_t req[SB_NOTIFY_EXTENDED_SIZE] = {0};
    putVersionHeader(req);
    putParty(req + 8, *party);
    putTarget(req + 16, code, value, master);
    putTarget(req + 32, code, value, sub);
    const int r = devctl(handle, dcmd, req, sizeof req);
    if (r == 0)
    {
        ids[0] = getU32(req);
        ids[1] = getU32(req + 4);
    }
    return r;
}

// A pattern must keep its NUL inside the 256-byte field.
bool putPattern(std::uint8_t* p, const char* pattern)
{
    const std::size_t n = std::strlen(pattern);
    // Up to 255 characters pass; the last byte is needed for the NUL.
    if (n >= SB_NAME_BYTES)
        return false;
    std::memcpy(p, pattern, n);
    p[n] = 0;
    return true;
}
} // namespace

extern "C"
{

    int SBOpen(const char* path)
    {
        // O_CLOEXEC keeps the connection from being inherited by a program this process executes.
        const int fd = plat_open(path ? path : "/srv/nameregistry", O_RDWR | O_CLOEXEC);
        return fd < 0 ? -1 : fd;
    }

    int SBClose(int handle)
    {
        return handle < 0 ? fail(EBADF) : plat_close(handle);
    }

    // Sorts an errno value left by a failed call and asks the registry nothing. Errors of the
    // arguments, such as EINVAL or ENAMETOOLONG, give 0. It is meant for errno after a -1, not for
    // a positive result code.
    int SBRegistryGone(int err)
    {
        return err == EBADF || err == ESRCH || err == ENOTCONN || err == ECONNRESET || err == EPIPE || err == ENOENT;
    }

    int SBRegisterInterface(int handle, const char* name, uint16_t major, uint16_t minor, int chid, SPartyID* server)
    {
        return registerOne(handle, SB_DCMD_REGISTER_INTERFACE, name, nullptr, major, minor,
                           static_cast<std::uint32_t>(getpid()), static_cast<std::uint32_t>(chid), nullptr, server);
    }

    int SBRegisterGroupInterface(int handle, const char* name, uint16_t major, uint16_t minor, int chid,
                                 const char* group, SPartyID* server)
    {
        // Without a group this is a plain registration, with the shorter record and the other
        // command.
        if (!group || !*group)
            return SBRegisterInterface(handle, name, major, minor, chid, server);
        struct group buf;
        char text[1024];
        struct group* found = nullptr;
        // getgrnam_r reports an unknown group as success with found left null, hence both tests.
        // An entry whose strings do not fit in text ends in EINVAL as well.
        if (getgrnam_r(group, &buf, text, sizeof text, &found) != 0 || !found)
            return fail(EINVAL);
        const std::int32_t gid = static_cast<std::int32_t>(found->gr_gid);
        return registerOne(handle, SB_DCMD_REGISTER_INTERFACE_GROUPID, name, nullptr, major, minor,
                           static_cast<std::uint32_t>(getpid()), static_cast<std::uint32_t>(chid), &gid, server);
    }

    int SBRegisterInterfaceEx(int handle, const SFNDInterfaceDescription* descriptions, int count, int chid,
                              SPartyID* servers)
    {
        return registerMany(handle, descriptions, count, nullptr, static_cast<std::uint32_t>(getpid()),
                            static_cast<std::uint32_t>(chid), servers);
    }

    // A TCP server is registered under its name with "_tcp" appended, its
    // address in place of the process id and its port in place of the channel.
    int SBRegisterInterfaceTCP(int handle, const char* name, uint16_t major, uint16_t minor, uint32_t ipAddress,
                               uint16_t port, SPartyID* server)
    {
        // The address lands at offset 276 and the port at 272, where a local server has its pid
        // and chid; the suffix is what sets the two kinds of entry apart.
        return registerOne(handle, SB_DCMD_REGISTER_INTERFACE, name, "_tcp", major, minor, ipAddress, port, nullptr,
                           server);
    }

    int SBRegisterInterfaceExTCP(int handle, const SFNDInterfaceDescription* descriptions, int count,
                                 uint32_t ipAddress, uint16_t port, SPartyID* servers)
    {
        return registerMany(handle, descriptions, count, "_tcp", ipAddress, port, servers);
    }

    // An IPC server: "_ipc" appended, the IPC channel number in place of the
    // channel.
    int SBRegisterInterfaceIPC(int handle, const char* name, uint16_t major, uint16_t minor, int ipcChannel,
                               SPartyID* server)
    {
        // A negative channel would turn into a large unsigned number in the record, so it is
        // refused here.
        if (ipcChannel < 0)
            return fail(EINVAL);
        return registerOne(handle, SB_DCMD_REGISTER_INTERFACE, name, "_ipc", major, minor,
                           static_cast<std::uint32_t>(getpid()), static_cast<std::uint32_t>(ipcChannel), nullptr,
                           server);
    }

    int SBRegisterInterfaceExIPC(int handle, const SFNDInterfaceDescription* descriptions, int count, int ipcChannel,
                                 SPartyID* servers)
    {
        if (ipcChannel < 0)
            return fail(EINVAL);
        return registerMany(handle, descriptions, count, "_ipc", static_cast<std::uint32_t>(getpid()),
                            static_cast<std::uint32_t>(ipcChannel), servers);
    }

    int SBUnregisterInterface(int handle, const SPartyID* server)
    {
        return idRequest(handle, SB_DCMD_UNREGISTER_INTERFACE, server);
    }

    int SBAttachInterface(int handle, const char* name, uint16_t major, uint16_t minor, SConnectionInfo* info)
    {
        if (!info)
            return fail(EINVAL);
        // Left uninitialised on purpose: attach fills it only on a result of 0, and only then is
        // it read. On any other result *info stays as it was.
        std::uint8_t a[SB_ATTACH_ANSWER_SIZE];
        const int r = attach(handle, name, nullptr, major, minor, a);
        if (r == 0)
        {
            info->majorVersion = getU16(a);
            info->minorVersion = getU16(a + 2);
            info->nd = getU32(a + 4);
            info->pid = static_cast<std::int32_t>(getU32(a + 8));
            info->chid = static_cast<std::int32_t>(getU32(a + 12));
            info->serverId = getParty(a + 16);
            info->clientId = getParty(a + 24);
        }
        return r;
    }

    int SBAttachInterfaceTCP(int handle, const char* name, uint16_t major, uint16_t minor, STCPConnectionInfo* info)
    {
        if (!info)
            return fail(EINVAL);
        std::uint8_t a[SB_ATTACH_ANSWER_SIZE];
        const int r = attach(handle, name, "_tcp", major, minor, a);
        if (r == 0)
        {
            info->majorVersion = getU16(a);
            info->minorVersion = getU16(a + 2);
            // Offsets 8 and 12 are the fields that SBAttachInterface reads as pid and chid; the
            // TCP registration put address and port there. The node at offset 4 is not passed on.
            info->ipAddress = getU32(a + 8);
            // The port travels in a 32-bit field, of which the low 16 bits are kept.
            info->port = static_cast<std::uint16_t>(getU32(a + 12));
            info->serverId = getParty(a + 16);
            info->clientId = getParty(a + 24);
        }
        return r;
    }

    int SBAttachInterfaceIPC(int handle, const char* name, uint16_t major, uint16_t minor, SIPCConnectionInfo* info)
    {
        if (!info)
            return fail(EINVAL);
        std::uint8_t a[SB_ATTACH_ANSWER_SIZE];
        const int r = attach(handle, name, "_ipc", major, minor, a);
        if (r == 0)
        {
            info->majorVersion = getU16(a);
            info->minorVersion = getU16(a + 2);
            // Only the channel number is handed out; the server's pid at offset 8 is left out of
            // this result.
            info->ipcChannel = getU32(a + 12);
            info->serverId = getParty(a + 16);
            info->clientId = getParty(a + 24);
        }
        return r;
    }

    int SBDetachInterface(int handle, const SPartyID* client)
    {
        return idRequest(handle, SB_DCMD_DETACH_INTERFACE, client);
    }

    int SBSetServerAvailableNotification(int handle, const char* name, uint16_t major, uint16_t minor, int chid,
                                         int code, uint32_t value, uint32_t* id)
    {
        if (!name || !id)
            return fail(EINVAL);
        *id = 0;
        std::uint8_t req[SB_NOTIFY_AVAILABLE_SIZE] = {0};
        putVersionHeader(req);
        // Here the target comes before the descriptor, unlike in the requests that carry a party
        // id: 4 + 16 + 260 bytes fill the 280 exactly.
        putTarget(req + 4, code, value, chid);
        if (!putDescriptor(req + 20, name, nullptr, major, minor))
            return fail(ENAMETOOLONG);
        const int r = devctl(handle, SB_DCMD_NOTIFY_SERVER_AVAILABLE, req, sizeof req);
        if (r == 0)
            *id = getU32(req);
        return r;
    }

    int SBSetServerDisconnectNotification(int handle, const SPartyID* server, int chid, int code, uint32_t value,
                                          uint32_t* id)
    {
        return notifyOnId(handle, SB_DCMD_NOTIFY_SERVER_DISCONNECT, server, chid, code, value, id);
    }

    int SBSetClientDetachNotification(int handle, const SPartyID* client, int chid, int code, uint32_t value,
                                      uint32_t* id)
    {
        return notifyOnId(handle, SB_DCMD_NOTIFY_CLIENT_DETACH, client, chid, code, value, id);
    }

    int SBSetExtendedServerDisconnectNotification(int handle, const SPartyID* server, int masterChid, int subChid,
                                                  int code, uint32_t value, uint32_t ids[2])
    {
        return notifyExtended(handle, SB_DCMD_NOTIFY_EXTENDED_SERVER_DISCONNECT, server, masterChid, subChid, code,
                              value, ids);
    }

    int SBSetExtendedClientDetachNotification(int handle, const SPartyID* client, int masterChid, int subChid, int code,
                                              uint32_t value, uint32_t ids[2])
    {
        return notifyExtended(handle, SB_DCMD_NOTIFY_EXTENDED_CLIENT_DETACH, client, masterChid, subChid, code, value,
                              ids);
    }

    // Built like the server-available request, but with a bare pattern at offset 20 and no version
    // pair before it: 4 + 16 + 256 = 276 bytes.
    int SBSetInterfaceMatchChangeNotification(int handle, const char* pattern, int chid, int code, uint32_t value,
                                              uint32_t* id)
    {
        if (!pattern || !id)
            return fail(EINVAL);
        *id = 0;
        std::uint8_t req[SB_NOTIFY_MATCH_SIZE] = {0};
        putVersionHeader(req);
        putTarget(req + 4, code, value, chid);
        if (!putPattern(req + 20, pattern))
            return fail(ENAMETOOLONG);
        const int r = devctl(handle, SB_DCMD_NOTIFY_INTERFACELIST_MATCH, req, sizeof req);
        if (r == 0)
            *id = getU32(req);
        return r;
    }

    // Returns 0 with *count records in list, a positive result code when the registry refuses, or
    // -1 with errno. Since *count is cleared once the arguments pass, a refusal leaves it at 0.
    int SBMatchInterfaceList(int handle, const char* pattern, SFNDInterfaceDescription* list, int capacity, int* count)
    {
        if (!pattern || !count || capacity < 0 || capacity > SB_MATCH_LIST_MAX || (capacity > 0 && !list))
            return fail(EINVAL);
        *count = 0;
        // The answer area holds the records the caller can take, and at
        // least the request itself. Bytes past the request are marked: a
        // record ends in a zero byte, so a marked end tells a refusal (which
        // writes no record) from a count of records.
        const std::size_t records = static_cast<std::size_t>(capacity) * SB_DESCRIPTOR_SIZE;
        // Capacities 0 and 1 both give 264 bytes, as one record (260) is shorter than the request;
        // a capacity of 2 gives 520.
        std::vector<std::uint8_t> req(records > SB_MATCH_LIST_SIZE ? records : SB_MATCH_LIST_SIZE, 0xFF);
        // The request part must be zero again, or the unused bytes behind the pattern would go out
        // as 0xFF.
        std::memset(req.data(), 0, SB_MATCH_LIST_SIZE);
        putVersionHeader(req.data());
        putU32(&req[4], static_cast<std::uint32_t>(capacity));
        if (!putPattern(&req[8], pattern))
            return fail(ENAMETOOLONG);
        const int r = devctl(handle, SB_DCMD_MATCH_INTERFACELIST, req.data(), req.size());
        if (r < 0)
            return r;
        // n records come as n; a refused pattern as FNDRegularExpression (9)
        // without records.
        const int n = r;
        const std::size_t end = static_cast<std::size_t>(n) * SB_DESCRIPTOR_SIZE;
        // With capacity 20, a refusal with 9 leaves byte 9 x 260 - 1 = 2339 at 0xFF and is
        // returned as a code; nine real records have a zero there. For n = 1 the end lies inside
        // the request, which carries no mark, so the test is skipped. Testing n > capacity first
        // also keeps the index inside the buffer.
        if (n > capacity || (n > 0 && end > SB_MATCH_LIST_SIZE && req[end - 1] != 0))
            return n;
        for (int i = 0; i < n; ++i)
        {
            const std::uint8_t* rec = &req[static_cast<std::size_t>(i) * SB_DESCRIPTOR_SIZE];
            list[i].majorVersion = getU16(rec);
            list[i].minorVersion = getU16(rec + 2);
            std::memcpy(list[i].name, rec + 4, SB_NAME_BYTES);
            // Ends the name whatever the record held, so callers can treat it as a C string.
            list[i].name[SB_NAME_BYTES - 1] = 0;
        }
        *count = n;
        return 0;
    }

    // Takes the id that one of the notification calls stored. An extended notification has two
    // ids, and each needs a call of its own.
    int SBClearNotification(int handle, uint32_t id)
    {
        std::uint8_t req[8] = {0};
        putVersionHeader(req);
        putU32(req + 4, id);
        return devctl(handle, SB_DCMD_CLEAR_NOTIFICATION, req, sizeof req);
    }

    int SBGetIPCChannel(int handle, uint16_t* channel)
    {
        if (!channel)
            return fail(EINVAL);
        // The request is the version header alone; the channel number comes back over its first
        // two bytes.
        std::uint8_t req[4] = {0};
        putVersionHeader(req);
        const int r = devctl(handle, SB_DCMD_GET_IPC_CHANNEL, req, sizeof req);
        // Unlike the other calls, this one returns the registry's code negated: SB_FNDNoIpcChannel
        // (13) becomes -13. A test for a negative result therefore catches refusals and failed
        // calls alike, and *channel is left untouched.
        if (r != 0)
            return r > 0 ? -r : r;
        *channel = getU16(req);
        return 0;
    }

    // Needs no handle and sends nothing: the numbers are the ones this library puts into its own
    // requests, not what a running registry reports.
    int SBGetDSIVersion(uint16_t* major, uint16_t* minor)
    {
        if (!major || !minor)
            return fail(EINVAL);
        *major = SB_PROTOCOL_MAJOR;
        *minor = SB_PROTOCOL_MINOR;
        return 0;
    }

} // extern "C"
