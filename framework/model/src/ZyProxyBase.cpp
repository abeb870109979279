// The proxy base.
#include <model/ZyProxyBase.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyComponentLoadNotification.hpp>
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyDSIRemoteSender.hpp>
#include <model/ZyProxyMux.hpp>
#include <model/ZyServiceEvents.hpp>

#include <runtime/ZyComponentReference.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstdio>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_component_CZyProxyBase_isRequestPossible(
    "sys_orvex_comm_component_CZyProxyBase", "isRequestPossible");

namespace
{
char const* const sSource = "CZyProxyBase";

bool isAttributeId(unsigned int id)
{
    return id >= ZyServices::ATTRIBUTE_ID_FIRST;
}
} // namespace

// ---- connect listener ----

IZyProxyConnectListener::IZyProxyConnectListener()
    : mComponentReference(CZyComponentReferenceSingleton::getComponentReference())
{
}

IZyProxyConnectListener::~IZyProxyConnectListener() {}

// ---- listener ----

bool CZyProxyBase::Listener::operator>(Listener const& other) const
{
    if (mUpdateId != other.mUpdateId)
    {
        return mUpdateId > other.mUpdateId;
    }
    if (mSequence == -1 || other.mSequence == -1)
    {
        return false;
    }
    if (mSequence != other.mSequence)
    {
        return mSequence > other.mSequence;
    }
    return reinterpret_cast<std::uintptr_t>(mConsumer) > reinterpret_cast<std::uintptr_t>(other.mConsumer);
}

bool CZyProxyBase::Listener::operator==(Listener const& other) const
{
    return mUpdateId == other.mUpdateId &&
           (mSequence == -1 || other.mSequence == -1 || (mSequence == other.mSequence && mConsumer == other.mConsumer));
}

// ---- creation and lifetime ----

CZyProxyBase::CZyProxyBase(char const* name, CZyComponentAddress const& stub, int capacity,
                           ZyServices::SZyServiceInterfaceData& data, ZyServices::DataStateType* states)
    : mProxyAddress(), mStubAddress(stub), mImplVersion(CZyVersion::invalid),
      mVersionState(ZyServices::DATA_STATE_NO_DATA), mListeners(capacity, false), mInstanceCount(0), mData(data),
      mpStates(states), mConnected(false), mConnectListeners(capacity), mOutstandingResponses(0), mSendAsEvent(true)
{
    if (CZyProxyMux::getMux() != nullptr)
    {
        mProxyAddress = name != nullptr ? CZyProxyMux::registerProxy(*this, name) : CZyProxyMux::registerProxy(*this);
    }
    if (!stub.isValid())
    {
        doAssert(__LINE__, sSource, "proxy of an invalid stub address");
    }
    setAllStates(ZyServices::DATA_STATE_NO_DATA);
    mSendAsEvent =
        !(CZyProxyMux::isDSISenderThread(stub.getContextID()) && !CZyProxyMux::useDSISenderThread(mStubAddress));
}

CZyProxyBase::~CZyProxyBase()
{
    if (CZyProxyMux::getMux() != nullptr)
    {
        if (CZyProxyMux::isComponentImported(mStubAddress))
        {
            // The sender thread releases the connection.
            sendInternGenericRequestEvent(ZyServices::REQUEST_CONNECT, 1);
        }
        CZyProxyMux::unregisterProxy(*this);
    }
}

CZyString CZyProxyBase::generateComponentName(char const* interfaceName, char const* roleName)
{
    if (interfaceName == nullptr || roleName == nullptr)
    {
        doAssert(__LINE__, sSource, "generateComponentName: null interface or role name");
        return CZyString();
    }
    char const* const mapped = CZyComponentInfo::getCurrent()->getMappedComponentName(roleName);
    char const* const role = CZyComponentInfo::getSubComponentName(mapped, interfaceName);
    CZyString name;
    name.format("%s.%s", role, interfaceName);
    return name;
}

