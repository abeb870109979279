/*
 * Declares the client end of a two-request interface. Each request method has its own response
 * hook and failure hook, virtual and not pure, so a subclass overrides just the outcomes it cares
 * about.
 */
#ifndef SVCLINK_TAP_DSISTATISTICSDSIPROXY_HPP
#define SVCLINK_TAP_DSISTATISTICSDSIPROXY_HPP

// Client side of "DSIStatistics".
#include <svclink_tap/DSIStatistics.hpp>

#include <svclink/DSIClient.hpp>

class CDSIStatisticsDSIProxy : public CDSIClient
{
public:
    CDSIStatisticsDSIProxy(char const* interfaceName, char const* roleName);
    explicit CDSIStatisticsDSIProxy(char const* roleName);
    ~CDSIStatisticsDSIProxy() override;

    char const* getUpdateIDString(unsigned updateId) const override;
    void processInternalEvent(int event, void* data) override;
    void processResponse(CDSIIStream& stream) override;

    // The request id, or 0xFFFFFFFF when nothing was sent.
    virtual tZyUInt32 requestGetStatistics(CZyString const& filter);
    // Paired with requestGetStatistics: one request is meant to end either here or in
    // responseGetStatistics.
    virtual void requestGetStatisticsFailed(tZyUInt32 resultType);
    virtual tZyUInt32 requestReset();
    virtual void requestResetFailed(tZyUInt32 resultType);
    virtual void responseInvalid(tZyUInt32 updateId);
    virtual void responseGetStatistics(DSIStatistics::TimeFrame const& timeFrame,
                                       DSIStatistics::ServiceList const& services);
    virtual void responseReset();

    // Not virtual, unlike processInternalEvent, so a subclass changes how an event is handled, not
    // how it is posted.
    int postInternalEvent(int event, void* data);
    int sendInternalEvent(int event, void* data);
    void readErrorEnumerator(CDSIIStream& stream);
};

#endif
