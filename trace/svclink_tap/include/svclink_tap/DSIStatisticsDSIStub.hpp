/*
 * Declares the server end of the interface. A service derives from it, implements the two pure
 * request handlers and answers through the non-virtual response methods or sendError. One byte of
 * pending bits per object is the state kept between a request and its answer.
 */
#ifndef SVCLINK_TAP_DSISTATISTICSDSISTUB_HPP
#define SVCLINK_TAP_DSISTATISTICSDSISTUB_HPP

// Server side of "DSIStatistics"; the service fills the two request handlers.
#include <svclink_tap/DSIStatistics.hpp>

#include <svclink/DSIServer.hpp>

class CDSIStatisticsDSIStub : public CDSIServer
{
public:
    CDSIStatisticsDSIStub(char const* interfaceName, char const* roleName, bool tcpEnabled, bool rejectWhileBusy,
                          bool ipcEnabled);
    CDSIStatisticsDSIStub(char const* roleName, bool tcpEnabled, bool rejectWhileBusy, bool ipcEnabled);
    ~CDSIStatisticsDSIStub() override;

    char const* getUpdateIDString(unsigned updateId) const override;
    void processInternalEvent(int event, void* data) override;
    void processRequest(CDSIIStream& stream) override;
    DSI::DataStateType getAttributeState(unsigned attributeId) override;
    void setAttributeState(unsigned attributeId, DSI::DataStateType state) override;
    void writeAttribute(unsigned attributeId, CDSIOStream& stream, DSI::UpdateType type, short a, short b) override;
    unsigned getResponse(unsigned requestUpdateId) override;
    // Takes a response id, not the id of the request; getResponse is the override that maps a
    // request id to its response.
    bool getResponseState(unsigned responseId) override;
    void setResponseState(unsigned responseId, bool pending) override;

    // Pure, as is requestReset, so a service cannot be instantiated until it handles both
    // requests.
    virtual void requestGetStatistics(CZyString const& filter) = 0;
    virtual void requestReset() = 0;
    virtual void requestGetStatisticsFailed(tZyUInt32 resultType);
    virtual void requestResetFailed(tZyUInt32 resultType);
    virtual void responseInvalid(tZyUInt32 updateId);
    virtual void processUpdateEvent(tZyUInt32 updateId);

    // The parameters match the proxy's hook of the same name, so a change to one signature must be
    // made to the other as well.
    void responseGetStatistics(DSIStatistics::TimeFrame const& timeFrame, DSIStatistics::ServiceList const& services);
    void responseReset();
    void sendError(DSIStatistics::UpdateIdEnum id);

    int postInternalEvent(int event, void* data);
    int sendInternalEvent(int event, void* data);

private:
    // Response-pending bits: 0 responseGetStatistics, 1 responseReset.
    tZyUInt8 mPending;
};

#endif
