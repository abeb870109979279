#include "CMediaInfoRoot.hpp"

#include <model/ZyComponentLoadNotification.hpp>
#include <model/ZyProxyBase.hpp>

#include <plat/slog.h>

namespace
{
constexpr int kSlogCode = PLAT_SLOG_SETCODE(0, 0);
} // namespace

CMediaInfoRoot::CMediaInfoRoot()
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[mediainfo]: wait for framework boot request...");
}

void CMediaInfoRoot::bootApplication(CZyBootParameter const&)
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[mediainfo]: load component ...");
    CZyProxyBase::load("DSYSMediaInfo", "MediaInfo");
}

void CMediaInfoRoot::componentLoaded(CZyLoadedComponentInfo const& info)
{
    plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "vrpl_media_loader[mediainfo]: <%s> component loaded",
               info.getInterfaceName().getBuffer());
}

namespace storeinfo
{
CZyComponent* createRoot()
{
    return new CMediaInfoRoot();
}
} // namespace storeinfo
