#include <most_bintrace/MOSTBinaryTrace.hpp>

#include <most_multicore/MultiCore.h>

#include <most/DSYSMOSTTypesUtil.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <atomic>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

namespace
{

constexpr unsigned char kLevel = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
constexpr unsigned char kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
constexpr unsigned char kSwitchBit = 0x08;
constexpr int kSegment = MI_MULTICORE_BUFFER_SIZE;
constexpr int kFirstHeader = 36;
constexpr int kFirstPayload = kSegment - kFirstHeader;
constexpr int kNextPayload = kSegment - 2;
constexpr int kListHeader = 11;

CZyTraceScopeDef sSpy("sys_most_mss_MOSTBinarySpy", "MOSTBinarySpy", kLevel, kMedia);
CZyTraceScopeDef sActivate("sys_most_mss_MOSTBinarySpy", "MOSTBinarySpyActivate", kLevel, kMedia);

// 1 at start, 3 when switched on by "MOSTBinarySpy", 4 off.
std::atomic<int> gLevel{1};
std::atomic<unsigned> gMaxLength{0xFFFF};
std::mutex gMutex;
// Changed only in the MOST sub-system's thread; read by the list sender,
// which runs there too.
std::map<tZyUInt32, std::string> gNames;

struct SFrameLock
{
    SFrameLock() : locked(gLevel.load(std::memory_order_relaxed) > 1)
    {
        if (locked)
            gMutex.lock();
    }
    ~SFrameLock()
    {
        if (locked)
            gMutex.unlock();
    }
    bool locked;
};

// The activation switch of both senders: false when off.
bool switchedOn()
{
    if (!sActivate.isFlagSet(kSwitchBit))
        gLevel.store(4, std::memory_order_relaxed);
    return gLevel.load(std::memory_order_relaxed) != 4;
}

tZyUInt32 nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<tZyUInt32>((static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + ts.tv_nsec) /
                                  1000000ull);
}

void put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char* p, tZyUInt32 v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The frame start common to both kinds: '0', 0xFA 0xDE, kind, time stamp.
void putStart(unsigned char* b, unsigned char kind, tZyUInt32 time)
{
    b[1] = '0';
    b[2] = 0xFA;
    b[3] = 0xDE;
    b[4] = kind;
    put32(b + 5, time);
}

CZyTraceScope spyScope()
{
    return CZyTraceScope(sSpy);
}

} // namespace

void trcDumpMostMessageBinary(tZyUInt32 handle, DSYSMOSTTypes::MessageType const& message, int level)
{
    if (sSpy.isFlagSet(kSwitchBit))
        gLevel.store(3, std::memory_order_relaxed);
    if (!switchedOn() || gLevel.load(std::memory_order_relaxed) < level)
        return;
    if (mi_consoleValid(MOST_BINTRACE_CONSOLE) == 0)
    {
        spyScope().sendWarning("trcDumpMostMessageBinary: no Multicore available");
        return;
    }
    tZyUInt32 const time = nowMs();
    SFrameLock lock;
    unsigned char* b = mi_getMulticoreBuffer();
    if (b == nullptr)
    {
        spyScope().sendWarning("trcDumpMostMessageBinary: Couldn't get multicored buffer for message!");
        return;
    }
    unsigned const full = message.payload.getSize();
    unsigned const max = gMaxLength.load(std::memory_order_relaxed);
    unsigned const traced = full < max ? full : max;
    unsigned char const* payload = message.payload.getData();

    unsigned const first = traced < static_cast<unsigned>(kFirstPayload) ? traced : kFirstPayload;
    b[0] = static_cast<unsigned char>(kFirstHeader + first);
    putStart(b, 0x20, time);
    put16(b + 9, traced);
    put32(b + 11, handle);
    put16(b + 15, message.targetAddress);
    put16(b + 17, message.sourceAddress);
    b[19] = message.fblockID;
    b[20] = message.instanceID;
    put16(b + 21, message.functionID);
    b[23] = message.opType;
    put16(b + 24, full);
    put32(b + 26, 0);
    b[30] = static_cast<unsigned char>(level);
    b[31] = static_cast<unsigned char>(static_cast<tZyUInt32>(message.transmissionType));
    tZyUInt32 const tag = message.transmissionInfo.tag;
    put32(b + 32, (tag == DSYSMOSTTypes::TRANSMISSION_TAG_TX_CONTROL || tag == DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO)
                      ? message.transmissionInfo.value
                      : 0u);
    if (first > 0)
        memcpy(b + kFirstHeader, payload, first);
    if (mi_multicoreLogBuffer(MOST_BINTRACE_CONSOLE, b[0], b) != 1)
    {
        spyScope().sendWarning("trcDumpMostMessageBinary: Problem dispatching multicored message (first segment)");
        return;
    }
    for (unsigned done = first; done < traced;)
    {
        b = mi_getMulticoreBuffer();
        if (b == nullptr)
        {
            spyScope().sendWarning("trcDumpMostMessageBinary: Couldn't get multicored buffer for message!");
            return;
        }
        unsigned const n = traced - done < static_cast<unsigned>(kNextPayload) ? traced - done : kNextPayload;
        b[0] = static_cast<unsigned char>(2 + n);
        b[1] = '1';
        memcpy(b + 2, payload + done, n);
        done += n;
        if (mi_multicoreLogBuffer(MOST_BINTRACE_CONSOLE, b[0], b) != 1)
        {
            spyScope().sendWarning("trcDumpMostMessageBinary: Problem dispatching multicored message (segmented)");
            return;
        }
    }
}

