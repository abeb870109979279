// most-bridge-peer (test only): the other processor's side of the MOST
// server's IPC bridge. It opens the IPC channel on its node, writes the
// bridge's requests from its stdin lines and prints each message it
// receives as one tab-separated line:
//
//   rx ID LENGTH CFKEY PROTOCOL HANDLE MAJOR.MINOR DECODED... hex=BYTES
//
// ID is the restored 32-bit update id. Its encoder and decoder are its own,
// written from the wire layout, so that each checks the bridge's.
#include <plat/fd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
typedef std::vector<std::uint8_t> Bytes;

// The client address of the last register answer: the source of "send".
std::uint32_t sOwnAddress = 0;

void usage(FILE* f)
{
    std::fprintf(f, "usage: most-bridge-peer [--channel PATH] [--handle HEX]\n"
                    "Opens PATH (default /dev/ipc/ipc25) and writes one message per stdin line:\n"
                    "  register | unregister | unregisterext | registerext NAME | subnet ADDR | unsubnet\n"
                    "  devices CLIENT KEY...        (also devctrls, undevices, undevctrls, filter)\n"
                    "  send CLIENT TARGET FBLOCK INSTANCE FUNCTION OPERATION [HEX]  (source: the own address)\n"
                    "  subscribe WIREID             (0x8001 to 0x8009, 0xC000 to 0xC004)\n"
                    "  raw HEX                      (the bytes as they stand)\n"
                    "Numbers are hexadecimal. Prints \"open\" once open and \"rx ...\" per message.\n");
}

void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string hex(std::uint32_t v, int digits)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

