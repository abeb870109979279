#include <svclink/DSI.hpp>
#include <svclink/DSIRegistryClient.hpp>
#include <svclink/DSITapHooks.hpp>

#include <corekit/ZyStartupOptions.hpp>
#include <tapclient/ZyTraceHelper.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace DSI
{
void MessageHeader::clear()
{
    std::memset(this, 0, sizeof *this);
    kind = KIND_CLASS_LIBRARY;
}

void EventInfo::clear()
{
    std::memset(this, 0, sizeof *this);
}

void ConnectRequestInfo::clear()
{
    std::memset(this, 0, sizeof *this);
}

void setSegment(MessageHeader& header, unsigned length, bool more)
{
    header.packetLength = length;
    header.flags = more ? (header.flags | FLAG_MORE_SEGMENTS) : (header.flags & ~FLAG_MORE_SEGMENTS);
}

SegmentCheck checkFurtherSegment(MessageHeader const& first, MessageHeader const& next, bool sameSender, unsigned sent,
                                 unsigned received)
{
    if (!sameSender || next.serverID != first.serverID || next.clientID != first.clientID || next.cmd != first.cmd ||
        next.majorVersion != first.majorVersion || next.minorVersion != first.minorVersion)
        return SEGMENT_OTHER_SENDER;
    if (next.packetLength == 0u || next.packetLength > MAX_SEGMENT_SIZE || next.packetLength > sent)
        return SEGMENT_BAD_LENGTH;
    if (received > MAX_MESSAGE_SIZE || next.packetLength > MAX_MESSAGE_SIZE - received)
        return SEGMENT_TOO_LONG;
    return SEGMENT_OK;
}

namespace
{
// A line of its own: each request written bumps it, while the receiver
// thread reads the tap's hooks, which would otherwise share its line.
struct alignas(64) SNextId
{
    std::atomic<std::uint32_t> value{1u};
} sNextId;
} // namespace

std::uint32_t createId()
{
    return sNextId.value.fetch_add(1u);
}

CZyString const& getLocalIpAddressString()
{
    static CZyString const address = []
    {
        char const* value = std::getenv("DSI_IP_ADDRESS");
        return CZyString(value != nullptr ? value : "127.0.0.1");
    }();
    return address;
}

std::uint32_t getLocalIpAddress()
{
    in_addr a;
    if (inet_aton(getLocalIpAddressString().getBuffer(), &a) == 0)
        return 0u;
    return ntohl(a.s_addr);
}

char const* toString(RequestType type)
{
    if (type == REQUEST_REGISTRY_CLIENT)
        return "REQUEST_REGISTRY_CLIENT";
    switch (type)
    {
    case REQUEST_NOP:
        return "REQUEST_NOP";
    case REQUEST_CONNECT:
        return "REQUEST_CONNECT";
    case REQUEST:
        return "REQUEST";
    case REQUEST_NOTIFY:
        return "REQUEST_NOTIFY";
    case REQUEST_STOP_NOTIFY:
        return "REQUEST_STOP_NOTIFY";
    case REQUEST_LOAD_COMPONENT:
        return "REQUEST_LOAD_COMPONENT";
    case REQUEST_STOP_ALL_NOTIFY:
        return "REQUEST_STOP_ALL_NOTIFY";
    case REQUEST_REGISTER_NOTIFY:
        return "REQUEST_REGISTER_NOTIFY";
    case REQUEST_STOP_REGISTER_NOTIFY:
        return "REQUEST_STOP_REGISTER_NOTIFY";
    case REQUEST_STOP_ALL_REGISTER_NOTIFY:
        return "REQUEST_STOP_ALL_REGISTER_NOTIFY";
    }
    return "UNKNOWN";
}

char const* toString(ResultType type)
{
    switch (type)
    {
    case RESULT_NOP:
        return "RESULT_NOP";
    case RESULT_DSI_IMPORT:
        return "RESULT_DSI_IMPORT";
    case RESULT_OK:
        return "RESULT_OK";
    case RESULT_INVALID:
        return "RESULT_INVALID";
    case RESULT_DATA_OK:
        return "RESULT_DATA_OK";
    case RESULT_DATA_INVALID:
        return "RESULT_DATA_INVALID";
    case RESULT_REQUEST_ERROR:
        return "RESULT_REQUEST_ERROR";
    case RESULT_REQUEST_BUSY:
        return "RESULT_REQUEST_BUSY";
    }
    return "UNKNOWN";
}

char const* toString(Command cmd)
{
    switch (cmd)
    {
    case Invalid:
        return "Invalid";
    case Quit:
        return "Quit";
    case DataRequest:
        return "DataRequest";
    case DataResponse:
        return "DataResponse";
    case ConnectRequest:
        return "ConnectRequest";
    case DisconnectRequest:
        return "DisconnectRequest";
    case InternalUse:
        return "InternalUse";
    case ConnectRequestResponse:
        return "ConnectRequestResponse";
    case InternalEvent:
        return "InternalEvent";
    }
    return "UNKNOWN";
}

char const* toString(PulseCode code)
{
    switch (code)
    {
    case PULSE_SERVER_AVAILABLE:
        return "PULSE_SERVER_AVAILABLE";
    case PULSE_SERVER_DISCONNECT:
        return "PULSE_SERVER_DISCONNECT";
    case PULSE_CLIENT_DETACHED:
        return "PULSE_CLIENT_DETACHED";
    case PULSE_INTERNAL_EVENT_CLIENT:
        return "PULSE_INTERNAL_EVENT_CLIENT";
    case PULSE_INTERNAL_EVENT_SERVER:
        return "PULSE_INTERNAL_EVENT_SERVER";
    case PULSE_MESSAGE:
        return "PULSE_MESSAGE";
    case PULSE_STOP:
        return "PULSE_STOP";
    case PULSE_IONOTIFY:
        return "PULSE_IONOTIFY";
    case PULSE_IONOTIFY_ARM:
        return "PULSE_IONOTIFY_ARM";
    case PULSE_START_TCPIP:
        return "PULSE_START_TCPIP";
    case PULSE_FINALIZE_CONNECT_REQUEST:
        return "PULSE_FINALIZE_CONNECT_REQUEST";
    case PULSE_START_IPC:
        return "PULSE_START_IPC";
    case PULSE_ADD_CLIENTCONNECTION:
        return "PULSE_ADD_CLIENTCONNECTION";
    case PULSE_SEND_GENERIC_EVENT:
        return "PULSE_SEND_GENERIC_EVENT";
    case PULSE_REGISTRY_BACK:
        return "PULSE_REGISTRY_BACK";
    }
    return "PULSE_UNKNOWN";
}

void setLogLevel(unsigned) {}
} // namespace DSI

