// The byte forms of the PC bridge's TCP services: the frame, the opening
// block, the message header, the pulse frame, the I/O request records of the
// device-access service and the text requests of the command service. Every
// binary field is little-endian. Decoders take the bytes actually received
// and never read past them.
#ifndef PCBRIDGED_PCBRIDGEPROTO_HPP
#define PCBRIDGED_PCBRIDGEPROTO_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace pcbridge
{
std::uint32_t const MSGMAGIC = 0x4B504351u;
std::uint32_t const kOpeningMarker = 0x00011508u;

std::size_t const kFrameHeaderSize = 16;
std::size_t const kOpeningSize = 32;
std::size_t const kMsgHeaderSize = 56;
std::size_t const kPulseRecordSize = 16;
std::size_t const kPulseFrameSize = kMsgHeaderSize + kPulseRecordSize;

// The cap of a frame's length and of a message's srcmsglen and dstmsglen:
// nothing larger is allocated or read. A larger frame closes its connection.
std::uint32_t const kMaxMessage = 1u << 20;

// The most opening text read on the message-passing services.
std::size_t const kOpeningTextMax = 6156;

enum OpeningKind : std::uint16_t
{
    OPEN_CONNECTION = 1,
    OPEN_CHANNEL = 2,
    OPEN_RESMGR = 3
};

enum MsgKind : std::uint32_t
{
    MSG_MESSAGE = 1,
    MSG_REPLY = 2,
    MSG_PULSE = 3,
    MSG_ERROR = 4
};

enum class FrameCheck
{
    OK,
    SHORT,     // fewer than 16 bytes
    BAD_MAGIC, // another magic
    TOO_LARGE  // length above kMaxMessage
};

// Writes the 16-byte header of a frame of length payload bytes.
void encodeFrameHeader(std::uint32_t length, std::uint8_t* out);
// Checks a received header of n bytes; *length gets its length field.
FrameCheck decodeFrameHeader(std::uint8_t const* p, std::size_t n, std::uint32_t* length);

struct Opening
{
    std::uint8_t echo4[2] = {0, 0}; // offset 4, echoed
    std::uint16_t kind = 0;
    std::uint8_t echo8[8] = {0}; // offset 8, echoed
    std::uint32_t nodeWord = 0;
    std::int32_t pid = 0; // or the open flags of the device-access service
    std::int32_t chid = 0;
    std::int32_t status = 0;

    // The node descriptor of a connection opening: the upper half of the
    // node word, signed.
    std::int16_t nodeDescriptor() const { return static_cast<std::int16_t>(nodeWord >> 16); }
};

void encodeOpening(Opening const& o, std::uint8_t* out);
// False when fewer than 32 bytes or another marker.
bool decodeOpening(std::uint8_t const* p, std::size_t n, Opening* o);

struct MsgInfo
{
    std::uint32_t nd = 0;
    std::uint32_t srcnd = 0;
    std::int32_t pid = 0;
    std::int32_t tid = 0;
    std::int32_t chid = 0;
    std::int32_t scoid = 0;
    std::int32_t coid = 0;
    std::int32_t msglen = 0;
    std::int32_t srcmsglen = 0;
    std::int32_t dstmsglen = 0;
    std::int16_t priority = 0;
    std::int16_t flags = 0;
    std::uint32_t reserved = 0;
};

struct MsgHeader
{
    std::uint32_t kind = 0;
    std::int32_t status = 0;
    MsgInfo info;
};

void encodeMsgHeader(MsgHeader const& h, std::uint8_t* out);
// False when fewer than 56 bytes.
bool decodeMsgHeader(std::uint8_t const* p, std::size_t n, MsgHeader* h);
// The lengths of a message header are usable: srcmsglen and dstmsglen in
// 0..kMaxMessage and srcmsglen within the payloadLeft bytes that follow the
// header in its frame.
bool msgLengthsValid(MsgHeader const& h, std::uint64_t payloadLeft);

// The pulse record as it crosses the wire (the value's low 32 bits).
struct PulseRecord
{
    std::uint16_t type = 0;
    std::uint16_t subtype = 0;
    std::int8_t code = 0;
    std::uint32_t value = 0;
    std::int32_t scoid = 0;
};
// The whole pulse frame: frame header, a header of kind 3 with all other
// bytes 0, and the record (16 + 56 + 16 bytes).
void encodePulseFrame(PulseRecord const& r, std::uint8_t* out);
bool decodePulseRecord(std::uint8_t const* p, std::size_t n, PulseRecord* r);

// Device-access requests: the type at offset 0, two words at 4 and 8.
std::uint16_t const IO_READ = 0x101;
std::uint16_t const IO_WRITE = 0x102;
std::uint16_t const IO_DEVCTL = 0x106;
std::uint16_t const IO_CLOSE = 0x116;
std::size_t const kIoRequestHead = 88;
std::size_t const kIoDataOffset = 16;

struct IoRequest
{
    std::uint16_t type = 0;
    std::int32_t word4 = 0; // read/write: nbytes; devctl: dcmd
    std::int32_t word8 = 0; // devctl: nbytes
};
// False when fewer than 16 bytes.
bool decodeIoRequest(std::uint8_t const* p, std::size_t n, IoRequest* r);

// The command service's text requests.
std::size_t const kCommandRequestMax = 4095;

struct CommandRequest
{
    std::string command; // "DOWNLOAD", "UPLOAD" or what the line held
    std::map<std::string, std::string> headers;
};

enum class CommandParse
{
    OK,
    INCOMPLETE, // no empty line yet: read more
    TOO_LONG,   // above kCommandRequestMax
    BAD         // a line without its CR LF or colon, or no command
};
// Parses the request at the start of text; *used gets its length with the
// terminating empty line.
CommandParse parseCommandRequest(char const* text, std::size_t n, CommandRequest* r, std::size_t* used);
} // namespace pcbridge

#endif