namespace
{
CZyProxyBase* callPlainCreate(void (*create)(), char const* fullName, CZyComponentAddress const& stub)
{
    return reinterpret_cast<CZyProxyBase::tCreateFunction>(create)(fullName, stub);
}
} // namespace

CZyProxyBase* CZyProxyBase::findOrCreateProxy(char const* interfaceName, char const* roleName, tCreateFunction create,
                                              bool fatal, bool markConnected, bool allowWildcard, bool& wildcardUsed)
{
    return lookUpProxy(interfaceName, roleName, &callPlainCreate, reinterpret_cast<void (*)()>(create), fatal,
                       markConnected, allowWildcard, wildcardUsed, sSource);
}

CZyProxyBase* CZyProxyBase::lookUpProxy(char const* interfaceName, char const* roleName, tCreateThunk thunk,
                                        void (*create)(), bool fatal, bool markConnected, bool allowWildcard,
                                        bool& wildcardUsed, char const* source)
{
    CZyString const fullName = generateComponentName(interfaceName, roleName);
    CZyComponentAddress address;
    CZyProxyBase* proxy = nullptr;
    if (!fullName.isEmpty())
    {
        proxy = dynamic_cast<CZyProxyBase*>(CZyProxyMux::findProxy(fullName.getBuffer(), address));
        if (proxy == nullptr && address.isValid())
        {
            proxy = create != nullptr ? thunk(create, fullName.getBuffer(), address) : nullptr;
            if (proxy == nullptr)
            {
                doAssert(__LINE__, source, "create function returned no proxy");
            }
        }
        else if (proxy == nullptr && allowWildcard)
        {
            CZyString const wildcard = generateComponentName(interfaceName, "*");
            CZyComponentAddress starAddress;
            proxy = dynamic_cast<CZyProxyBase*>(CZyProxyMux::findProxy(wildcard.getBuffer(), starAddress));
            if (proxy == nullptr && starAddress.isValid() && create != nullptr)
            {
                proxy = thunk(create, fullName.getBuffer(), starAddress);
            }
            wildcardUsed = true;
        }
    }
    if (proxy == nullptr)
    {
        if (fatal)
        {
            TZyFormatString<256u> const text(
                "service with rolename %s doesn't exist or createProxy is invoked outside a servicethread!",
                fullName.getBuffer());
            doFatalError(__LINE__, source, text.getBuffer());
        }
        return nullptr;
    }
    if (markConnected)
    {
        proxy->mConnected = true;
    }
    ++proxy->mInstanceCount;
    return proxy;
}

CZyProxyBase* CZyProxyBase::findOrCreateProxy(char const* interfaceName, char const* roleName, tCreateFunction create,
                                              IZyProxyConnectListener& listener, bool fatal, bool allowWildcard)
{
    bool wildcardUsed = false;
    CZyProxyBase* const proxy =
        findOrCreateProxy(interfaceName, roleName, create, fatal, false, allowWildcard, wildcardUsed);
    if (proxy != nullptr)
    {
        proxy->setConnectListener(listener, wildcardUsed, interfaceName, roleName);
    }
    return proxy;
}

void CZyProxyBase::freeProxyInstance(IZyProxyConnectListener* listener)
{
    if (listener != nullptr)
    {
        removeConnectListener(listener);
    }
    if (--mInstanceCount <= 0)
    {
        delete this;
    }
}

void CZyProxyBase::load(char const* interfaceName, char const* roleName)
{
    if (interfaceName == nullptr || roleName == nullptr)
    {
        doAssert(__LINE__, sSource, "load: null interface or role name");
        return;
    }
    char const* const mapped = CZyComponentInfo::getCurrent()->getMappedComponentName(roleName);
    CZyProxyMux::loadComponentInternal(CZyComponentInfo::getSubComponentName(mapped, interfaceName));
}

void CZyProxyBase::getAvailableRoles(CZyString const& interfaceName, TZyVector<CZyString>& roles)
{
    CZyProxyMux::getAvailableRoles(interfaceName, roles);
}

// ---- queries ----

