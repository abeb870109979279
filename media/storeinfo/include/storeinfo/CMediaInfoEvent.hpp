// What a finished job hands to the component's thread "Main": the request
// it answers (0 partition infos, 1 NAND info), the request's session token
// and the job's result, owned by the event from then on.
#pragma once

#include <interfaces/DSYSMediaInfo.hpp>

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <atomic>
#include <memory>

namespace storeinfo
{
struct SNandResult
{
    DSYSMediaInfo::Result result = DSYSMediaInfo::RESULT_SUCCESS;
    DSYSMediaInfo::NandInfo info;
};

struct SPartitionResult
{
    tZyInt32 errorCode = 0;
    DSYSMediaInfo::Result result = DSYSMediaInfo::RESULT_SUCCESS;
    DSYSMediaInfo::NandPartitionInfoList infos;
};

// Written once by the executor thread before valid is set, read by "Main"
// only after it saw valid set; never cleared.
struct SNandInfoCache
{
    DSYSMediaInfo::NandInfo info;
    std::atomic<int> valid{0};
};
} // namespace storeinfo

class CMediaInfoEvent;

class IMediaInfoEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CMediaInfoEvent const& event) = 0;
};

class CMediaInfoEvent : public CZyInternalEvent
{
public:
    enum
    {
        REQUEST_PARTITION_INFOS = 0,
        REQUEST_NAND_INFO = 1
    };

    CMediaInfoEvent(int requestId, int token, std::unique_ptr<storeinfo::SNandResult> nand,
                    std::unique_ptr<storeinfo::SPartitionResult> partitions);

    int getRequestId() const { return mRequestId; }
    int getToken() const { return mToken; }
    // Null when the event carries the other kind.
    storeinfo::SNandResult const* getNandResult() const { return mNand.get(); }
    storeinfo::SPartitionResult const* getPartitionResult() const { return mPartitions.get(); }

    void* castToPtr(CZyClassID const& id) override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    static bool addListener(IMediaInfoEventConsumer& consumer);
    static bool removeListener(IMediaInfoEventConsumer const& consumer);

    static CZyClassID const sClassID;

private:
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);

    int mRequestId;
    int mToken;
    std::unique_ptr<storeinfo::SNandResult> mNand;
    std::unique_ptr<storeinfo::SPartitionResult> mPartitions;
};
