// A test client of the name registry: reads commands from standard input,
// speaks the devctl commands to the registry's path and prints one answer
// line per command. Pulses arrive on a channel of its own.
#include "Wire.hpp"

#include <plat/fd.h>
#include <plat/neutrino.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
typedef std::vector<std::uint8_t> Bytes;

int gFd = -1;
int gChid = -1;

void u16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void u32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void name(Bytes& b, const std::string& n, std::size_t field)
{
    const std::size_t at = b.size();
    b.resize(at + field, 0);
    std::memcpy(b.data() + at, n.data(), std::min(field, n.size()));
}
void target(Bytes& b, std::uint32_t code, std::uint32_t value)
{
    u32(b, code);
    u32(b, value);
    u32(b, static_cast<std::uint32_t>(gChid));
    u32(b, static_cast<std::uint32_t>(getpid()));
}
std::uint32_t word(const Bytes& b, std::size_t at)
{
    return Wire::getU32(b.data() + at);
}
// The protocol version 4.0 that starts every request.
Bytes request()
{
    Bytes b;
    u16(b, 4);
    u16(b, 0);
    return b;
}
// "<name> <major> <minor>" from the command line as a descriptor.
void descriptor(Bytes& b, std::istream& in, std::size_t field)
{
    std::string n;
    unsigned major = 0, minor = 0;
    in >> n >> major >> minor;
    u16(b, major);
    u16(b, minor);
    name(b, n, field);
}
// "<name> <major> <minor> <code> <value>": a target on the own channel
// (none for code 0), then the descriptor.
Bytes targetedRequest(std::istream& in)
{
    std::string n;
    unsigned major = 0, minor = 0, code = 0, value = 0;
    in >> n >> major >> minor >> code >> value;
    Bytes b = request();
    if (code != 0)
        target(b, code, value);
    else
        b.resize(20, 0);
    u16(b, major);
    u16(b, minor);
    name(b, n, 256);
    return b;
}
// The names of count interface records.
std::string names(const Bytes& b, int count)
{
    std::string all;
    for (int i = 0; i < count && static_cast<std::size_t>(i + 1) * 260u <= b.size(); ++i)
        all += " " + std::string(reinterpret_cast<const char*>(b.data() + i * 260 + 4),
                                 strnlen(reinterpret_cast<const char*>(b.data() + i * 260 + 4), 256));
    return all;
}

// Prints "result <status> <dev_info>" when the call failed or answered a
// non-zero code; true when the caller may print its own answer.
bool call(std::uint32_t code, Bytes& data, std::size_t capacity, int& info)
{
    if (data.size() < capacity)
        data.resize(capacity, 0);
    info = 0;
    const int rc = plat_devctl(gFd, static_cast<int>(code), data.data(), data.size(), &info);
    if (rc != 0 || info != 0)
    {
        std::printf("result %d %d\n", rc, info);
        return false;
    }
    return true;
}

