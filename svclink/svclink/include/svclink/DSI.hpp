#ifndef SVCLINK_DSI_HPP
#define SVCLINK_DSI_HPP

// Byte forms, codes and small helpers of the service-interface protocol.
#include <sbclient/SBClient.h>

#include <corekit/ZyString.hpp>

#include <cstdint>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the wire structs below are the little-endian byte form"
#endif

inline bool operator==(SPartyID const& a, SPartyID const& b)
{
    return a.low == b.low && a.high == b.high;
}
inline bool operator!=(SPartyID const& a, SPartyID const& b)
{
    return !(a == b);
}

namespace DSI
{
const unsigned PROTOCOL_MAJOR = 4u;
const unsigned PROTOCOL_MINOR = 0u;
const unsigned KIND_CLASS_LIBRARY = 0x200u;
const unsigned HEADER_SIZE = 40u;
const unsigned EVENT_INFO_SIZE = 16u;
// Bytes after the header in one segment at most.
const unsigned MAX_SEGMENT_SIZE = 4056u;
const unsigned FLAG_MORE_SEGMENTS = 1u;

// Body bytes (event information and payload) of one received message at
// most; a longer message is refused before anything is allocated for it.
const unsigned int MAX_MESSAGE_SIZE = 16u * 1024u * 1024u;
// How long a receiver waits for the next segment of a message.
const int SEGMENT_TIMEOUT_MS = 5000;

inline SPartyID party(std::uint32_t high, std::uint32_t low)
{
    SPartyID p;
    p.low = low;
    p.high = high;
    return p;
}
inline bool isNull(SPartyID const& p)
{
    return p.low == 0u && p.high == 0u;
}
const SPartyID NULL_PARTY = {0u, 0u};

// The codes of the wire: any 32-bit value read from a peer is one of the
// enum's values, named or not.
enum Command : std::uint32_t
{
    Invalid = 0,
    Quit = 6,
    DataRequest = 7,
    DataResponse = 8,
    ConnectRequest = 9,
    DisconnectRequest = 10,
    InternalUse = 15,
    ConnectRequestResponse = 99,
    InternalEvent = 100
};

enum RequestType : std::uint32_t
{
    REQUEST_NOP = 0,
    REQUEST_CONNECT = 1,
    REQUEST = 256,
    REQUEST_NOTIFY = 257,
    REQUEST_STOP_NOTIFY = 258,
    REQUEST_LOAD_COMPONENT = 259,
    REQUEST_STOP_ALL_NOTIFY = 260,
    REQUEST_REGISTER_NOTIFY = 261,
    REQUEST_STOP_REGISTER_NOTIFY = 262,
    REQUEST_STOP_ALL_REGISTER_NOTIFY = 263
};

enum ResultType : std::uint32_t
{
    RESULT_NOP = 0,
    RESULT_DSI_IMPORT = 1,
    RESULT_OK = 512,
    RESULT_INVALID = 513,
    RESULT_DATA_OK = 514,
    RESULT_DATA_INVALID = 515,
    RESULT_REQUEST_ERROR = 516,
    RESULT_REQUEST_BUSY = 517
};

enum PulseCode
{
    PULSE_SERVER_AVAILABLE = 100,
    PULSE_SERVER_DISCONNECT = 101,
    PULSE_CLIENT_DETACHED = 102,
    PULSE_INTERNAL_EVENT_CLIENT = 103,
    PULSE_INTERNAL_EVENT_SERVER = 104,
    PULSE_MESSAGE = 105,
    PULSE_STOP = 106,
    PULSE_IONOTIFY = 107,
    PULSE_IONOTIFY_ARM = 108,
    PULSE_START_TCPIP = 109,
    PULSE_FINALIZE_CONNECT_REQUEST = 110,
    PULSE_START_IPC = 111,
    PULSE_ADD_CLIENTCONNECTION = 112,
    PULSE_SEND_GENERIC_EVENT = 113,
    // The name registry is back after a restart (libsbclient's watch).
    PULSE_REGISTRY_BACK = 114
};

enum DataStateType
{
    DATA_STATE_INITIAL = 0,
    DATA_STATE_INVALID = 1,
    DATA_STATE_VALID = 2
};

// Values belong to the generated interface code; passed through unchanged.
enum UpdateType : int
{
};

const std::uint32_t UPDATE_ID_NONE = 0xFFFFFFFFu;
const std::uint32_t UPDATE_ID_VERSION = 0xFFFFFFFEu;
const std::uint32_t UPDATE_ID_FIRST_ATTRIBUTE = 0xC0000000u;

struct MessageHeader
{
    std::uint32_t kind;
    std::uint16_t majorVersion;
    std::uint16_t minorVersion;
    SPartyID serverID;
    SPartyID clientID;
    std::uint32_t cmd;
    std::uint32_t flags;
    std::uint32_t packetLength;
    std::uint32_t reserved;

    MessageHeader() { clear(); }
    void clear();
};
static_assert(sizeof(MessageHeader) == 40, "wire form");

struct EventInfo
{
    std::uint32_t reserved;
    std::uint32_t requestType; // or the result type of a response
    std::uint32_t updateId;
    std::uint32_t requestId;

    EventInfo() { clear(); }
    void clear();
};
static_assert(sizeof(EventInfo) == 16, "wire form");

struct ConnectRequestInfo
{
    std::uint32_t masterChid;
    std::uint32_t subChid;
    std::uint32_t pid;
    std::uint32_t nd;

    ConnectRequestInfo() { clear(); }
    void clear();
};
static_assert(sizeof(ConnectRequestInfo) == 16, "wire form");

struct IPCConnectRequestInfo
{
    std::uint32_t ipcChannel;
};

// Body of a TCP connect request and of its answer: where the other side
// listens.
struct TCPConnectRequestInfo
{
    std::uint32_t address; // host order
    std::uint32_t port;    // host order
};
static_assert(sizeof(TCPConnectRequestInfo) == 8, "wire form");

// Segment length and more-segments flag of one segment's header.
void setSegment(MessageHeader& header, unsigned length, bool more);

enum SegmentCheck
{
    SEGMENT_OK = 0,
    SEGMENT_OTHER_SENDER, // another process or thread, other parties, command or version
    SEGMENT_BAD_LENGTH,   // 0, above MAX_SEGMENT_SIZE or more than was sent
    SEGMENT_TOO_LONG      // the message would exceed MAX_MESSAGE_SIZE
};
// A further segment of a message whose first segment had the header first.
// sameSender: it came from the first segment's sending thread; sent: body
// bytes the sender handed over; received: body bytes of the message so far.
SegmentCheck checkFurtherSegment(MessageHeader const& first, MessageHeader const& next, bool sameSender, unsigned sent,
                                 unsigned received);

// Process-wide counter from 1; safe from any thread.
std::uint32_t createId();
// DSI_IP_ADDRESS, read once; "127.0.0.1" without it.
CZyString const& getLocalIpAddressString();
std::uint32_t getLocalIpAddress();

char const* toString(RequestType type);
char const* toString(ResultType type);
char const* toString(Command cmd);
char const* toString(PulseCode code);

void setLogLevel(unsigned level);
} // namespace DSI

namespace DSILog
{
void setLevel(int level);
void initialize();
} // namespace DSILog

#endif
