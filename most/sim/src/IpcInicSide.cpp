/*
 * Plays the controller at the far end of a head unit's two IPC channels and links it to the
 * simulated ring. Ring callbacks become events on the control channel or telegrams on the message
 * channel; two reader threads take what the head unit writes and turn it into answers or ring
 * messages. start() opens the channels and then runs the threads, and stop() wakes and joins them
 * before closing anything. mMutex guards the FBlock set and the fragment and encoder counters, and
 * is held during channel writes so that the pieces of one event or telegram stay together.
 */
#include <most/sim/IpcInicSide.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace mostsim
{

namespace
{
const size_t kMaxEvent = 253; // class data of one control read
const int kBusyWaitMs = 2000; // a decoder that does not read
const int kOpenerWaitMs = 500;

// Upper case without separators: the bytes 0x0A and 0xFF give "0AFF". The buffer holds two digits
// and the NUL.
std::string hex(const Bytes& b)
{
    std::string s;
    char x[3];
    for (uint8_t c : b)
    {
        snprintf(x, sizeof x, "%02X", c);
        s += x;
    }
    return s;
}
} // namespace

// Takes NODE=ipc:PEER:/BASE with an optional :v1 or :v2 and, after that, an optional :long. So
// "amp=ipc:hu:/dev/ch:v2:long" gives node amp, peer hu, base /dev/ch, version 2 and the long
// header. Omitted parts leave the caller's values in place, and out may be partly filled when the
// result is false.
bool CIpcInicSide::parse(const std::string& option, IpcSideConfig& out)
{
    size_t eq = option.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    out.node = option.substr(0, eq);
    std::vector<std::string> parts;
    // Splits at each colon and keeps empty parts, so that "ipc::/dev/ch" is refused for its empty
    // peer instead of shifting the path forward.
    size_t at = eq + 1;
    for (;;)
    {
        size_t c = option.find(':', at);
        parts.push_back(option.substr(at, c == std::string::npos ? std::string::npos : c - at));
        if (c == std::string::npos)
            break;
        at = c + 1;
    }
    if (parts.size() < 3 || parts.size() > 5 || parts[0] != "ipc" || parts[1].empty() || parts[2].empty() ||
        parts[2][0] != '/')
        return false;
    out.peer = parts[1];
    out.base = parts[2];
    if (parts.size() > 3)
    {
        if (parts[3] != "v1" && parts[3] != "v2")
            return false;
        out.version = parts[3] == "v1" ? 1 : 2;
    }
    if (parts.size() > 4)
    {
        if (parts[4] != "long")
            return false;
        out.longHeader = true;
    }
    return true;
}

CIpcInicSide::CIpcInicSide(const IpcSideConfig& config, IRing& ring,
                           std::function<void(const std::string&, const std::string&)> log)
    : mConfig(config), mRing(ring), mLog(std::move(log)), mEncoder(config.version)
{
}

CIpcInicSide::~CIpcInicSide()
{
    stop();
}

int CIpcInicSide::start(const std::string& selfNode)
{
    // A peer on another node is reached below /net: peer hu and base /dev/ch open /net/hu/dev/ch3
    // for control and /net/hu/dev/ch4 for messages. If a later step fails, what is already open
    // stays so until stop().
    std::string prefix = mConfig.peer == selfNode ? std::string() : "/net/" + mConfig.peer;
    mControl = plat_open((prefix + mConfig.base + "3").c_str(), O_RDWR);
    if (mControl < 0)
        return errno;
    mMessages = plat_open((prefix + mConfig.base + "4").c_str(), O_RDWR);
    if (mMessages < 0)
        return errno;
    if (pipe2(mStop, O_CLOEXEC) != 0)
        return errno;
    // Started last, since both readers use the stop pipe and their channel at once.
    mControlThread = std::thread([this] { controlReader(); });
    mMessageThread = std::thread([this] { messageReader(); });
    return 0;
}

void CIpcInicSide::stop()
{
    // The flag ends the loops and the byte wakes the polls. One byte serves both readers and a
    // waiting write(), because nobody reads it and the pipe stays readable.
    mStopping = true;
    if (mStop[1] >= 0)
    {
        char c = 0;
        (void)!::write(mStop[1], &c, 1);
    }
    if (mControlThread.joinable())
        mControlThread.join();
    if (mMessageThread.joinable())
        mMessageThread.join();
    // Closed only after the joins, as a reader may still be polling them until then. Setting -1
    // lets the destructor call stop() again after an explicit one.
    for (int* fd : {&mControl, &mMessages})
        if (*fd >= 0)
        {
            plat_close(*fd);
            *fd = -1;
        }
    for (int& fd : mStop)
        if (fd >= 0)
        {
            close(fd);
            fd = -1;
        }
}

void CIpcInicSide::write(int fd, const Bytes& b, const char* what)
{
    // Nobody holds the head unit's end open: nothing waits for it, so it is
    // lost rather than holding up the ring. An opener shows after a moment
    // (the IPC daemons pass it on), so the first absence waits for it a
    // little; while the head unit stays away its lines are lost at once.
    bool& absent = fd == mControl ? mControlAbsent : mMessagesAbsent;
    // POLLPRI stands for an opener at the other end.
    struct pollfd p = {fd, POLLPRI, 0};
    bool there = plat_poll(&p, 1, absent ? 0 : kOpenerWaitMs) == 1 && (p.revents & POLLPRI);
    absent = !there;
    // One limit for all retries together, not for each. The callers hold mMutex, so a write can
    // keep other events and telegrams waiting for about 500 + 2000 ms at worst.
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    while (there && !mStopping)
    {
        if (plat_write(fd, b.data(), b.size()) == ssize_t(b.size()))
            return;
        if (errno != EBUSY)
            break;
        // The decoder's reader is not there yet, or full: until the channel
        // can take it again.
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Waits for room or for the stop pipe, whichever is first. Running out of time or being
        // stopped ends in the log line below, with the data lost.
        struct pollfd w[2] = {{fd, POLLOUT, 0}, {mStop[0], POLLIN, 0}};
        if (left.count() <= 0 || plat_poll(w, 2, int(left.count())) <= 0 || w[1].revents)
            break;
    }
    if (mLog)
        mLog("lost", "node=" + mConfig.node + " what=" + what + " data=" + hex(b));
}

void CIpcInicSide::event(uint16_t code, const Bytes& data)
{
    // The code goes first, high byte first. Code 0x0020 with data 05 02 is sent whole as 01 00 20
    // 05 02, the leading 1 being the class.
    Bytes e = {uint8_t(code >> 8), uint8_t(code)};
    appendBytes(e, data, 0, data.size());
    std::lock_guard<std::mutex> g(mMutex);
    if (mLog)
        mLog("event", "node=" + mConfig.node + " code=" + hex({e[0], e[1]}) + " data=" + hex(data));
    if (e.size() <= kMaxEvent && !mForceFragments)
    {
        Bytes m = {1};
        appendBytes(m, e, 0, e.size());
        write(mControl, m, "event");
        return;
    }
    // Class 2: first (type 1, data from byte 2), middle (type 2) and last
    // (type 3) pieces, the latter two with two filler bytes before the data.
    size_t first = mForceFragments ? 1 : kMaxEvent - 2;
    // The pieces are sized so that class byte and data make 254 bytes: 3 + 251 for the first, 5 +
    // 249 for the others. An event of 600 bytes goes as 251, 249 and 100. Forced fragments carry
    // one byte each; as an event has at least its two code bytes, a last piece always follows the
    // first.
    size_t piece = mForceFragments ? 1 : kMaxEvent - 4;
    size_t at = 0;
    // The counter steps with each piece and runs on from one event to the next.
    Bytes m = {2, 1, mFragmentCounter++};
    appendBytes(m, e, 0, first);
    write(mControl, m, "fragment");
    at = first;
    while (at < e.size())
    {
        size_t k = std::min(piece, e.size() - at);
        bool last = at + k == e.size();
        Bytes f = {2, uint8_t(last ? 3 : 2), mFragmentCounter++, 0, 0};
        appendBytes(f, e, at, k);
        write(mControl, f, "fragment");
        at += k;
    }
}

void CIpcInicSide::onLock(bool stable)
{
    event(0x0004, {uint8_t(stable ? 1 : 2)});
}

void CIpcInicSide::onNetOn(uint8_t mpr, uint8_t position, uint8_t boundary)
{
    event(0x0002, {0, mpr, position, boundary});
}

void CIpcInicSide::onNetOff()
{
    // Shares its code with onNetOn(); the first data byte tells them apart, 0 for on and 1 for
    // off.
    event(0x0002, {1});
}

void CIpcInicSide::onAddress(uint16_t address)
{
    event(0x0008, {uint8_t(address >> 8), uint8_t(address)});
}

void CIpcInicSide::onNodeCount(uint8_t mpr, uint8_t position)
{
    event(0x0020, {mpr, position});
}

void CIpcInicSide::toNode(uint16_t source, uint8_t fb, uint8_t inst, uint16_t func, uint8_t op, const Bytes& payload)
{
    Bytes t;
    if (mConfig.longHeader)
        t = {0, 0};
    // Nine header bytes, with 16-bit fields high byte first. Source 0x0100, block 0x22, instance
    // 1, function 0x0123, operation 0x0C and payload AA give 01 00 22 01 01 23 0C 00 01 AA. The
    // long header puts two zero bytes before that, which fromNode() skips in the other direction.
    Bytes h = {uint8_t(source >> 8),         uint8_t(source),        fb, inst, uint8_t(func >> 8), uint8_t(func), op,
               uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    t.insert(t.end(), h.begin(), h.end());
    t.insert(t.end(), payload.begin(), payload.end());
    // Covers the encoding as well as the writes, so that frames reach the channel in the order of
    // the encoder's counter.
    std::lock_guard<std::mutex> g(mMutex);
    for (const Bytes& f : mEncoder.encode(t))
        write(mMessages, f, "frame");
}

void CIpcInicSide::onMessage(const Message& m)
{
    // NetBlock FBlockIDs.Get is the INIC's own to answer.
    if (m.fblock == 0x01 && m.function == 0x000 && m.opType == 1)
    {
        Message answer;
        answer.target = m.source;
        answer.fblock = 0x01;
        answer.instance = m.instance;
        answer.function = 0x000;
        answer.opType = 0x0C;
        {
            // Held just to copy the keys, each block then instance. It must be free before the
            // send, since a callback from the ring into event() or toNode() would lock it again.
            std::lock_guard<std::mutex> g(mMutex);
            for (uint16_t key : mFBlocks)
            {
                answer.payload.push_back(uint8_t(key >> 8));
                answer.payload.push_back(uint8_t(key));
            }
        }
        mRing.send(mConfig.node, answer);
        return;
    }
    toNode(m.source, m.fblock, m.instance, m.function, m.opType, m.payload);
}

void CIpcInicSide::onTxStatus(int status, const Message& m)
{
    // The head unit hears only failures, in the INIC's codes.
    if (status == TX_DELIVERED)
        return;
    uint8_t code = status == TX_WRONG_TARGET ? 0x00 : 0x20;
    // Function 0xFFFF marks the report; the function that failed moves into the payload behind the
    // code. A wrong target for function 0x0123 gives the payload 00 01 23.
    toNode(mRing.addressOf(mConfig.node), m.fblock, m.instance, 0xFFFF, m.opType,
           {code, uint8_t(m.function >> 8), uint8_t(m.function)});
}

int CIpcInicSide::command(const std::vector<std::string>& w)
{
    // Numbers here are hex with or without 0x, so "10" means 16. The word list must not be empty,
    // as w[0] is read without a test.
    auto num = [](const std::string& s, unsigned long max, unsigned long& v)
    {
        char* end = nullptr;
        errno = 0;
        v = strtoul(s.c_str(), &end, 16);
        return !s.empty() && errno == 0 && *end == 0 && v <= max;
    };
    unsigned long a = 0, b = 0;
    if (w[0] == "fragment" && w.size() == 2 && (w[1] == "on" || w[1] == "off"))
    {
        std::lock_guard<std::mutex> g(mMutex);
        mForceFragments = w[1] == "on";
        return 0;
    }
    if (w[0] == "fblock" && w.size() == 4 && (w[2] == "add" || w[2] == "del") && num(w[3], 0xFFFF, a))
    {
        {
            std::lock_guard<std::mutex> g(mMutex);
            if (w[2] == "add")
                mFBlocks.insert(uint16_t(a));
            else
                mFBlocks.erase(uint16_t(a));
        }
        // Sent after the set has changed, in the layout request() reads: 0, then 0 for add or 3
        // for delete, then the key. Key 0x2201 added gives 00 00 22 01.
        Bytes m = {0, uint8_t(w[2] == "add" ? 0 : 3), uint8_t(a >> 8), uint8_t(a)};
        std::lock_guard<std::mutex> g(mMutex);
        write(mControl, m, "fblock");
        return 0;
    }
    if (w[0] == "txstatus" && w.size() == 4 && num(w[2], 0xFF, a) && num(w[3], 0xFFFF, b))
    {
        // Makes up a failure report in the form onTxStatus() uses: code 20 and function 123 give
        // the payload 20 01 23.
        toNode(mRing.addressOf(mConfig.node), 0x00, 0x00, 0xFFFF, 0x0C, {uint8_t(a), uint8_t(b >> 8), uint8_t(b)});
        return 0;
    }
    return EINVAL;
}

// One control request of the head unit.
void CIpcInicSide::request(const uint8_t* b, size_t n)
{
    // Class and code must both be present. Longer requests are measured again in their branch, and
    // those too short are ignored.
    if (n < 2)
        return;
    if (mLog)
        mLog("request", "node=" + mConfig.node + " data=" + hex(Bytes(b, b + n)));
    if (b[0] == 0)
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (b[1] == 0 && n >= 4)
            mFBlocks.insert(uint16_t(b[2] << 8 | b[3]));
        else if (b[1] == 3 && n >= 4)
            mFBlocks.erase(uint16_t(b[2] << 8 | b[3]));
        else if (b[1] == 4 && n >= 5)
        {
            // Moves a block to another instance: 00 04 22 01 02 removes 0x2201 and inserts 0x2202.
            // The lock spans both steps, so an FBlockIDs answer never shows the block missing.
            mFBlocks.erase(uint16_t(b[2] << 8 | b[3]));
            mFBlocks.insert(uint16_t(b[2] << 8 | b[4]));
        }
        return;
    }
    if (b[0] == 1 && (b[1] == 0x0B || b[1] == 0x0C))
    {
        // The search stays within the bytes received; a name without its NUL gets no answer.
        const uint8_t* end = static_cast<const uint8_t*>(memchr(b + 2, 0, n - 2));
        if (!end)
            return;
        Bytes name(b + 2, end + 1); // with its NUL
        if (b[1] == 0x0B)
            name.push_back(0); // an init's answer names a second handle: none here
        name.push_back(0);     // status
        // Called without mMutex, which event() takes. For the name "ab", 0x0B is answered with 61
        // 62 00 00 00 and 0x0C with 61 62 00 00.
        event(b[1] == 0x0B ? 0x0011 : 0x0012, name);
    }
}

void CIpcInicSide::fromNode(const Bytes& t)
{
    size_t skip = mConfig.longHeader ? 2 : 0;
    // The length field sits in the last two header bytes, so they must exist before it is read.
    if (t.size() < skip + 9)
        return;
    const uint8_t* h = t.data() + skip;
    size_t len = size_t(h[7] << 8 | h[8]);
    // The length must match exactly, neither cut short nor followed by more: a long header with 3
    // payload bytes needs 2 + 9 + 3 = 14.
    if (t.size() != skip + 9 + len)
    {
        if (mLog)
            mLog("bad", "node=" + mConfig.node + " telegram=" + hex(t));
        return;
    }
    Message m;
    // The first field is the target in this direction, where toNode() puts the source.
    m.target = uint16_t(h[0] << 8 | h[1]);
    m.fblock = h[2];
    m.instance = h[3];
    m.function = uint16_t(h[4] << 8 | h[5]);
    m.opType = h[6];
    m.txControl = 1; // the INIC reports every control message's status
    m.payload.assign(h + 9, h + 9 + len);
    mRing.send(mConfig.node, m);
}

// Reads fd until stop, handing each read to take.
void CIpcInicSide::readLoop(int fd, const std::function<void(const uint8_t*, size_t)>& take)
{
    uint8_t buf[256];
    while (!mStopping)
    {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {mStop[0], POLLIN, 0}};
        // Without a time limit poll does not return 0, so this is an error; an interrupted call is
        // simply repeated.
        if (plat_poll(p, 2, -1) <= 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested before the channel, so a stop wins over data that is also waiting.
        if (p[1].revents)
            return;
        ssize_t n = plat_read(fd, buf, sizeof buf);
        if (n > 0)
            take(buf, size_t(n));
    }
}

void CIpcInicSide::controlReader()
{
    readLoop(mControl, [this](const uint8_t* b, size_t n) { request(b, n); });
}

void CIpcInicSide::messageReader()
{
    // Local to this thread, so a message collected over several frames needs no lock. Each read is
    // handed to the decoder as one frame.
    CSimFrameDecoder decoder(mConfig.version);
    readLoop(mMessages,
             [&](const uint8_t* b, size_t n)
             {
                 for (const Bytes& t : decoder.decode(b, n))
                     fromNode(t);
             });
}

} // namespace mostsim
