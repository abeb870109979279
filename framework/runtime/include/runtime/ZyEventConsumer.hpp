#ifndef RUNTIME_ZYEVENTCONSUMER_HPP
#define RUNTIME_ZYEVENTCONSUMER_HPP

// Receivers of events. Interfaces for one event class derive from
// IZyEventConsumer and add one handler.
#include <corekit/ZyClassID.hpp>

#include <atomic>
#include <cstdint>

class CZyEvent;
class CZyIPCEvent;

class IZyEventConsumer
{
public:
    IZyEventConsumer();
    // Removes this consumer's targeted events from the current thread's
    // internal queues and its registrations from that thread's dispatcher.
    virtual ~IZyEventConsumer();

    std::uint32_t getComponentReference() const { return mComponentReference; }
    std::uint16_t getContextID() const { return static_cast<std::uint16_t>(mComponentReference & 0xFFFFu); }
    std::uint16_t getComponentIndex() const { return static_cast<std::uint16_t>(mComponentReference >> 16); }
    bool isRegistered() const { return mRegistered != 0; }
    std::uint32_t getPendingCount() const { return mPendingCount.load(std::memory_order_relaxed); }

protected:
    void setComponentReference(std::uint32_t reference) { mComponentReference = reference; }

private:
    friend class CZyDispatcher;
    friend class CZyEventQueue;
    friend class CZyOwnEventQueues;
    IZyEventConsumer(IZyEventConsumer const&) = delete;
    IZyEventConsumer& operator=(IZyEventConsumer const&) = delete;

    std::uint32_t mRegistered; // set by the dispatcher while registrations exist
    std::uint32_t mComponentReference;
    std::atomic<std::uint32_t> mPendingCount;
};

class IZyIPCEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CZyIPCEvent const& event) = 0;
};

class IZyRTTIEventConsumer : public IZyEventConsumer, public IZyRuntimeInfo
{
public:
    void* castToPtr(CZyClassID const& id) override;
    static CZyClassID const sClassID;
};

#endif
