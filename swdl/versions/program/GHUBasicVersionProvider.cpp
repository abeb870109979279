/*
 * Answers a version-list request by reading the configured file list through CVersionCollector and
 * sending the entries it yields. requestVersionList has startCollectVersions refill mVersions and
 * then sends that member, whatever the outcome of the collection was. The factory at the end fixes
 * the path of the file list.
 */
#include "GHUBasicVersionProvider.hpp"

#include <versions/VersionCollector.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace VI = DSYSVersionInfoClient;

namespace
{
char const kScope[] = "platform_devctrl_collect_versioninfo_CGHUBasicVersionProvider";
CZyTraceScopeDef sRequest(kScope, "requestVersionList");
CZyTraceScopeDef sCollect(kScope, "startCollectVersions");
CZyTraceScopeDef sSetVersion(kScope, "setVersion");
} // namespace

CGHUBasicVersionProvider::CGHUBasicVersionProvider(SConfiguration const& configuration)
    : mName("HUBasicVersionProvider"), mConfiguration(configuration), mVersionsHeld(false)
{
}

CZyVersion CGHUBasicVersionProvider::getImplVersion()
{
    return CZyVersion(0, 1, 0);
}

void CGHUBasicVersionProvider::requestVersionList()
{
    CZyTraceScope(sRequest).sendFormattedMessage("requestVersionList()");
    if (!mVersionsHeld)
    {
        startCollectVersions();
    }
    responseVersionList(mVersions);
}

void CGHUBasicVersionProvider::startCollectVersions()
{
    CZyTraceScope const trace(sCollect);
    // Cleared before the collection, so a failed getVersions leaves an empty list instead of the
    // previous entries, and the requester still gets an answer.
    mVersions.clear();
    CVersionCollector collector;
    VI::tVersionInfoList collected;
    if (!collector.getVersions(mConfiguration.mFileList.getBuffer(), collected))
    {
        trace.sendFormattedMessage("getVersions returned false");
        return;
    }
    CZyTraceScope const set(sSetVersion);
    for (VI::SVersionInfoEntry const& e : collected)
    {
        set.sendFormattedMessage("Version %s : %s  %x", e.mVersionName.getBuffer(), e.mVersion.getBuffer(),
                                 static_cast<unsigned>(e.mVersionType));
        mVersions.push_back(e);
    }
}

namespace releasekeeper
{
CZyComponent* createBasicVersionProvider()
{
    // The constructor copies this configuration into a member, so the local may end with the
    // function.
    CGHUBasicVersionProvider::SConfiguration const configuration = {CZyString("/Zyproject/filelist.txt")};
    return static_cast<CZyComponent*>(new CGHUBasicVersionProvider(configuration));
}
} // namespace releasekeeper
