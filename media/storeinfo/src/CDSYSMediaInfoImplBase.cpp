#include <storeinfo/CDSYSMediaInfoImplBase.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sTrace("sys_media_mediainfo_common_CDSYSMediaInfoImplBase", "common");
}

CDSYSMediaInfoImplBase::CDSYSMediaInfoImplBase(char const* traceName)
    : mTraceName(traceName != nullptr ? traceName : "")
{
}

CZyVersion CDSYSMediaInfoImplBase::getImplVersion()
{
    return CZyVersion(0, 1, 0);
}

void CDSYSMediaInfoImplBase::notSupported(char const* request, DSYSMediaInfo::UpdateIdEnum id)
{
    CZyTraceScope(sTrace).sendFormattedWarning("[%s] : '%s' DSYSMediaInfo SI request is not supported!",
                                               mTraceName.c_str(), request);
    error(id);
}

void CDSYSMediaInfoImplBase::requestGetNANDPartitionInfos(CZyString const&)
{
    notSupported("GetNANDPartitionInfos", DSYSMediaInfo::UPD_ID_requestGetNANDPartitionInfos);
}

void CDSYSMediaInfoImplBase::requestGetNANDInfos()
{
    notSupported("GetNANDInfos", DSYSMediaInfo::UPD_ID_requestGetNANDInfos);
}

void CDSYSMediaInfoImplBase::requestTestHarddiskConnection()
{
    notSupported("TestHarddiskConnection", DSYSMediaInfo::UPD_ID_requestTestHarddiskConnection);
}
