// pcbridge-pc: a PC-side program of the bridge, for tests and the run. It
// either serves a small server behind a proxy channel (serve) or sends one
// message to a unit server (send), opens a path of the unit (device), or
// copies a file to the unit (download) or from it (upload). It has its own encoder of the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
typedef std::vector<std::uint8_t> Bytes;

void le32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
std::uint32_t rd32(Bytes const& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool writeFrame(int s, Bytes const& payload)
{
    Bytes f(16 + payload.size(), 0);
    le32(f, 0, 0x4B504351u);
    le32(f, 4, static_cast<std::uint32_t>(payload.size()));
    std::memcpy(f.data() + 16, payload.data(), payload.size());
    std::size_t done = 0;
    while (done < f.size())
    {
        ssize_t const n = send(s, f.data() + done, f.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int s, void* out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n)
    {
        ssize_t const r = recv(s, static_cast<char*>(out) + done, n - done, 0);
        if (r <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool readFrame(int s, Bytes& payload)
{
    Bytes h(16);
    if (!readAll(s, h.data(), 16) || rd32(h, 0) != 0x4B504351u || rd32(h, 4) > (1u << 21))
    {
        return false;
    }
    payload.assign(rd32(h, 4), 0);
    return readAll(s, payload.data(), payload.size());
}

int connectTo(char const* host, int port)
{
    int const s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        perror("pcbridge-pc: connect");
        exit(2);
    }
    int const one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

Bytes opening(std::uint16_t kind, std::uint32_t node, std::int32_t pid, std::int32_t chid, bool dsi)
{
    Bytes b(32, 0);
    le32(b, 0, 0x00011508u);
    b[6] = static_cast<std::uint8_t>(kind);
    le32(b, 16, node);
    le32(b, 20, static_cast<std::uint32_t>(pid));
    le32(b, 24, static_cast<std::uint32_t>(chid));
    if (dsi)
    {
        b.insert(b.end(), {'d', 's', 'i'});
    }
    return b;
}

std::string printable(Bytes const& b, std::size_t from)
{
    std::string t;
    for (std::size_t i = from; i < b.size() && b[i] != 0 && t.size() < 64; ++i)
    {
        t += b[i] >= 32 && b[i] < 127 ? static_cast<char>(b[i]) : '.';
    }
    return t;
}

long opt(int argc, char** argv, char const* name, long dflt)
{
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp(argv[i], name) == 0)
        {
            return strtol(argv[i + 1], nullptr, 0);
        }
    }
    return dflt;
}
std::string optText(int argc, char** argv, char const* name, char const* dflt)
{
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp(argv[i], name) == 0)
        {
            return argv[i + 1];
        }
    }
    return dflt;
}
bool flag(int argc, char** argv, char const* name)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], name) == 0)
        {
            return true;
        }
    }
    return false;
}

// A server behind a proxy channel: answers each message by its mode.
int serve(int argc, char** argv)
{
    int const s = connectTo(optText(argc, argv, "--host", "127.0.0.1").c_str(), atoi(argv[2]));
    std::string const mode = optText(argc, argv, "--mode", "echo");
    if (!writeFrame(s, opening(2, static_cast<std::uint32_t>(opt(argc, argv, "--node", 0x1234)),
                               static_cast<std::int32_t>(opt(argc, argv, "--pid", getpid())),
                               static_cast<std::int32_t>(opt(argc, argv, "--chid", 1)), flag(argc, argv, "--dsi"))))
    {
        return 1;
    }
    Bytes p;
    if (!readFrame(s, p) || p.size() < 32)
    {
        printf("no answer\n");
        return 1;
    }
    printf("proxy pid=%d chid=%d status=%d\n", static_cast<int>(rd32(p, 20)), static_cast<int>(rd32(p, 24)),
           static_cast<int>(rd32(p, 28)));
    fflush(stdout);
    while (readFrame(s, p))
    {
        if (p.size() < 56)
        {
            printf("short frame\n");
            return 1;
        }
        std::uint32_t const kind = rd32(p, 0);
        if (kind == 3)
        {
            bool zero = true;
            for (std::size_t i = 4; i < 56; ++i)
            {
                zero = zero && p[i] == 0;
            }
            printf("pulse code=%d value=%u size=%zu zero=%d\n", static_cast<std::int8_t>(p.size() > 60 ? p[60] : 0),
                   p.size() >= 72 ? rd32(p, 64) : 0, p.size(), zero ? 1 : 0);
            fflush(stdout);
            continue;
        }
        std::uint32_t const dst = rd32(p, 44);
        printf("message kind=%u status=%d nd=%u msglen=%d srcmsglen=%d dstmsglen=%u data=%s\n", kind,
               static_cast<int>(rd32(p, 4)), rd32(p, 8), static_cast<int>(rd32(p, 36)), static_cast<int>(rd32(p, 40)),
               dst, printable(p, 56).c_str());
        fflush(stdout);
        Bytes a(56, 0);
        if (mode == "echo" || mode == "short")
        {
            le32(a, 0, 2);
            std::size_t n = mode == "short" ? 2 : std::min<std::size_t>(p.size() - 56, dst);
            a.insert(a.end(), p.begin() + 56, p.begin() + 56 + std::min(n, p.size() - 56));
        }
        else if (mode == "err22")
        {
            le32(a, 0, 4);
            le32(a, 4, 22);
        }
        else
        {
            le32(a, 0, 7);
        }
        if (!writeFrame(s, a))
        {
            return 1;
        }
    }
    printf("closed\n");
    return 0;
}

