#ifndef MOST_SIM_INICFRAMES_HPP
#define MOST_SIM_INICFRAMES_HPP

// The simulated INIC's programming interface: its registers (devctl
// DCMD_INIC_GET_REG / DCMD_INIC_SET_REG on /dev/most/inic0) and the frames
// that a read takes from it and a write gives it. Multi-byte fields are
// big-endian, as on the ring. Both the model and the stack that drives it
// use these forms; most/sim/README.md describes them.
#include <plat/devctl.h>

#include <cstdint>
#include <vector>

namespace inic
{

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- registers

struct RegisterAccess
{
    uint32_t offset;
    uint32_t value;
};

#define DCMD_INIC_GET_REG PLAT_DIOTF(PLAT_DCMD_MISC, 0x60, struct inic::RegisterAccess)
#define DCMD_INIC_SET_REG PLAT_DIOT(PLAT_DCMD_MISC, 0x61, struct inic::RegisterAccess)
// Whether a source of the label (u32 in, 1 or 0 out) is on another node.
#define DCMD_INIC_REMOTE_LABEL PLAT_DIOTF(PLAT_DCMD_MISC, 0x62, uint32_t)

// The head of DCMD_INIC_TAKE_PENDING's answer.
struct PendingHead
{
    uint32_t status; // the interrupt status, cleared in the same request
    uint32_t count;  // the frames that follow
    uint32_t left;   // the frames that did not fit
};
// The interrupt status and the frames waiting to be read in one request,
// whose size is the room for its answer: the head, then the frames in the
// order reads take them, each a u32 length and its bytes (this host's
// order, as the registers). The bits raised after it raise the interrupt
// again.
#define DCMD_INIC_TAKE_PENDING PLAT_DIOF(PLAT_DCMD_MISC, 0x64, struct inic::PendingHead)

enum Register : uint32_t
{
    REG_ID = 0x00,         // kChipId
    REG_STATUS = 0x04,     // STATUS_*
    REG_INT_STATUS = 0x08, // INT_*, write 1 to clear
    REG_INT_MASK = 0x0C,   // INT_*, 1 = enabled
    REG_NODE = 0x10,       // address | position << 16 | MPR << 24
    REG_GROUP = 0x14,      // group address | boundary << 16
    REG_CONTROL = 0x18,    // CONTROL_*, reads 0
    REG_IRQ = 0x1C,        // the interrupt number
    REG_CODING_ERRORS = 0x20,
    REG_VERSION = 0x24, // seven words, 0x24 to 0x3C
    REG_REASON = 0x40,  // the shutdown reason
    REG_DELAY = 0x44    // the node delay
};
constexpr unsigned kVersionWords = 7;
constexpr uint32_t kChipId = 0x494E4943; // "INIC"
constexpr int kDefaultInterrupt = 103;

enum : uint32_t
{
    STATUS_STARTED = 0x1,
    STATUS_LOCKED = 0x2,
    STATUS_NET_ON = 0x4,

    INT_CONTROL_RX = 0x01,
    INT_PACKET_RX = 0x02,
    INT_STATUS_CHANGE = 0x04,
    INT_RESOURCE = 0x08,
    INT_TX_SPACE = 0x10,
    INT_CHIP_RESET = 0x20,
    // Latched, so that a short unlock between two reads is not lost.
    INT_NET_OFF = 0x40,
    INT_NET_ON = 0x80, // raised once address and node count are set
    INT_ALL = 0xFF,