char const* CZyProxyBase::getServiceName() const
{
    return CZyProxyMux::getComponentName(mStubAddress);
}

CZyServiceProxyInfo CZyProxyBase::getProxyInfo() const
{
    return CZyServiceProxyInfo(mProxyAddress, mStubAddress);
}

bool CZyProxyBase::existsListener(int updateId) const
{
    return mListeners.find(Listener(updateId, -1, nullptr)) >= 0;
}

bool CZyProxyBase::existsNotificationListener(int updateId) const
{
    int const pos = mListeners.find(Listener(updateId, -1, nullptr));
    return pos >= 0 && mListeners[static_cast<std::size_t>(pos)].mSequence == 0;
}

bool CZyProxyBase::isRequestPossible(int requestId, char const* requestName) const
{
    if (!mData.proxyLookupFlag || mConnected)
    {
        return true;
    }
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_CZyProxyBase_isRequestPossible);
    trace.sendFormattedError("Component '%s': Refusing to send request id %d of '%s' because proxy is not connected!",
                             CZyComponentInfo::getCurrent()->getName(), requestId,
                             requestName != nullptr ? requestName : "");
    return false;
}

CZyProxyEvent const* CZyProxyBase::checkEvent(CZyProxyEvent const& event, CZyProxyEvent const* cast) const
{
    if (event.getTarget() != mProxyAddress)
    {
        doCheapAssert(__LINE__, sSource);
        return nullptr;
    }
    if (cast == nullptr)
    {
        doCheapAssert(__LINE__, sSource);
    }
    return cast;
}

// ---- listener tables ----

bool CZyProxyBase::addListener(int updateId, int sequence, void* consumer)
{
    Listener const l(updateId, sequence, consumer);
    if (mListeners.find(l) >= 0)
    {
        return false;
    }
    return mListeners.insert(l);
}

bool CZyProxyBase::removeListener(int updateId, int sequence, void* consumer)
{
    int const pos = mListeners.find(Listener(updateId, sequence, consumer));
    if (pos < 0)
    {
        return false;
    }
    mListeners.erase(pos);
    return true;
}

bool CZyProxyBase::addListListener(tListenerTable& table, int updateId, void* consumer)
{
    Listener const l(updateId, 0, consumer);
    if (table.find(l) >= 0)
    {
        return false;
    }
    return table.insert(l);
}

bool CZyProxyBase::removeListListener(tListenerTable& table, int updateId, void* consumer)
{
    int const pos = table.find(Listener(updateId, 0, consumer));
    if (pos < 0)
    {
        return false;
    }
    table.erase(pos);
    return true;
}

void CZyProxyBase::removeSinkListListener(tListenerTable& table, void* consumer)
{
    for (int i = static_cast<int>(table.size()) - 1; i >= 0; --i)
    {
        if (table[static_cast<std::size_t>(i)].mConsumer == consumer)
        {
            table.erase(i);
        }
    }
}

// ---- notifications ----

void CZyProxyBase::startNotification(int updateId)
{
    sendGenericRequestEvent(ZyServices::REQUEST_NOTIFY, updateId);
}

void CZyProxyBase::setNotification(int updateId, void* consumer)
{
    if (!isRequestPossible(static_cast<int>(ZyServices::REQUEST_NOTIFY), "<unknown>"))
    {
        return;
    }
    if (!existsNotificationListener(updateId))
    {
        startNotification(updateId);
    }
    else
    {
        unsigned int const id = static_cast<unsigned int>(updateId);
        ZyServices::DataStateType state = ZyServices::DATA_STATE_NO_DATA;
        bool known = false;
        if (id == ZyServices::UPDATE_ID_IMPL_VERSION)
        {
            state = mVersionState;
            known = true;
        }
        else if (isAttributeId(id))
        {
            if (mData.numAttributes == 0 || mpStates == nullptr)
            {
                doAssert(__LINE__, sSource, "attribute notification without attribute states");
            }
            else if (id - ZyServices::ATTRIBUTE_ID_FIRST < mData.numAttributes)
            {
                state = mpStates[id - ZyServices::ATTRIBUTE_ID_FIRST];
                known = true;
            }
        }
        if (known && state != ZyServices::DATA_STATE_NO_DATA)
        {
            ++mInstanceCount;
            sendNotificationEvent(updateId,
                                  state == ZyServices::DATA_STATE_VALID ? ZyServices::RESULT_DATA_OK
                                                                        : ZyServices::RESULT_DATA_INVALID,
                                  0, consumer);
        }
    }
    addListener(updateId, 0, consumer);
}

