// Register sessions of the proxy base.
#include <model/ZyRegisterProxyBase.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyComponentLoadNotification.hpp>
#include <model/ZyServiceEvents.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <cstdint>

// Keeps the proxy side of register sessions: a list of which consumer wants which update id of
// which session, and the requests that keep the stub in step with it. Setting a notification asks
// the stub only for the first listener of an id and session pair, and clearing the last one sends
// the stop request if the caller wants the stub told. Incoming notifications are fanned out from
// the same list, one event per matching listener. In the list's comparisons -1 stands for any
// update id and a null consumer for any consumer, so lookups can pass a partial key.
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_component_CZyRegisterProxyBase_isRequestPossible(
    "sys_orvex_comm_component_CZyRegisterProxyBase", "isRequestPossible");

// Orders by session, then update id, then consumer address. A wildcard on either side makes
// neither entry the greater one, so a partial key ties with the entries it is meant to match:
// session 5 with id -1 is neither above nor below session 5 with id 12.
bool CZyRegisterProxyBase::RegistryListener::operator>(RegistryListener const& other) const
{
    if (mSequence != other.mSequence)
    {
        return mSequence > other.mSequence;
    }
    if (mUpdateId == -1 || other.mUpdateId == -1)
    {
        return false;
    }
    if (mUpdateId != other.mUpdateId)
    {
        return mUpdateId > other.mUpdateId;
    }
    if (mConsumer == nullptr || other.mConsumer == nullptr)
    {
        return false;
    }
    return reinterpret_cast<std::uintptr_t>(mConsumer) > reinterpret_cast<std::uintptr_t>(other.mConsumer);
}

// The consumer wildcard works one way only: a null consumer in the right operand matches anything,
// a null on the left matches only null. A search key therefore belongs on the right, as in
// notifyRegistryListeners. The session has no wildcard.
bool CZyRegisterProxyBase::RegistryListener::operator==(RegistryListener const& other) const
{
    return mSequence == other.mSequence && (mUpdateId == -1 || other.mUpdateId == -1 || mUpdateId == other.mUpdateId) &&
           (other.mConsumer == nullptr || mConsumer == other.mConsumer);
}

CZyRegisterProxyBase::CZyRegisterProxyBase(char const* name, CZyComponentAddress const& stub, int capacity,
                                           ZyServices::SZyServiceInterfaceData& data, ZyServices::DataStateType* states)
    : CZyProxyBase(name, stub, capacity, data, states), mRegistryListeners(capacity, false)
{
}

void CZyRegisterProxyBase::clearConsumer(void* consumer)
{
    clearRegistryConsumer(consumer);
    CZyProxyBase::clearConsumer(consumer);
}

void CZyRegisterProxyBase::clearConnect()
{
    // The entries go without any stop request to the stub.
    mRegistryListeners.clear();
    CZyProxyBase::clearConnect();
}

void CZyRegisterProxyBase::sendGenericRegisterRequestEvent(ZyServices::RequestType kind, int updateId, int sequence)
{
    CZyServiceRequestEvent* const event =
        new CZyServiceRequestEvent(getProxyInfo(), kind, static_cast<unsigned int>(updateId), 0);
    // The number travels unsigned, so a session of -1 goes out as 4294967295 and the stub gets -1
    // back by casting to int.
    event->setRequestSequenceNumber(static_cast<std::uint32_t>(sequence));
    sendRequestEvent(event);
}

void CZyRegisterProxyBase::startRegistryNotification(int updateId, int session)
{
    sendGenericRegisterRequestEvent(ZyServices::REQUEST_REGISTER_NOTIFY, updateId, session);
}

void CZyRegisterProxyBase::setRegistryNotification(int updateId, void* consumer, int session)
{
    if (!isRequestPossible(static_cast<int>(ZyServices::REQUEST_NOTIFY), "<unknown>"))
    {
        return;
    }
    std::uint32_t const id = static_cast<std::uint32_t>(updateId);
    // Accepts ids from RESPONSE_ID_FIRST up to, but not including, ATTRIBUTE_ID_FIRST. The
    // unsigned cast turns -1 into the largest value, so the wildcard cannot get into the list this
    // way.
    if (id < ZyServices::RESPONSE_ID_FIRST || id >= ZyServices::ATTRIBUTE_ID_FIRST)
    {
        return;
    }
    // This check has to come before the add: once the new entry is in the list it would be found
    // and the stub would not be asked. A second consumer for the same id and session joins without
    // another request.
    if (!existsRegistryListener(updateId, session))
    {
        startRegistryNotification(updateId, session);
    }
    addRegistryListener(updateId, session, consumer);
}

void CZyRegisterProxyBase::stopRegistryNotification(int updateId, int session)
{
    if (mConnected)
    {
        sendGenericRegisterRequestEvent(ZyServices::REQUEST_STOP_REGISTER_NOTIFY, updateId, session);
        return;
    }
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_CZyRegisterProxyBase_isRequestPossible);
    trace.sendFormattedError("Component '%s': cannot stop notification id %d  because proxy is not connected!",
                             CZyComponentInfo::getCurrent()->getName(), updateId);
}