void put(Bytes& b, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool num(std::string const& s, unsigned long& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    out = std::strtoul(s.c_str(), &end, 16);
    return *end == '\0';
}

bool hexBytes(std::string const& s, Bytes& out)
{
    if (s.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < s.size(); i += 2)
    {
        unsigned long v = 0;
        if (!num(s.substr(i, 2), v))
            return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

// The header of a request: length counts the header, as the bridge writes.
Bytes message(std::uint16_t handle, std::uint16_t wireId, Bytes const& payload)
{
    Bytes m;
    put(m, 1, 1);
    put(m, 0, 1);
    put(m, handle, 2);
    put(m, 4, 1);
    put(m, 5, 1);
    put(m, wireId, 2);
    put(m, static_cast<std::uint32_t>(20 + payload.size()), 2);
    put(m, 0, 2);
    put(m, 0, 4);
    put(m, 0x0001, 2); // the peer's cfKey
    put(m, 0, 2);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

class CReader
{
public:
    CReader(std::uint8_t const* d, std::size_t n) : mData(d), mSize(n) {}
    bool ok() const { return mOk; }
    std::uint32_t get(int n)
    {
        if (!mOk || mAt + n > mSize)
        {
            mOk = false;
            return 0;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<std::uint32_t>(mData[mAt + i]) << (8 * i);
        mAt += n;
        return v;
    }
    std::string rest(std::uint32_t n)
    {
        if (!mOk || mAt + n > mSize)
        {
            mOk = false;
            return "";
        }
        std::string s;
        for (std::uint32_t i = 0; i < n; ++i)
            s += hex(mData[mAt + i], 2).substr(2);
        mAt += n;
        return s;
    }
    std::size_t left() const { return mSize - mAt; }

private:
    std::uint8_t const* mData;
    std::size_t mSize;
    std::size_t mAt = 0;
    bool mOk = true;
};

// src tgt fblock instance function op payload, from the 29-byte form.
std::string messageFields(CReader& r)
{
    std::uint32_t const type = r.get(4);
    std::uint32_t const tag = r.get(4);
    std::uint32_t const value = r.get(4);
    std::uint32_t const target = r.get(2);
    std::uint32_t const source = r.get(2);
    std::uint32_t const fblock = r.get(1);
    std::uint32_t const instance = r.get(1);
    std::uint32_t const function = r.get(2);
    std::uint32_t const op = r.get(1);
    std::uint32_t const handle = r.get(4);
    std::uint32_t const length = r.get(4);
    std::string const data = r.rest(length);
    (void)handle;
    return "msg\t" + hex(source, 4) + "\t" + hex(target, 4) + "\t" + hex(fblock, 2) + "\t" + hex(instance, 2) + "\t" +
           hex(function, 3) + "\t" + hex(op, 1) + "\t" + (data.empty() ? "-" : data) +
           "\ttype=" + std::to_string(type) + "\tinfo=" + std::to_string(tag) + "/" + std::to_string(value);
}

std::string entries(CReader& r, bool counted, int width)
{
    std::string out;
    if (counted)
        out += "size=" + std::to_string(r.get(2));
    std::uint32_t const n = r.get(4);
    out += (out.empty() ? "" : "\t") + std::string("count=") + std::to_string(n);
    for (std::uint32_t i = 0; i < n && r.ok() && r.left() >= static_cast<std::size_t>(width); ++i)
    {
        std::uint32_t const a = r.get(2);
        out += "\t" + hex(a, 4);
        if (width == 4)
            out += "/" + hex(r.get(2), 4);
    }
    return out;
}

std::string decode(std::uint32_t id, CReader& r)
{
    switch (id)
    {
    case 0x00000000u:
        return "connected";
    case 0x00000001u:
        return "disconnected";
    case 0x80000000u:
    {
        std::uint32_t const client = r.get(4);
        std::uint32_t const address = r.get(2);
        if (r.ok() && client != 0xFFFFFFFFu)
            sOwnAddress = address;
        return "client\t" + hex(client, 8) + "\t" + hex(address, 4);
    }
    case 0x80000001u:
        return messageFields(r);
    case 0x80000002u:
    {
        std::uint32_t const key = r.get(2);
        return "changeinst\t" + hex(key, 4) + "\t" + hex(r.get(1), 2);
    }
    case 0x80000003u:
        return "connect\t" + entries(r, true, 4);
    case 0x80000004u:
        return "disconnect\t" + entries(r, true, 2);
    case 0x80000005u:
        return "activate\t" + entries(r, true, 2);
    case 0x80000006u:
        return "deactivate\t" + entries(r, true, 2);
    case 0x80000007u:
    {
        std::uint32_t const kind = r.get(4);
        std::uint32_t const key = r.get(2);
        return "cleanup\t" + std::to_string(kind) + "\t" + hex(key, 4) + "\t" + hex(r.get(2), 4);
    }
    case 0x80000008u:
        return "subnet\t" + hex(r.get(4), 8);
    case 0x80000009u:
        return "registry\t" + entries(r, true, 4);
    case 0xC0000000u:
        return "commstate\t" + std::to_string(r.get(4));
    case 0xC0000001u:
        return "regattr\t" + entries(r, true, 4);
    case 0xC0000002u:
        return "deviceid\t" + hex(r.get(2), 4);
    case 0xC0000003u:
        return "commctrl\t" + std::to_string(r.get(4));
    case 0xC0000004u:
        return "extdeviceid\t" + hex(r.get(2), 4);
    default:
        return "unknown";
    }
}

void printReceived(std::uint8_t const* d, std::size_t n)
{
    std::string all;
    for (std::size_t i = 0; i < n; ++i)
        all += hex(d[i], 2).substr(2);
    if (n < 20)
    {
        say("short\t" + std::to_string(n) + "\thex=" + all);
        return;
    }
    CReader h(d, 20);
    std::uint32_t const protocol = h.get(1);
    h.get(1);
    std::uint32_t const handle = h.get(2);
    std::uint32_t const major = h.get(1);
    std::uint32_t const minor = h.get(1);
    std::uint32_t const wire = h.get(2);
    std::uint32_t const length = h.get(2);
    h.get(2);
    h.get(4);
    std::uint32_t const cfKey = h.get(2);
    std::uint32_t const id = ((wire & 0xF000u) << 16) | (wire & 0x0FFFu);
    CReader payload(d + 20, n - 20);
    std::string const decoded = decode(id, payload);
    say("rx\t" + hex(id, 8) + "\t" + std::to_string(length) + "\t" + hex(cfKey, 4) + "\t" + std::to_string(protocol) +
        "\t" + hex(handle, 4) + "\t" + std::to_string(major) + "." + std::to_string(minor) + "\t" + decoded +
        (payload.ok() ? "" : "\tshort") + "\thex=" + all);
}

// The bytes of one command line, or an error text.
bool encode(std::string const& line, std::uint16_t handle, Bytes& out, std::string& error)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::vector<std::string> a;
    std::string w;
    while (in >> w)
        a.push_back(w);
    std::vector<unsigned long> v(a.size());
    bool numbers = true;
    for (std::size_t i = 0; i < a.size(); ++i)
        numbers = numbers && num(a[i], v[i]);
    Bytes p;
    struct SSimple
    {
        char const* verb;
        std::uint16_t id;
    } const simple[] = {{"register", 0x0005}, {"unregister", 0x000A}, {"unsubnet", 0x000C}, {"unregisterext", 0x0012}};
    for (SSimple const& s : simple)
        if (verb == s.verb && a.empty())
        {
            out = message(handle, s.id, p);
            return true;
        }
    struct SKeys
    {
        char const* verb;
        std::uint16_t id;
    } const keyed[] = {
        {"devices", 0x0002}, {"devctrls", 0x0003}, {"undevices", 0x0006}, {"undevctrls", 0x0007}, {"filter", 0x000D}};
    for (SKeys const& k : keyed)
        if (verb == k.verb && numbers && a.size() >= 1)
        {
            put(p, static_cast<std::uint32_t>(v[0]), 4);
            std::uint32_t const count = static_cast<std::uint32_t>(a.size() - 1);
            put(p, 4 + 2 * count, 2);
            put(p, count, 4);
            for (std::size_t i = 1; i < a.size(); ++i)
                put(p, static_cast<std::uint32_t>(v[i]), 2);
            out = message(handle, k.id, p);
            return true;
        }
    if (verb == "subnet" && numbers && a.size() == 1)
    {
        put(p, static_cast<std::uint32_t>(v[0]), 2);
        out = message(handle, 0x000B, p);
        return true;
    }
    if (verb == "registerext" && a.size() == 1)
    {
        put(p, static_cast<std::uint32_t>(a[0].size()), 4);
        p.insert(p.end(), a[0].begin(), a[0].end());
        out = message(handle, 0x0011, p);
        return true;
    }
    if (verb == "subscribe" && numbers && a.size() == 1 && v[0] <= 0xFFFF)
    {
        out = message(handle, static_cast<std::uint16_t>(v[0]), p);
        return true;
    }
    if (verb == "send" && (a.size() == 6 || a.size() == 7))
    {
        Bytes data;
        bool ok = true;
        for (std::size_t i = 0; i < 6; ++i)
            ok = ok && num(a[i], v[i]);
        if (ok && a.size() == 7)
            ok = hexBytes(a[6], data);
        if (ok)
        {
            put(p, static_cast<std::uint32_t>(v[0]), 4);
            put(p, 0, 4); // control message
            put(p, 1, 4); // transmission control
            put(p, 0, 4);
            put(p, static_cast<std::uint32_t>(v[1]), 2);
            put(p, sOwnAddress, 2); // the own address of the last register answer
            put(p, static_cast<std::uint32_t>(v[2]), 1);
            put(p, static_cast<std::uint32_t>(v[3]), 1);
            put(p, static_cast<std::uint32_t>(v[4]), 2);
            put(p, static_cast<std::uint32_t>(v[5]), 1);
            put(p, 0, 4);
            put(p, static_cast<std::uint32_t>(data.size()), 4);
            p.insert(p.end(), data.begin(), data.end());
            out = message(handle, 0x0004, p);
            return true;
        }
    }
    if (verb == "raw" && a.size() == 1 && hexBytes(a[0], out))
        return true;
    error = "error\tbad command\t" + line;
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    std::string path = "/dev/ipc/ipc25";
    unsigned long handle = 0x04F1;
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        if (a == "-h" || a == "--help")
        {
            usage(stdout);
            return 0;
        }
        if (a == "--channel" && i + 1 < argc)
            path = argv[++i];
        else if (a == "--handle" && i + 1 < argc && num(argv[i + 1], handle) && handle <= 0xFFFF)
            ++i;
        else
        {
            std::fprintf(stderr, "most-bridge-peer: bad option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    int const fd = plat_open(path.c_str(), O_RDWR);
    if (fd < 0)
    {
        std::fprintf(stderr, "most-bridge-peer: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    say("open");
    std::string pending;
    bool input = true;
    for (;;)
    {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        int const n = plat_poll(p, input ? 2 : 1, -1);
        if (n < 0 && errno != EINTR)
            break;
        if (p[0].revents & POLLIN)
        {
            std::uint8_t buf[4096];
            ssize_t const got = ::read(fd, buf, sizeof buf);
            if (got > 0)
                printReceived(buf, static_cast<std::size_t>(got));
        }
        if (input && (p[1].revents & (POLLIN | POLLHUP)))
        {
            char buf[1024];
            ssize_t const got = ::read(0, buf, sizeof buf);
            if (got <= 0)
                break; // the end of input ends the peer
            pending.append(buf, static_cast<std::size_t>(got));
            std::size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos)
            {
                std::string const line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (line.empty())
                    continue;
                if (line == "quit")
                {
                    plat_close(fd);
                    return 0;
                }
                Bytes m;
                std::string error;
                if (!encode(line, static_cast<std::uint16_t>(handle), m, error))
                {
                    say(error);
                    continue;
                }
                ssize_t const w = plat_write(fd, m.data(), m.size());
                say(w == static_cast<ssize_t>(m.size()) ? "sent\t" + line
                                                        : "failed\t" + line + "\t" + std::strerror(errno));
            }
        }
    }
    plat_close(fd);
    return 0;
}
