#ifndef CAPI_RUNTIME_TYPES_HPP
#define CAPI_RUNTIME_TYPES_HPP

// The small value types of the runtime API that bindings and applications
// share.
#include <cstdint>

namespace CommonAPI
{
struct Version
{
    Version() : Major(0u), Minor(0u) {}
    Version(std::uint32_t major, std::uint32_t minor) : Major(major), Minor(minor) {}
    bool operator==(Version const& other) const { return Major == other.Major && Minor == other.Minor; }
    bool operator!=(Version const& other) const { return !(*this == other); }

    std::uint32_t Major;
    std::uint32_t Minor;
};

enum class CallStatus
{
    SUCCESS,
    OUT_OF_MEMORY,
    NOT_AVAILABLE,
    CONNECTION_FAILED,
    REMOTE_ERROR
};

enum class AvailabilityStatus
{
    UNKNOWN,
    AVAILABLE,
    NOT_AVAILABLE
};

// What a listener answers: keep me, or take me off.
enum class SubscriptionStatus
{
    RETAIN,
    CANCEL
};

// Milliseconds of the steady clock: time-outs must not jump with the wall clock.
std::int64_t getCurrentTimeInMs();
} // namespace CommonAPI

#endif