// One message to a unit server; prints the answer and the round trip.
int sendOne(int argc, char** argv)
{
    if (argc < 6)
    {
        fprintf(stderr, "pcbridge-pc: send PORT PID CHID TEXT\n");
        return 2;
    }
    int const s = connectTo(optText(argc, argv, "--host", "127.0.0.1").c_str(), atoi(argv[2]));
    std::uint32_t const node = static_cast<std::uint32_t>(opt(argc, argv, "--node", 0));
    if (!writeFrame(s, opening(1, node, atoi(argv[3]), atoi(argv[4]), flag(argc, argv, "--dsi"))))
    {
        return 1;
    }
    Bytes p;
    if (!readFrame(s, p) || p.size() < 32)
    {
        printf("no answer\n");
        return 1;
    }
    int const status = static_cast<int>(rd32(p, 28));
    printf("open status=%d node=%u\n", status, rd32(p, 16));
    fflush(stdout);
    if (status != 0)
    {
        printf(readFrame(s, p) ? "open\n" : "closed\n");
        return 1;
    }
    std::string text = argv[5];
    long const size = opt(argc, argv, "--size", 0);
    if (size > 0)
    {
        text.assign(static_cast<std::size_t>(size), 'x');
    }
    std::string const hex = optText(argc, argv, "--hex", "");
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        if (i == 0)
        {
            text.clear();
        }
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    std::string const connect = optText(argc, argv, "--connect", "");
    if (!connect.empty())
    {
        // A service-interface connect request: command 9 at 24, the
        // client's master, sub channel, pid and nd at 40..52.
        int v[3] = {0, 0, 0};
        sscanf(connect.c_str(), "%d,%d,%d", &v[0], &v[1], &v[2]);
        Bytes c(56, 0);
        le32(c, 24, 9);
        le32(c, 40, static_cast<std::uint32_t>(v[0]));
        le32(c, 44, static_cast<std::uint32_t>(v[1]));
        le32(c, 48, static_cast<std::uint32_t>(v[2]));
        text.assign(c.begin(), c.end());
    }
    long const dst = opt(argc, argv, "--dst", static_cast<long>(text.size()));
    Bytes m(56, 0);
    le32(m, 40, static_cast<std::uint32_t>(text.size()));
    le32(m, 44, static_cast<std::uint32_t>(dst));
    m.insert(m.end(), text.begin(), text.end());
    long const repeat = opt(argc, argv, "--repeat", 1);
    for (long r = 0; r < repeat; ++r)
    {
        auto const t0 = std::chrono::steady_clock::now();
        if (!writeFrame(s, m) || !readFrame(s, p) || p.size() < 56)
        {
            printf("closed\n");
            return 1;
        }
        auto const us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        std::size_t zeros = 0;
        for (std::size_t i = p.size(); i > 56 && p[i - 1] == 0; --i)
        {
            ++zeros;
        }
        printf("reply kind=%u status=%d len=%zu data=%s zeros=%zu\n", rd32(p, 0), static_cast<int>(rd32(p, 4)),
               p.size() - 56, printable(p, 56).c_str(), zeros);
        if ((!connect.empty() || !hex.empty()) && p.size() >= 72)
        {
            printf("connect reply master=%u sub=%u pid=%u nd=%u\n", rd32(p, 56), rd32(p, 60), rd32(p, 64), rd32(p, 68));
        }
        printf("rtt_us=%lld\n", static_cast<long long>(us));
        fflush(stdout);
    }
    if (flag(argc, argv, "--stay"))
    {
        // Keeps the connection until the unit closes it.
        while (readFrame(s, p))
        {
        }
        printf("closed\n");
    }
    return 0;
}
bool writeAll(int s, void const* p, std::size_t n)
{
    std::size_t done = 0;
    while (done < n)
    {
        ssize_t const w = send(s, static_cast<char const*>(p) + done, n - done, MSG_NOSIGNAL);
        if (w <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// The answer's head up to its empty line.
bool readHead(int s, std::string& head)
{
    head.clear();
    char c;
    while (head.size() < 8192 && recv(s, &c, 1, 0) == 1)
    {
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
        {
            return true;
        }
    }
    return false;
}

std::string firstLine(std::string const& head)
{
    std::string t = head.substr(0, head.find("\r\n"));
    std::size_t const m = head.find("MESSAGE: ");
    if (m != std::string::npos)
    {
        t += " " + head.substr(m + 9, head.find("\r\n", m) - m - 9);
    }
    return t;
}

std::string toHex(Bytes const& b, std::size_t from)
{
    static char const digits[] = "0123456789abcdef";
    std::string t;
    for (std::size_t i = from; i < b.size(); ++i)
    {
        t += digits[b[i] >> 4];
        t += digits[b[i] & 15];
    }
    return t;
}

Bytes fromHex(std::string const& hex)
{
    Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return b;
}

// A path of the unit opened through the device-access service; stdin lines
// drive it: "read N", "write TEXT", "devctl DCMD HEX" (nbytes: the data's),
// "type T" (a bare request of that type), "close".
int device(int argc, char** argv)
{
    if (argc < 4)
    {
        fprintf(stderr, "pcbridge-pc: device PORT PATH\n");
        return 2;
    }
    int const s = connectTo(optText(argc, argv, "--host", "127.0.0.1").c_str(), atoi(argv[2]));
    Bytes o = opening(3, static_cast<std::uint32_t>(opt(argc, argv, "--node", 0)),
                      static_cast<std::int32_t>(opt(argc, argv, "--flags", 2)), 0, false);
    o.insert(o.end(), argv[3], argv[3] + std::strlen(argv[3]));
    Bytes p;
    if (!writeFrame(s, o) || !readFrame(s, p) || p.size() < 32)
    {
        printf("no answer\n");
        return 1;
    }
    int const status = static_cast<int>(rd32(p, 28));
    printf("open status=%d\n", status);
    fflush(stdout);
    if (status != 0)
    {
        printf(readFrame(s, p) ? "open\n" : "closed\n");
        return 1;
    }
    char line[1 << 16];
    while (fgets(line, sizeof line, stdin) != nullptr)
    {
        char what[16] = {0};
        char arg[sizeof line] = {0};
        char arg2[sizeof line] = {0};
        if (sscanf(line, "%15s %65535s %65535s", what, arg, arg2) < 1)
        {
            continue;
        }
        Bytes r(16, 0);
        std::string const w = what;
        if (w == "read")
        {
            r[0] = 0x01;
            r[1] = 0x01;
            le32(r, 4, static_cast<std::uint32_t>(atoi(arg)));
        }
        else if (w == "write")
        {
            r[0] = 0x02;
            r[1] = 0x01;
            le32(r, 4, static_cast<std::uint32_t>(std::strlen(arg)));
            r.insert(r.end(), arg, arg + std::strlen(arg));
        }
        else if (w == "devctl")
        {
            Bytes const data = fromHex(arg2);
            r[0] = 0x06;
            r[1] = 0x01;
            le32(r, 4, static_cast<std::uint32_t>(strtoul(arg, nullptr, 0)));
            le32(r, 8, static_cast<std::uint32_t>(data.size()));
            r.insert(r.end(), data.begin(), data.end());
        }
        else if (w == "type")
        {
            le32(r, 0, static_cast<std::uint32_t>(strtoul(arg, nullptr, 0)));
        }
        else if (w == "close")
        {
            r[0] = 0x16;
            r[1] = 0x01;
        }
        if (!writeFrame(s, r) || !readFrame(s, p))
        {
            printf("closed\n");
            fflush(stdout);
            return 0;
        }
        if (w == "read")
        {
            printf("read len=%zu data=%s\n", p.size(), printable(p, 0).c_str());
        }
        else if (w == "write")
        {
            printf("write result=%d\n", p.size() >= 4 ? static_cast<int>(rd32(p, 0)) : -999);
        }
        else if (p.size() >= 16)
        {
            printf("%s ret=%d nbytes=%d result=%d data=%s\n", what, static_cast<int>(rd32(p, 4)),
                   static_cast<int>(rd32(p, 8)), static_cast<int>(rd32(p, 12)), toHex(p, 16).c_str());
        }
        else
        {
            printf("%s short answer %zu\n", what, p.size());
        }
        fflush(stdout);
    }
    return 0;
}

// The local file to the unit (FILE is its path there).
int download(int argc, char** argv)
{
    if (argc < 5)
    {
        fprintf(stderr, "pcbridge-pc: download PORT LOCAL FILE\n");
        return 2;
    }
    FILE* in = fopen(argv[3], "rb");
    if (in == nullptr)
    {
        perror("pcbridge-pc: local file");
        return 2;
    }
    Bytes content;
    char buf[65536];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;)
    {
        content.insert(content.end(), buf, buf + n);
    }
    fclose(in);
    int const s = connectTo(optText(argc, argv, "--host", "127.0.0.1").c_str(), atoi(argv[2]));
    std::string const req =
        "DOWNLOAD\r\nFILE: " + std::string(argv[4]) + "\r\nLENGTH: " + std::to_string(content.size()) + "\r\n\r\n";
    std::string head;
    if (!writeAll(s, req.data(), req.size()) || !writeAll(s, content.data(), content.size()) || !readHead(s, head))
    {
        printf("download closed\n");
        return 1;
    }
    printf("download %s size=%zu\n", firstLine(head).c_str(), content.size());
    return head.compare(0, 4, "OK\r\n") == 0 ? 0 : 1;
}

// A file of the unit to the local file.
int upload(int argc, char** argv)
{
    if (argc < 5)
    {
        fprintf(stderr, "pcbridge-pc: upload PORT FILE LOCAL\n");
        return 2;
    }
    int const s = connectTo(optText(argc, argv, "--host", "127.0.0.1").c_str(), atoi(argv[2]));
    std::string const req = "UPLOAD\r\nFILE: " + std::string(argv[3]) + "\r\n\r\n";
    std::string head;
    if (!writeAll(s, req.data(), req.size()) || !readHead(s, head))
    {
        printf("upload closed\n");
        return 1;
    }
    std::size_t const l = head.find("LENGTH: ");
    if (head.compare(0, 4, "OK\r\n") != 0 || l == std::string::npos)
    {
        printf("upload %s\n", firstLine(head).c_str());
        return 1;
    }
    long long const length = atoll(head.c_str() + l + 8);
    FILE* out = fopen(argv[4], "wb");
    if (out == nullptr)
    {
        perror("pcbridge-pc: local file");
        return 2;
    }
    long long got = 0;
    char buf[65536];
    while (got < length)
    {
        ssize_t const n = recv(s, buf, static_cast<std::size_t>(std::min<long long>(length - got, sizeof buf)), 0);
        if (n <= 0)
        {
            break;
        }
        fwrite(buf, 1, static_cast<std::size_t>(n), out);
        got += n;
    }
    fclose(out);
    printf("upload OK size=%lld received=%lld\n", length, got);
    return got == length ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        printf("usage: pcbridge-pc serve PORT [--mode echo|short|err22|badkind] [--node W] [--pid P] [--chid C] "
               "[--dsi]\n"
               "       pcbridge-pc send PORT PID CHID TEXT [--dst N] [--size N] [--node W] [--repeat N] [--dsi]\n"
               "         [--connect MASTER,SUB,PID] [--hex BYTES] [--stay]\n"
               "       pcbridge-pc device PORT PATH [--node W] [--flags F]   (stdin: read N, write TEXT,\n"
               "         devctl DCMD HEX, type T, close)\n"
               "       pcbridge-pc download PORT LOCAL FILE   (a local file to the unit)\n"
               "       pcbridge-pc upload PORT FILE LOCAL     (a unit file to a local one)\n");
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "serve") == 0)
    {
        return serve(argc, argv);
    }
    if (argc >= 3 && std::strcmp(argv[1], "send") == 0)
    {
        return sendOne(argc, argv);
    }
    if (argc >= 3 && std::strcmp(argv[1], "device") == 0)
    {
        return device(argc, argv);
    }
    if (argc >= 3 && std::strcmp(argv[1], "download") == 0)
    {
        return download(argc, argv);
    }
    if (argc >= 3 && std::strcmp(argv[1], "upload") == 0)
    {
        return upload(argc, argv);
    }
    fprintf(stderr, "pcbridge-pc: bad usage (try -h)\n");
    return 2;
}
