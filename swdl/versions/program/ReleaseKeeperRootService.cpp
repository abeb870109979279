/*
 * Starts a timer at boot and, when it fires, creates a proxy for "GReleaseKeeper" and loads the
 * component of that name.
 */
#include "ReleaseKeeperRootService.hpp"

#include <interfaces/DSYSReleaseKeeperProxy.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
char const kScope[] = "components_rootservice_CReleaseKeeperRootService";
CZyTraceScopeDef sBoot(kScope, "requestBoot");
CZyTraceScopeDef sProcessEvent(kScope, "processEvent");
} // namespace

CReleaseKeeperRootService::CReleaseKeeperRootService() : mTimer(*this, "ReleaseKeeperLoad") {}

CReleaseKeeperRootService::~CReleaseKeeperRootService()
{
    // The timer was built with this object as its consumer, so it is stopped before the object
    // goes away.
    mTimer.stop();
}

void CReleaseKeeperRootService::bootApplication(CZyBootParameter const&)
{
    CZyTraceScope(sBoot).sendFormattedMessage("bootApplication: collector load in %d ms", LOAD_COLLECTOR_MS);
    // Only the timer is started here; the load itself happens in processEvent, so the boot call
    // does not wait for it.
    mTimer.start(LOAD_COLLECTOR_MS, 1);
}

void CReleaseKeeperRootService::processEvent(CZyTimerEvent const& event)
{
    CZyTraceScope(sProcessEvent).sendFormattedMessage("processEvent(CZyTimerEvent )");
    if (event.getTimer() != &mTimer)
        return;
    CDSYSReleaseKeeperProxy::createProxy("GReleaseKeeper", *this);
    CDSYSReleaseKeeperProxy::load("GReleaseKeeper");
}

namespace releasekeeper
{
CZyComponent* createRootService()
{
    return static_cast<CZyComponent*>(new CReleaseKeeperRootService);
}
} // namespace releasekeeper