namespace DSILog
{
void setLevel(int) {}

void initialize()
{
    CZyTraceHelper* helper = CZyTraceHelper::getInstance();
    if (helper != nullptr)
        helper->initialize(ZyPrivate::getProcessArgc(), ZyPrivate::getProcessArgv(), false);
}
} // namespace DSILog

namespace DSITap
{
namespace
{
unsigned nullOpen(void** record, char const*, int, int, std::uint32_t, bool)
{
    *record = nullptr;
    return 0u;
}
void nullWrite(void*, iovec const*, int, bool) {}
void nullClose(void*) {}
bool nullType(char const*, char const*, int, int, char const*, unsigned short, std::uint32_t, void const*, unsigned)
{
    return false;
}
void nullCount(SPartyID const&, SPartyID const&, std::uint32_t, unsigned) {}
bool nullActivate(tInterfaceLookup)
{
    return false;
}
bool nullActive()
{
    return false;
}
CDSIServer* nullStatisticsServer()
{
    return nullptr;
}

SHooks const sNullHooks = {nullOpen,     nullWrite,  nullClose,           nullType, nullCount, nullCount,
                           nullActivate, nullActive, nullStatisticsServer};
std::atomic<SHooks const*> sHooks(&sNullHooks);
} // namespace

SHooks const& hooks()
{
    return *sHooks.load(std::memory_order_acquire);
}

bool installed()
{
    return sHooks.load(std::memory_order_acquire) != &sNullHooks;
}

void setHooks(SHooks const* table)
{
    sHooks.store(table != nullptr ? table : &sNullHooks, std::memory_order_release);
}
} // namespace DSITap
