/*
 * Lets a class act as a client without deriving from the proxy itself. The nested Proxy overrides
 * the proxy's callbacks and keeps a reference to its owner, which declares virtuals of the same
 * names for a client to override. The owner holds the proxy by value, so the two share one
 * lifetime.
 */
#ifndef SVCLINK_TAP_DSISTATISTICSORVEXCLIENTBASE_HPP
#define SVCLINK_TAP_DSISTATISTICSORVEXCLIENTBASE_HPP

// A client of "DSIStatistics" that owns its proxy and gets its callbacks.
#include <svclink_tap/DSIStatisticsDSIProxy.hpp>

class CDSIStatisticsOrvexClientBase
{
public:
    class Proxy : public CDSIStatisticsDSIProxy
    {
    public:
        Proxy(CDSIStatisticsOrvexClientBase& owner, char const* roleName);
        void componentConnected() override;
        void componentDisconnected() override;
        void processInternalEvent(int event, void* data) override;
        void requestGetStatisticsFailed(tZyUInt32 resultType) override;
        void requestResetFailed(tZyUInt32 resultType) override;
        void responseGetStatistics(DSIStatistics::TimeFrame const& timeFrame,
                                   DSIStatistics::ServiceList const& services) override;
        void responseReset() override;

    private:
        // Refers to the object that contains this proxy, so it is not owned and must not be
        // deleted here.
        CDSIStatisticsOrvexClientBase& mOwner;
    };

    explicit CDSIStatisticsOrvexClientBase(char const* roleName);
    virtual ~CDSIStatisticsOrvexClientBase();

    virtual void componentConnected(int const& placeholder) = 0;
    virtual void componentDisconnected(int const& placeholder) = 0;
    virtual void processInternalEvent(int event, void* data);
    virtual void requestGetStatisticsFailed(tZyUInt32 resultType);
    virtual void requestResetFailed(tZyUInt32 resultType);
    virtual void responseGetStatistics(DSIStatistics::TimeFrame const& timeFrame,
                                       DSIStatistics::ServiceList const& services);
    virtual void responseReset();

    Proxy& getProxy() { return mProxy; }

private:
    // Built before the derived client's constructor runs and destroyed after its destructor, so no
    // callback may arrive in either phase: the client's overrides are not in place then.
    Proxy mProxy;
};

#endif