// One request ends all ids of the session, so the update id is sent as 0. A session of -1 ends
// every session of this proxy, because the stub treats a negative number that way in
// stopAllRegisterNotify.
void CZyRegisterProxyBase::stopRegistryNotification(int session)
{
    if (mConnected)
    {
        sendGenericRegisterRequestEvent(ZyServices::REQUEST_STOP_ALL_REGISTER_NOTIFY, 0, session);
        return;
    }
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_CZyRegisterProxyBase_isRequestPossible);
    trace.sendFormattedError("Component '%s': cannot stop notification seqnr %d  because proxy is not connected!",
                             CZyComponentInfo::getCurrent()->getName(), session);
}

bool CZyRegisterProxyBase::existsRegistryListener(int updateId, int session) const
{
    return mRegistryListeners.find(RegistryListener(updateId, session, nullptr)) >= 0;
}

bool CZyRegisterProxyBase::addRegistryListener(int updateId, int session, void* consumer)
{
    RegistryListener const l(updateId, session, consumer);
    // A consumer is entered once per id and session, so it gets one event per notification however
    // often it subscribes.
    if (mRegistryListeners.find(l) >= 0)
    {
        return false;
    }
    return mRegistryListeners.insert(l);
}

bool CZyRegisterProxyBase::removeRegistryListener(int updateId, int session, void* consumer)
{
    int const pos = mRegistryListeners.find(RegistryListener(updateId, session, consumer));
    if (pos < 0)
    {
        return false;
    }
    mRegistryListeners.erase(pos);
    return true;
}

void CZyRegisterProxyBase::clearRegistryNotification(int updateId, int session, bool tellStub, void* consumer)
{
    bool removed = false;
    // Each call takes out one match, and with a null consumer or an id of -1 several entries can
    // match, hence the loop until nothing is found.
    while (removeRegistryListener(updateId, session, consumer))
    {
        removed = true;
    }
    // With consumers A and B on id 12 of session 5, clearing A sends nothing, as B still needs the
    // notification; clearing B sends the stop request.
    if (removed && tellStub && !existsRegistryListener(updateId, session))
    {
        stopRegistryNotification(updateId, session);
    }
}

void CZyRegisterProxyBase::clearRegistryNotification(int updateId, int session, bool tellStub)
{
    clearRegistryNotification(updateId, session, tellStub, nullptr);
}

void CZyRegisterProxyBase::clearSequenceRegistryNotifications(int session, bool tellStub)
{
    bool removed = false;
    // Running from the end keeps the indexes still to be visited valid, as an erase only shifts
    // the entries behind it.
    for (int i = static_cast<int>(mRegistryListeners.size()) - 1; i >= 0; --i)
    {
        if (mRegistryListeners[static_cast<std::size_t>(i)].mSequence == session)
        {
            mRegistryListeners.erase(i);
            removed = true;
        }
    }
    if (removed && tellStub)
    {
        stopRegistryNotification(session);
    }
}

void CZyRegisterProxyBase::clearSinkRegistryNotifications(void* consumer, bool)
{
    for (int i = static_cast<int>(mRegistryListeners.size()) - 1; i >= 0; --i)
    {
        // A plain pointer comparison: null is no wildcard here and takes out only entries stored
        // with a null consumer. The stub gets no stop request.
        if (mRegistryListeners[static_cast<std::size_t>(i)].mConsumer == consumer)
        {
            mRegistryListeners.erase(i);
        }
    }
}

void CZyRegisterProxyBase::clearAllRegistryNotifications(bool tellStub)
{
    mRegistryListeners.clear();
    // The request goes out even if the list was empty, unlike in the methods that clear one id or
    // one session.
    if (tellStub)
    {
        stopRegistryNotification(-1);
    }
}

void CZyRegisterProxyBase::notifyRegistryListeners(int listenerId, int eventId, ZyServices::ResultType result,
                                                   int session, bool countResponse)
{
    if (session <= 0)
    {
        return;
    }
    if (result == ZyServices::RESULT_REQUEST_BUSY)
    {
        // The stub refused one request: its number shares the range of the
        // session ids, so only listeners of the refused response go, never
        // another subscription of a session that has that number.
        clearRegistryNotification(listenerId, session, false);
        return;
    }
    RegistryListener const key(listenerId, session, nullptr);
    // The walk relies on find giving the first match and on matches lying side by side. With
    // entries (5, 12, A), (5, 12, B) and (5, 13, A) as session, id and consumer, listener id 12
    // sends two events and stops at the third entry.
    for (int i = mRegistryListeners.find(key); i >= 0 && i < static_cast<int>(mRegistryListeners.size()); ++i)
    {
        RegistryListener const l = mRegistryListeners[static_cast<std::size_t>(i)];
        if (!(l == key))
        {
            break;
        }
        // Counted per event sent, not per call: two matching consumers add 2.
        ++mInstanceCount;
        if (countResponse)
        {
            ++mOutstandingResponses;
        }
        sendNotificationEvent(eventId, result, session, l.mConsumer);
    }
}
