// In-process clients of the registry core: requests go through the real
// resource-manager message context against an emulated client buffer.
#pragma once

#include "ConnectionContext.hpp"
#include "MessageContext.hpp"
#include "Nameregistry.hpp"
#include "Wire.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace nrtest
{
typedef std::vector<std::uint8_t> Bytes;

class FakeInfo : public ConnectionInfo
{
public:
    explicit FakeInfo(std::shared_ptr<ConnectionContext> cc) : ConnectionInfo(std::move(cc)) {}
    bool isLocalPeer() const override { return nd == 0; }
    std::uint32_t peer() const override { return nd; }
    Kind kind() const override { return RESMGR; }
    std::int32_t userId() override { return uid; }
    std::int32_t processId() const override { return pid; }

    std::uint32_t nd = 0;
    std::int32_t uid = 0;
    std::int32_t pid = 999999; // no such process: no name in reports
};

// The client's side of one devctl: its message and its buffer, which
// the server writes into as the client's reply buffer.
class FakePort : public ResMgrPort
{
public:
    Bytes message;  // 16-byte devctl header + request data
    Bytes replyBuf; // 16-byte reply header + the client's data buffer

    long msgRead(int, void* buffer, std::size_t bytes, std::size_t offset) override
    {
        if (offset >= message.size())
            return 0;
        const std::size_t n = std::min(bytes, message.size() - offset);
        std::memcpy(buffer, message.data() + offset, n);
        return static_cast<long>(n);
    }
    long msgWrite(int, const void* data, std::size_t bytes, std::size_t offset) override
    {
        if (offset >= replyBuf.size())
            return 0;
        const std::size_t n = std::min(bytes, replyBuf.size() - offset);
        std::memcpy(replyBuf.data() + offset, data, n);
        return static_cast<long>(n);
    }
    int msgReply(int, long, const void*, std::size_t, const void*, std::size_t) override { return 0; }
    int msgError(int, int) override { return 0; }
};

struct Answer
{
    bool handled = false;
    int status = 0;  // devctl's result: 0 or an errno
    int devInfo = 0; // ret_val
    int nbytes = 0;  // data bytes the header announces
    Bytes data;      // the client's buffer after the call
    Bytes record() const { return Bytes(data.begin(), data.begin() + std::min<std::size_t>(nbytes, data.size())); }
};

// One open of the path.
class Client
{
public:
    explicit Client(Nameregistry& core)
        : mCore(core), context(std::make_shared<ConnectionContext>()), info(std::make_shared<FakeInfo>(context))
    {
    }

    // request: the data the client sends; capacity: its buffer size
    // (at least the request size).
    Answer devctl(std::uint32_t code, const Bytes& request, std::size_t capacity = 0)
    {
        FakePort port;
        port.message.assign(16, 0);
        Wire::putU32(port.message.data() + 4, code);
        Wire::putU32(port.message.data() + 8, static_cast<std::uint32_t>(request.size()));
        port.message.insert(port.message.end(), request.begin(), request.end());
        const std::size_t cap = std::max(capacity, request.size());
        port.replyBuf.assign(16, 0);
        port.replyBuf.insert(port.replyBuf.end(), request.begin(), request.end());
        port.replyBuf.resize(16 + cap, 0);
        ResMgrMessageContext::Info mi;
        mi.pid = info->pid;
        mi.msglen = static_cast<std::int32_t>(std::min<std::size_t>(port.message.size(), 64));
        mi.srcmsglen = static_cast<std::int32_t>(port.message.size());
        ResMgrMessageContext ctx(info, port, 1, port.message.data(), mi);
        Answer a;
        a.handled = mCore.handleDevctl(code, ctx, *context);
        a.status = ctx.devctlStatus();
        a.devInfo = static_cast<int>(Wire::getU32(port.replyBuf.data() + 4));
        a.nbytes = static_cast<int>(Wire::getU32(port.replyBuf.data() + 8));
        a.data.assign(port.replyBuf.begin() + 16, port.replyBuf.end());
        return a;
    }

    void close() { mCore.connectionClosed(*info, info->registryLink); }

    Nameregistry& mCore;
    std::shared_ptr<ConnectionContext> context;
    std::shared_ptr<FakeInfo> info;
};

// Request builders: little-endian fields written out one by one.
inline void u16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void u32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void version(Bytes& b)
{
    u16(b, 4);
    u16(b, 0);
}
// u16 major, u16 minor, then the name NUL-padded to nameBytes.
inline void descriptor(Bytes& b, const char* name, std::uint16_t major, std::uint16_t minor,
                       std::size_t nameBytes = 256)
{
    u16(b, major);
    u16(b, minor);
    const std::size_t at = b.size();
    b.resize(at + nameBytes, 0);
    std::memcpy(b.data() + at, name, std::min(nameBytes, std::strlen(name)));
}
inline void target(Bytes& b, std::uint32_t code, std::uint32_t value, std::uint32_t chid, std::uint32_t pid)
{
    u32(b, code);
    u32(b, value);
    u32(b, chid);
    u32(b, pid);
}
inline std::uint32_t word(const Bytes& b, std::size_t at)
{
    return Wire::getU32(b.data() + at);
}

inline Bytes registerRequest(const char* name, std::uint16_t major, std::uint16_t minor, std::uint32_t chid,
                             std::uint32_t pid)
{
    Bytes b;
    version(b);
    descriptor(b, name, major, minor, 264);
    u32(b, chid);
    u32(b, pid);
    return b;
}
inline Bytes attachRequest(const char* name, std::uint16_t major, std::uint16_t minor)
{
    Bytes b;
    version(b);
    descriptor(b, name, major, minor);
    return b;
}
} // namespace nrtest
