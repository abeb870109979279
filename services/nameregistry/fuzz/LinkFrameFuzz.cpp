// Fuzz target of the request parsers of the links between registries. The
// first byte picks the link: even, a TCP byte stream of frames; odd, a
// sequence of IPC segments {u16 size, bytes}. Every request that passes
// the link's checks runs through the registry core as the servers run it.
#include "FrameMessageContext.hpp"
#include "IpcServer.hpp"
#include "MasterProtocol.hpp"
#include "Nameregistry.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
void dispatch(MessageContext& ctx, std::uint32_t code, ConnectionContext& cc)
{
    if (!Nameregistry::instance().handleDevctl(code, ctx, cc))
        ctx.finish(12, true);
}

void tcp(const std::uint8_t* data, std::size_t size)
{
    auto cc = std::make_shared<ConnectionContext>();
    auto info = std::make_shared<SocketConnectionInfo>(cc, 0x7F000001u, 0x7F000001u);
    std::size_t at = 0;
    while (size - at >= MasterProtocol::kFrameHeaderBytes)
    {
        MasterProtocol::FrameHeader h;
        if (MasterProtocol::checkRequestHeader(data + at, h) != MasterProtocol::FrameOk)
            break; // the server closes the connection here
        const std::size_t frame = MasterProtocol::kFrameHeaderBytes + h.length;
        if (size - at < frame)
            break; // the server waits for the rest
        SocketMessageContext ctx(info, data + at, frame, -1);
        dispatch(ctx, h.code, *cc);
        if (ctx.state() != MessageContext::DEFERRED && ctx.outputBytes() < MasterProtocol::kFrameHeaderBytes)
            __builtin_trap();
        at += frame;
    }
    cc->handleClosed(*info, true);
}

void ipc(const std::uint8_t* data, std::size_t size)
{
    auto cc = std::make_shared<ConnectionContext>();
    auto info = std::make_shared<IPCConnectionInfo>(cc, -1);
    IpcServer::Assembler request;
    std::size_t at = 0;
    while (size - at >= 2)
    {
        std::size_t n = static_cast<std::size_t>(data[at]) | static_cast<std::size_t>(data[at + 1]) << 8;
        at += 2;
        if (n > size - at)
            n = size - at;
        const IpcServer::Assembler::Result r = request.feed(data + at, n);
        at += n;
        if (r == IpcServer::Assembler::Violation)
        {
            request.reset();
            continue;
        }
        if (r == IpcServer::Assembler::NeedMore)
            continue;
        const std::vector<std::uint8_t>& msg = request.message();
        IPCMessageContext ctx(info, msg.data(), msg.size(), -1, 0, 0);
        dispatch(ctx, Wire::getU32(msg.data()), *cc);
        request.reset();
    }
    cc->handleClosed(*info, true);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Notifications may fire: keep the platform inside a private world.
    if (!std::getenv("PLAT_RUNTIME_DIR"))
    {
        char dir[] = "/tmp/nrlinkfuzzXXXXXX";
        if (mkdtemp(dir))
            setenv("PLAT_RUNTIME_DIR", dir, 1);
    }
    Nameregistry::instance().init(nullptr, nullptr, "", 0, false, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0)
        tcp(data + 1, size - 1);
    else
        ipc(data + 1, size - 1);
    return 0;
}
