#ifndef MODEL_ZYCOMPONENTLOADNOTIFICATION_HPP
#define MODEL_ZYCOMPONENTLOADNOTIFICATION_HPP

// The report of an installed interface, the (proxy, stub) pair that request
// events are built from, and the kernel-trace records of service traffic.
#include <model/ZyComponentAddress.hpp>

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <corekit/ZyString.hpp>

class CZyServiceRequestEvent;
class CZyServiceResponseEvent;

class CZyLoadedComponentInfo
{
public:
    CZyLoadedComponentInfo(char const* interfaceName = "", char const* loadedBy = "");

    CZyString const& getInterfaceName() const { return mInterfaceName; }
    CZyString const& getLoadedBy() const { return mLoadedBy; }

private:
    friend IZyIStream const& operator>>(IZyIStream const&, CZyLoadedComponentInfo&);
    CZyString mInterfaceName;
    CZyString mLoadedBy;
};

IZyOStream& operator<<(IZyOStream& stream, CZyLoadedComponentInfo const& info);
IZyIStream const& operator>>(IZyIStream const& stream, CZyLoadedComponentInfo& info);

class CZyComponentLoadNotificationEvent;

class IZyComponentLoadNotificationEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CZyComponentLoadNotificationEvent const& event) = 0;
};

class CZyComponentLoadNotificationEvent : public CZyIPCEvent
{
public:
    CZyComponentLoadNotificationEvent(unsigned short targetContextId, CZyLoadedComponentInfo const& info);
    explicit CZyComponentLoadNotificationEvent(IZyIStream const& stream);
    static CZyComponentLoadNotificationEvent* createEvent(IZyIStream const& stream);

    void* castToPtr(CZyClassID const& id) override;
    bool send() override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    unsigned short getTargetContextID() const override { return mTargetContextId; }
    CZyClassID const& getClassID() const override { return sClassID; }
    // The IPC-event part, the 2-byte target context id, then the info.
    void writeToStream(IZyOStream& stream, bool withEventInfo) const;
    void readFromStream(IZyIStream const& stream);

    CZyLoadedComponentInfo const& getInfo() const { return mInfo; }

    static bool addListener(IZyComponentLoadNotificationEventConsumer& consumer);
    static bool removeListener(IZyComponentLoadNotificationEventConsumer const& consumer);
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
    static CZyClassID const sClassID;

private:
    unsigned short mTargetContextId;
    CZyLoadedComponentInfo mInfo;
};

class CZyServiceProxyInfo
{
public:
    // An invalid address is an assertion; both are stored as given.
    CZyServiceProxyInfo(CZyProxyAddress const& proxy, CZyComponentAddress const& stub);

    CZyProxyAddress const& getProxyAddress() const { return mProxy; }
    CZyComponentAddress const& getStubAddress() const { return mStub; }

private:
    CZyProxyAddress mProxy;
    CZyComponentAddress mStub;
};

namespace ZyKernelTrace
{
void traceServiceRequest(CZyServiceRequestEvent const& event);
void traceServiceRequest_internal(CZyServiceRequestEvent const& event);
void traceServiceResposeEvent_internal(CZyServiceResponseEvent const& event, CZyComponentAddress const& address);
void traceComponentCreated_internal(unsigned int const& reference);
void traceComponentActive_internal(unsigned int const& reference);
} // namespace ZyKernelTrace

#endif
