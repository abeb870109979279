// Fuzz target of the plain C library's message readers: the reads of a
// received body, and the receive of segments over real channels.
//
// Input: one selector byte. Even: a reader: a count k, k read operations
// (low 2 bits pick the read, the rest a length or alignment), then the
// body. Odd: raw messages for the receiver (see the class library's
// SegmentFeed.hpp).
#include "../../svclink/fuzz/SegmentFeed.hpp"

#include <svclink_c/DSI.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace
{
void readAll(DSIStream& s, const std::uint8_t* ops, std::size_t count)
{
    for (std::size_t i = 0; i < count && s.error == 0; ++i)
    {
        const unsigned arg = ops[i] >> 2;
        switch (ops[i] & 3u)
        {
        case 0:
        {
            std::uint8_t raw[64];
            DSIRead(&s, raw, static_cast<int>(arg), 1 << (arg & 3u));
            break;
        }
        case 1:
        {
            DSIBuffer* buffer = nullptr;
            if (DSIReadBuffer(&s, &buffer) >= 0 && buffer != nullptr && buffer->count < 0)
                std::abort();
            std::free(buffer);
            break;
        }
        case 2:
        {
            char* text = nullptr;
            if (DSIReadString(&s, &text) >= 0 && text != nullptr)
                (void)std::strlen(text); // terminated within what was allocated
            std::free(text);
            break;
        }
        default:
        {
            std::uint32_t v;
            DSIRead(&s, &v, 4, 4);
            break;
        }
        }
        if (s.readPos > s.size || s.size > s.capacity)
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
    const std::size_t bodySize = size - 1 - k;
    DSIStream s;
    DSIOpen(&s);
    DSIReset(&s, static_cast<int>(bodySize));
    if (bodySize > 0 && s.buffer != nullptr)
    {
        std::memcpy(s.buffer, data + 1 + k, bodySize);
        s.size = static_cast<int>(bodySize);
    }
    readAll(s, data + 1, k);
    DSIClose(&s);
}

void segments(const std::uint8_t* data, std::size_t size)
{
    DSIChannel own{-1, -1};
    DSIChannel peer{-1, -1};
    if (DSIChannelCreate(&own) != 0 || DSIChannelAttach(&peer, 0, 0, own.master, own.sub) != 0)
        std::abort();
    const auto messages = SegmentFeed::split(data, size);
    // Every first segment may be continued.
    std::thread sender([&] { SegmentFeed::run(peer.master, peer.sub, messages, nullptr, false); });
    DSIStream s;
    DSIOpen(&s);
    for (;;)
    {
        struct plat_msg_info info;
        const int rcvid = DSITimedReceive(&s, &own, &info, 10000);
        if (rcvid < 0 && errno == ETIMEDOUT)
            std::abort(); // the closing message always comes
        if (rcvid <= 0)
            continue;
        if (s.size > s.capacity)
            std::abort();
        const bool closing = s.header.command == SegmentFeed::kCloseCmd;
        static const std::uint8_t kOps[] = {3, 1, 2, 0x10, 2, 0xFC, 1};
        readAll(s, kOps, sizeof kOps);
        plat_msg_reply(rcvid, 0, nullptr, 0);
        if (closing)
            break;
    }
    DSIClose(&s);
    sender.join();
    DSIChannelDetach(&peer);
    DSIChannelDestroy(&own);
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