void run(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    int info = 0;
    if (cmd == "open")
    {
        std::string path;
        in >> path;
        gFd = plat_open(path.c_str(), O_RDWR);
        if (gFd < 0)
            std::printf("error %d\n", errno);
        else
            std::printf("ok\n");
    }
    else if (cmd == "register")
    {
        Bytes b = request();
        descriptor(b, in, 264);
        u32(b, static_cast<std::uint32_t>(gChid));
        u32(b, static_cast<std::uint32_t>(getpid()));
        if (call(DCMD_FND_REGISTER_INTERFACE, b, 280, info))
            std::printf("registered %u %u\n", word(b, 0), word(b, 4));
    }
    else if (cmd == "attach")
    {
        Bytes b = request();
        descriptor(b, in, 256);
        if (call(DCMD_FND_ATTACH_INTERFACE, b, 264, info))
            std::printf("attached %u %u server %u %u pid %u chid %u\n", word(b, 24), word(b, 28), word(b, 16),
                        word(b, 20), word(b, 8), word(b, 12));
    }
    else if (cmd == "list")
    {
        unsigned capacity = 0;
        in >> capacity;
        Bytes b = request();
        u32(b, capacity);
        b.resize(std::max<std::size_t>(8, capacity * 260u), 0);
        const int rc = plat_devctl(gFd, static_cast<int>(DCMD_FND_GET_INTERFACELIST), b.data(), b.size(), &info);
        if (rc != 0)
            std::printf("result %d %d\n", rc, info);
        else
            std::printf("list %d%s\n", info, names(b, info).c_str());
    }
    else if (cmd == "server-info")
    {
        Bytes b = request();
        descriptor(b, in, 256);
        if (call(DCMD_FND_GET_SERVER_INFORMATION, b, 264, info))
            std::printf("info nd %u pid %u chid %u server %u %u\n", word(b, 0), word(b, 4), word(b, 8), word(b, 16),
                        word(b, 20));
    }
    else if (cmd == "notify-available")
    {
        Bytes b = targetedRequest(in);
        if (call(DCMD_FND_NOTIFY_SERVER_AVAILABLE, b, 280, info))
            std::printf("notification %u\n", word(b, 0));
    }
    else if (cmd == "notify-disconnect" || cmd == "notify-detach")
    {
        unsigned index = 0, registry = 0, code = 0, value = 0;
        in >> index >> registry >> code >> value;
        Bytes b = request();
        u32(b, 0);
        u32(b, index);
        u32(b, registry);
        target(b, code, value);
        const std::uint32_t dcmd =
            cmd == "notify-detach" ? DCMD_FND_NOTIFY_CLIENT_DETACH : DCMD_FND_NOTIFY_SERVER_DISCONNECT;
        if (call(dcmd, b, 32, info))
            std::printf("notification %u\n", word(b, 0));
    }
    else if (cmd == "attach-ext" || cmd == "info-ext")
    {
        // Both answer whatever the registry put into the record: an
        // unknown interface still carries the notification ids.
        Bytes b = targetedRequest(in);
        const bool attach = cmd == "attach-ext";
        const int rc = plat_devctl(
            gFd,
            static_cast<int>(attach ? DCMD_FND_ATTACH_INTERFACE_EXTENDED : DCMD_FND_GET_SERVER_INFORMATION_EXTENDED),
            b.data(), b.size(), &info);
        if (rc != 0)
            std::printf("result %d %d\n", rc, info);
        else if (attach)
            std::printf("%s %d client %u %u server %u %u pid %u chid %u nid %u\n", cmd.c_str(), info, word(b, 24),
                        word(b, 28), word(b, 16), word(b, 20), word(b, 8), word(b, 12), word(b, 32));
        else
            std::printf("%s %d server %u %u pid %u chid %u nid %u\n", cmd.c_str(), info, word(b, 16), word(b, 20),
                        word(b, 4), word(b, 8), word(b, 72));
    }
    else if (cmd == "attach-sub")
    {
        // attach-sub <name> <major> <minor> <code> <value> <code> <value>
        std::string n;
        unsigned major = 0, minor = 0, code1 = 0, value1 = 0, code2 = 0, value2 = 0;
        in >> n >> major >> minor >> code1 >> value1 >> code2 >> value2;
        Bytes b = request();
        target(b, code1, value1);
        target(b, code2, value2);
        u16(b, major);
        u16(b, minor);
        name(b, n, 256);
        const int rc =
            plat_devctl(gFd, static_cast<int>(DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB), b.data(), b.size(), &info);
        if (rc != 0)
            std::printf("result %d %d\n", rc, info);
        else
            std::printf("attach-sub %d client %u %u server %u %u pid %u chid %u nid %u sub %u\n", info, word(b, 24),
                        word(b, 28), word(b, 16), word(b, 20), word(b, 8), word(b, 12), word(b, 32), word(b, 36));
    }
    else if (cmd == "match")
    {
        unsigned capacity = 0;
        std::string pattern;
        in >> capacity >> pattern;
        Bytes b = request();
        u32(b, capacity);
        name(b, pattern, 256);
        b.resize(std::max<std::size_t>(264, capacity * 260u), 0);
        const int rc = plat_devctl(gFd, static_cast<int>(DCMD_FND_MATCH_INTERFACELIST), b.data(), b.size(), &info);
        if (rc != 0)
            std::printf("result %d %d\n", rc, info);
        else
            std::printf("match %d%s\n", info, names(b, info).c_str());
    }
    else if (cmd == "notify-list" || cmd == "notify-match")
    {
        unsigned code = 0, value = 0;
        std::string pattern;
        in >> code >> value >> pattern;
        Bytes b = request();
        target(b, code, value);
        const bool match = cmd == "notify-match";
        if (match)
            name(b, pattern, 256);
        const std::uint32_t dcmd = match ? DCMD_FND_NOTIFY_INTERFACELIST_MATCH : DCMD_FND_NOTIFY_INTERFACELIST_CHANGE;
        if (call(dcmd, b, b.size(), info))
            std::printf("notification %u\n", word(b, 0));
    }
    else if (cmd == "clear")
    {
        unsigned id = 0;
        in >> id;
        Bytes b = request();
        u32(b, id);
        if (call(DCMD_FND_CLEAR_NOTIFICATION, b, 8, info))
            std::printf("cleared\n");
    }
    else if (cmd == "detach")
    {
        unsigned index = 0, registry = 0;
        in >> index >> registry;
        Bytes b = request();
        u32(b, 0);
        u32(b, index);
        u32(b, registry);
        if (call(DCMD_FND_DETACH_INTERFACE, b, 16, info))
            std::printf("detached\n");
    }
    else if (cmd == "register-many")
    {
        // register-many <prefix> <n>: one REGISTER_INTERFACE_EX with n
        // interfaces <prefix>0 ... version 1.0.
        std::string prefix;
        unsigned count = 0;
        in >> prefix >> count;
        Bytes b = request();
        u32(b, 0);
        u32(b, 0);
        u32(b, static_cast<std::uint32_t>(gChid));
        u32(b, static_cast<std::uint32_t>(getpid()));
        u32(b, count);
        for (unsigned i = 0; i < count; ++i)
        {
            u16(b, 1);
            u16(b, 0);
            name(b, prefix + std::to_string(i), 256);
        }
        if (call(DCMD_FND_REGISTER_INTERFACE_EX, b, std::max<std::size_t>(b.size(), count * 8u), info))
        {
            unsigned ok = 0;
            for (unsigned i = 0; i < count; ++i)
                ok += word(b, i * 8) != 0xFFFFFFFFu ? 1 : 0;
            std::printf("registered-many %u\n", ok);
        }
    }
    else if (cmd == "pulse")
    {
        int ms = 5000;
        in >> ms;
        const std::uint64_t ns = static_cast<std::uint64_t>(ms) * 1000000ull;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
        struct plat_pulse p;
        if (plat_msg_receive_pulse(gChid, &p, sizeof p, nullptr) == 0)
            std::printf("pulse %d %u\n", p.code,
                        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p.value.sival_ptr)));
        else
            std::printf("timeout\n");
    }
    else if (cmd == "status")
    {
        char buf[4096];
        std::string all;
        ssize_t n;
        while ((n = plat_read(gFd, buf, sizeof buf)) > 0)
            all.append(buf, static_cast<std::size_t>(n));
        std::istringstream lines(all);
        std::string l;
        while (std::getline(lines, l))
            std::printf("| %s\n", l.c_str());
        std::printf("end\n");
    }
    else if (cmd == "write")
    {
        std::string text;
        std::getline(in, text);
        if (!text.empty() && text[0] == ' ')
            text.erase(0, 1);
        const ssize_t n = plat_write(gFd, text.data(), text.size());
        if (n < 0)
            std::printf("error %d\n", errno);
        else
            std::printf("written %d\n", static_cast<int>(n));
    }
    else if (cmd == "ipc-channel")
    {
        Bytes b = request();
        if (call(DCMD_FND_GET_IPC_CHANNEL, b, 4, info))
            std::printf("channel %u\n", static_cast<unsigned>(Wire::getU16(b.data())));
    }
    else if (cmd == "raw")
    {
        // raw <hex code> <bytes>: a devctl with the version header
        // followed by zeros, up to <bytes>.
        std::string code;
        std::size_t bytes = 4;
        in >> code >> bytes;
        Bytes b = request();
        b.resize(bytes < 4 ? 4 : bytes, 0);
        const int rc = plat_devctl(gFd, static_cast<int>(std::stoul(code, nullptr, 16)), b.data(), b.size(), &info);
        std::printf("result %d %d\n", rc, rc == 0 ? info : 0);
    }
    else if (cmd == "close")
    {
        plat_close(gFd);
        gFd = -1;
        std::printf("closed\n");
    }
    else
        std::printf("unknown %s\n", cmd.c_str());
}
} // namespace

int main()
{
    gChid = plat_channel_create(0);
    if (gChid < 0)
    {
        std::printf("error %d\n", errno);
        return 1;
    }
    std::printf("ready %d\n", gChid);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line == "quit")
            break;
        run(line);
        std::fflush(stdout);
    }
    return 0;
}
