// "GET_PARTITION_FS_INFO": the file-system figures of one NAND partition
// (named by mount point, a path below it or device path) or of all of them.
#pragma once

#include <storeinfo/CMediaInfoEvent.hpp>
#include <storeinfo/CMediaInfoJob.hpp>
#include <storeinfo/CPartitionInfoManager.hpp>

#include <memory>
#include <string>

class CPartitionInfoJob : public CMediaInfoJob
{
public:
    enum
    {
        TIME_BUDGET_MS = 40000,
        RECOMMENDED_LIMIT_MS = 10000
    };

    CPartitionInfoJob(CPartitionInfoManager& manager, int token, std::string const& name);

protected:
    int doExecute(storeinfo::CTimeoutHandler& timeouts) override;
    void onTimeBudgetExceeded() override;

private:
    // 0 done, 1 unfinished.
    int named(storeinfo::CTimeoutHandler& timeouts);
    int all(storeinfo::CTimeoutHandler& timeouts);
    // 0 found or not (mFound), 1 failed (finished), 2 not allowed.
    int findNamed(storeinfo::CTimeoutHandler& timeouts);
    void fail();
    void finish();

    CPartitionInfoManager& mManager;
    int mToken;
    std::string mName;
    std::unique_ptr<storeinfo::SPartitionResult> mResult;
    int mFound;     // the partition of a named request, -1: none yet
    int mNextIndex; // of an all-partitions request, -1 before the scan
};
