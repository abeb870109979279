#include "ContentWatchRoot.hpp"

#include <contentwatch/CContentWatch.hpp>
#include <contentwatch/CContentWatchTestClient.hpp>

#include <interfaces/ContentWatchProxy.hpp>

#include <model/ZyComponentLoadNotification.hpp>

#include <plat/slog.h>

namespace
{
constexpr int kSlogCode = PLAT_SLOG_SETCODE(0, 0);
} // namespace

CContentWatchRoot::CContentWatchRoot()
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[ContentWatch]: wait for framework boot request...");
}

void CContentWatchRoot::bootApplication(CZyBootParameter const&)
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[ContentWatch]: load component ...");
    CContentWatchProxy::load("ContentWatch");
}

void CContentWatchRoot::componentLoaded(CZyLoadedComponentInfo const& info)
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[ContentWatch]: <%s> component loaded",
               info.getInterfaceName().getBuffer());
}

namespace contentwatch
{
CZyComponent* createRoot()
{
    return new CContentWatchRoot;
}
} // namespace contentwatch
