// Fuzz target of the class library's message readers: the typed reads of a
// received body, and the receive of segments over real channels.
//
// Input: one selector byte. Even: a reader: a count k, k read operations
// (low 3 bits pick the value kind, the rest a raw length), then the body.
// Odd: raw messages for the receiver (see SegmentFeed.hpp).
#include "../../../base/corekit/fuzz/FuzzSupport.hpp"
#include "SegmentFeed.hpp"

#include <svclink/DSIStream.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace
{
using FuzzSupport::walkAgrees;

// Reads the body as the operations say; a read never passes the body.
void readAll(CDSIIStream& in, const std::uint8_t* ops, std::size_t count)
{
    for (std::size_t i = 0; i < count && in.getError() == 0; ++i)
    {
        switch (ops[i] & 7u)
        {
        case 0:
        {
            std::uint8_t v;
            in.read(v);
            break;
        }
        case 1:
        {
            std::uint16_t v;
            in.read(v);
            break;
        }
        case 2:
        {
            std::uint32_t v;
            in.read(v);
            break;
        }
        case 3:
        {
            std::uint64_t v;
            in.read(v);
            break;
        }
        case 4:
        {
            bool v;
            in.read(v);
            break;
        }
        case 5:
        {
            CZyString text;
            in.read(text);
            walkAgrees(text);
            break;
        }
        case 6:
        {
            CZyBuffer buffer;
            in.read(buffer);
            break;
        }
        default:
        {
            std::uint8_t raw[32];
            in.read(raw, ops[i] >> 3);
            break;
        }
        }
        if (in.getError() == 0 && in.getReadPosition() > in.getLength())
            std::abort();
    }
}

void reader(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return;
    std::size_t k = data[0];
    if (k > size - 1)
        k = size - 1;
    const std::uint8_t* ops = data + 1;
    const std::size_t bodySize = size - 1 - k;
    void* body = std::malloc(bodySize > 0 ? bodySize : 1);
    if (bodySize > 0)
        std::memcpy(body, ops + k, bodySize);
    DSI::MessageHeader h;
    h.majorVersion = DSI::PROTOCOL_MAJOR;
    h.packetLength = static_cast<std::uint32_t>(bodySize);
    CDSIIStream in(h, body, static_cast<unsigned>(bodySize));
    readAll(in, ops, k);
}

void segments(const std::uint8_t* data, std::size_t size)
{
    CDSIChannel rx;
    CDSIChannel tx;
    if (!rx.create())
        std::abort();
    if (!tx.attach(0, getpid(), rx.mMaster, rx.mSub))
        std::abort();
    const auto messages = SegmentFeed::split(data, size);
    const std::uint32_t alone = DSI::DisconnectRequest;
    std::thread sender([&] { SegmentFeed::run(tx.mMaster, tx.mSub, messages, &alone, true); });
    CDSIIStream in(rx);
    for (;;)
    {
        const int rcvid = in.receive(10000);
        if (rcvid < 0)
            std::abort(); // the closing message always comes
        if (rcvid == 0)
            continue;
        if (in.getLength() > DSI::MAX_MESSAGE_SIZE)
            std::abort();
        const bool closing = in.getHeader().cmd == SegmentFeed::kCloseCmd;
        static const std::uint8_t kOps[] = {2, 5, 6, 3, 5, 1, 0, 4, 0x7F};
        readAll(in, kOps, sizeof kOps);
        ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
        if (closing)
            break;
    }
    sender.join();
    tx.detach();
    rx.destroy();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SegmentFeed::privateWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0)
        reader(data + 1, size - 1);
    else
        segments(data + 1, size - 1);
    return 0;
}
