#ifndef MODEL_ZYSERVICES_HPP
#define MODEL_ZYSERVICES_HPP

// Types shared by every service interface.
#include <svclink/DSI.hpp>

#include <cstdint>

namespace ZyServices
{
// The kinds the service-interface protocol carries keep its values; the
// framework adds kinds that only travel to its own sender thread.
enum RequestType : std::uint32_t
{
    REQUEST_NOP = DSI::REQUEST_NOP,
    REQUEST_CONNECT = DSI::REQUEST_CONNECT,
    REQUEST_DSI_REGISTER = 2,
    REQUEST_CONNECT_SB = 3,
    REQUEST = DSI::REQUEST,
    REQUEST_NOTIFY = DSI::REQUEST_NOTIFY,
    REQUEST_STOP_NOTIFY = DSI::REQUEST_STOP_NOTIFY,
    REQUEST_LOAD_COMPONENT = DSI::REQUEST_LOAD_COMPONENT,
    REQUEST_STOP_ALL_NOTIFY = DSI::REQUEST_STOP_ALL_NOTIFY,
    REQUEST_REGISTER_NOTIFY = DSI::REQUEST_REGISTER_NOTIFY,
    REQUEST_STOP_REGISTER_NOTIFY = DSI::REQUEST_STOP_REGISTER_NOTIFY,
    REQUEST_STOP_ALL_REGISTER_NOTIFY = DSI::REQUEST_STOP_ALL_REGISTER_NOTIFY
};

enum ResultType : std::uint32_t
{
    RESULT_NOP = DSI::RESULT_NOP,
    RESULT_DSI_IMPORT = DSI::RESULT_DSI_IMPORT,
    RESULT_DSI_REGISTER = 2,
    RESULT_OK = DSI::RESULT_OK,
    RESULT_INVALID = DSI::RESULT_INVALID,
    RESULT_DATA_OK = DSI::RESULT_DATA_OK,
    RESULT_DATA_INVALID = DSI::RESULT_DATA_INVALID,
    RESULT_REQUEST_ERROR = DSI::RESULT_REQUEST_ERROR,
    RESULT_REQUEST_BUSY = DSI::RESULT_REQUEST_BUSY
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

// Static texts; "UNKNOWN" for a value without name.
char const* toString(ResultType result);
char const* toString(RequestType request);
} // namespace ZyServices

#endif
