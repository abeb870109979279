// PC-tool side of the trace link: connects to the trace server host, says
// hello, prints every record it receives as one line of text and sends the
// tool commands read from standard input.
#include <corekit/ZyCRC.hpp>
#include <tapclient/ZyTraceMessageData.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <vector>

namespace
{
// What the tool sends to the trace server.
enum ToolKind : uint8_t
{
    // These numbers are the first payload byte of the frames that sendFrame() builds. The second
    // byte, the value, changes its meaning with the kind: a server command for TOOL_SERVER, a
    // parameter type for TOOL_CALL_TYPE, a parameter position for TOOL_CALL_VALUE.
    TOOL_HELLO = 0,
    TOOL_PING = 3,
    TOOL_SERVER = 19,
    TOOL_SCOPE = 25,
    // A call with named parameters takes several frames: one TOOL_CALL, a TOOL_CALL_TYPE for each
    // declared parameter, and a TOOL_CALL_VALUE for each parameter given. The token in their
    // bodies ties them together.
    TOOL_CALL = 29,
    TOOL_CALL_VALUE = 31,
    TOOL_CALL_TYPE = 32,
    TOOL_SCOPES = 35,
    TOOL_STORE = 37,
    TOOL_MEDIA = 43,
    TOOL_MEDIAS = 44
};

// Server commands (TOOL_SERVER values) used by the viewer itself.
enum ServerCommand : uint8_t
{
    // Sent in the value byte, with a 4-byte argument as the body: a pid where the command concerns
    // one process, else 0.
    SERVER_PROCESS_LIST = 2,
    SERVER_SCOPE_LIST = 3,
    SERVER_SILENT_OFF = 6,
    SERVER_CALLBACK_LIST = 9,
    SERVER_ALL_SCOPE_LISTS = 254
};

struct SLevelName
{
    unsigned char bit;
    const char* name;
};
// The order here is the order of the names in levelName() and in the last line of the help.
const SLevelName sLevels[] = {{ZyTraceLevel::ERROR, "error"},
                              {ZyTraceLevel::ENTER, "enter"},
                              {ZyTraceLevel::EXIT, "exit"},
                              {ZyTraceLevel::WARNING, "warning"},
                              {ZyTraceLevel::MESSAGE, "message"}};

// Set by main() before the reader thread starts and not changed afterwards, so both threads use it
// without a lock.
int sSocket = -1;
// The ping behind the questions of the connect; its answer shows the hello reply.
const uint32_t sConnectToken = 0xC0DE0001u;
// Holds the formatted hello reply from its arrival until the pong with sConnectToken releases it.
// Empty means that no reply is waiting.
std::string sHelloReply; // reader thread only
std::mutex sOut;
// Keeps frames whole on the socket. Two threads send: the command thread, and the reader thread
// when learnProcess() ends a silent mode. As one frame may need several send() calls, bytes of two
// frames could mix without the lock.
std::mutex sSend;

// What the records told about the traced processes; read by the command
// thread to refuse commands naming what does not exist.
std::mutex sKnownLock;
// The four containers below are filled by describe() on the reader thread and emptied per process
// by forgetProcess(). Access to them goes through sKnownLock.
std::set<uint32_t> sProcesses;
// Keyed by pid, then scope index. The ordering matters: the entries of one process lie next to
// each other, which forgetProcess() needs to erase them as one run.
std::map<std::pair<uint32_t, uint32_t>, std::string> sScopes;
std::map<uint32_t, std::set<uint32_t>> sCallbacks;
// The declared parameters (name, type) of each callback, in position order.
std::map<std::pair<uint32_t, uint32_t>, std::vector<std::pair<std::string, uint8_t>>> sParams;

void line(const std::string& text)
{
    // The lock covers text, newline and flush, so lines of the two threads do not mix. The flush
    // also matters at the end: the reader thread leaves with _exit(), which does not write out
    // buffered output.
    std::lock_guard<std::mutex> guard(sOut);
    fputs(text.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// Joins the names of the set bits with "|", for example "error|warning". Bits outside the table
// are ignored, so a level made of those alone reads "none", as 0 does.
std::string levelName(unsigned level)
{
    std::string out;
    for (const SLevelName& l : sLevels)
    {
        if ((level & l.bit) != 0)
        {
            out += (out.empty() ? "" : "|") + std::string(l.name);
        }
    }
    return out.empty() ? "none" : out;
}

// A read cursor over the body of one record; it does not own the bytes, which must outlive it. A
// read past the end yields zeros or empty text rather than failing, so a short record is still
// printed. The position may then lie beyond n, which is why the loops test at < n.
struct Body
{
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    // Little-endian, lowest byte first: the bytes 34 12 read with width 2 give 0x1234, and with
    // width 4 in a body that ends there give the same value, the two absent bytes counting as 0.
    // The width must not exceed 4, the size of the result.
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
        // Steps over the terminating zero so that the next read starts behind it. When the text
        // ran to the end of the body instead, the position ends up one past n.
        ++at;
        return s;
    }
    std::string hex()
    {
        std::string s;
        for (; at < n; ++at)
        {
            char h[4];
            snprintf(h, sizeof h, "%02x", p[at]);
            s += (s.empty() ? "" : " ") + std::string(h);
        }
        return s;
    }
};

// Builds and sends one frame: 0x80, payload length, payload, CRC. The payload is kind, value, body
// length and body. Its inner body length goes low byte first, while the frame length and the CRC
// go high byte first. A ping with token 7 has the payload 03 00 04 00 07 00 00 00, so its frame
// starts 80 00 08 and is 13 bytes long. False means that the link failed.
bool sendFrame(uint8_t kind, uint8_t value, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> payload = {kind, value, static_cast<uint8_t>(body.size() & 0xFF),
                                    static_cast<uint8_t>(body.size() >> 8)};
    payload.insert(payload.end(), body.begin(), body.end());
    CZyCRC crc(CZyCRC::CRC16_CCITT);
    // The CRC covers the payload alone, not the start byte or the length; receive() checks
    // incoming frames by the same rule.
    crc.addBytes(payload.data(), static_cast<unsigned>(payload.size()));
    std::vector<uint8_t> frame = {0x80, static_cast<uint8_t>(payload.size() >> 8),
                                  static_cast<uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(static_cast<uint8_t>(crc.getCRC() >> 8));
    frame.push_back(static_cast<uint8_t>(crc.getCRC() & 0xFF));
    std::lock_guard<std::mutex> guard(sSend);
    size_t done = 0;
    while (done < frame.size())
    {
        // send() may take a part of the frame, so the loop goes on from done. MSG_NOSIGNAL turns a
        // closed link into an error return; without it SIGPIPE would end the process.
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

// Appends the low width bytes of v, lowest first, the counterpart of Body::u(). Higher bytes are
// dropped: 0x12345 with width 2 appends 45 23. The width must be 4 at most, since a 32-bit value
// cannot be shifted by 32.
void put(std::vector<uint8_t>& b, uint32_t v, int width)
{
    for (int i = 0; i < width; ++i)
    {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

bool serverCommand(uint8_t command, uint32_t argument)
{
    std::vector<uint8_t> body;
    put(body, argument, 4);
    return sendFrame(TOOL_SERVER, command, body);
}

std::string scopeName(uint32_t pid, uint32_t index)
{
    std::lock_guard<std::mutex> guard(sKnownLock);
    const auto it = sScopes.find({pid, index});
    return it != sScopes.end() ? it->second : "scope#" + std::to_string(index);
}

// A traced process the viewer has not seen yet is shown at once: its silent
// mode goes off (a new process starts silent).
void learnProcess(uint32_t pid, bool silent)
{
    {
        // The lock ends with this block, before the command is sent: a send that blocks must not
        // keep the command thread from its lookups.
        std::lock_guard<std::mutex> guard(sKnownLock);
        sProcesses.insert(pid);
    }
    // The silent flag alone decides, not whether the pid was new. A process put into silent mode
    // with 'server 5' is therefore switched back when a later process list reports it as silent.
    if (silent)
    {
        serverCommand(SERVER_SILENT_OFF, pid);
    }
}

void forgetProcess(uint32_t pid)
{
    // One lock over all four removals, so the command thread never sees a process that is half
    // gone. A pid that registers again starts without the old names and parameters.
    std::lock_guard<std::mutex> guard(sKnownLock);
    sProcesses.erase(pid);
    sCallbacks.erase(pid);
    // Index 0 is the lowest key a pid can have, so lower_bound() finds the first entry of the
    // process and the loop stops at the first entry of another pid. erase() returns the next
    // iterator, as the erased one is no longer valid.
    for (auto it = sParams.lower_bound({pid, 0}); it != sParams.end() && it->first.first == pid;)
    {
        it = sParams.erase(it);
    }
    for (auto it = sScopes.lower_bound({pid, 0}); it != sScopes.end() && it->first.first == pid;)
    {
        it = sScopes.erase(it);
    }
}

// The rest of a command line as words: blanks separate them, except within
// double quotes, which the word loses (a backslash before a quote or a
// backslash inside them keeps that character). False for a quote left open.
bool quotedWords(std::istream& in, std::vector<std::string>& words)
{
    std::string rest;
    std::getline(in, rest);
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < rest.size(); ++i)
    {
        const char ch = rest[i];
        // An escape counts inside quotes only, and only before a quote or a backslash. Any other
        // backslash is kept as it stands, so "C:\dir" within quotes stays unchanged.
        if (quoted && ch == '\\' && i + 1 < rest.size() && (rest[i + 1] == '"' || rest[i + 1] == '\\'))
        {
            word += rest[++i];
        }
        else if (ch == '"')
        {
            quoted = !quoted;
            // A quote begins a word even when nothing stands between the pair, so "" yields an
            // empty word. Quotes may also open in the middle: NAME="A B" becomes the single word
            // NAME=A B.
            inWord = true;
        }
        else if (!quoted && (ch == ' ' || ch == '\t'))
        {
            if (inWord)
            {
                // Without the inWord test, a run of blanks, or the blank left in front of the
                // first word, would produce empty words.
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        }
        else
        {
            word += ch;
            inWord = true;
        }
    }
    if (inWord)
    {
        words.push_back(word);
    }
    return !quoted;
}

// The attribute lets the compiler check the arguments against the format string, which it cannot
// do by itself for a function with variable arguments.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...)
{
    // Longer results are cut to 1199 characters plus the terminating zero. A record can carry more
    // than that, so a very long message loses its end in the printed line.
    char out[1200];
    va_list ap;
    va_start(ap, format);
    vsnprintf(out, sizeof out, format, ap);
    va_end(ap);
    return out;
}

// The count of an in-band loss record ("N trace messages lost!"), else 0.
unsigned long lossCount(uint8_t kind, const std::string& message)
{
    static const std::string tail = " trace messages lost!";
    // Requires at least one character before the tail. The message "12 trace messages lost!" gives
    // 12; the tail by itself, or an identified text with the same words, gives 0.
    if (kind != ZyTraceRecord::TEXT || message.size() <= tail.size() ||
        message.compare(message.size() - tail.size(), tail.size(), tail) != 0)
    {
        return 0;
    }
    const std::string digits = message.substr(0, message.size() - tail.size());
    // Digits alone are accepted, ten at most, enough for any 32-bit count. A message that merely
    // ends in the same words, such as "about 12 trace messages lost!", is thus not taken for a
    // loss record.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 10)
    {
        return 0;
    }
    return strtoul(digits.c_str(), nullptr, 10);
}

// Turns one record into its output line and, on the way, updates what is known about the
// processes, so printing and bookkeeping follow the order of the records. It runs on the reader
// thread. An empty result means that there is nothing to print.
std::string describe(uint8_t kind, uint8_t value, const uint8_t* body, size_t n)
{
    using namespace ZyTraceRecord;
    Body b{body, n};
    switch (kind)
    {
    case HELLO_REPLY:
        // Shown once the server has taken the questions sent behind the
        // hello (see main), so that what follows the line is not asked.
        sHelloReply = "hello-reply " + b.hex();
        return "";
    case PONG:
    {
        const uint32_t token = b.u(4);
        // The first pong with the connect token prints the held hello reply in place of a pong
        // line. The swap empties the store, so a later 'ping 3235774465', the same number in
        // decimal, is answered with a normal pong line.
        if (token == sConnectToken && !sHelloReply.empty())
        {
            std::string out;
            out.swap(sHelloReply);
            return out;
        }
        return text("pong %u", token);
    }
    case REGISTRATION:
    {
        const uint32_t pid = b.u(4);
        if (value != 0)
        {
            forgetProcess(pid);
        }
        else
        {
            learnProcess(pid, false); // silent or not: its information follows
        }
        return text("%s pid=%u", value == 0 ? "register" : "unregister", pid);
    }
    case TEXT:
    case IDENTIFIED_TEXT:
    {
        // Fields must be read in the order they arrive. Declarators in one declaration are
        // evaluated from left to right; several reads among the arguments of one call would have
        // no fixed order.
        const uint32_t ms = b.u(4), pid = b.u(4), tid = b.u(4);
        b.u(2);
        const uint32_t scope = b.u(2);
        const uint32_t identifier = kind == IDENTIFIED_TEXT ? b.u(4) : 0;
        const std::string message = b.text();
        const std::string id = kind == IDENTIFIED_TEXT ? text(" id=0x%08x", identifier) : "";
        const std::string shown =
            text("text pid=%u tid=%u scope=%u level=0x%02x ms=%u%s %s %s: %s", pid, tid, scope, value, ms, id.c_str(),
                 scopeName(pid, scope).c_str(), levelName(value).c_str(), message.c_str());
        // Tested on the message itself, not on the finished line, which text() may have cut.
        const unsigned long lost = lossCount(kind, message);
        if (lost == 0)
        {
            return shown;
        }
        // A gap in what is shown: a line of its own, also on the error output.
        const std::string loss = text("LOST %lu trace messages (pid=%u) ***", lost, pid);
        fprintf(stderr, "tapview: %s\n", loss.c_str());
        return shown + "\n*** " + loss;
    }
    case LOG:
    {
        const uint32_t ms = b.u(4), pid = b.u(4), code = b.u(2);
        b.u(2);
        const std::string message = b.text();
        return text("log pid=%u code=%u level=%u ms=%u %s", pid, code, value, ms, message.c_str());
    }
    case PROGRESS:
    {
        const uint32_t pid = b.u(4), number = b.u(4);
        return text("progress pid=%u %s=%u", pid, value == 0 ? "total" : "at", number);
    }
    case COUNT:
        if (value == 4)
        {
            const uint32_t v = b.u(4);
            // The same four bytes carry minor, major, one skipped byte and patch, in that order:
            // 03 02 00 01 prints as 2.3.1.
            const uint32_t minor = b.u(1), major = b.u(1);
            b.u(1);
            const uint32_t patch = b.u(1);
            return text("reply version=%u %u.%u.%u", v, major, minor, patch);
        }
        if (value == 1)
        {
            return text("reply processes=%u", b.u(4));
        }
        {
            const uint32_t count = b.u(4);
            const char* what = value == 5 ? "callbacks" : value == 6 ? "scopes" : "items";
            return text("count value=%u count=%u pid=%u (%s)", value, count, b.u(4), what);
        }
    case PROCESS_INFO:
    {
        const uint32_t pid = b.u(4), scopes = b.u(2), silent = b.u(1);
        const std::string name = b.text();
        // May send a command from the reader thread, when the record says that the process is
        // silent.
        learnProcess(pid, silent != 0);
        return text("process pid=%u scopes=%u silent=%u stored=%u name=%s", pid, scopes, silent, value, name.c_str());
    }
    case SCOPE_INFO:
    case SCOPE_INFO_ADDR:
    {
        const uint32_t pid = b.u(4), index = b.u(2), aux = b.u(1), media = b.u(1), level = b.u(1);
        const std::string name = kind == SCOPE_INFO ? b.text() : text("@0x%08x", b.u(4));
        {
            std::lock_guard<std::mutex> guard(sKnownLock);
            // Assigned, not inserted, so a list asked for again replaces older names.
            sScopes[{pid, index}] = name;
        }
        return text("scope pid=%u index=%u aux=%u media=%u level=%u name=%s (%s)", pid, index, aux, media, level,
                    name.c_str(), levelName(level).c_str());
    }
    case CALLBACK_DECL:
    case CALLBACK_DECL_ADDR:
    {
        const uint32_t pid = b.u(4), index = b.u(2), params = b.u(1), results = b.u(1);
        b.u(2);
        std::string name, description;
        if (kind == CALLBACK_DECL)
        {
            const size_t nameAt = b.at;
            name = b.text();
            // The description starts at least 40 bytes after the start of the name. The name
            // starts at offset 10, so a 5-letter one ends at 16 and the position moves on to 50. A
            // 45-letter one ends at 56, already past 50, and the position stays there.
            b.at = nameAt + 40 > b.at ? nameAt + 40 : b.at; // the name field is 40 bytes at least
            description = b.text();
        }
        else
        {
            name = text("@0x%08x", b.u(4));
            description = text("@0x%08x", b.u(4));
        }
        {
            std::lock_guard<std::mutex> guard(sKnownLock);
            sCallbacks[pid].insert(index);
            // Its parameter declarations follow.
            sParams[{pid, index}].clear();
            if (params == 0)
            {
                // Without an entry, later parameter records for this callback are not stored, and
                // a call that names a parameter is refused.
                sParams.erase({pid, index});
            }
        }
        return text("callback pid=%u index=%u params=%u results=%u name=%s text=%s", pid, index, params, results,
                    name.c_str(), description.c_str());
    }
    case PARAM_DECL:
    case RETVAL_DECL:
    {
        const uint32_t pid = b.u(4), index = b.u(2);
        const std::string name = b.text();
        // Return values are printed but not stored: an entry for one would shift the positions by
        // which command() addresses the parameters.
        if (kind == PARAM_DECL)
        {
            std::lock_guard<std::mutex> guard(sKnownLock);
            const auto it = sParams.find({pid, index});
            if (it != sParams.end())
            {
                it->second.emplace_back(name, static_cast<uint8_t>(value));
            }
        }
        return text("%s pid=%u callback=%u type=%u name=%s", kind == PARAM_DECL ? "param" : "returns", pid, index,
                    value, name.c_str());
    }
    case CALLBACK_RESULT:
    {
        const uint32_t pid = b.u(4), index = b.u(4), token = b.u(2);
        b.u(2);
        // The token is the one command() put into the call, which lets a reader match result and
        // call. The value is shown signed: ff ff ff ff prints as -1.
        return text("result pid=%u callback=%u token=%u value=%d", pid, index, token, static_cast<int>(b.u(4)));
    }
    case CALLBACK_RETVAL:
    {
        const uint32_t row = b.u(2), token = b.u(2);
        return text("retval position=%u row=%u token=%u data=%s", value, row, token, b.hex().c_str());
    }
    case OUTPUT_LIST:
    {
        std::string out = text("outputs pid=%u", b.u(4));
        // Pairs of one bit byte and a zero-terminated name, up to the end of the body. Each round
        // moves on by at least two bytes, so the loop ends on cut-off data as well.
        while (b.at < b.n)
        {
            const uint32_t bit = b.u(1);
            out += text(" 0x%02x=%s", bit, b.text().c_str());
        }
        return out;
    }
    case SID_IDENT:
    {
        const uint32_t pid = b.u(4);
        return text("sid pid=%u %s", pid, b.text().c_str());
    }
    default:
        return text("record kind=%u value=%u length=%zu", kind, value, n);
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
            // Also reached after "quit" or the end of the input, when main() shuts the socket down
            // and recv() returns 0. The process ends here, without running destructors while
            // main() may still be using the globals.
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
            // The start byte and both length bytes are needed before the length can be read. What
            // has arrived stays in the buffer for the next recv().
            if (in.size() - at < 3)
            {
                break;
            }
            const size_t length = static_cast<size_t>(in[at + 1]) << 8 | in[at + 2];
            // The lower bound covers the four header bytes that describe() is given or skips, and
            // keeps length - 4 from wrapping round. The upper bound limits how long a stray 0x80
            // can make the loop wait: 80 FF FF would ask for 65535 bytes and is skipped at once.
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
                // One byte on, not a whole frame: if this 0x80 was data, its length means nothing
                // and the true frame may begin inside the range it claims.
                ++at;
                continue;
            }
            const std::string text = describe(payload[0], payload[1], payload + 4, length - 4);
            if (!text.empty())
            {
                line(text);
            }
            at += 3 + length + 2;
        }
        // Removes what was consumed in one go after the loop, since payload points into the buffer
        // while records are handled. An incomplete frame moves to the front.
        in.erase(in.begin(), in.begin() + static_cast<long>(at));
    }
}

const char* const sCommandHelp =
    "  scope <pid> <scope> <level>           set the level of one scope\n"
    "  scopes <pid> <first> <last> <level>   set the level of a range of scopes\n"
    "  media <pid> <scope> <media>           set the media of one scope\n"
    "  medias <pid> <first> <last> <media>   set the media of a range of scopes\n"
    "  call <pid> <callback> [argument]      call a remote debug command (list them with 'server 9')\n"
    "  call <pid> <callback> NAME=VALUE...   the same with parameters by name (integer, text or\n"
    "                                        hex bytes, as declared; the ones left out read as 0\n"
    "                                        or empty); NAME=\"A B\" keeps the blanks of a value\n"
    "  server <command> [pid]                a server command: 1 process count, 2 process list,\n"
    "                                        3 <pid> scope list, 4 callback counts, 5 <pid> silent on,\n"
    "                                        6 <pid> silent off, 7 version, 8 callback counts,\n"
    "                                        9 callback lists, 12 <pid> output list,\n"
    "                                        254 all scope lists, 255 reload stored settings\n"
    "  store <pid> <0|1>                     delete (0) or store (1) the process's trace settings\n"
    "  ping <token>\n"
    "  help\n"
    "  quit\n";

void help()
{
    std::string out = "commands:\n" + std::string(sCommandHelp) + "level bits:";
    for (const SLevelName& l : sLevels)
    {
        out += text(" 0x%02x %s", l.bit, l.name);
    }
    line(out);
}

bool knownProcess(unsigned long pid)
{
    std::lock_guard<std::mutex> guard(sKnownLock);
    return sProcesses.count(static_cast<uint32_t>(pid)) != 0;
}

bool knownCallback(unsigned long pid, unsigned long index)
{
    std::lock_guard<std::mutex> guard(sKnownLock);
    const auto it = sCallbacks.find(static_cast<uint32_t>(pid));
    return it != sCallbacks.end() && it->second.count(static_cast<uint32_t>(index)) != 0;
}

// Carries out one input line. False means that a frame could not be sent, on which main() gives up
// the link; a mistake in the input prints an error line and returns true.
bool command(const std::string& input)
{
    std::istringstream s(input);
    std::string word;
    s >> word;
    std::vector<uint8_t> body;
    unsigned long a = 0, b = 0, c = 0, d = 0;
    auto unknownProcess = [&](unsigned long pid)
    {
        if (knownProcess(pid))
        {
            return false;
        }
        line(text("error unknown process %lu", pid));
        return true;
    };
    if (word == "help")
    {
        help();
        return true;
    }
    // A missing or non-numeric operand makes the whole condition false. No later branch has the
    // same word, so the line ends up at the "bad command" message.
    if (word == "scope" && (s >> a >> b >> c))
    {
        if (unknownProcess(a))
        {
            return true;
        }
        put(body, static_cast<uint32_t>(a), 4);
        put(body, static_cast<uint32_t>(b), 2);
        put(body, static_cast<uint32_t>(c), 1);
        return sendFrame(TOOL_SCOPE, 0, body);
    }
    if ((word == "scopes" || word == "medias") && (s >> a >> b >> c >> d))
    {
        if (unknownProcess(a))
        {
            return true;
        }
        put(body, static_cast<uint32_t>(a), 4);
        put(body, static_cast<uint32_t>(b), 2);
        put(body, static_cast<uint32_t>(c), 2);
        put(body, static_cast<uint32_t>(d), 1);
        return sendFrame(word == "scopes" ? TOOL_SCOPES : TOOL_MEDIAS, 0, body);
    }
    if (word == "media" && (s >> a >> b >> c))
    {
        if (unknownProcess(a))
        {
            return true;
        }
        put(body, static_cast<uint32_t>(a), 4);
        put(body, static_cast<uint32_t>(b), 2);
        put(body, static_cast<uint32_t>(c), 1);
        return sendFrame(TOOL_MEDIA, 0, body);
    }
    if (word == "server" && (s >> a))
    {
        const bool withPid = a == 3 || a == 5 || a == 6 || a == 12;
        if (withPid && !(s >> b))
        {
            line(text("error server %lu needs a pid", a));
            return true;
        }
        if (withPid && unknownProcess(b))
        {
            return true;
        }
        // For commands without a pid, b is still 0 and goes out as the argument.
        return serverCommand(static_cast<uint8_t>(a), static_cast<uint32_t>(b));
    }
    if (word == "call" && (s >> a >> b))
    {
        if (unknownProcess(a))
        {
            return true;
        }
        if (!knownCallback(a, b))
        {
            line(text("error unknown callback %lu of process %lu (list them with 'server 9')", b, a));
            return true;
        }
        static uint16_t token = 0;
        std::vector<std::string> named;
        if (!quotedWords(s, named))
        {
            line("error a double quote is left open");
            return true;
        }
        // The first word decides the form. Without "=" it is the plain argument and further words
        // are ignored. Base 0 accepts 16, 0x10 and 020 for the same number.
        if (named.empty() || named[0].find('=') == std::string::npos)
        {
            c = named.empty() ? 0 : std::strtoul(named[0].c_str(), nullptr, 0);
            named.clear();
        }
        std::vector<std::pair<std::string, uint8_t>> params;
        if (!named.empty())
        {
            std::lock_guard<std::mutex> guard(sKnownLock);
            const auto it = sParams.find({static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
            if (it != sParams.end())
            {
                // A copy, so that the reader thread may replace the declarations while the values
                // are encoded and sent.
                params = it->second;
            }
        }
        // NAME=VALUE by the declared position and type.
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> values;
        for (const std::string& n : named)
        {
            // Split at the first "=", so A=B=C sets parameter A to "B=C".
            const size_t eq = n.find('=');
            const std::string name = n.substr(0, eq), value = eq == std::string::npos ? "" : n.substr(eq + 1);
            size_t position = 0;
            while (position < params.size() && params[position].first != name)
            {
                ++position;
            }
            // The position travels in the single value byte of a frame, hence the limit of 0xFF.
            if (eq == std::string::npos || position == params.size() || position > 0xFF)
            {
                line(text("error callback %lu of process %lu has no parameter '%s'", b, a, name.c_str()));
                return true;
            }
            std::vector<uint8_t> data;
            if (params[position].second == 1)
            {
                put(data, static_cast<uint32_t>(std::strtol(value.c_str(), nullptr, 0)), 4);
            }
            else if (params[position].second == 3)
            {
                // A byte stream: hexadecimal digits, two a byte, first byte first.
                if (value.size() % 2 != 0 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                {
                    line(text("error parameter '%s' takes hexadecimal bytes", name.c_str()));
                    return true;
                }
                for (size_t i = 0; i < value.size(); i += 2)
                {
                    // The digit check above matters here, because stoul() throws on text without a
                    // digit. "0aff" becomes the bytes 0a ff, and an empty value gives no bytes.
                    data.push_back(static_cast<uint8_t>(std::stoul(value.substr(i, 2), nullptr, 16)));
                }
            }
            else
            {
                data.assign(value.begin(), value.end());
                data.push_back(0);
            }
            values.emplace_back(static_cast<uint8_t>(position), data);
        }
        // Taken after all checks, so refused calls use up no token. The first call gets 1; after
        // 65535 the count wraps to 0.
        const uint16_t id = ++token;
        put(body, static_cast<uint32_t>(a), 4);
        put(body, static_cast<uint32_t>(b), 2);
        put(body, id, 2);
        // The body is 15 bytes long. 'call 5 2 0x10' as the first call sends 05 00 00 00, 02 00,
        // 01 00, 10 00 00 00, 00 00, 00. With named parameters the argument is 0 and the last two
        // fields count the values sent and the parameters declared.
        put(body, static_cast<uint32_t>(c), 4);
        put(body, static_cast<uint32_t>(values.size()), 2);
        put(body, static_cast<uint32_t>(values.empty() ? 0 : params.size()), 1);
        if (!sendFrame(TOOL_CALL, 0, body))
        {
            return false;
        }
        if (values.empty())
        {
            return true;
        }
        // The types first, then each value in row 0; the server sends the
        // call once all values are there.
        for (const auto& p : params)
        {
            std::vector<uint8_t> type;
            put(type, id, 2);
            if (!sendFrame(TOOL_CALL_TYPE, p.second, type))
            {
                return false;
            }
        }
        for (const auto& v : values)
        {
            std::vector<uint8_t> value;
            put(value, 0, 2);
            put(value, id, 2);
            value.insert(value.end(), v.second.begin(), v.second.end());
            if (!sendFrame(TOOL_CALL_VALUE, v.first, value))
            {
                return false;
            }
        }
        return true;
    }
    if (word == "ping" && (s >> a))
    {
        put(body, static_cast<uint32_t>(a), 4);
        return sendFrame(TOOL_PING, 0, body);
    }
    if (word == "store" && (s >> a >> b))
    {
        if (unknownProcess(a))
        {
            return true;
        }
        put(body, static_cast<uint32_t>(a), 4);
        return sendFrame(TOOL_STORE, static_cast<uint8_t>(b), body);
    }
    line("error bad command '" + input + "' (see help)");
    return true;
}

void usage(FILE* out, const char* argv0)
{
    fprintf(out,
            "usage: %s [-p port] [-a address]\n"
            "Connects to the trace server host (default 127.0.0.1:65200), prints each record as a line\n"
            "and reads commands from standard input:\n%s",
            argv0, sCommandHelp);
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
        // An option at the end of the line without its value fails this test and is reported as a
        // bad option.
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
    // Takes a dotted IPv4 address; host names are not looked up.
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
    // The processes already registered and their scope names, so that
    // their records are shown with names from the start.
    std::vector<uint8_t> token;
    put(token, sConnectToken, 4);
    if (!sendFrame(TOOL_HELLO, 0, {0}) || !serverCommand(SERVER_PROCESS_LIST, 0) ||
        !serverCommand(SERVER_ALL_SCOPE_LISTS, 0) || !sendFrame(TOOL_PING, 0, token))
    {
        fprintf(stderr, "%s: cannot send the hello\n", argv[0]);
        // The reader thread is already running, and returning with a joinable std::thread would
        // call std::terminate().
        _exit(1);
    }
    std::string input;
    while (std::getline(std::cin, input))
    {
        if (input == "quit")
        {
            break;
        }
        if (!input.empty() && !command(input))
        {
            line("error link lost");
            break;
        }
    }
    // Wakes the reader thread from its recv(), which otherwise could wait for the server forever
    // and keep join() from finishing.
    shutdown(sSocket, SHUT_RDWR);
    reader.join();
    return 0;
}
