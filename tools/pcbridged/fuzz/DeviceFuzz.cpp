// Fuzz target of the device-access requests with the registry's rewriting:
// the input is one request (type, words, data) as a frame's payload brings
// it; its data goes through the request and the reply rewriting of the
// registry's devctl codes, with a proxy channel in the table.
#include "../src/Daemon.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pcbridge
{
// The harness has no listeners: nothing here reaches a connection's deadline.
StallGuard& stallGuard()
{
    abort();
}
} // namespace pcbridge

namespace
{
std::uint32_t const kCodes[] = {0xC018050Cu, 0xC0140509u, 0xC114050Bu, 0xC1180505u, 0xC0200504u,
                                0xC0200506u, 0xC1180500u, 0xC120050Du, 0xC0080505u, 0xC008051Eu,
                                0xC1080502u, 0xC1180526u, 0x0000051Fu};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pcbridge::ProxyEntry e;
    e.localPid = 100;
    e.localChid = 2;
    e.pcNodeWord = 0x1234;
    e.pcPid = 900;
    e.pcChid = 7;
    pcbridge::ProxyTable::instance().add(e);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace pcbridge;
    IoRequest r;
    if (!decodeIoRequest(data, size, &r))
    {
        return 0;
    }
    // The low bits of the dcmd word pick a registry code; the rest is raw.
    std::uint32_t dcmd = static_cast<std::uint32_t>(r.word4);
    std::size_t const codes = sizeof kCodes / sizeof kCodes[0];
    if ((dcmd & 0x80000000u) == 0)
    {
        dcmd = kCodes[dcmd % codes];
    }
    // nbytes capped as the service caps it: by the data of the frame.
    std::size_t const inFrame = size - kIoDataOffset;
    std::size_t const n = r.word8 <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(r.word8), inFrame);
    // Exactly n bytes of its own, so that a read past them is seen.
    std::vector<std::uint8_t> buf(data + kIoDataOffset, data + kIoDataOffset + n);
    rewriteRegistryRequest(dcmd, buf.data(), buf.size());
    rewriteRegistryReply(dcmd, buf.data(), buf.size(), 0x2A);
    int flags = 0;
    (void)translateOpenFlags(static_cast<std::uint32_t>(r.word8), &flags);
    return 0;
}
