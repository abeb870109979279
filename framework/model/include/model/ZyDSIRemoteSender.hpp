#ifndef MODEL_ZYDSIREMOTESENDER_HPP
#define MODEL_ZYDSIREMOTESENDER_HPP

// What the proxy and stub bases need of the service-interface sender thread:
// serialising a request or response for another process in the calling
// thread. The sender thread publishes itself while it runs; null means no
// sender thread.
class CZyServiceRequestEvent;
class CZyServiceResponseEvent;

class IZyDSIRemoteSender
{
public:
    virtual ~IZyDSIRemoteSender() {}
    // True when the event was sent; the caller then deletes it.
    virtual bool sendServiceRequestEvent(CZyServiceRequestEvent const& event) = 0;
    virtual bool sendServiceResponseEvent(CZyServiceResponseEvent const& event) = 0;

    static void publish(IZyDSIRemoteSender* sender);
    static IZyDSIRemoteSender* get();
};

#endif
