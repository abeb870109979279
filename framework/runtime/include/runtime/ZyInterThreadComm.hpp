#ifndef RUNTIME_ZYINTERTHREADCOMM_HPP
#define RUNTIME_ZYINTERTHREADCOMM_HPP

// The process's table from thread context id to the dispatcher that receives
// the events sent to it.
#include <runtime/ZyDispatcherInfo.hpp>

#include <atomic>
#include <cstdint>

class CZyDispatcher;
class CZyEvent;
class CZyOwnEventQueues;
class CZyThread;

class CZyInterThreadComm
{
public:
    // A line each: the senders' count of one entry never costs another
    // thread's own sends a cache miss.
    struct alignas(64) SEntry
    {
        std::atomic<CZyDispatcher*> own;
        std::atomic<CZyDispatcher*> inherited;
        // A dispatcher, held as its own-thread queues for the inline send.
        std::atomic<CZyOwnEventQueues*> delivery;
        // The thread that registered delivery as its own dispatcher: the
        // only one that may touch it without holding users.
        std::atomic<CZyThread const*> owner;
        // Threads that may hold a dispatcher read from this entry (low bits)
        // and dispatchers going away that wait for them (sWaiter each).
        std::atomic<std::uint32_t> users;
        std::atomic<std::uint16_t> contextId;
    };

    CZyInterThreadComm();
    ~CZyInterThreadComm();

    void setUp(unsigned int count);
    void tearDown();
    bool registerDispatcher(unsigned short contextId, CZyDispatcher& dispatcher);
    // Clears every entry that names the dispatcher (it is going away) and
    // returns once no other thread can still be using it.
    void unregisterDispatcher(CZyDispatcher& dispatcher);
    bool inheritDispatcher();
    // False when the thread has no dispatcher (any more).
    bool sendEvent(CZyEvent& event, unsigned int contextId, bool secondQueue);
    CZyDispatcher* getCurrentDispatcher() const;
    // For comparing only: another thread's dispatcher may go away meanwhile.
    CZyDispatcher* getDeliveryDispatcher(unsigned int contextId) const;
    bool getExternalQueueState(unsigned short contextId, CZyQueueState& state);
    bool getInternalQueueState(unsigned short contextId, CZyQueueState& state);
    unsigned int getLocalDispatcherInfo(SZyDispatcherInfo* infos, unsigned int maximum);
    unsigned int getCount() const { return mCount; }
    // The delivery queues of the entry when the calling thread (self, not
    // null) registered them as its own, else null: nobody else may touch a
    // dispatcher that could go away without counting itself in.
    CZyOwnEventQueues* getOwnQueues(unsigned int contextId, CZyThread const* self) const
    {
        if (__builtin_expect(contextId < mCount, 1))
        {
            SEntry const& entry = mpEntries[contextId];
            if (__builtin_expect(entry.owner.load(std::memory_order_relaxed) == self && self != nullptr, 1))
            {
                return entry.delivery.load(std::memory_order_relaxed);
            }
        }
        return nullptr;
    }

    static CZyInterThreadComm sInstance;
    static SEntry sNullDispatcherInfo;

private:
    CZyInterThreadComm(CZyInterThreadComm const&) = delete;
    CZyInterThreadComm& operator=(CZyInterThreadComm const&) = delete;
    CZyDispatcher* ownDispatcher(unsigned short contextId) const;
    // users: taken before a pointer of the entry is read, dropped after its
    // last use.
    static void enter(SEntry& entry);
    static void leave(SEntry& entry);
    // Clears the entry's pointers to the dispatcher and the owner they
    // give; true when it named the dispatcher.
    bool clearEntry(unsigned int index, CZyDispatcher& dispatcher);
    static void waitForUsers(SEntry& entry);
    bool getQueueState(unsigned short contextId, CZyQueueState& state, bool external);
    static constexpr std::uint32_t sWaiter = 1u << 24;

    unsigned int mCount;
    SEntry* mpEntries;
};

#endif
