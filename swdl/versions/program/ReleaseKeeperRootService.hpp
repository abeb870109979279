#ifndef RELEASEKEEPER_RELEASEKEEPERROOTSERVICE_HPP
#define RELEASEKEEPER_RELEASEKEEPERROOTSERVICE_HPP

// The root service of ReleaseKeeper: 44 s after the boot request it loads
// the collector, unless a client request created it before.
#include <model/ZyComponent.hpp>
#include <model/ZyProxyBase.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <runtime/ZyTimer.hpp>

class CReleaseKeeperRootService : public CZyComponent,
                                  public ZyApplication::CZyRootServiceStub,
                                  public IZyTimerConsumer,
                                  public IZyProxyConnectListener
{
public:
    enum
    {
        LOAD_COLLECTOR_MS = 44000
    };

    CReleaseKeeperRootService();
    ~CReleaseKeeperRootService() override;

    void bootApplication(CZyBootParameter const& parameter) override;
    void processEvent(CZyTimerEvent const& event) override;
    using ZyApplication::CZyRootServiceStub::processEvent;
    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}

private:
    CZyTimer mTimer;
};

namespace releasekeeper
{
CZyComponent* createRootService();
}

#endif