void CZyProxyBase::clearNotification(int updateId, void* consumer)
{
    bool const existed = existsNotificationListener(updateId);
    removeListener(updateId, 0, consumer);
    if (existed && !existsNotificationListener(updateId))
    {
        stopNotification(updateId);
        if ((static_cast<unsigned int>(updateId) & 0x80000000u) != 0)
        {
            setStates(static_cast<unsigned int>(updateId), ZyServices::DATA_STATE_NO_DATA);
        }
    }
}

void CZyProxyBase::clearAllNotifications(void* consumer, bool tellStub)
{
    removeConnectListener(consumer);
    bool removed = false;
    TZyVector<int> lastGone;
    for (int i = 0; i < static_cast<int>(mListeners.size());)
    {
        Listener const l = mListeners[static_cast<std::size_t>(i)];
        if (l.mConsumer != consumer)
        {
            ++i;
            continue;
        }
        if (l.mSequence != 0)
        {
            mListeners.erase(i);
        }
        else
        {
            removeListener(l.mUpdateId, 0, consumer);
        }
        removed = true;
        if (l.mSequence == 0 && !existsNotificationListener(l.mUpdateId))
        {
            lastGone.push_back(l.mUpdateId);
            if ((static_cast<unsigned int>(l.mUpdateId) & 0x80000000u) != 0)
            {
                setStates(static_cast<unsigned int>(l.mUpdateId), ZyServices::DATA_STATE_NO_DATA);
            }
        }
    }
    if (!tellStub || !removed)
    {
        return;
    }
    // The stub hears of every id that lost its last listener; all at once
    // when none is left.
    if (mListeners.empty())
    {
        stopAllServiceNotifications();
        return;
    }
    for (int id : lastGone)
    {
        stopNotification(id);
    }
}

void CZyProxyBase::clearConsumer(void* consumer)
{
    clearAllNotifications(consumer, true);
}

void CZyProxyBase::stopNotification(int updateId)
{
    if (mConnected)
    {
        sendGenericRequestEvent(ZyServices::REQUEST_STOP_NOTIFY, updateId);
        return;
    }
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_CZyProxyBase_isRequestPossible);
    trace.sendFormattedError("Component '%s': cannot stop notification id %d  because proxy is not connected!",
                             CZyComponentInfo::getCurrent()->getName(), updateId);
}

void CZyProxyBase::stopAllServiceNotifications()
{
    if (mConnected)
    {
        sendGenericRequestEvent(ZyServices::REQUEST_STOP_ALL_NOTIFY, 0);
    }
}

void CZyProxyBase::notifyListeners(int listenerId, int eventId, ZyServices::ResultType result, int sequence,
                                   bool countResponse)
{
    int i = mListeners.find(Listener(listenerId, -1, nullptr));
    while (i >= 0 && i < static_cast<int>(mListeners.size()))
    {
        Listener const l = mListeners[static_cast<std::size_t>(i)];
        if (l.mUpdateId != listenerId)
        {
            break;
        }
        if (l.mSequence != 0 && l.mSequence != sequence)
        {
            ++i;
            continue;
        }
        ++mInstanceCount;
        if (countResponse)
        {
            ++mOutstandingResponses;
        }
        sendNotificationEvent(eventId, result, l.mSequence, l.mConsumer);
        if (l.mSequence > 0)
        {
            // Served once; the next listener moved to i.
            int const pos = mListeners.find(l);
            if (pos >= 0)
            {
                mListeners.erase(pos);
            }
            continue;
        }
        ++i;
    }
}

