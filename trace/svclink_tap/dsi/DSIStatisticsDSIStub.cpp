// Server side of "DSIStatistics" and the process's statistics service.
#include <svclink_tap/DSIStatisticsStubImpl.hpp>

#include <svclink_tap/DSIStatisticsCounter.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <svclink/DSIConnection.hpp>

#include <cstdio>

namespace
{
int pendingBit(unsigned id)
{
    unsigned const index = id & 0x0FFFFFFFu;
    return index <= 1u ? static_cast<int>(index) : -1;
}

void sendResponse(CDSIServer& server, tZyUInt32 updateId, DSIStatistics::TimeFrame const* timeFrame,
                  DSIStatistics::ServiceList const* services)
{
    TZyVector<CDSIServer::OutputStreamInfo> to;
    if (!server.getOutputStreamInfo(updateId, to))
    {
        return;
    }
    for (std::size_t i = 0; i < to.size(); ++i)
    {
        CDSIServer::OutputStreamInfo const& o = to[i];
        o.mutex->lock();
        CDSIOStream stream(o.channel, o.socket, o.ipcFd, DSI::RESULT_OK, DSI::DataResponse, updateId, o.requestId,
                           o.clientParty, o.serverParty);
        if (timeFrame != nullptr && services != nullptr)
        {
            DSIStatistics::DSIWriteTimeFrame(stream, *timeFrame);
            DSIStatistics::DSIWriteServiceList(stream, *services);
        }
        stream.send(-1);
        o.mutex->unlock();
    }
}
} // namespace

CDSIStatisticsDSIStub::CDSIStatisticsDSIStub(char const* interfaceName, char const* roleName, bool tcpEnabled,
                                             bool rejectWhileBusy, bool ipcEnabled)
    : CDSIServer(interfaceName, roleName, DSIStatistics::MAJOR_VERSION, DSIStatistics::MINOR_VERSION, tcpEnabled,
                 rejectWhileBusy, ipcEnabled),
      mPending(0)
{
}

CDSIStatisticsDSIStub::CDSIStatisticsDSIStub(char const* roleName, bool tcpEnabled, bool rejectWhileBusy,
                                             bool ipcEnabled)
    : CDSIStatisticsDSIStub(DSIStatistics::SERVICE_NAME, roleName, tcpEnabled, rejectWhileBusy, ipcEnabled)
{
}

CDSIStatisticsDSIStub::~CDSIStatisticsDSIStub() {}

char const* CDSIStatisticsDSIStub::getUpdateIDString(unsigned updateId) const
{
    return DSIStatistics::toString(updateId);
}

void CDSIStatisticsDSIStub::processInternalEvent(int, void*) {}
void CDSIStatisticsDSIStub::processUpdateEvent(tZyUInt32) {}
void CDSIStatisticsDSIStub::requestGetStatisticsFailed(tZyUInt32) {}
void CDSIStatisticsDSIStub::requestResetFailed(tZyUInt32) {}
void CDSIStatisticsDSIStub::responseInvalid(tZyUInt32) {}
void CDSIStatisticsDSIStub::writeAttribute(unsigned, CDSIOStream&, DSI::UpdateType, short, short) {}

void CDSIStatisticsDSIStub::processRequest(CDSIIStream& stream)
{
    switch (stream.getUpdateId())
    {
    case DSIStatistics::UPD_ID_requestGetStatistics:
    {
        CZyString filter;
        stream.read(filter);
        if (stream.getError() == 0)
        {
            requestGetStatistics(filter);
        }
        break;
    }
    case DSIStatistics::UPD_ID_requestReset:
        if (stream.getError() == 0)
        {
            requestReset();
        }
        break;
    default:
        break;
    }
}

unsigned CDSIStatisticsDSIStub::getResponse(unsigned requestUpdateId)
{
    switch (requestUpdateId)
    {
    case DSIStatistics::UPD_ID_requestGetStatistics:
        return DSIStatistics::UPD_ID_responseGetStatistics;
    case DSIStatistics::UPD_ID_requestReset:
        return DSIStatistics::UPD_ID_responseReset;
    default:
        return 0xFFFFFFFFu;
    }
}

