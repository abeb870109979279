#ifndef NAMEREGISTRY_NOTIFICATIONLIST_HPP
#define NAMEREGISTRY_NOTIFICATIONLIST_HPP

// A list of notifications of one kind, newest first.
#include "Notification.hpp"

#include <corekit/ZyVector.hpp>

#include <cstdint>
#include <functional>

class NotificationList
{
public:
    // Called for every notification that leaves a list (release hook of
    // the core: pools, master, owner's ids, remote queue).
    typedef std::function<void(Notification&)> Releaser;
    // Decides whether a server-connect entry may fire for a gid.
    typedef std::function<bool(std::int32_t uid, std::int32_t gid)> GroupRule;

    NotificationList(NotificationConnectionTable& table, Releaser releaser);
    ~NotificationList();

    void push(Notification* n);
    int size() const { return mSize; }
    std::uint32_t cumulative() const { return mCumulative; }
    Notification* first() const { return mHead; }
    Notification* findById(std::uint32_t id) const;

    void fireAndRemoveByKey(std::uint32_t index, std::uint32_t registryId);
    void fireAndRemoveByPool(std::uint32_t poolId);
    // sameRegistry true: entries whose key registry is registryId; false:
    // entries whose key registry is not registryId.
    void fireAndRemoveByKeyRegistry(std::uint32_t registryId, bool sameRegistry);
    void fireById(std::uint32_t id, bool remove);
    // A server registered (name, major, minor, gid): fires the matching
    // server-connect entries.
    void fireServerConnect(const char* name, std::uint32_t major, std::uint32_t minor, std::int32_t gid,
                           const GroupRule& rule);
    // Server-list change: plain entries always, pattern entries when they
    // match name (only plain ones when name is null). Entries stay.
    void triggerAll(const char* name);
    // Servers went: plain entries once, and each pattern entry once when it
    // matches one of the names, so a watcher of a pattern hears the set of
    // matching names shrink as well as grow. Entries stay.
    void triggerRemoved(const TZyVector<CZyString>& names);

    void fireAndRemoveWhere(const std::function<bool(const Notification&)>& pred);

    bool removeById(std::uint32_t id);
    // Removes the entries on one key without firing them.
    void removeByKey(std::uint32_t index, std::uint32_t registryId);
    // Takes an entry out of the list without releasing it (it moves to
    // another list); null when absent.
    Notification* unlink(std::uint32_t id);
    void removeByIds(const TZyVector<std::uint32_t>& ids);
    // Removes without firing, e.g. an entry that could not be completed.
    void removeEntry(Notification* n);

private:
    template <class Pred> void fireAndRemoveIf(Pred pred);
    void detach(Notification* prev, Notification* n);
    void unlinkAndRelease(Notification* prev, Notification* n);

    NotificationConnectionTable& mTable;
    Releaser mReleaser;
    Notification* mHead = nullptr;
    int mSize = 0;
    std::uint32_t mCumulative = 0;
};

#endif
