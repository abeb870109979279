#ifndef NAMEREGISTRY_REMOTENOTIFICATIONPROCESSOR_HPP
#define NAMEREGISTRY_REMOTENOTIFICATIONPROCESSOR_HPP

// Sends notifications to receivers on other nodes and hosts from a thread
// of its own, so that a slow connect never holds up the registry core.
#include "NotificationConnectionTable.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <corekit/ZyVector.hpp>

struct Notification;

class RemoteNotificationProcessor
{
public:
    static RemoteNotificationProcessor& instance();
    // Stops the thread if it was ever started (program end).
    static void shutdown();
    // Drops queued copies of a notification; nothing when never started.
    static void dropQueued(std::uint32_t id);
    static void dropQueuedAll(const TZyVector<std::uint32_t>& ids);

    // Takes ownership of a copy of a notification.
    void add(Notification* copy);
    void remove(std::uint32_t id);
    void removeAll(const TZyVector<std::uint32_t>& ids);
    void stop();

    // Copies waiting in the queue, for the tests.
    int queued();

private:
    RemoteNotificationProcessor();
    ~RemoteNotificationProcessor();
    void run();

    std::mutex mMutex;
    std::condition_variable mCond;
    std::deque<Notification*> mQueue;
    NotificationConnectionTable mTable;
    bool mStopRequest = false;
    int mState = 0; // 0 running, 2 ended
    std::thread mThread;
};

#endif
