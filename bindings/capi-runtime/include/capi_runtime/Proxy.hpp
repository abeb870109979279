#ifndef CAPI_RUNTIME_PROXY_HPP
#define CAPI_RUNTIME_PROXY_HPP

// The bases of what a binding builds for an application: proxies on the
// client side, stub adapters on the service side, and client ids.
#include <capi_runtime/Event.hpp>
#include <capi_runtime/Types.hpp>

#include <cstddef>
#include <string>

namespace CommonAPI
{
class Proxy
{
public:
    typedef Event<AvailabilityStatus> ProxyStatusEvent;
    typedef ReadonlyAttribute<Version> InterfaceVersionAttribute;

    virtual ~Proxy() {}
    virtual std::string getAddress() const = 0;
    virtual std::string const& getDomain() const = 0;
    virtual std::string const& getServiceId() const = 0;
    virtual std::string const& getInstanceId() const = 0;
    virtual bool isAvailable() const = 0;
    virtual bool isAvailableBlocking() const = 0;
    virtual ProxyStatusEvent& getProxyStatusEvent() = 0;
    virtual InterfaceVersionAttribute& getInterfaceVersionAttribute() = 0;
};

// What an application implements for a service; the binding's adapter carries it.
class StubBase
{
public:
    virtual ~StubBase() {}
};

class StubAdapter
{
public:
    virtual ~StubAdapter() {}
    virtual std::string getAddress() const = 0;
    virtual std::string const& getDomain() const = 0;
    virtual std::string const& getServiceId() const = 0;
    virtual std::string const& getInstanceId() const = 0;
};

class ClientId
{
public:
    virtual ~ClientId() {}
    virtual bool operator==(ClientId& other) = 0;
    virtual std::size_t hashCode() = 0;
};
} // namespace CommonAPI

#endif
