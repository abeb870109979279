// The back end of the NAND requests: the job executor "StoreInfoWorker"
// with the partition manager and the NAND info cache. Requests come from
// "Main"; the jobs run in the executor's thread and answer with a
// CMediaInfoEvent. A job the executor refuses is answered at once (from the
// caller's thread, as the same event) with RESULT_FAILED.
#pragma once

#include <storeinfo/CMediaInfoEvent.hpp>
#include <storeinfo/CPartitionInfoManager.hpp>

#include <runtime/ZyJobExecutor.hpp>

#include <string>

class CMediaInfoImpl : public CZyJobExecutor
{
public:
    enum
    {
        JOB_PRIORITY = 127
    };

    // The process's one instance, built on first use; release() stops it.
    static CMediaInfoImpl& instance();
    static void release();

    explicit CMediaInfoImpl(char const* name);
    virtual ~CMediaInfoImpl();

    // The cached NAND info when it is valid; otherwise queues a
    // CNANDInfoJob for token and answers null.
    DSYSMediaInfo::NandInfo const* getNandInfo(int token);
    // Queues a CPartitionInfoJob for token and name.
    void getPartitionInfos(int token, std::string const& name);

protected:
    // Hands the event to "Main" (send).
    virtual void post(CMediaInfoEvent* event);

private:
    CPartitionInfoManager mManager;
    storeinfo::SNandInfoCache mCache;
};
