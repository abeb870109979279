// Fuzz target of the PC-tool link: the frame decoder over a byte stream, and
// every frame it completes handed to the server core (no thread, commands
// to the traced processes dropped).
//
// Input: the bytes a tool sends. A byte 0xFF 0xFE 0xFD in them stands for a
// new tool connection at that point.
#include <tapserver/ZyTraceCommandSend.hpp>
#include <tapserver/ZyTraceConfig.hpp>
#include <tapserver/ZyTraceServer.hpp>

#include <corekit/ZyByteStream.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{
void dropCommand(int, const CZyTraceCommand&) {}

// The tool's side as the server sees it: reads come from the input, and
// the answers that the server's writer thread sends go elsewhere, as on
// the real link (one byte stream must not be shared between threads).
class ToolLink : public IZyIOStream
{
public:
    bool waitToRead(int) override { return in.getReadableBytes() > 0; }
    void ready() override {}
    unsigned int doRead(void* destination, unsigned int count) const override { return in.doRead(destination, count); }
    unsigned int getReadableBytes() const override { return in.getReadableBytes(); }
    void setReadFailed() const override { in.setReadFailed(); }
    bool isReadFailed() const override { return in.isReadFailed(); }
    void flush() override {}
    bool waitToWrite(int) override { return true; }
    unsigned int doWrite(void const*, unsigned int count) override
    {
        std::lock_guard<std::mutex> guard(mAnswersLock);
        mAnswered += count;
        return count;
    }

    CZyByteStream in;

private:
    std::mutex mAnswersLock;
    unsigned long long mAnswered = 0;
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ts_set_command_sink(dropCommand);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CZyTraceConfig config;
    config.setDoWaitForTraceClient(false);
    config.setDataTimeout(0);
    CZyTraceServer server(config, false);
    server.registerProcess(5);
    ToolLink link;
    CZyByteStream& in = link.in;
    server.getPackager().setInputStream(link);
    static const std::uint8_t kReconnect[] = {0xFF, 0xFE, 0xFD};
    std::size_t at = 0;
    while (at < size)
    {
        const std::uint8_t* mark =
            static_cast<const std::uint8_t*>(memmem(data + at, size - at, kReconnect, sizeof kReconnect));
        const std::size_t end = mark ? static_cast<std::size_t>(mark - data) : size;
        in.doWrite(data + at, static_cast<unsigned>(end - at));
        // Each step takes at most one byte; a complete frame takes one more.
        for (std::size_t steps = 0; steps < 2 * (end - at) + 2; ++steps)
            server.getPackager().readPacket();
        at = end;
        if (mark)
        {
            server.toolConnected([&in]() { in.clear(); });
            at += sizeof kReconnect;
        }
    }
    if (server.pendingCallbacks() > CZyTraceServer::kMaxPendingCallbacks)
        __builtin_trap();
    server.getPackager().setInputStream(CZyNullStream::INSTANCE);
    return 0;
}