void CZyProxyBase::decrementResponse()
{
    if (mOutstandingResponses > 0 && --mOutstandingResponses == 0)
    {
        releaseResponse();
    }
}

bool CZyProxyBase::isKnownStateId(unsigned int updateId) const
{
    return updateId == ZyServices::UPDATE_ID_IMPL_VERSION ||
           (isAttributeId(updateId) && updateId - ZyServices::ATTRIBUTE_ID_FIRST < mData.numAttributes);
}

void CZyProxyBase::setStates(unsigned int updateId, ZyServices::DataStateType state)
{
    if (updateId == ZyServices::UPDATE_ID_IMPL_VERSION)
    {
        mVersionState = state;
        return;
    }
    // An id from the wire beyond the interface's attributes is ignored.
    if (isKnownStateId(updateId) && mpStates != nullptr)
    {
        mpStates[updateId - ZyServices::ATTRIBUTE_ID_FIRST] = state;
    }
}

ZyServices::DataStateType CZyProxyBase::getState(unsigned int updateId) const
{
    if (updateId == ZyServices::UPDATE_ID_IMPL_VERSION)
    {
        return mVersionState;
    }
    if (isKnownStateId(updateId) && mpStates != nullptr)
    {
        return mpStates[updateId - ZyServices::ATTRIBUTE_ID_FIRST];
    }
    return ZyServices::DATA_STATE_NO_DATA;
}

void CZyProxyBase::setAllStates(ZyServices::DataStateType state)
{
    mVersionState = state;
    if (mpStates != nullptr)
    {
        for (std::uint32_t i = 0; i < mData.numAttributes; ++i)
        {
            mpStates[i] = state;
        }
    }
}

// ---- connection ----

void CZyProxyBase::addConnectListener(void* listener, ConnectListenState state)
{
    ConnectListener const entry = {listener, state};
    if (mConnectListeners.find(entry) < 0)
    {
        mConnectListeners.push_back(entry);
    }
}

void CZyProxyBase::removeConnectListener(void* listener)
{
    ConnectListener const entry = {listener, CONNECT_INFORMED};
    mConnectListeners.remove(entry);
}

void CZyProxyBase::clearConnect()
{
    mListeners.clear();
}

void CZyProxyBase::setConnectListener(IZyProxyConnectListener& listener, bool wildcardUsed, char const* interfaceName,
                                      char const* roleName)
{
    void* const key = &listener;
    if ((!CZyProxyMux::isComponentImported(mStubAddress) && CZyProxyMux::isToBeRegistered(mStubAddress)) || mConnected)
    {
        addConnectListener(key, CONNECT_NEW);
        mConnected = true;
        // Told in the next dispatch, never inside this call.
        (new CZyServiceResponseEvent(mProxyAddress, ZyServices::RESULT_DATA_OK, ZyServices::UPDATE_ID_NEW_LISTENER))
            ->send();
        return;
    }
    if (!mConnectListeners.empty())
    {
        addConnectListener(key, CONNECT_INFORMED);
        return;
    }
    addConnectListener(key, CONNECT_INFORMED);
    if (!wildcardUsed)
    {
        sendGenericRequestEvent(ZyServices::REQUEST_CONNECT, 0);
        return;
    }
    CZyString const fullName = generateComponentName(interfaceName, roleName);
    sendRequestEvent(new CZyDSIImportRequestEvent(getProxyInfo(), CZyDSIImportRequest(fullName)));
}

void CZyProxyBase::informConnectListeners(ConnectListenState state)
{
    // The extra holder keeps the proxy alive under every callback.
    ++mInstanceCount;
    while (mInstanceCount >= 2)
    {
        IZyProxyConnectListener* found = nullptr;
        for (ConnectListener& c : mConnectListeners)
        {
            if (c.mState == state)
            {
                c.mState = CONNECT_INFORMED;
                found = static_cast<IZyProxyConnectListener*>(c.mListener);
                break;
            }
        }
        if (found == nullptr)
        {
            break;
        }
        CZyComponentReferenceSingleton::setComponentReference(found->getListenerComponentReference());
        if (mConnected)
        {
            found->componentConnected(*this);
        }
        else
        {
            found->componentDisconnected(*this);
        }
    }
    freeProxyInstance(nullptr);
}

