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

class CZyInterThreadComm
{
public:
    struct SEntry
    {
        std::atomic<CZyDispatcher*> own;
        std::atomic<CZyDispatcher*> inherited;
        // A dispatcher, held as its own-thread queues for the inline send.
        std::atomic<CZyOwnEventQueues*> delivery;
        std::atomic<std::uint16_t> contextId;
    };

    CZyInterThreadComm();
    ~CZyInterThreadComm();

    void setUp(unsigned int count);
    void tearDown();
    bool registerDispatcher(unsigned short contextId, CZyDispatcher& dispatcher);
    // Clears every entry that names the dispatcher (it is going away).
    void unregisterDispatcher(CZyDispatcher& dispatcher);
    bool inheritDispatcher();
    bool sendEvent(CZyEvent& event, unsigned int contextId, bool secondQueue);
    CZyDispatcher* getCurrentDispatcher() const;
    CZyDispatcher* getDeliveryDispatcher(unsigned int contextId) const;
    bool getExternalQueueState(unsigned short contextId, CZyQueueState& state);
    bool getInternalQueueState(unsigned short contextId, CZyQueueState& state);
    unsigned int getLocalDispatcherInfo(SZyDispatcherInfo* infos, unsigned int maximum);
    unsigned int getCount() const { return mCount; }
    CZyOwnEventQueues* getDeliveryQueues(unsigned int contextId) const
    {
        return contextId < mCount ? mpEntries[contextId].delivery.load(std::memory_order_acquire) : nullptr;
    }

    static CZyInterThreadComm sInstance;
    static SEntry sNullDispatcherInfo;

private:
    CZyInterThreadComm(CZyInterThreadComm const&) = delete;
    CZyInterThreadComm& operator=(CZyInterThreadComm const&) = delete;
    CZyDispatcher* ownDispatcher(unsigned short contextId) const;

    unsigned int mCount;
    SEntry* mpEntries;
};

#endif