bool CDSIStatisticsDSIStub::getResponseState(unsigned responseId)
{
    int const bit = pendingBit(responseId);
    return bit >= 0 && (mPending & (1u << bit)) != 0;
}

void CDSIStatisticsDSIStub::setResponseState(unsigned responseId, bool pending)
{
    int const bit = pendingBit(responseId);
    if (bit < 0)
    {
        return;
    }
    mPending = static_cast<tZyUInt8>(pending ? (mPending | (1u << bit)) : (mPending & ~(1u << bit)));
}

DSI::DataStateType CDSIStatisticsDSIStub::getAttributeState(unsigned attributeId)
{
    ZY_ASSERT(attributeId == DSIStatistics::UPD_ID_implVersion);
    return DSI::DATA_STATE_INITIAL;
}

void CDSIStatisticsDSIStub::setAttributeState(unsigned attributeId, DSI::DataStateType)
{
    ZY_ASSERT(attributeId == DSIStatistics::UPD_ID_implVersion);
}

void CDSIStatisticsDSIStub::responseGetStatistics(DSIStatistics::TimeFrame const& timeFrame,
                                                  DSIStatistics::ServiceList const& services)
{
    setResponseState(DSIStatistics::UPD_ID_responseGetStatistics, false);
    sendResponse(*this, DSIStatistics::UPD_ID_responseGetStatistics, &timeFrame, &services);
}

void CDSIStatisticsDSIStub::responseReset()
{
    setResponseState(DSIStatistics::UPD_ID_responseReset, false);
    sendResponse(*this, DSIStatistics::UPD_ID_responseReset, nullptr, nullptr);
}

void CDSIStatisticsDSIStub::sendError(DSIStatistics::UpdateIdEnum id)
{
    tZyUInt32 const updateId = id;
    if (updateId >= 0xC0000000u)
    {
        if (getAttributeState(updateId) != DSI::DATA_STATE_INVALID)
        {
            setAttributeState(updateId, DSI::DATA_STATE_INVALID);
            sendNotification(updateId, DSI::UpdateType(0), -1, -1);
        }
        return;
    }
    if (DSI::isNull(getClientParty()))
    {
        return;
    }
    DSI::ResultType result = DSI::RESULT_REQUEST_ERROR;
    tZyUInt32 requestId = 0;
    if (updateId < 0x80000000u)
    {
        unsigned const response = getResponse(updateId);
        if (response != 0xFFFFFFFFu)
        {
            requestId = getSequenceNumberForResponse(response);
            setResponseState(response, false);
        }
    }
    else
    {
        result = DSI::RESULT_INVALID;
        requestId = getSequenceNumberForResponse(updateId);
        setResponseState(updateId, false);
    }
    OutputStreamInfo o;
    if (!getOutputStreamInfo(getClientParty(), o))
    {
        return;
    }
    if (o.mutex.get() != nullptr)
    {
        o.mutex->lock();
    }
    CDSIOStream stream(o.channel, o.socket, o.ipcFd, result, DSI::DataResponse, updateId, requestId, o.clientParty,
                       o.serverParty);
    stream.send(-1);
    if (o.mutex.get() != nullptr)
    {
        o.mutex->unlock();
    }
}

int CDSIStatisticsDSIStub::postInternalEvent(int event, void* data)
{
    return mConnection != nullptr
               ? mConnection->postInternalEvent(DSI::PULSE_INTERNAL_EVENT_SERVER, static_cast<int>(mId), event, data)
               : -1;
}

int CDSIStatisticsDSIStub::sendInternalEvent(int event, void* data)
{
    return mConnection != nullptr
               ? mConnection->sendInternalEvent(DSI::PULSE_INTERNAL_EVENT_SERVER, static_cast<int>(mId), event, data)
               : -1;
}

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
