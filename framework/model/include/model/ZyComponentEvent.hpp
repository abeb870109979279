#ifndef MODEL_ZYCOMPONENTEVENT_HPP
#define MODEL_ZYCOMPONENTEVENT_HPP

// Events addressed to a component's consumer, and the consumer interface.
#include <model/ZyComponentAddress.hpp>

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <corekit/ZyString.hpp>

class CZyComponentRegistry;

class CZyComponentEvent : public CZyIPCEvent
{
public:
    CZyComponentEvent();
    CZyComponentEvent(CZyProxyAddress const& source, CZyComponentAddress const& target);
    explicit CZyComponentEvent(IZyIStream const& stream);

    void* castToPtr(CZyClassID const& id) override;
    bool send(CZyProxyAddress const& source, CZyComponentAddress const& target);
    // Refused (and the event deleted) for an invalid source or target.
    bool send() override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    unsigned short getTargetContextID() const override { return mTarget.getContextID(); }
    CZyClassID const& getClassID() const override = 0;

    // The IPC-event part, then source, target and sender reference (20 bytes).
    virtual void writeToStream(IZyOStream& stream, bool withEventInfo) const;
    virtual void readFromStream(IZyIStream const& stream);

    void skipDeletion() const;
    // To the front of the calling thread's second internal queue.
    void pushInInternalQueue();
    // "<interface> in Thread <thread> in Process <process>".
    CZyString dumpOrigin(CZyComponentRegistry const& registry) const;

    CZyProxyAddress const& getSource() const { return mSource; }
    CZyComponentAddress const& getTarget() const { return mTarget; }
    void setSource(CZyProxyAddress const& source) { mSource = source; }
    void setTarget(CZyComponentAddress const& target) { mTarget = target; }
    std::uint32_t getSenderReference() const { return mSenderReference; }

    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
    static CZyClassID const sClassID;

protected:
    CZyProxyAddress mSource;
    CZyComponentAddress mTarget;
    std::uint32_t mSenderReference;
};

class IZyComponentConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CZyComponentEvent const& event) = 0;
};

#endif
