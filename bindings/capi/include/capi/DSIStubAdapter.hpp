#ifndef CAPI_DSISTUBADAPTER_HPP
#define CAPI_DSISTUBADAPTER_HPP

// The base of every generated stub adapter, the client ids of the binding
// and the version attribute of its proxies.
#include <capi_runtime/Event.hpp>
#include <capi_runtime/Proxy.hpp>

#include <sbclient/SBClient.h>

#include <cstddef>
#include <cstdint>
#include <future>

class CDSIConnection;

namespace CommonAPI
{
namespace DSI
{
class StubAdapter : public virtual CommonAPI::StubAdapter
{
public:
    ~StubAdapter() override;
    // Right after the factory made it.
    virtual void init() = 0;
    // After its service was unregistered.
    virtual void deinit() = 0;
    // When its service is registered; false refuses the registration.
    virtual bool attachToConnection(CDSIConnection& connection) = 0;
    // For the generated code alone.
    virtual void dispose() = 0;
};

class ClientId : public CommonAPI::ClientId
{
public:
    ClientId();
    explicit ClientId(SPartyID const& party) : mParty(party) {}

    bool operator==(CommonAPI::ClientId& other) override;
    std::size_t hashCode() override;
    SPartyID const& getPartyId() const { return mParty; }

private:
    SPartyID mParty;
};

// A client id of nobody (the name is kept as it is known).
extern ClientId UnkownClientId;

class StaticInterfaceVersionAttribute : public CommonAPI::ReadonlyAttribute<Version>
{
public:
    StaticInterfaceVersionAttribute(std::uint32_t major, std::uint32_t minor) : mVersion(major, minor) {}

    void getValue(CallStatus& callStatus, Version& value) const override;
    // Calls back at once, in the caller's thread.
    std::future<CallStatus> getValueAsync(AttributeAsyncCallback callback) override;

private:
    Version mVersion;
};
} // namespace DSI
} // namespace CommonAPI

#endif
