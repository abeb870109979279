#include <storeinfo/CMediaInfoImpl.hpp>

#include <storeinfo/CNANDInfoJob.hpp>
#include <storeinfo/CPartitionInfoJob.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <memory>
#include <mutex>

namespace
{
CZyTraceScopeDef sTrace("sys_media_storeinfo_CMediaInfoImpl", "common");

std::mutex sInstanceLock;
CMediaInfoImpl* sInstance = nullptr;
} // namespace

CMediaInfoImpl& CMediaInfoImpl::instance()
{
    std::lock_guard<std::mutex> const guard(sInstanceLock);
    if (sInstance == nullptr)
    {
        sInstance = new CMediaInfoImpl("StoreInfoWorker");
    }
    return *sInstance;
}

void CMediaInfoImpl::release()
{
    std::lock_guard<std::mutex> const guard(sInstanceLock);
    delete sInstance;
    sInstance = nullptr;
}

CMediaInfoImpl::CMediaInfoImpl(char const* name) : CZyJobExecutor(name != nullptr ? name : "")
{
    ZY_ASSERT_MSG(name != nullptr, "CMediaInfoImpl");
}

CMediaInfoImpl::~CMediaInfoImpl()
{
    if (!stop())
    {
        CZyTraceScope(sTrace).sendFormattedError("Failed to stop job executor");
    }
}

void CMediaInfoImpl::post(CMediaInfoEvent* event)
{
    event->send();
}

DSYSMediaInfo::NandInfo const* CMediaInfoImpl::getNandInfo(int token)
{
    if (mCache.valid.load(std::memory_order_acquire) != 0)
    {
        return &mCache.info;
    }
    if (execute(new CNANDInfoJob(token, mCache), JOB_PRIORITY) == CZyJobID::invalid)
    {
        CZyTraceScope(sTrace).sendFormattedError("NAND info job execution failed!");
        std::unique_ptr<storeinfo::SNandResult> failed(new storeinfo::SNandResult);
        failed->result = DSYSMediaInfo::RESULT_FAILED;
        post(new CMediaInfoEvent(CMediaInfoEvent::REQUEST_NAND_INFO, token, std::move(failed), nullptr));
    }
    return nullptr;
}

void CMediaInfoImpl::getPartitionInfos(int token, std::string const& name)
{
    if (execute(new CPartitionInfoJob(mManager, token, name), JOB_PRIORITY) == CZyJobID::invalid)
    {
        CZyTraceScope(sTrace).sendFormattedError("Partition info job execution failed!");
        std::unique_ptr<storeinfo::SPartitionResult> failed(new storeinfo::SPartitionResult);
        failed->result = DSYSMediaInfo::RESULT_FAILED;
        post(new CMediaInfoEvent(CMediaInfoEvent::REQUEST_PARTITION_INFOS, token, nullptr, std::move(failed)));
    }
}
