/*
 * Carries the process through its boot: createRoot hands out a new root object whose constructor
 * just logs that it is waiting, bootApplication then asks the proxy layer to load
 * "GOptDriveIntCtrl" for the interface "ZyDaemonInterface", and componentLoaded logs the interface
 * name of a loaded component.
 */
#include "CGMediaLoaderRoot.hpp"

#include <model/ZyComponentLoadNotification.hpp>
#include <model/ZyProxyBase.hpp>

#include <plat/slog.h>

namespace
{
constexpr int kSlogCode = PLAT_SLOG_SETCODE(0, 0);
} // namespace

CGMediaLoaderRoot::CGMediaLoaderRoot()
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[discctl]: wait for framework boot request...");
}

void CGMediaLoaderRoot::bootApplication(CZyBootParameter const&)
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[discctl]: load component ...");
    CZyProxyBase::load("ZyDaemonInterface", "GOptDriveIntCtrl");
}

void CGMediaLoaderRoot::componentLoaded(CZyLoadedComponentInfo const& info)
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[discctl]: <%s> component loaded",
               info.getInterfaceName().getBuffer());
}

namespace discctl
{
CZyComponent* createRoot()
{
    return new CGMediaLoaderRoot();
}
} // namespace discctl
