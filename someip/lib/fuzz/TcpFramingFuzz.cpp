// Fuzz target of the TCP framing: the input is a byte stream, written to a
// stream socket in pieces whose sizes come from the input itself, with
// doRecv driven after each piece. Every message handed on must be whole,
// within the cap and with a header that passed the checks; everything else
// is a counted drop. ASan watches every access.
#include <someip/test/StreamEndpoint.hpp>

#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace
{

uint32_t lengthOf(const unsigned char* h)
{
    return static_cast<uint32_t>(h[4]) << 24 | static_cast<uint32_t>(h[5]) << 16 | static_cast<uint32_t>(h[6]) << 8 |
           h[7];
}

void check(SomeIP::test::RecordingAdapter& adapter)
{
    for (const auto& c : adapter.of(SomeIP::test::AdapterCall::DATA))
    {
        unsigned char code = 0;
        if (c.bytes.size() < 16 || c.bytes.size() > SomeIP::kMaxTcpMessageBytes ||
            lengthOf(c.bytes.data()) + 8 != c.bytes.size() || SomeIP::checkHeader(c.bytes.data(), false, code) != 0)
            std::abort();
    }
    adapter.clear();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0)
        return 0;
    SomeIP::CDispatcher disp;
    SomeIP::test::RecordingAdapter adapter;
    auto ep = std::make_shared<SomeIP::test::StreamEndpoint>(disp, adapter, sv[0]);
    // The first byte picks the piece size (1 .. 64 bytes, or whole).
    const size_t piece = data[0] ? data[0] % 64 + 1 : size;
    size_t at = 1;
    while (at < size)
    {
        const ssize_t n = send(sv[1], data + at, std::min(piece, size - at), MSG_NOSIGNAL);
        if (n > 0)
            at += static_cast<size_t>(n);
        else if (errno != EAGAIN)
            break;
        // Read until the socket is empty; a read that finds nothing (EAGAIN)
        // ends the round, as a readiness event would.
        for (int calls = 0; calls < 100000 && ep->doRecv() > 0; ++calls)
        {
        }
        check(adapter);
    }
    close(sv[1]);
    ep->doRecv(); // the close is a reset, never a message
    check(adapter);
    return 0;
}