void trcSendClientIDList()
{
    if (!switchedOn())
        return;
    if (mi_consoleValid(MOST_BINTRACE_CONSOLE) == 0)
    {
        spyScope().sendWarning("MSS-Trc: trcSendClientIDList(): no Multicore available");
        return;
    }
    tZyUInt32 const time = nowMs();
    SFrameLock lock;
    unsigned char* b = mi_getMulticoreBuffer();
    if (b == nullptr)
    {
        spyScope().sendWarning("MSS-Trc: trcDumpMostMessageBinary(): Couldn't get multicored buffer for message!");
        return;
    }
    unsigned total = 0;
    for (auto const& entry : gNames)
        total += 5u + static_cast<unsigned>(entry.second.size());
    putStart(b, 0x10, time);
    put16(b + 9, total);

    // Every name fits an empty segment (names are cut to 95 bytes), so the
    // list ends with its last entry.
    auto next = gNames.begin();
    auto pack = [&next](unsigned char* seg, int pos)
    {
        while (next != gNames.end() && pos + 5 + static_cast<int>(next->second.size()) <= kSegment)
        {
            put32(seg + pos, next->first);
            seg[pos + 4] = static_cast<unsigned char>(next->second.size());
            memcpy(seg + pos + 5, next->second.data(), next->second.size());
            pos += 5 + static_cast<int>(next->second.size());
            ++next;
        }
        return pos;
    };
    b[0] = static_cast<unsigned char>(pack(b, kListHeader));
    if (mi_multicoreLogBuffer(MOST_BINTRACE_CONSOLE, b[0], b) != 1)
    {
        spyScope().sendWarning(
            "MSS-Trc: trcSendClientIDList(): Problem dispatching multicored message (first segment)");
        return;
    }
    while (next != gNames.end())
    {
        b = mi_getMulticoreBuffer();
        if (b == nullptr)
        {
            spyScope().sendWarning("MSS-Trc: trcSendClientIDList(): Couldn't get multicored buffer for message!");
            return;
        }
        b[1] = '1';
        b[0] = static_cast<unsigned char>(pack(b, 2));
        if (mi_multicoreLogBuffer(MOST_BINTRACE_CONSOLE, b[0], b) != 1)
        {
            spyScope().sendWarning(
                "MSS-Trc: trcSendClientIDList(): Problem dispatching multicored message (segmented)");
            return;
        }
    }
}

void trcRegisterClientIdName(tZyUInt32 clientID, char const* name)
{
    std::string cut(name != nullptr ? name : "");
    if (cut.size() > MOST_BINTRACE_MAX_NAME)
        cut.resize(MOST_BINTRACE_MAX_NAME);
    spyScope().sendFormattedMessage("MSS-Trc: trcRegisterClientIdName(): clientID 0x%x, clientName: %s", clientID,
                                    cut.c_str());
    if (!gNames.emplace(clientID, cut).second)
        spyScope().sendWarning("MSS-Trc: trcRegisterClientIdName() could not insert new ClientId in Map!");
}

void trcDeregisterClientIdName(tZyUInt32 clientID)
{
    if (gNames.erase(clientID) != 0)
        spyScope().sendFormattedMessage("MSS-Trc: trcDeregisterClientIdName() erased clientID 0x%x", clientID);
}

void trcSetMaxTraceMsgLen(tZyUInt16 length)
{
    gMaxLength.store(length, std::memory_order_relaxed);
    spyScope().sendFormattedMessage("MSS-Trc: trcSetMaxTraceMsgLen: %d", static_cast<int>(length));
}

void trcReset()
{
    std::lock_guard<std::mutex> const guard(gMutex);
    gLevel.store(1, std::memory_order_relaxed);
    gMaxLength.store(0xFFFF, std::memory_order_relaxed);
    gNames.clear();
}

tZyUInt16 trcGetMaxTraceMsgLen()
{
    return static_cast<tZyUInt16>(gMaxLength.load(std::memory_order_relaxed));
}
