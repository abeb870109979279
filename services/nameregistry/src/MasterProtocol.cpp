#include "MasterProtocol.hpp"

#include "Wire.hpp"

#include <cstring>

namespace MasterProtocol
{
using Wire::getU32;
using Wire::putU32;

void putFrameHeader(std::uint8_t* out, std::uint32_t length, std::uint32_t code)
{
    putU32(out, kFrameMagic);
    putU32(out + 4, length);
    putU32(out + 8, code);
    putU32(out + 12, 0);
}

bool getFrameHeader(const std::uint8_t* in, FrameHeader& header)
{
    if (getU32(in) != kFrameMagic)
        return false;
    header.length = getU32(in + 4);
    header.code = getU32(in + 8);
    return true;
}

FrameCheck checkRequestHeader(const std::uint8_t* in, FrameHeader& header)
{
    if (!getFrameHeader(in, header))
        return FrameBadMagic;
    return header.length > kMaxRequestBytes ? FrameTooLong : FrameOk;
}

void putCredentials(std::uint8_t* out, std::uint32_t pid)
{
    std::memcpy(out, "AUTH", 4);
    putU32(out + 4, pid);
}

bool getCredentials(const std::uint8_t* in, std::uint32_t& pid)
{
    if (std::memcmp(in, "AUTH", 4) != 0)
        return false;
    pid = getU32(in + 4);
    return true;
}

void putIpcHeader(std::uint8_t* out, const IpcHeader& header)
{
    putU32(out, header.code);
    putU32(out + 4, header.length);
    putU32(out + 8, header.flags);
    putU32(out + 12, 0);
    putU32(out + 16, static_cast<std::uint32_t>(header.session));
    putU32(out + 20, static_cast<std::uint32_t>(header.session >> 32));
}

void getIpcHeader(const std::uint8_t* in, IpcHeader& header)
{
    header.code = getU32(in);
    header.length = getU32(in + 4);
    header.flags = getU32(in + 8);
    header.session = static_cast<std::uint64_t>(getU32(in + 16)) | static_cast<std::uint64_t>(getU32(in + 20)) << 32;
}

void putIpcHello(std::uint8_t* out, std::uint64_t session, std::uint32_t pid)
{
    IpcHeader h;
    h.session = session;
    putIpcHeader(out, h);
    putU32(out + kIpcHeaderBytes, pid);
}

void putTcpNotification(std::uint8_t* out, std::uint32_t code, std::uint32_t value)
{
    putU32(out, code);
    putU32(out + 4, value);
}

void putIpcNotification(std::uint8_t* out, std::uint32_t code, std::uint32_t value, std::uint64_t session)
{
    putU32(out, code);
    putU32(out + 4, value);
    putU32(out + 8, static_cast<std::uint32_t>(session));
    putU32(out + 12, static_cast<std::uint32_t>(session >> 32));
}
} // namespace MasterProtocol
