// Client side of "DSIStatistics" and the client base that owns one.
#include <svclink_tap/DSIStatisticsOrvexClientBase.hpp>

#include <svclink/DSIConnection.hpp>

CDSIStatisticsDSIProxy::CDSIStatisticsDSIProxy(char const* interfaceName, char const* roleName)
    : CDSIClient(interfaceName, roleName, DSIStatistics::MAJOR_VERSION, DSIStatistics::MINOR_VERSION)
{
}

CDSIStatisticsDSIProxy::CDSIStatisticsDSIProxy(char const* roleName)
    : CDSIStatisticsDSIProxy(DSIStatistics::SERVICE_NAME, roleName)
{
}

CDSIStatisticsDSIProxy::~CDSIStatisticsDSIProxy() {}

char const* CDSIStatisticsDSIProxy::getUpdateIDString(unsigned updateId) const
{
    return DSIStatistics::toString(updateId);
}

void CDSIStatisticsDSIProxy::processInternalEvent(int, void*) {}

tZyUInt32 CDSIStatisticsDSIProxy::requestGetStatistics(CZyString const& filter)
{
    if (!mConnected)
    {
        return 0xFFFFFFFFu;
    }
    CDSIOStream stream(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest,
                       DSIStatistics::UPD_ID_requestGetStatistics, mClientParty, mServerParty, 0u);
    stream.write(filter);
    int const id = sendRequest(DSI::REQUEST, DSIStatistics::UPD_ID_requestGetStatistics, &stream);
    return id < 0 ? 0xFFFFFFFFu : static_cast<tZyUInt32>(id);
}

tZyUInt32 CDSIStatisticsDSIProxy::requestReset()
{
    if (!mConnected)
    {
        return 0xFFFFFFFFu;
    }
    CDSIOStream stream(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, DSIStatistics::UPD_ID_requestReset,
                       mClientParty, mServerParty, 0u);
    int const id = sendRequest(DSI::REQUEST, DSIStatistics::UPD_ID_requestReset, &stream);
    return id < 0 ? 0xFFFFFFFFu : static_cast<tZyUInt32>(id);
}

void CDSIStatisticsDSIProxy::processResponse(CDSIIStream& stream)
{
    tZyUInt32 const type = stream.getType();
    tZyUInt32 const id = stream.getUpdateId();
    if (type == DSI::RESULT_INVALID)
    {
        responseInvalid(id);
        return;
    }
    switch (id)
    {
    case DSIStatistics::UPD_ID_requestReset:
        requestResetFailed(type);
        break;
    case DSIStatistics::UPD_ID_requestGetStatistics:
        requestGetStatisticsFailed(type);
        break;
    case DSIStatistics::UPD_ID_responseGetStatistics:
    {
        DSIStatistics::TimeFrame timeFrame;
        DSIStatistics::ServiceList services;
        DSIStatistics::DSIReadTimeFrame(stream, timeFrame);
        DSIStatistics::DSIReadServiceList(stream, services);
        if (stream.getError() == 0)
        {
            responseGetStatistics(timeFrame, services);
        }
        break;
    }
    case DSIStatistics::UPD_ID_responseReset:
        if (stream.getError() == 0)
        {
            responseReset();
        }
        break;
    default:
        break;
    }
}

void CDSIStatisticsDSIProxy::requestGetStatisticsFailed(tZyUInt32) {}
void CDSIStatisticsDSIProxy::requestResetFailed(tZyUInt32) {}
void CDSIStatisticsDSIProxy::responseInvalid(tZyUInt32) {}
void CDSIStatisticsDSIProxy::responseGetStatistics(DSIStatistics::TimeFrame const&, DSIStatistics::ServiceList const&)
{
}
void CDSIStatisticsDSIProxy::responseReset() {}
void CDSIStatisticsDSIProxy::readErrorEnumerator(CDSIIStream&) {}

int CDSIStatisticsDSIProxy::postInternalEvent(int event, void* data)
{
    return mConnection != nullptr
               ? mConnection->postInternalEvent(DSI::PULSE_INTERNAL_EVENT_CLIENT, static_cast<int>(mId), event, data)
               : -1;
}

int CDSIStatisticsDSIProxy::sendInternalEvent(int event, void* data)
{
    return mConnection != nullptr
               ? mConnection->sendInternalEvent(DSI::PULSE_INTERNAL_EVENT_CLIENT, static_cast<int>(mId), event, data)
               : -1;
}

// --- client base -------------------------------------------------------------

namespace
{
int const sPlaceholder = 0;
}

CDSIStatisticsOrvexClientBase::Proxy::Proxy(CDSIStatisticsOrvexClientBase& owner, char const* roleName)
    : CDSIStatisticsDSIProxy(roleName), mOwner(owner)
{
}

void CDSIStatisticsOrvexClientBase::Proxy::componentConnected()
{
    mOwner.componentConnected(sPlaceholder);
}

void CDSIStatisticsOrvexClientBase::Proxy::componentDisconnected()
{
    mOwner.componentDisconnected(sPlaceholder);
}

void CDSIStatisticsOrvexClientBase::Proxy::processInternalEvent(int event, void* data)
{
    mOwner.processInternalEvent(event, data);
}

void CDSIStatisticsOrvexClientBase::Proxy::requestGetStatisticsFailed(tZyUInt32 resultType)
{
    mOwner.requestGetStatisticsFailed(resultType);
}

void CDSIStatisticsOrvexClientBase::Proxy::requestResetFailed(tZyUInt32 resultType)
{
    mOwner.requestResetFailed(resultType);
}

void CDSIStatisticsOrvexClientBase::Proxy::responseGetStatistics(DSIStatistics::TimeFrame const& timeFrame,
                                                                 DSIStatistics::ServiceList const& services)
{
    mOwner.responseGetStatistics(timeFrame, services);
}

void CDSIStatisticsOrvexClientBase::Proxy::responseReset()
{
    mOwner.responseReset();
}

CDSIStatisticsOrvexClientBase::CDSIStatisticsOrvexClientBase(char const* roleName) : mProxy(*this, roleName) {}
CDSIStatisticsOrvexClientBase::~CDSIStatisticsOrvexClientBase() {}
void CDSIStatisticsOrvexClientBase::processInternalEvent(int, void*) {}
void CDSIStatisticsOrvexClientBase::requestGetStatisticsFailed(tZyUInt32) {}
void CDSIStatisticsOrvexClientBase::requestResetFailed(tZyUInt32) {}
void CDSIStatisticsOrvexClientBase::responseGetStatistics(DSIStatistics::TimeFrame const&,
                                                          DSIStatistics::ServiceList const&)
{
}
void CDSIStatisticsOrvexClientBase::responseReset() {}
