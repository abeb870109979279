#ifndef STATISTICS_DSISTATISTICSSTUBIMPL_HPP
#define STATISTICS_DSISTATISTICSSTUBIMPL_HPP

// The statistics service of a process: role "stat_<pid>", answering with the
// counts of the process's CDSIStatisticsCounter.
#include <interfaces/DSIStatisticsDSIStub.hpp>

class CDSIStatisticsStubImpl : public CDSIStatisticsDSIStub
{
public:
    CDSIStatisticsStubImpl();
    ~CDSIStatisticsStubImpl() override;

    void requestGetStatistics(CZyString const& filter) override;
    void requestReset() override;
};

#endif
