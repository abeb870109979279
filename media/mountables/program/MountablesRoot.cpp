#include "MountablesRoot.hpp"

#include <interfaces/DSYSMountablesProxy.hpp>

#include <model/ZyComponentLoadNotification.hpp>

#include <plat/slog.h>

namespace
{
constexpr int kSlogCode = PLAT_SLOG_SETCODE(0, 0);
} // namespace

CGMountablesRoot::CGMountablesRoot()
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[mountables]: wait for framework boot request...");
}

void CGMountablesRoot::bootApplication(CZyBootParameter const&)
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[mountables]: load component ...");
    CDSYSMountablesProxy::load("Mountables");
}

void CGMountablesRoot::componentLoaded(CZyLoadedComponentInfo const& info)
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[mountables]: <%s> component loaded",
               info.getInterfaceName().getBuffer());
}

namespace mountables
{
CZyComponent* createDevCtrlHolder()
{
    return new CGMountablesDevCtrlHolder();
}

CZyComponent* createRoot()
{
    return new CGMountablesRoot();
}
} // namespace mountables
