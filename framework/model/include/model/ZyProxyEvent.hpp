#ifndef MODEL_ZYPROXYEVENT_HPP
#define MODEL_ZYPROXYEVENT_HPP

// Events addressed to a proxy, and the proxy's consumer interface.
#include <model/ZyComponentAddress.hpp>

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

class CZyProxyEvent : public CZyIPCEvent
{
public:
    CZyProxyEvent();
    explicit CZyProxyEvent(CZyProxyAddress const& target);
    explicit CZyProxyEvent(IZyIStream const& stream);

    void* castToPtr(CZyClassID const& id) override;
    // Refused (and the event deleted) for a negative target index.
    bool send() override;
    bool send(CZyComponentAddress const& unused, CZyProxyAddress const& target);
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    unsigned short getTargetContextID() const override { return mTarget.getContextID(); }
    CZyClassID const& getClassID() const override = 0;

    // The IPC-event part, then the target (8 bytes).
    virtual void writeToStream(IZyOStream& stream, bool withEventInfo) const;
    virtual void readFromStream(IZyIStream const& stream);

    CZyProxyAddress const& getTarget() const { return mTarget; }
    void setTarget(CZyProxyAddress const& target) { mTarget = target; }

    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
    static CZyClassID const sClassID;

protected:
    CZyProxyAddress mTarget;
};

class IZyProxyConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CZyProxyEvent const& event) = 0;
    virtual void clearConsumer(void* consumer) = 0;
};

#endif
