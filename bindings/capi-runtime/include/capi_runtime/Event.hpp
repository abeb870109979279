/*
 * Keeps numbered listeners in a list under a mutex, and calls them and the hooks for derived
 * classes with the mutex released. Subscribing and unsubscribing change the list first and run the
 * hooks afterwards, so a derived class can start its work with the first listener and end it after
 * the last. Notifying is left to derived classes. The read-only attribute is a separate, purely
 * abstract interface with a blocking and an asynchronous read.
 */
#ifndef CAPI_RUNTIME_EVENT_HPP
#define CAPI_RUNTIME_EVENT_HPP

// Events with listeners, and read-only attributes.
#include <capi_runtime/Types.hpp>

#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

namespace CommonAPI
{
template <typename... Arguments> class Event
{
public:
    typedef std::function<SubscriptionStatus(Arguments const&...)> Listener;
    typedef std::uint64_t Subscription;

    virtual ~Event() {}

    Subscription subscribe(Listener listener)
    {
        Subscription id = 0;
        bool first = false;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            id = ++mLastId;
            // Read before the insertion and under the same lock, so that of several threads
            // subscribing at once only the one that found the list empty runs the first-listener
            // hook.
            first = mListeners.empty();
            mListeners.emplace_back(id, listener);
        }
        if (first)
            onFirstListenerAdded(listener);
        onListenerAdded(id, listener);
        return id;
    }

    void unsubscribe(Subscription subscription)
    {
        Listener removed;
        bool found = false;
        bool last = false;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            for (auto i = mListeners.begin(); i != mListeners.end(); ++i)
            {
                if (i->first == subscription)
                {
                    // Copied out before erase() destroys the entry, because the hooks below still
                    // need the listener.
                    removed = i->second;
                    mListeners.erase(i);
                    found = true;
                    last = mListeners.empty();
                    break;
                }
            }
        }
        // An unknown id, or one already removed, ends here without running a hook.
        if (!found)
            return;
        onListenerRemoved(removed);
        if (last)
            onLastListenerRemoved(removed);
    }

protected:
    // Listeners are called without the lock, so that they may subscribe or
    // unsubscribe; one that answers CANCEL is taken off.
    void notifyListeners(Arguments const&... values)
    {
        // A listener removed during the round is still called from this copy; one added during it
        // waits for the next round.
        std::vector<std::pair<Subscription, Listener>> listeners;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            listeners = mListeners;
        }
        for (auto const& l : listeners)
        {
            if (l.second(values...) == SubscriptionStatus::CANCEL)
                unsubscribe(l.first);
        }
    }

    virtual void onFirstListenerAdded(Listener const&) {}
    virtual void onListenerAdded(Subscription, Listener const&) {}
    virtual void onListenerRemoved(Listener const&) {}
    virtual void onLastListenerRemoved(Listener const&) {}

private:
    std::mutex mMutex;
    std::vector<std::pair<Subscription, Listener>> mListeners;
    Subscription mLastId = 0;
};

template <typename T> class ReadonlyAttribute
{
public:
    typedef T ValueType;
    typedef std::function<void(CallStatus const&, T)> AttributeAsyncCallback;

    virtual ~ReadonlyAttribute() {}
    virtual void getValue(CallStatus& callStatus, T& value) const = 0;
    virtual std::future<CallStatus> getValueAsync(AttributeAsyncCallback callback) = 0;
};
} // namespace CommonAPI

#endif
