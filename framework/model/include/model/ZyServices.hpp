#ifndef MODEL_ZYSERVICES_HPP
#define MODEL_ZYSERVICES_HPP

// Types shared by every service interface.
#include <cstdint>

namespace ZyServices
{
    enum RequestType : std::uint32_t
    {
        REQUEST_NOP = 0,
        REQUEST_CONNECT = 1,
        REQUEST_DSI_REGISTER = 2,
        REQUEST_CONNECT_SB = 3,
        REQUEST = 256,
        REQUEST_NOTIFY = 257,
        REQUEST_STOP_NOTIFY = 258,
        REQUEST_LOAD_COMPONENT = 259,
        REQUEST_STOP_ALL_NOTIFY = 260,
        REQUEST_REGISTER_NOTIFY = 261,
        REQUEST_STOP_REGISTER_NOTIFY = 262,
        REQUEST_STOP_ALL_REGISTER_NOTIFY = 263
    };

    enum ResultType : std::uint32_t
    {
        RESULT_NOP = 0,
        RESULT_DSI_IMPORT = 1,
        RESULT_DSI_REGISTER = 2,
        RESULT_OK = 512,
        RESULT_INVALID = 513,
        RESULT_DATA_OK = 514,
        RESULT_DATA_INVALID = 515,
        RESULT_REQUEST_ERROR = 516,
        RESULT_REQUEST_BUSY = 517
    };

    enum DataStateType : std::uint32_t
    {
        DATA_STATE_NO_DATA = 0,
        DATA_STATE_INVALID = 1,
        DATA_STATE_VALID = 2
    };

    constexpr std::uint32_t REQUEST_ID_FIRST = 0x00000000u;
    constexpr std::uint32_t RESPONSE_ID_FIRST = 0x80000000u;
    constexpr std::uint32_t ATTRIBUTE_ID_FIRST = 0xC0000000u;
    // The framework's own update ids.
    constexpr std::uint32_t UPDATE_ID_IMPL_VERSION = 0xFFFFFFFEu;
    constexpr std::uint32_t UPDATE_ID_REGISTRATION = 0xFFFFFFFDu;
    constexpr std::uint32_t UPDATE_ID_NEW_LISTENER = 0xFFFFFFFCu;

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
