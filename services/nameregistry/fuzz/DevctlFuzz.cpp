// Fuzz target of the devctl request parser: every command of the set, raw
// request bytes in, the answer checked for what a client may rely on.
//
// Input: up to 16 records {u8 command index, u8 flags, u16 length, bytes}.
// Flags: bit 0 the sender is another node, bit 1 it is a registry link,
// bit 2 a second client sends it.
#include "../tests/NrTestSupport.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
const std::uint32_t kCodes[] = {
    DCMD_FND_REGISTER_INTERFACE,
    DCMD_FND_UNREGISTER_INTERFACE,
    DCMD_FND_ATTACH_INTERFACE,
    DCMD_FND_DETACH_INTERFACE,
    DCMD_FND_NOTIFY_SERVER_DISCONNECT,
    DCMD_FND_NOTIFY_SERVER_AVAILABLE,
    DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX,
    DCMD_FND_NOTIFY_CLIENT_DETACH,
    DCMD_FND_CLEAR_NOTIFICATION,
    DCMD_FND_GET_INTERFACELIST,
    DCMD_FND_NOTIFY_INTERFACELIST_CHANGE,
    DCMD_FND_MATCH_INTERFACELIST,
    DCMD_FND_NOTIFY_INTERFACELIST_MATCH,
    DCMD_FND_REGISTER_INTERFACE_EX,
    DCMD_FND_REGISTER_INTERFACE_GROUPID,
    DCMD_FND_REGISTER_MASTER_INTERFACE_EX,
    DCMD_FND_MASTER_PING,
    DCMD_FND_MASTER_PING_ID,
    DCMD_FND_NOTIFY_EXTENDED_SERVER_DISCONNECT,
    DCMD_FND_NOTIFY_EXTENDED_CLIENT_DETACH,
    DCMD_FND_ATTACH_INTERFACE_EXTENDED,
    DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB,
    DCMD_FND_GET_SERVER_INFORMATION,
    DCMD_FND_GET_SERVER_INFORMATION_EXTENDED,
    DCMD_FND_GET_IPC_CHANNEL,
    0xC0040528u, // not a command
};
const std::size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Notifications may fire: keep the platform inside a private world.
    if (!std::getenv("PLAT_RUNTIME_DIR"))
    {
        char dir[] = "/tmp/nrfuzzXXXXXX";
        if (mkdtemp(dir))
            setenv("PLAT_RUNTIME_DIR", dir, 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace nrtest;
    Nameregistry core;
    core.init(nullptr, nullptr, "/nonexistent.cfg", 0, false, false);
    Client first(core), second(core);
    first.info->pid = 999999;
    second.info->pid = 999999;
    // Something to find: one registered server.
    first.devctl(DCMD_FND_REGISTER_INTERFACE, registerRequest("fuzz.Server", 1, 0, 1, 999999));

    std::size_t at = 0;
    for (int record = 0; record < 16 && at + 4 <= size; ++record)
    {
        const std::uint32_t code = kCodes[data[at] % kCodeCount];
        const std::uint8_t flags = data[at + 1];
        std::size_t len = static_cast<std::size_t>(data[at + 2] | (data[at + 3] << 8));
        at += 4;
        if (len > size - at)
            len = size - at;
        const Bytes request(data + at, data + at + len);
        at += len;
        Client& c = (flags & 4) ? second : first;
        c.info->nd = (flags & 1) ? 2 : 0;
        c.info->registryLink = (flags & 2) != 0;
        const std::size_t capacity = request.size() + 4 * 260;
        const Answer a = c.devctl(code, request, capacity);
        if (a.handled && (a.nbytes < 0 || static_cast<std::size_t>(a.nbytes) > capacity))
            std::abort(); // an answer that claims more than the client's buffer
        if (!a.handled && Wire::isKnownCommand(code))
            std::abort();
    }
    CZyOTextStream report;
    core.printStatus(report);
    second.close();
    first.close();
    if (core.servers().size() != 0 || core.clientCount() != 0)
        std::abort(); // closing every connection leaves nothing behind
    return 0;
}
