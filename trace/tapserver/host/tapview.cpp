// PC-tool side of the trace link: connects to the trace server host, says
// hello, prints every record it receives as one line of text and sends the
// tool commands read from standard input.
#include <corekit/ZyCRC.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
int sSocket = -1;
std::mutex sOut;

void line(const std::string& text)
{
    std::lock_guard<std::mutex> guard(sOut);
    fputs(text.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

struct Body
{
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    uint32_t u(int width)
    {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i)
        {
            v |= static_cast<uint32_t>(at < n ? p[at] : 0) << (8 * i);
            ++at;
        }
        return v;
    }
    std::string text()
    {
        std::string s;
        while (at < n && p[at] != 0)
        {
            s += static_cast<char>(p[at++]);
        }
        ++at;
        return s;
    }
};

std::string describe(uint8_t kind, uint8_t value, const uint8_t* body, size_t n)
{
    Body b{body, n};
    char out[600];
    switch (kind)
    {
    case 0:
    {
        std::string hex;
        for (size_t i = 0; i < n; ++i)
        {
            char h[4];
            snprintf(h, sizeof h, "%02x", body[i]);
            hex += (i ? " " : "") + std::string(h);
        }
        return "hello-reply " + hex;
    }
    case 3:
        snprintf(out, sizeof out, "pong %u", b.u(4));
        break;
    case 17:
    {
        const uint32_t ms = b.u(4), pid = b.u(4), tid = b.u(4);
        b.u(2);
        const uint32_t scope = b.u(2);
        const std::string text = b.text();
        snprintf(out, sizeof out, "text pid=%u tid=%u scope=%u level=0x%02x ms=%u %s", pid, tid, scope, value, ms,
                 text.c_str());
        break;
    }
    case 20:
        if (value == 4)
        {
            const uint32_t v = b.u(4);
            const uint32_t minor = b.u(1), major = b.u(1);
            b.u(1);
            const uint32_t patch = b.u(1);
            snprintf(out, sizeof out, "reply version=%u %u.%u.%u", v, major, minor, patch);
        }
        else if (value == 1)
        {
            snprintf(out, sizeof out, "reply processes=%u", b.u(4));
        }
        else
        {
            const uint32_t count = b.u(4);
            snprintf(out, sizeof out, "count value=%u count=%u pid=%u", value, count, b.u(4));
        }
        break;
    case 22:
        snprintf(out, sizeof out, "%s pid=%u", value == 0 ? "register" : "unregister", b.u(4));
        break;
    case 23:
    {
        const uint32_t pid = b.u(4), scopes = b.u(2), silent = b.u(1);
        const std::string name = b.text();
        snprintf(out, sizeof out, "process pid=%u scopes=%u silent=%u name=%s", pid, scopes, silent, name.c_str());
        break;
    }
    case 24:
    {
        const uint32_t pid = b.u(4), index = b.u(2), aux = b.u(1), media = b.u(1), level = b.u(1);
        const std::string name = b.text();
        snprintf(out, sizeof out, "scope pid=%u index=%u aux=%u media=%u level=%u name=%s", pid, index, aux, media,
                 level, name.c_str());
        break;
    }
    case 26:
    {
        const uint32_t pid = b.u(4), index = b.u(2), params = b.u(1), results = b.u(1);
        b.u(2);
        const size_t nameAt = b.at;
        const std::string name = b.text();
        b.at = nameAt + 40 > b.at ? nameAt + 40 : b.at; // the name field is 40 bytes at least
        const std::string text = b.text();
        snprintf(out, sizeof out, "callback pid=%u index=%u params=%u results=%u name=%s text=%s", pid, index, params,
                 results, name.c_str(), text.c_str());
        break;
    }
    case 30:
    {
        const uint32_t pid = b.u(4), index = b.u(4), token = b.u(2);
        b.u(2);
        snprintf(out, sizeof out, "result pid=%u callback=%u token=%u value=%d", pid, index, token,
                 static_cast<int>(b.u(4)));
        break;
    }
    default:
        snprintf(out, sizeof out, "record kind=%u value=%u length=%zu", kind, value, n);
        break;
    }
    return out;
}

bool sendFrame(uint8_t kind, uint8_t value, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> payload = {kind, value, static_cast<uint8_t>(body.size() & 0xFF),
                                    static_cast<uint8_t>(body.size() >> 8)};
    payload.insert(payload.end(), body.begin(), body.end());
    CZyCRC crc(CZyCRC::CRC16_CCITT);
    crc.addBytes(payload.data(), static_cast<unsigned>(payload.size()));
    std::vector<uint8_t> frame = {0x80, static_cast<uint8_t>(payload.size() >> 8),
                                  static_cast<uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(static_cast<uint8_t>(crc.getCRC() >> 8));
    frame.push_back(static_cast<uint8_t>(crc.getCRC() & 0xFF));
    size_t done = 0;
    while (done < frame.size())
    {
        const ssize_t n = send(sSocket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void put(std::vector<uint8_t>& b, uint32_t v, int width)
{
    for (int i = 0; i < width; ++i)
    {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Frames from the server, resynchronising on 0x80 after a bad one.
void receive()
{
    std::vector<uint8_t> in;
    uint8_t chunk[4096];
    while (true)
    {
        const ssize_t n = recv(sSocket, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            line("closed");
            _exit(0); // nothing more to show or to send to
        }
        in.insert(in.end(), chunk, chunk + n);
        size_t at = 0;
        while (true)
        {
            while (at < in.size() && in[at] != 0x80)
            {
                ++at;
            }
            if (in.size() - at < 3)
            {
                break;
            }
            const size_t length = static_cast<size_t>(in[at + 1]) << 8 | in[at + 2];
            if (length < 4 || length > 8192)
            {
                ++at;
                continue;
            }
            if (in.size() - at < 3 + length + 2)
            {
                break;
            }
            const uint8_t* payload = &in[at + 3];
            CZyCRC crc(CZyCRC::CRC16_CCITT);
            crc.addBytes(payload, static_cast<unsigned>(length));
            const unsigned got = static_cast<unsigned>(payload[length]) << 8 | payload[length + 1];
            if (got != (crc.getCRC() & 0xFFFF))
            {
                ++at;
                continue;
            }
            line(describe(payload[0], payload[1], payload + 4, length - 4));
            at += 3 + length + 2;
        }
        in.erase(in.begin(), in.begin() + static_cast<long>(at));
    }
}

bool command(const std::string& text)
{
    std::istringstream s(text);
    std::string word;
    s >> word;
    std::vector<uint8_t> body;
    unsigned long a = 0, b = 0, c = 0, d = 0;
    if (word == "scope" && (s >> a >> b >> c))
    {
        put(body, static_cast<uint32_t>(a), 4);
        put(body, static_cast<uint32_t>(b), 2);
        put(body, static_cast<uint32_t>(c), 1);
        return sendFrame(25, 0, body);
    }
    if ((word == "scopes" || word == "medias") && (s >> a >> b >> c >> d))
    {
        put(body, static_cast<uint32_t>(a), 4);
        put(body, static_cast<uint32_t>(b), 2);
        put(body, static_cast<uint32_t>(c), 2);
        put(body, static_cast<uint32_t>(d), 1);
        return sendFrame(word == "scopes" ? 35 : 44, 0, body);
    }
    if (word == "media" && (s >> a >> b >> c))
    {
        put(body, static_cast<uint32_t>(a), 4);
        put(body, static_cast<uint32_t>(b), 2);
        put(body, static_cast<uint32_t>(c), 1);
        return sendFrame(43, 0, body);
    }
    if (word == "server" && (s >> a))
    {
        s >> b;
        put(body, static_cast<uint32_t>(b), 4);
        return sendFrame(static_cast<uint8_t>(19), static_cast<uint8_t>(a), body);
    }
    if (word == "call" && (s >> a >> b))
    {
        static uint16_t token = 0;
        s >> c;
        put(body, static_cast<uint32_t>(a), 4);
        put(body, static_cast<uint32_t>(b), 2);
        put(body, ++token, 2);
        put(body, static_cast<uint32_t>(c), 4);
        put(body, 0, 2);
        put(body, 0, 1);
        return sendFrame(29, 0, body);
    }
    if (word == "ping" && (s >> a))
    {
        put(body, static_cast<uint32_t>(a), 4);
        return sendFrame(3, 0, body);
    }
    if (word == "store" && (s >> a >> b))
    {
        put(body, static_cast<uint32_t>(a), 4);
        return sendFrame(37, static_cast<uint8_t>(b), body);
    }
    line("error bad command '" + text + "'");
    return true;
}

void usage(FILE* out, const char* argv0)
{
    fprintf(out,
            "usage: %s [-p port] [-a address]\n"
            "Connects to the trace server host (default 127.0.0.1:65200), prints each record as a line\n"
            "and reads commands from standard input:\n"
            "  scope <pid> <scope> <level>           set the level of one scope\n"
            "  scopes <pid> <first> <last> <level>   set the level of a range of scopes\n"
            "  media <pid> <scope> <media>           set the media of one scope\n"
            "  medias <pid> <first> <last> <media>   set the media of a range of scopes\n"
            "  call <pid> <callback> [argument]      call a remote debug command\n"
            "  server <command> [argument]           a server command (1 count, 2 process list, 7 version, ...)\n"
            "  store <pid> <0|1>                     delete or store the process's trace settings\n"
            "  ping <token>\n"
            "  quit\n",
            argv0);
}
} // namespace

int main(int argc, char** argv)
{
    int port = 65200;
    std::string address = "127.0.0.1";
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            usage(stdout, argv[0]);
            return 0;
        }
        if ((a == "-p" || a == "-a") && i + 1 < argc)
        {
            const std::string v = argv[++i];
            if (a == "-a")
            {
                address = v;
                continue;
            }
            char* end = nullptr;
            const long p = strtol(v.c_str(), &end, 10);
            if (*end != 0 || p <= 0 || p > 65535)
            {
                fprintf(stderr, "%s: bad port '%s'\n", argv[0], v.c_str());
                return 2;
            }
            port = static_cast<int>(p);
            continue;
        }
        fprintf(stderr, "%s: bad option '%s'\n", argv[0], a.c_str());
        usage(stderr, argv[0]);
        return 2;
    }
    sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1)
    {
        fprintf(stderr, "%s: bad address '%s'\n", argv[0], address.c_str());
        return 2;
    }
    sSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sSocket < 0 || connect(sSocket, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0)
    {
        fprintf(stderr, "%s: cannot connect to %s:%d: %s\n", argv[0], address.c_str(), port, strerror(errno));
        return 1;
    }
    // Said before the hello goes out: its reply is printed by the reader
    // thread and must come after this line.
    line("connected");
    std::thread reader(receive);
    if (!sendFrame(0, 0, {0}))
    {
        fprintf(stderr, "%s: cannot send the hello\n", argv[0]);
        _exit(1);
    }
    std::string text;
    while (std::getline(std::cin, text))
    {
        if (text == "quit")
        {
            break;
        }
        if (!text.empty() && !command(text))
        {
            line("error link lost");
            break;
        }
    }
    shutdown(sSocket, SHUT_RDWR);
    reader.join();
    return 0;
}
