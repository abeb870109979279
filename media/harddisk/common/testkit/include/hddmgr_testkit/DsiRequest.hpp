// A request as a server receives it, for feeding a stub's processRequest:
// the event information with the update id, then the payload.
#pragma once

#include <svclink/DSIStream.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hddmgr_test
{

inline CDSIIStream receivedRequest(const std::vector<uint8_t>& payload, uint32_t updateId)
{
    DSI::MessageHeader header;
    header.cmd = DSI::DataRequest;
    const unsigned n = unsigned(payload.size());
    unsigned char* body = static_cast<unsigned char*>(std::malloc(16u + n));
    std::memset(body, 0, 16);
    std::memcpy(body + 8, &updateId, 4);
    if (n > 0)
        std::memcpy(body + 16, payload.data(), n);
    return CDSIIStream(header, body, 16u + n);
}

} // namespace hddmgr_test
