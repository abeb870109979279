#ifndef RUNTIME_ZYEVENT_HPP
#define RUNTIME_ZYEVENT_HPP

// Events between framework threads. An event is created in one thread, sent
// to the dispatcher of a target thread, queued there and dispatched in that
// thread through its dispatchSelf, which names the class it is delivered as.
#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <corekit/ZyClassID.hpp>
#include <corekit/ZyDynamicObject.hpp>

#include <atomic>
#include <cstdint>

class CZyDispatcher;
class IZyIPCEventConsumer;
class IZyIStream;
class IZyOStream;

// Null for a null pointer, else the object viewed as T or null.
template <class T, class U> T* runtime_cast(U* object)
{
    return object != nullptr ? static_cast<T*>(object->castToPtr(T::sClassID)) : nullptr;
}

class CZyEvent : public TZyDynamicObject<IZyRuntimeInfo>
{
public:
    typedef void (*tDeliverFunc)(CZyEvent const&, IZyEventConsumer&);

    CZyEvent();
    explicit CZyEvent(IZyIStream const& stream);
    ~CZyEvent() override;

    void* castToPtr(CZyClassID const& id) override;
    // To the creator's thread, first internal queue when it stays internal.
    // Inline (ZyEventQueue.hpp): the own thread's send calls nothing.
    inline virtual bool send();
    // 65535: the creator's thread. secondQueue selects the second internal
    // queue. False (and the event deleted) when there is no dispatcher.
    bool send(unsigned short contextId, bool secondQueue);
    bool send(unsigned short contextId) { return send(contextId, false); }
    virtual void dispatchSelf(CZyDispatcher& dispatcher) const = 0;

    void readEventInfo(IZyIStream const& stream);
    void writeEventInfo(IZyOStream& stream) const;

    static bool addListener(CZyClassID const& id, IZyEventConsumer& consumer);
    static bool removeListener(CZyClassID const& id, IZyEventConsumer const& consumer);
    static CZyDispatcher* getDispatcher();

    // Through the registry to the target consumer or to the class's consumers.
    void deliverEvent(CZyDispatcher& dispatcher, CZyClassID const& id, tDeliverFunc func) const
    {
        // A targeted event (a timer expiry, a reply) in the common case right
        // here: the caller's deliver function then is a direct call.
        IZyEventConsumer* const target = mpTargetConsumer;
        if (__builtin_expect(
                target != nullptr && func != nullptr &&
                    CZyComponentReferenceSingleton::trySetComponentReference(target->getComponentReference()),
                1))
        {
            func(*this, *target);
            return;
        }
        deliverEventChecked(dispatcher, id, func);
    }
    void deliverEvent(CZyDispatcher& dispatcher, CZyClassID const& id, tDeliverFunc func,
                      IZyEventConsumer& consumer) const;

    IZyEventConsumer* getTargetConsumer() const { return mpTargetConsumer; }
    void setTargetConsumer(IZyEventConsumer* consumer) { mpTargetConsumer = consumer; }
    std::uint32_t getSequenceNumber() const { return mSequenceNumber; }
    std::uint32_t getCreatorContextID() const { return mCreatorContextId; }
    // A thread that posts an event it did not create writes its own id first.
    void setCreatorContextID(std::uint32_t contextId) { mCreatorContextId = contextId; }
    std::uint32_t getCreatorComponentIndex() const { return mCreatorComponentIndex; }

    static CZyClassID const sClassID;
    static std::atomic<std::uint32_t> siEventCount;

protected:
    std::uint32_t mCreatorComponentIndex;

private:
    friend class CZyEventQueue;
    // CZyThread::CURRENT_CONTEXT_ID: send's own id for the creator's thread.
    static constexpr unsigned short CURRENT_CONTEXT_ID = 65535;
    CZyEvent(CZyEvent const&) = delete;
    void deliverEventChecked(CZyDispatcher& dispatcher, CZyClassID const& id, tDeliverFunc func) const;
    CZyEvent& operator=(CZyEvent const&) = delete;

    IZyEventConsumer* mpTargetConsumer;
    CZyEvent* mpNext;
    std::uint32_t mSequenceNumber;
    std::uint32_t mCreatorContextId;
};

inline void CZyEvent::dispatchSelf(CZyDispatcher&) const {}

// Events that stay inside the process.
class CZyInternalEvent : public CZyEvent
{
public:
    CZyInternalEvent();
    void* castToPtr(CZyClassID const& id) override;
    static CZyClassID const sClassID;
};

// Events with a stream form.
class CZyIPCEvent : public CZyEvent
{
public:
    CZyIPCEvent() {}
    explicit CZyIPCEvent(IZyIStream const& stream) : CZyEvent(stream) {}

    void* castToPtr(CZyClassID const& id) override;
    bool send() override = 0;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    virtual unsigned short getTargetContextID() const = 0;
    virtual CZyClassID const& getClassID() const = 0;

    char const* getClassName() const;
    void writeToStream(IZyOStream& stream, bool withEventInfo = true) const;
    void readFromStream(IZyIStream const& stream);

    static bool addListener(IZyIPCEventConsumer& consumer);
    static bool removeListener(IZyIPCEventConsumer const& consumer);
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
    static CZyClassID const sClassID;
};

// Delivered to the consumer given at construction alone.
class CZyDirectedEvent : public CZyInternalEvent
{
public:
    explicit CZyDirectedEvent(IZyEventConsumer& consumer);
    ~CZyDirectedEvent() override;

    void* castToPtr(CZyClassID const& id) override;
    void deliverEvent(CZyDispatcher& dispatcher, CZyClassID const& id, tDeliverFunc func) const;
    IZyEventConsumer* getConsumer() const { return mpConsumer; }

    static CZyClassID const sClassID;

private:
    IZyEventConsumer* mpConsumer;
};

// The inline send and the queues it appends to.
#include <runtime/ZyEventQueue.hpp>

#endif
