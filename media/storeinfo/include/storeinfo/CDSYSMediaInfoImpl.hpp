// storeinfo's DSYSMediaInfo: the NAND requests are released at once and
// answered when their job's CMediaInfoEvent reaches "Main"; a NAND info
// request is answered at once from the cache once the device was read.
#pragma once

#include <storeinfo/CDSYSMediaInfoImplBase.hpp>
#include <storeinfo/CMediaInfoEvent.hpp>

class CMediaInfoImpl;

class CDSYSMediaInfoImpl : public CDSYSMediaInfoImplBase
{
public:
    CDSYSMediaInfoImpl(char const* traceName, CMediaInfoImpl& backEnd);

    CZyVersion getImplVersion() override;
    void requestGetNANDPartitionInfos(CZyString const& partitionName) override;
    void requestGetNANDInfos() override;
    using CDSYSMediaInfoStub::processEvent;
    // In "Main": the answer of a finished job.
    void processEvent(CMediaInfoEvent const& event);

private:
    CMediaInfoImpl& mBackEnd;
};
