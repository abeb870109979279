// Fuzz target of the daemon's request dispatch. The input's first byte
// picks the path: even, a local request over a user's connection; odd, an SD
// datagram from the SD port. The rest is the SOME/IP message (service forced
// to 0xFFFF). Every request is handled or dropped with a count: a payload
// too short for its method's fields counts as unreadable, an unknown method
// as such, an SD payload under 12 bytes as refused.
#include <finderd/SDServer.hpp>

#include <someip/Dispatcher.hpp>
#include <someip/InputDropCounters.hpp>
#include <someip/Logger.hpp>
#include <someip/SomeIPMessage.hpp>
#include <someip/SomeIPProtocolAdapter.hpp>

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

using namespace SomeIP;
using SomeIPSD::CSDServer;

namespace
{
CDispatcher* gDispatcher;
CSomeIPProtocolAdapter* gAdapter;
std::shared_ptr<udp_listener_t> gReceiver;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CLogger::init(std::cout, 0);
    gDispatcher = new CDispatcher(128);
    gDispatcher->initRun();
    gDispatcher->step();
    gAdapter = new CSomeIPProtocolAdapter(*gDispatcher);
    gAdapter->mUseServiceDiscovery = false;
    gReceiver = std::make_shared<udp_listener_t>(*gDispatcher, *gAdapter, inet_addr("10.209.0.1"), htons(30490));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 0x10000)
        return 0;
    const bool datagram = data[0] & 1;
    std::vector<unsigned char> bytes(data + 1, data + size);
    if (bytes.size() < 16)
        bytes.resize(16, 0);
    bytes[0] = bytes[1] = 0xFF;
    const uint16_t method = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    const unsigned int payload = static_cast<unsigned int>(bytes.size() - 16);

    auto server = CSDServer::create(*gAdapter);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = inet_addr("10.209.0.2");
    from.sin_port = server->mSDPort;
    CSomeIPMessage msg(bytes.data(), static_cast<unsigned int>(bytes.size()),
                       datagram ? reinterpret_cast<sockaddr*>(&from) : nullptr);
    const auto before = CInputDropCounters::snapshot();
    server->dispatchRequest(datagram ? std::weak_ptr<sender_receiver_t>(gReceiver) : std::weak_ptr<sender_receiver_t>(),
                            msg);
    const auto after = CInputDropCounters::snapshot();
    auto grew = [&](CInputDropCounters::Reason r) { return after[r] > before[r]; };

    // The bytes each local request reads; the stop, ack and negative ack of
    // a subscription read none (the session id names it).
    static const std::map<uint16_t, unsigned int> kNeeds = {{19, 36}, {1, 32},  {2, 4},  {20, 9}, {3, 6}, {21, 9},
                                                            {5, 6},   {15, 24}, {16, 0}, {17, 0}, {18, 0}};
    const bool sd = method == 0x8100;
    if (sd != datagram)
    {
        if (!grew(CInputDropCounters::LocalRequestFromNetwork))
            std::abort();
    }
    else if (sd)
    {
        if (payload < 12 && !grew(CInputDropCounters::SDPayloadRefused))
            std::abort();
    }
    else if (kNeeds.count(method))
    {
        if ((payload < kNeeds.at(method)) != grew(CInputDropCounters::LocalRequestUnreadable))
            std::abort();
    }
    else if (method < 0x1001 || method > 0x1003)
    {
        if (!grew(CInputDropCounters::LocalUnknownMethod))
            std::abort();
    }
    return 0;
}
