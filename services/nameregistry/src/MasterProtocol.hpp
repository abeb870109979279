#ifndef NAMEREGISTRY_MASTERPROTOCOL_HPP
#define NAMEREGISTRY_MASTERPROTOCOL_HPP

// Byte forms of the links between registries: the TCP frame header, the
// credentials message, the IPC segment header with its hello, and the
// notification messages. All words little-endian.
#include <cstddef>
#include <cstdint>

namespace MasterProtocol
{
const std::uint32_t kFrameMagic = 0x4B524253u; // "SBRK"
const std::size_t kFrameHeaderBytes = 16;
const std::size_t kCredentialsBytes = 8;
const std::size_t kIpcHeaderBytes = 24;
const std::size_t kIpcSegmentData = 4072;
const std::size_t kTcpNotificationBytes = 8;
const std::size_t kIpcNotificationBytes = 16;
// The largest legal request: a DCMD_FND_REGISTER_INTERFACE_EX or
// REGISTER_MASTER_INTERFACE_EX of the resource manager's message size.
const std::uint32_t kMaxRequestBytes = 10240;

struct FrameHeader
{
    std::uint32_t length = 0;
    std::uint32_t code = 0;
};

void putFrameHeader(std::uint8_t* out, std::uint32_t length, std::uint32_t code);
// False when the magic is wrong.
bool getFrameHeader(const std::uint8_t* in, FrameHeader& header);

// A request header as the master takes it: the magic, and a length no
// larger than the largest request.
enum FrameCheck
{
    FrameOk,
    FrameBadMagic,
    FrameTooLong
};
FrameCheck checkRequestHeader(const std::uint8_t* in, FrameHeader& header);

void putCredentials(std::uint8_t* out, std::uint32_t pid);
// False unless the 8 bytes are "AUTH" and a pid.
bool getCredentials(const std::uint8_t* in, std::uint32_t& pid);

struct IpcHeader
{
    std::uint32_t code = 0;
    std::uint32_t length = 0;
    std::uint32_t flags = 0;
    std::uint64_t session = 0;
    bool more() const { return (flags & 1u) != 0; }
};

void putIpcHeader(std::uint8_t* out, const IpcHeader& header);
void getIpcHeader(const std::uint8_t* in, IpcHeader& header);

// Hello: header {0, 0, 0, 0, session} then the slave's pid.
const std::size_t kIpcHelloBytes = kIpcHeaderBytes + 4;
void putIpcHello(std::uint8_t* out, std::uint64_t session, std::uint32_t pid);

void putTcpNotification(std::uint8_t* out, std::uint32_t code, std::uint32_t value);
void putIpcNotification(std::uint8_t* out, std::uint32_t code, std::uint32_t value, std::uint64_t session);
} // namespace MasterProtocol

#endif
