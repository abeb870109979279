#ifndef NAMEREGISTRY_NOTIFICATION_HPP
#define NAMEREGISTRY_NOTIFICATION_HPP

// One request to be told of an event, and how it fires: a pulse on the own
// node sent at once, anything else handed to the remote notification
// processor.
#include "Wire.hpp"

#include <corekit/ZyString.hpp>

#include <cstdint>
#include <memory>
#include <regex.h>

class ConnectionContext;
class ConnectionInfo;
class NotificationConnectionTable;

struct Notification
{
    std::uint32_t id = 0;
    std::int32_t masterNotificationId = -1;
    std::uint32_t poolId = 0;
    std::weak_ptr<ConnectionContext> owner; // empty for the registry's own entries
    std::uint32_t keyIndex = 0;             // ServerId or ClientId
    std::uint32_t keyRegistry = 0;
    CZyString name; // awaited interface (server connect)
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t local = 0;
    std::int32_t uid = -1;
    bool active = true;
    std::shared_ptr<regex_t> pattern;
    std::uint32_t code = 0;
    std::uint32_t value = 0;
    std::uint32_t chid = 0;
    std::uint32_t pid = 0;
    std::int32_t kind = -1;
    std::int32_t connection = -1;
    std::int32_t priority = 0;
    std::uint32_t nd = 0;

    Notification* next = nullptr;
    bool counted = true; // copies for the remote queue are not counted

    // A new notification for a client's target. Under the immediate and
    // pooled strategies a receiver on the own node is connected now; null
    // when that fails.
    static Notification* make(ConnectionInfo& info, const Wire::Target& target, NotificationConnectionTable& table);
    // An entry the registry keeps for itself: no owner, no receiver.
    static Notification* makeOwn();
    // A copy that travels to the remote notification processor (no list
    // link, no connection).
    Notification* copy() const;

    void fire(NotificationConnectionTable& table);
    // The target as the logs show it.
    void targetText(char* out, std::size_t size) const;

    // Live and cumulative counts of notifications (status report).
    static std::uint32_t liveCount();
    static std::uint32_t cumulativeCount();
    ~Notification();

private:
    Notification() = default;
    Notification(const Notification&) = default;
    bool connect(NotificationConnectionTable& table);
};

// A compiled POSIX extended pattern shared by the notifications and jobs
// that use it; null when the pattern does not compile or would cost more to
// compile than the bound (logged).
std::shared_ptr<regex_t> compilePattern(const char* pattern);
// Whether a pattern's compile stays within the bound (length, and the nodes
// its repetitions expand to).
bool patternWithinBound(const char* pattern);

#endif
