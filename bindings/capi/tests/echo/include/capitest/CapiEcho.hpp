// The test interface as an application sees it: the proxy it builds and the
// stub it implements. The binding's classes for it come from the generated
// library libDSIGen-CapiEcho.so.
#pragma once

#include <capi_runtime/Event.hpp>
#include <capi_runtime/Proxy.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace capitest
{
char const* const kInterfaceId = "capi.CapiEcho";

// An event whose owner fires it.
template <typename... A> class FiredEvent : public CommonAPI::Event<A...>
{
public:
    void fire(A const&... values) { this->notifyListeners(values...); }
};

class CapiEchoProxyBase : public virtual CommonAPI::Proxy
{
public:
    typedef std::function<void(CommonAPI::CallStatus const&, std::string const&)> EchoAsyncCallback;

    static char const* getInterfaceId() { return kInterfaceId; }

    virtual void echoAsync(std::string const& text, EchoAsyncCallback callback) = 0;
    // The broadcast and the changes of the attribute.
    virtual CommonAPI::Event<std::uint32_t>& getTickEvent() = 0;
    virtual CommonAPI::Event<std::uint32_t>& getCounterChangedEvent() = 0;
};

// What a stub uses of its adapter.
class CapiEchoStubAdapterBase
{
public:
    virtual ~CapiEchoStubAdapterBase() {}
    virtual void fireTick(std::uint32_t count) = 0;
    virtual void fireCounterChanged(std::uint32_t value) = 0;
};

class CapiEchoStub : public CommonAPI::StubBase
{
public:
    typedef std::function<void(std::string const&)> EchoReply;

    static char const* getInterfaceId() { return kInterfaceId; }

    // Answers by calling reply, now or later (or never).
    virtual void echo(std::string const& text, EchoReply reply) = 0;

    void fireTick(std::uint32_t count)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (mAdapter != nullptr)
            mAdapter->fireTick(count);
    }
    void setCounter(std::uint32_t value)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (mAdapter != nullptr)
            mAdapter->fireCounterChanged(value);
    }
    // By the adapter.
    void setAdapter(CapiEchoStubAdapterBase* adapter)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mAdapter = adapter;
    }

private:
    std::mutex mMutex;
    CapiEchoStubAdapterBase* mAdapter = nullptr;
};
} // namespace capitest