    CONTROL_START = 0x1,
    CONTROL_STOP = 0x2,
    CONTROL_RESET_CODING_ERRORS = 0x4
};

// ---------------------------------------------------------------- frames

// A control message's payload.
constexpr size_t kMaxPayload = 4096;
// A packet message's: one frame carries a whole MHP block, and the
// EnhancedTestability data source's blocks are 8194 bytes.
constexpr size_t kMaxPacketPayload = 16384;

enum FrameKind : uint8_t
{
    FRAME_CONTROL = 1,         // control message
    FRAME_PACKET = 2,          // packet message
    FRAME_TX_STATUS = 3,       // transmission status of a message written with a status wanted
    FRAME_RESOURCE = 4,        // resource command (written)
    FRAME_RESOURCE_ANSWER = 5, // its answer (read)
    FRAME_CONNECT = 6,         // packet-connection command (written)
    FRAME_CONNECT_ANSWER = 7   // its answer (read)
};

// Kind, u16 tag, u16 target, u16 source, u8 FBlock, u8 instance, u16
// function, u8 operation type, u8 transmission type (0 control, 1-3 packet,
// 4 over a packet connection), u8 info, u16 length, the payload. Info: the
// sender's 1 = status wanted; the receiver's receive information.
constexpr size_t kMessageHead = 16;
// The largest frame (a packet message); a control message's is smaller.
constexpr size_t kMaxFrame = kMessageHead + kMaxPacketPayload;
constexpr size_t kMaxControlFrame = kMessageHead + kMaxPayload;

struct MessageFrame
{
    uint8_t kind = FRAME_CONTROL;
    uint16_t tag = 0;
    uint16_t target = 0;
    uint16_t source = 0;
    uint8_t fblock = 0;
    uint8_t instance = 0;
    uint16_t function = 0;
    uint8_t opType = 0;
    uint8_t type = 0;
    uint8_t info = 0;
    Bytes payload;
};

// Kind 3, u16 tag, u8 status, u8 transmission type, u16 target, u8 FBlock,
// u8 instance, u16 function, u8 operation type.
struct StatusFrame
{
    uint16_t tag = 0;
    uint8_t status = 0;
    uint8_t type = 0;
    uint16_t target = 0;
    uint8_t fblock = 0;
    uint8_t instance = 0;
    uint16_t function = 0;
    uint8_t opType = 0;
};

enum ResourceOp : uint8_t
{
    RES_OPEN_PORT = 1,
    RES_SET_BOUNDARY = 2,
    RES_SET_MUTE_MODE = 3,
    RES_CREATE_PARTITION = 4,
    RES_CREATE_SOCKET = 5,
    RES_DESTROY_SOCKET = 6,
    RES_CONFIGURE_SOCKET = 7,
    RES_CONNECT = 8,
    RES_DISCONNECT = 9,
    RES_DEALLOCATE = 10,
    RES_REMOTE_GET_SOURCE = 11,
    RES_MUTE = 12,
    RES_DEMUTE = 13
};

// Command: kind 4, u16 tag, u8 op, u16 length, the parameters.
// Answer: kind 5, u16 tag, u8 op, u8 status (0 or 3), u16 length, the information.
struct ResourceFrame
{
    uint16_t tag = 0;
    uint8_t op = 0;
    uint8_t status = 0; // answers only
    Bytes data;
};

// The parameters of a socket: u8 kind, u8 data type, u8 direction, u8
// bandwidth, u16 label, u8 handle. The answer of a create: u8 handle, u16
// label, the channel bytes.
constexpr size_t kSocketParams = 7;

// Kind 6, u8 op (1 connect, 2 disconnect), u16 target, u8 FBlock, u8
// instance, u16 function, u8 operation type; kind 7 the same with the result
// (12 connected, 13 failed, 15 closed) in place of the op.
struct ConnectFrame
{
    uint8_t op = 1;
    uint16_t target = 0;
    uint8_t fblock = 0;
    uint8_t instance = 0;
    uint16_t function = 0;
    uint8_t opType = 0;
};
constexpr size_t kConnectFrame = 9;

// The room of a DCMD_INIC_TAKE_PENDING that takes at least one frame of any size.
constexpr size_t kTakeRoom = sizeof(PendingHead) + sizeof(uint32_t) + kMaxFrame;
// Its answer in a room of n bytes into head and frames: false when the
// head's frames run past the room.
bool decodePending(const uint8_t* p, size_t n, PendingHead& head, std::vector<Bytes>& frames);

Bytes encode(const MessageFrame& m);
Bytes encode(const StatusFrame& s);
Bytes encode(const ResourceFrame& r, bool answer);
Bytes encode(const ConnectFrame& c, bool answer);

// Decoders: false for a frame of another kind or whose lengths do not match
// its size (a message's length field must be exactly the bytes after its head).
bool decode(const Bytes& f, MessageFrame& m);
bool decode(const Bytes& f, StatusFrame& s);
bool decode(const Bytes& f, ResourceFrame& r, bool answer);
bool decode(const Bytes& f, ConnectFrame& c, bool answer);

void put16(Bytes& b, uint16_t v);
uint16_t get16(const uint8_t* p);

} // namespace inic

#endif
