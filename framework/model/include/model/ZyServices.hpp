#ifndef MODEL_ZYSERVICES_HPP
#define MODEL_ZYSERVICES_HPP

// Types shared by every service interface.
#include <cstdint>

namespace ZyServices
{
    // What the proxy and stub bases know of one interface.
    struct SZyServiceInterfaceData
    {
        std::uint32_t numRequests;
        std::uint32_t numResponses;
        std::uint32_t numAttributes;
        std::uint32_t reserved;
        bool proxyLookupFlag;
        // Request id to response id (0xC0000000: no response).
        std::uint32_t const* responseOfRequest;
    };
}

#endif
