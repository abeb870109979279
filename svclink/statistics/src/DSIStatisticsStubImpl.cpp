// The process's statistics service.
#include <statistics/DSIStatisticsStubImpl.hpp>

#include <statistics/DSIStatisticsCounter.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <cstdio>

// --- the service ---------------------------------------------------------------

namespace
{
class CDSIInterfaceDumperViaDSI : public CDSIInterfaceDumper
{
public:
    CDSIInterfaceDumperViaDSI() : mEntry(nullptr) {}
    void setEntry(DSIStatistics::InterfaceEntry* entry) { mEntry = entry; }
    void dumpEntry(tZyUInt32 updateId, tZyUInt32 count, tZyUInt32 bytes) override
    {
        if (mEntry != nullptr)
        {
            mEntry->insert(updateId, DSIStatistics::StatisticEntry(count, bytes));
        }
    }

private:
    DSIStatistics::InterfaceEntry* mEntry;
};

class CDSIStatisticsDumperViaDSI : public CDSIStatisticsDumper
{
public:
    CDSIStatisticsDumperViaDSI(DSIStatistics::TimeFrame& timeFrame, DSIStatistics::ServiceList& services)
        : mTimeFrame(&timeFrame), mServices(&services)
    {
    }
    CDSIInterfaceDumper& dumpInterface(SPartyID const& client, SDSIInterfaceInformation const& info) override
    {
        DSIStatistics::ServiceEntry entry(
            DSIStatistics::PartyId(static_cast<tZyInt32>(client.low), static_cast<tZyInt32>(client.high)),
            DSIStatistics::InterfaceInformation(info.name, static_cast<tZyUInt16>(info.major),
                                                static_cast<tZyUInt16>(info.minor)),
            DSIStatistics::InterfaceEntry(), false);
        mServices->push_back(entry);
        mInterface.setEntry(&mServices->back().interfaceEntry);
        return mInterface;
    }
    void dumpTimeFrame(tZyUInt64 start, tZyUInt64 now) override { *mTimeFrame = DSIStatistics::TimeFrame(start, now); }

private:
    DSIStatistics::TimeFrame* mTimeFrame;
    DSIStatistics::ServiceList* mServices;
    CDSIInterfaceDumperViaDSI mInterface;
};

char sRole[32];

char const* statisticsRole()
{
    std::snprintf(sRole, sizeof sRole, "stat_%d", ZyOperatingSystem::getCurrentPID());
    return sRole;
}
} // namespace

CDSIStatisticsStubImpl::CDSIStatisticsStubImpl()
    : CDSIStatisticsDSIStub(DSIStatistics::SERVICE_NAME, statisticsRole(), false, false, false)
{
}

CDSIStatisticsStubImpl::~CDSIStatisticsStubImpl() {}

void CDSIStatisticsStubImpl::requestGetStatistics(CZyString const& filter)
{
    DSIStatistics::TimeFrame timeFrame;
    DSIStatistics::ServiceList services;
    CDSIStatisticsDumperViaDSI dumper(timeFrame, services);
    CDSIStatisticsCounter::getInstance()->dump(filter.getBuffer(), dumper);
    responseGetStatistics(timeFrame, services);
}

void CDSIStatisticsStubImpl::requestReset()
{
    CDSIStatisticsCounter::getInstance()->reset();
    responseReset();
}
