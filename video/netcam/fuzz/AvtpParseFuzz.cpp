// Fuzz target: the camera's AVTP packets through the packet parser, the NAL
// unit and the picture assembly. Input: packets as records of a 16-bit
// little-endian length and that many bytes (a short tail is a packet too).
#include <netcam/AVTPAssembler.hpp>
#include <netcam/EthernetPacketQueue.hpp>

#include "../../drvlog/fuzz/FuzzLog.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    drvfuzz::makeLogWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    drvfuzz::nextInput();
    static CEthernetPacketQueue queue;
    if (!queue.initialised() && queue.init() != 0)
        return 0;
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at < size;)
    {
        size_t n = size - at >= 2 ? size_t(data[at] | data[at + 1] << 8) : 0;
        at += size - at >= 2 ? 2 : size - at;
        n = n < size - at ? n : size - at;
        packets.emplace_back(data + at, data + at + n);
        at += n;
    }
    // The parser alone, on a small unit buffer, so its bounds are exercised.
    uint8_t unit[512];
    CAVTPAssembler parser;
    parser.startUnit(unit, sizeof unit);
    for (const auto& p : packets)
        if (p.size() <= CEthernetPacketQueue::kMaxPacket && parser.parsePacket(p.data(), uint32_t(p.size())) == 0)
            parser.startUnit(unit, sizeof unit);
    // The picture assembly through the queue; a deadline passed already, so an
    // empty queue ends each picture.
    static uint8_t frame[8192];
    CAVTPAssembler assembler;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    for (size_t i = 0; i < packets.size();)
    {
        for (size_t k = 0; k < 200 && i < packets.size(); ++k, ++i)
            queue.push(uint32_t(packets[i].size()), packets[i].data());
        while (queue.size() > 0)
            if (assembler.getFrame(queue, frame, sizeof frame, now) == 0)
                break;
    }
    // Nothing carries over to the next input.
    uint32_t n;
    while (queue.pop(now, &n, frame) == 0)
    {
    }
    return 0;
}
