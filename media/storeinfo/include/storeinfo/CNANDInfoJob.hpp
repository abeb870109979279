// "GET_NAND_INFO": size and serial number of "/dev/sda0" from its CAM
// devctls, kept in the process's cache once read.
#pragma once

#include <storeinfo/CMediaInfoEvent.hpp>
#include <storeinfo/CMediaInfoJob.hpp>

#include <memory>

class CNANDInfoJob : public CMediaInfoJob
{
public:
    enum
    {
        TIME_BUDGET_MS = 20000,
        RECOMMENDED_LIMIT_MS = 10000
    };

    CNANDInfoJob(int token, storeinfo::SNandInfoCache& cache);
    ~CNANDInfoJob() override;

protected:
    int doExecute(storeinfo::CTimeoutHandler& timeouts) override;
    void onTimeBudgetExceeded() override;

private:
    void finish();

    int mToken;
    storeinfo::SNandInfoCache& mCache;
    std::unique_ptr<storeinfo::SNandResult> mResult;
    int mFd;
};
