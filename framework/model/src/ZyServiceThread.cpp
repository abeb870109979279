// Service threads: the event loop with the thread's two muxes.
#include <model/ZyServiceThread.hpp>

#include <runtime/ZyKernelTrace.hpp>

// Runs a service thread with its own proxy mux and components: both constructors hand over to
// setUp, which makes the proxy mux current, registers the components and traces the thread start.
// This form passes on the address of config, so the object must stay valid for as long as the
// muxes use it; the other form passes null.
CZyServiceThread::CZyServiceThread(TZyThreadArg<CZyIntraThreadComm> const& block,
                                   CZyComponentMux::tCreator const* creators, int count,
                                   CZyComponentAddress const& loadNotification, CZyComponentRegistry const& registry,
                                   ZyApplication::SZyDSIConfig const& config)
    : CZyEventSchedulerThread(block.get()), mProxyMux(registry, &config)
{
    setUp(creators, count, loadNotification, registry, &config);
}

CZyServiceThread::CZyServiceThread(TZyThreadArg<CZyIntraThreadComm> const& block,
                                   CZyComponentMux::tCreator const* creators, int count,
                                   CZyComponentAddress const& loadNotification, CZyComponentRegistry const& registry)
    : CZyEventSchedulerThread(block.get()), mProxyMux(registry, nullptr)
{
    setUp(creators, count, loadNotification, registry, nullptr);
}

void CZyServiceThread::setUp(CZyComponentMux::tCreator const* creators, int count,
                             CZyComponentAddress const& loadNotification, CZyComponentRegistry const& registry,
                             ZyApplication::SZyDSIConfig const* config)
{
    // Component constructors may build proxies: the proxy mux comes first.
    CZyProxyMux::setCurrent(mProxyMux);
    CZyComponentMux::registerComponents(creators, count, loadNotification, registry, config);
    ZyKernelTrace::traceThreadStart(ZyKernelTrace::SERVICE_THREAD);
}

// Undoes setUp in reverse: components go first, since they may hold proxies that have to stay
// registered until their owners are gone.
CZyServiceThread::~CZyServiceThread()
{
    CZyComponentMux::unregisterComponents();
    CZyProxyMux::unregisterProxies();
}
