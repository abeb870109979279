// Fuzz target of the datagram walk: the input is one datagram, walked as
// the UDP listener, the UDP connector and the multicast handler walk it,
// from an array of exactly its size (ASan sees any read past its end).
// Every message handed on lies inside the datagram and, except a service
// discovery message cut by the datagram's end, is exactly its length.
#include <someip/UDPTransport.hpp>
#include <someip/test/StreamEndpoint.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536)
        return 0;
    SomeIP::CDispatcher disp;
    SomeIP::test::RecordingAdapter adapter;
    auto ep = std::make_shared<SomeIP::test::StreamEndpoint>(disp, adapter, -1);
    for (auto kind : {SomeIP::transport::DG_LISTENER, SomeIP::transport::DG_CONNECTOR, SomeIP::transport::DG_MULTICAST})
    {
        std::unique_ptr<unsigned char[]> copy(new unsigned char[size ? size : 1]);
        if (size)
            std::memcpy(copy.get(), data, size);
        sockaddr_in from;
        SomeIP::init(from, 0x0100007Fu, 0x1234);
        SomeIP::transport::walkDatagram(*ep, adapter, kind, copy.get(), static_cast<unsigned int>(size), from, nullptr);
        size_t used = 0;
        for (const auto& c : adapter.of(SomeIP::test::AdapterCall::DATA))
        {
            if (c.bytes.size() < 16 || used + c.bytes.size() > size ||
                std::memcmp(c.bytes.data(), data + used, c.bytes.size()) != 0)
                std::abort();
            const uint32_t length = SomeIP::transport::lengthField(c.bytes.data());
            const bool cutSd =
                kind == SomeIP::transport::DG_MULTICAST && SomeIP::transport::serviceId(data + used) == 0xFFFF;
            if (length + 8ull != c.bytes.size() && !(cutSd && used + c.bytes.size() == size))
                std::abort();
            used += c.bytes.size();
        }
        adapter.clear();
    }
    return 0;
}
