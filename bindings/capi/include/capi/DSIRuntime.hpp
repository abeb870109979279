#ifndef CAPI_DSIRUNTIME_HPP
#define CAPI_DSIRUNTIME_HPP

// The middleware "DSI": the service-interface IPC under a CommonAPI runtime.
// Loading the library registers it; the first getInstance loads the
// generated per-interface libraries.
#include <capi_runtime/Runtime.hpp>

#include <memory>
#include <string>

namespace CommonAPI
{
namespace DSI
{
class Runtime : public CommonAPI::Runtime, public std::enable_shared_from_this<Runtime>
{
public:
    class TraceThread;

    // Empty when a configured generic library cannot be loaded; the next
    // call tries again.
    static std::shared_ptr<CommonAPI::Runtime> getInstance();
    // The next getInstance loads the libraries again, as in a new process
    // (a test process; holders keep the runtime they have).
    static void forgetInstanceForTest();

    Runtime();
    ~Runtime() override;

    std::shared_ptr<CommonAPI::ServicePublisher> getServicePublisher() override;
    static void noop() {}

protected:
    std::shared_ptr<CommonAPI::Factory> doCreateFactory(std::shared_ptr<MainLoopContext> context,
                                                        std::string const& factoryName,
                                                        bool nullOnInvalidName) override;

private:
    // With COMMONAPI_DSI_ENABLE_TRACING: the process registers at the trace device.
    void initLogger();

    std::unique_ptr<TraceThread> mTraceThread;
};

extern MiddlewareInfo const middlewareInfo;
} // namespace DSI
} // namespace CommonAPI

#endif