void CZyProxyBase::processGenericResponseEvent(CZyServiceResponseEvent const& event)
{
    std::uint32_t const id = event.getUpdateId();
    ZyServices::ResultType const result = event.getResultType();
    if (id == ZyServices::UPDATE_ID_REGISTRATION)
    {
        mConnected = result == ZyServices::RESULT_DATA_OK;
        if (!mConnected)
        {
            setAllStates(ZyServices::DATA_STATE_NO_DATA);
            clearConnect();
        }
        for (ConnectListener& c : mConnectListeners)
        {
            c.mState = CONNECT_CHANGED;
        }
        informConnectListeners(CONNECT_CHANGED);
        return;
    }
    if (id == ZyServices::UPDATE_ID_NEW_LISTENER)
    {
        informConnectListeners(CONNECT_NEW);
        return;
    }
    if (result == ZyServices::RESULT_DSI_IMPORT)
    {
        CZyDSIImportResponseEvent const* const import =
            runtime_cast<CZyDSIImportResponseEvent>(const_cast<CZyServiceResponseEvent*>(&event));
        if (import != nullptr)
        {
            mStubAddress = import->getResponse().mAddress;
            CZyProxyMux::replaceDSIStar(*this, import->getResponse().mInterfaceName.getBuffer(), mStubAddress);
        }
        return;
    }
    if (result == ZyServices::RESULT_REQUEST_ERROR || result == ZyServices::RESULT_REQUEST_BUSY)
    {
        // The transport's answer to a request it could not deliver: routed
        // like a generated one, to the listener of the request's response.
        if (id >= mData.numRequests)
        {
            return;
        }
        std::uint32_t routed =
            mData.responseOfRequest != nullptr ? mData.responseOfRequest[id] : ZyServices::ATTRIBUTE_ID_FIRST;
        if (routed == ZyServices::ATTRIBUTE_ID_FIRST)
        {
            routed = id;
        }
        else if (routed < ZyServices::ATTRIBUTE_ID_FIRST)
        {
            setStates(routed, ZyServices::DATA_STATE_INVALID);
        }
        notifyListeners(static_cast<int>(routed), static_cast<int>(id), result,
                        static_cast<int>(event.getResponseSequenceNumber()), false);
    }
}

// ---- sending ----

void CZyProxyBase::sendRequestEvent(CZyServiceRequestEvent* event) const
{
    if (event == nullptr)
    {
        return;
    }
    if (!mSendAsEvent && event->getRequestType() != ZyServices::REQUEST_CONNECT)
    {
        IZyDSIRemoteSender* const sender = IZyDSIRemoteSender::get();
        if (sender != nullptr && sender->sendServiceRequestEvent(*event))
        {
            delete event;
            return;
        }
    }
    ZyKernelTrace::traceServiceRequest(*event);
    event->send();
}

void CZyProxyBase::sendInternGenericRequestEvent(ZyServices::RequestType kind, int updateId)
{
    sendRequestEvent(new CZyServiceRequestEvent(getProxyInfo(), kind, static_cast<unsigned int>(updateId), 0));
}

void CZyProxyBase::sendGenericRequestEvent(ZyServices::RequestType kind, int updateId)
{
    sendInternGenericRequestEvent(kind, updateId);
}

void CZyProxyBase::onInvalidParameterAccessed(char const* className, char const* parameterName) const
{
    TZyFormatString<256u> const text("%s:: response or information parameter %s accessed outside processEvent",
                                     className != nullptr ? className : "",
                                     parameterName != nullptr ? parameterName : "");
    doAssert(__LINE__, sSource, text.getBuffer());
}
