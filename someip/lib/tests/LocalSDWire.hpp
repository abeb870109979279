// The test's end of the local discovery protocol: messages written out byte
// by byte, and the next message read from a stream.
#pragma once

#include "TransportTestKit.hpp"

#include <plat/test/World.hpp>

namespace someip_test
{

// A message of service 0xFFFF with the given header values.
inline Bytes sdMessage(uint16_t method, uint16_t client, uint16_t session, uint8_t type, const Bytes& payload)
{
    Bytes b = message(0xFFFF, method, payload, 1, type);
    b[8] = static_cast<unsigned char>(client >> 8);
    b[9] = static_cast<unsigned char>(client);
    b[10] = static_cast<unsigned char>(session >> 8);
    b[11] = static_cast<unsigned char>(session);
    return b;
}

// The next message on a stream, magic cookies skipped; empty on time-out
// or close.
inline Bytes nextSomeIPMessage(int fd, int timeoutMs)
{
    for (;;)
    {
        Bytes h = readN(fd, 16, timeoutMs);
        if (h.size() < 16)
            return {};
        const uint32_t length = static_cast<uint32_t>(h[4]) << 24 | h[5] << 16 | h[6] << 8 | h[7];
        Bytes rest = readN(fd, length - 8, timeoutMs);
        h.insert(h.end(), rest.begin(), rest.end());
        if (!(h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x00 && h[3] == 0x00))
            return h;
    }
}

} // namespace someip_test
