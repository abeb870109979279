#include <storeinfo/CDSYSMediaInfoImpl.hpp>

#include <storeinfo/CMediaInfoImpl.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sCommon("sys_media_storeinfo_CDSYSMediaInfoImpl", "common");
CZyTraceScopeDef sProcessEvent("sys_media_storeinfo_CDSYSMediaInfoImpl", "processEvent");
} // namespace

CDSYSMediaInfoImpl::CDSYSMediaInfoImpl(char const* traceName, CMediaInfoImpl& backEnd)
    : CDSYSMediaInfoImplBase(traceName), mBackEnd(backEnd)
{
    CZyTraceScope(sCommon).sendFormattedMessage("Build id: '%s'", "DMBUILDID:MEDIAINFO:0");
}

CZyVersion CDSYSMediaInfoImpl::getImplVersion()
{
    return CZyVersion(1, 0, 0);
}

void CDSYSMediaInfoImpl::requestGetNANDInfos()
{
    int const token = unblockRequest();
    DSYSMediaInfo::NandInfo const* const cached = mBackEnd.getNandInfo(token);
    if (cached != nullptr)
    {
        CZyTraceScope(sCommon).sendFormattedMessage("Nand info request : use cache");
        prepareResponse(token);
        responseGetNANDInfos(*cached, DSYSMediaInfo::RESULT_SUCCESS);
    }
}

void CDSYSMediaInfoImpl::requestGetNANDPartitionInfos(CZyString const& partitionName)
{
    char const* const name = partitionName.getBuffer() != nullptr ? partitionName.getBuffer() : "";
    if (name[0] != '\0')
    {
        CZyTraceScope(sCommon).sendFormattedMessage("Requested information on '%s' NAND partition", name);
    }
    else
    {
        CZyTraceScope(sCommon).sendFormattedMessage("Requested information on all NAND partitions");
    }
    int const token = unblockRequest();
    mBackEnd.getPartitionInfos(token, name);
}

void CDSYSMediaInfoImpl::processEvent(CMediaInfoEvent const& event)
{
    CZyTraceScope const trace(sProcessEvent);
    switch (event.getRequestId())
    {
    case CMediaInfoEvent::REQUEST_PARTITION_INFOS:
    {
        storeinfo::SPartitionResult const* const r = event.getPartitionResult();
        ZY_ASSERT_MSG(r != nullptr, "CDSYSMediaInfoImpl");
        if (r == nullptr)
        {
            return;
        }
        trace.sendFormattedMessage("Response to partition info request (session id %i)", event.getToken());
        prepareResponse(event.getToken());
        responseGetNANDPartitionInfos(r->infos, r->errorCode, r->result);
        break;
    }
    case CMediaInfoEvent::REQUEST_NAND_INFO:
    {
        storeinfo::SNandResult const* const r = event.getNandResult();
        ZY_ASSERT_MSG(r != nullptr, "CDSYSMediaInfoImpl");
        if (r == nullptr)
        {
            return;
        }
        trace.sendFormattedMessage("Response to nand info request (session id %i)", event.getToken());
        prepareResponse(event.getToken());
        responseGetNANDInfos(r->info, r->result);
        break;
    }
    default:
        trace.sendFormattedError("Unexpected request id %i", event.getRequestId());
        break;
    }
}
