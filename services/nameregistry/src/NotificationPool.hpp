#ifndef NAMEREGISTRY_NOTIFICATIONPOOL_HPP
#define NAMEREGISTRY_NOTIFICATIONPOOL_HPP

// Pools bind local notifications to one notification at the master: one
// pool per awaited interface or per watched remote server.
#include "Ids.hpp"

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>
#include <functional>

struct Notification;

struct NotificationPool
{
    enum State : std::uint32_t
    {
        STATE_UNDEFINED = 0,
        STATE_NEW = 1,
        STATE_CONNECTING = 2,
        STATE_CONNECTED = 3,
        STATE_PRECACHING = 4,
        STATE_AVAILABILITY = 5, // waits for a server-available notification of the master
        STATE_MONITOR_DISCONNECT = 6,
        STATE_SERVER_GONE = 7
    };
    enum KeyKind : std::uint32_t
    {
        INTERFACE = 1,
        SERVER = 2
    };

    std::int32_t masterNotificationId = -1;
    std::uint32_t poolId = 0;
    KeyKind kind = INTERFACE;
    CZyString name;
    std::uint32_t major = 0, minor = 0;
    ServerId serverId;
    std::uint32_t state = STATE_UNDEFINED;
    std::uint32_t references = 0;
    // A pool made for a GET_SERVER_INFORMATION_EXTENDED in flight: not an
    // availability pool, although it starts in state 5.
    bool information = false;
    // The master's attach notification came while its request was still
    // unanswered (it travels apart from the answer).
    bool availableBeforeAnswer = false;

    // Allowed changes only (logged otherwise); false when refused.
    bool changeState(std::uint32_t to);
    // The pool watches a server from now on (state 6).
    bool watch(const ServerId& id);

    static const char* stateName(std::uint32_t state);
};

class NotificationPoolTable
{
public:
    // Called with the master's notification id of a pool that goes away.
    typedef std::function<void(std::int32_t masterNotificationId)> MasterClear;

    explicit NotificationPoolTable(MasterClear clear = MasterClear());

    // State 5 with availability, else 1 with fresh, else 2. The entry's index.
    int createForInterface(const char* name, std::uint32_t major, std::uint32_t minor, bool fresh, bool availability);
    int createForServer(const ServerId& id);
    int findByPoolId(std::uint32_t poolId) const;
    int findByServer(const ServerId& id) const;
    // connectingOnly: among state 2 entries; else among entries in neither
    // state 5 nor 6.
    int findByInterface(const char* name, std::uint32_t major, std::uint32_t minor, bool connectingOnly) const;
    // The availability pool of an interface (state 5, not an information pool).
    int findAvailability(const char* name, std::uint32_t major, std::uint32_t minor) const;
    bool removeByPoolId(std::uint32_t poolId);
    // The notification leaves its pool; the last one removes the pool.
    void release(Notification& n);

    NotificationPool* at(int index) { return mPools.get(index); }
    int size() const { return static_cast<int>(mPools.size()); }
    std::uint32_t cumulative() const { return mCumulative; }

private:
    int append(NotificationPool& pool);

    TZyVector<NotificationPool> mPools;
    std::uint32_t mCumulative = 0;
    MasterClear mClear;
};

#endif
