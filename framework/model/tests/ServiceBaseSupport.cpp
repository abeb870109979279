/*
 * Test stub, proxy and client that turn service traffic into log lines. A request leaves the proxy
 * with its listener already registered; the stub's processEvent answers, holds, defers or refuses
 * it, and the response returns to the proxy's processEvent. That stores the value and calls
 * notifyListeners, after which sendNotificationEvent posts a CIfNotification that reaches the
 * client in the same thread. Stub and proxy share gData and kResponseOfRequest, so both sides must
 * agree on how a request id maps to its response id.
 */
#include "ServiceBaseSupport.hpp"

#include <runtime/ZyThread.hpp>

using modeltest::hex;
using modeltest::log;

namespace sbtest
{
namespace
{
// Indexed by request id. Echo (0) maps to response 0x80000000; the 0xC0000000 of Fire (1) marks a
// request without a response, which the proxy tests for before it routes an error.
std::uint32_t const kResponseOfRequest[] = {0x80000000u, 0xC0000000u};
// Mutable and shared: interfaceData() hands out a reference, and createProxy reads proxyLookupFlag
// anew on each call, so a change made by one test stays until it is undone.
ZyServices::SZyServiceInterfaceData gData = {2, 2, 2, 0, true, kResponseOfRequest};

// Carries one notification through the thread's event queue. The value is a copy taken when it was
// posted, so a later response can't change it, but proxy and client are held by address and must
// still exist at dispatch.
class CIfNotification : public CZyInternalEvent
{
public:
    CIfNotification(CIfProxy& proxy, int id, ZyServices::ResultType result, int sequence, int value, CIfClient* client,
                    bool counted)
        : mProxy(proxy), mId(id), mResult(result), mSequence(sequence), mValue(value), mClient(client),
          mCounted(counted)
    {
    }
    void dispatchSelf(CZyDispatcher&) const override
    {
        mClient->onNotification(mId, mResult, mSequence, mValue);
        // Set for RESULT_OK alone, matching the last argument that processEvent gives
        // notifyListeners; if the two conditions differed, the proxy's response count would drift.
        if (mCounted)
        {
            mProxy.decrementResponse();
        }
        // Stays last: giving back the instance may end the proxy's life, so mProxy must not be
        // touched after it.
        mProxy.freeProxyInstance(nullptr);
    }

private:
    CIfProxy& mProxy;
    int mId;
    ZyServices::ResultType mResult;
    int mSequence;
    int mValue;
    CIfClient* mClient;
    bool mCounted;
};
} // namespace

ZyServices::SZyServiceInterfaceData& interfaceData()
{
    return gData;
}

CZyServiceResponseEvent* CValueEvent::clone(CZyProxyAddress const& target) const
{
    CValueEvent* const copy = new CValueEvent(target, getResultType(), static_cast<int>(getUpdateId()), mValue);
    // The constructor takes no sequence number, so without this line a copy would lose its link to
    // the request it answers.
    copy->setResponseSequenceNumber(getResponseSequenceNumber());
    return copy;
}

// ---- stub ----

namespace
{
// Slots for component indexes 0 to 3. They are atomic so that a thread other than the stub's can
// look a stub up.
std::atomic<CIfStub*> gStubs[4];
}

// Gives null for an index outside 0 to 3 as well as for an empty slot. The pointer doesn't keep
// the stub alive, so callers must be done with it before the stub is destroyed.
CIfStub* CIfStub::at(int index)
{
    return index >= 0 && index < 4 ? gStubs[index].load() : nullptr;
}

CIfStub::CIfStub(char const* name) : CZyStubBase(name, 6, gData, mStates)
{
    int const index = getComponentAddress().getIndex();
    if (index >= 0 && index < 4)
    {
        gStubs[index].store(this);
    }
}

CIfStub::~CIfStub()
{
    int const index = getComponentAddress().getIndex();
    if (index >= 0 && index < 4)
    {
        gStubs[index].store(nullptr);
    }
}

// The event carries the request id, not RESP_ECHO, because the proxy translates busy and error
// results through kResponseOfRequest.
void CIfStub::sendBusyResponse(Listener const& listener)
{
    CValueEvent* const busy = new CValueEvent(listener.mProxy, ZyServices::RESULT_REQUEST_BUSY, REQ_ECHO, 0);
    busy->setResponseSequenceNumber(static_cast<std::uint32_t>(listener.mSequence));
    sendServiceResponseEvent(busy);
}

void CIfStub::processEvent(CZyComponentEvent const& event)
{
    CZyStubBase::processEvent(event);
    CZyServiceRequestEvent const* const request =
        runtime_cast<CZyServiceRequestEvent>(const_cast<CZyComponentEvent*>(&event));
    if (request == nullptr)
    {
        return;
    }
    int const id = static_cast<int>(request->getUpdateId());
    int const sequence = static_cast<int>(request->getRequestSequenceNumber());
    // Sequence 0 denotes a subscription. The notify branch stores the listener as it is, while the
    // Echo branch puts in the request's own number.
    Listener listener(id, 0, request->getSource());
    switch (request->getRequestType())
    {
    case ZyServices::REQUEST:
        if (id == REQ_ECHO)
        {
            // Has to come before prepareRequest, which adds an entry that makes the id busy. If
            // request 1 is held, request 2 is refused with sequence 2 and leaves no entry.
            if (isBusy(RESP_ECHO))
            {
                listener.mSequence = sequence;
                sendBusyResponse(listener);
                log().add("stub:busy:" + std::to_string(sequence));
                break;
            }
            prepareRequest(listener, sequence, RESP_ECHO);
            int const value = static_cast<int>(request->getFirstWord());
            log().add("stub:echo:" + std::to_string(value) + ":" + std::to_string(getCurrentRequest()->mSequence));
            // HOLD matches neither branch: the request stays in the listener table until a later
            // answerEcho, and further Echo requests get the busy answer meanwhile.
            if (mMode == ANSWER)
            {
                answerEcho(value);
            }
            else if (mMode == DEFER)
            {
                // The returned id is what prepareResponse needs to resume this request, so it is
                // kept for the test.
                mDeferrals.push_back(unblockRequest());
                log().add("stub:deferred:" + std::to_string(mDeferrals.back()));
            }
            // Ends the handling of the current request but not its table entry, so a held request
            // can still be answered.
            clearCurrentRequest();
        }
        else if (id == REQ_FIRE)
        {
            log().add("stub:fire:" + std::to_string(request->getFirstWord()));
        }
        break;
    case ZyServices::REQUEST_NOTIFY:
    {
        log().add("stub:notify:" + hex(static_cast<std::uint32_t>(id)));
        // Looked up before the insert below, since afterwards the new listener would itself be
        // found and no id would count as first.
        if (findFirstListener(id) < 0)
        {
            log().add("stub:first:" + hex(static_cast<std::uint32_t>(id)));
        }
        mListeners.insert(listener);
        CValueEvent* answer = nullptr;
        if (id == VERSION_ID)
        {
            // Packed as major, minor and patch bytes: the proxy unpacks 0x010200 to 1.2.0, and its
            // client sees 10200.
            answer = new CValueEvent(listener.mProxy, ZyServices::RESULT_DATA_OK, id, 0x010200);
        }
        else if (id == ATTR_A || id == ATTR_B)
        {
            int const k = id - ATTR_A;
            // A new subscriber gets the present state directly, without a fan-out to the others.
            // In any other state there is no answer, and the first value arrives with
            // setAttribute.
            if (mStates[k] == ZyServices::DATA_STATE_VALID)
            {
                answer = new CValueEvent(listener.mProxy, ZyServices::RESULT_DATA_OK, id, mValues[k]);
            }
            else if (mStates[k] == ZyServices::DATA_STATE_INVALID)
            {
                answer = new CValueEvent(listener.mProxy, ZyServices::RESULT_DATA_INVALID, id, 0);
            }
        }
        if (answer != nullptr)
        {
            sendServiceResponseEvent(answer);
        }
        break;
    }
    case ZyServices::REQUEST_STOP_NOTIFY:
        stopNotify(*request);
        break;
    case ZyServices::REQUEST_STOP_ALL_NOTIFY:
        stopAllNotify(*request);
        log().add("stub:stopAll");
        break;
    default:
        break;
    }
}

void CIfStub::reportLastNotifcationCleared(int updateId)
{
    log().add("stub:lastCleared:" + hex(static_cast<std::uint32_t>(updateId)));
}

// Answers whatever waits on RESP_ECHO, be it a pending request or a subscription. The event is
// addressed to the first listener, and the base serves the rest from there.
void CIfStub::answerEcho(int value)
{
    int const first = findFirstListener(RESP_ECHO);
    if (first < 0)
    {
        log().add("stub:noListener");
        return;
    }
    sendResponseNotification(first, new CValueEvent(mListeners[static_cast<std::size_t>(first)].mProxy,
                                                    ZyServices::RESULT_OK, RESP_ECHO, value));
}

void CIfStub::sendEvent(int value)
{
    int const first = findFirstListener(RESP_EVENT);
    if (first >= 0)
    {
        sendResponseNotification(first, new CValueEvent(mListeners[static_cast<std::size_t>(first)].mProxy,
                                                        ZyServices::RESULT_OK, RESP_EVENT, value));
    }
}

void CIfStub::setAttribute(int index, int value)
{
    // Value and state are stored even when nobody listens, so that a later subscriber is answered
    // from them. The index must be 0 or 1.
    mValues[index] = value;
    mStates[index] = ZyServices::DATA_STATE_VALID;
    int const id = ATTR_A + index;
    int const first = findFirstListener(id);
    if (first >= 0)
    {
        sendDataNotification(first, new CValueEvent(mListeners[static_cast<std::size_t>(first)].mProxy,
                                                    ZyServices::RESULT_DATA_OK, id, value));
    }
}

// Listeners are found under the response id, but the event names the request. For Echo the lookup
// uses 0x80000000 and the event carries 0, which the proxy maps back.
void CIfStub::error(int requestId)
{
    int const routed = static_cast<int>(kResponseOfRequest[requestId]);
    int const first = findFirstListener(routed);
    if (first >= 0)
    {
        sendErrorNotification(first, new CValueEvent(mListeners[static_cast<std::size_t>(first)].mProxy,
                                                     ZyServices::RESULT_REQUEST_ERROR, requestId, 0));
    }
}

// ---- proxy ----

CIfProxy::CIfProxy(char const* name, CZyComponentAddress const& stub) : CZyProxyBase(name, stub, 8, gData, mStates) {}

CIfProxy::~CIfProxy()
{
    stopAllServiceNotifications();
    log().add("proxy:deleted");
}

CZyProxyBase* CIfProxy::create(char const* name, CZyComponentAddress const& stub)
{
    return new CIfProxy(name, stub);
}

CIfProxy* CIfProxy::createProxy(char const* role, IZyProxyConnectListener& listener)
{
    // The downcast relies on create, the factory passed here, building a CIfProxy.
    return static_cast<CIfProxy*>(findOrCreateProxy("TestIf", role, &create, listener, false, gData.proxyLookupFlag));
}

int CIfProxy::requestEcho(CIfClient& client, int value)
{
    if (!isRequestPossible(REQ_ECHO, "requestEcho"))
    {
        return -1;
    }
    // Incremented first, so numbering starts at 1 and 0 stays free for subscriptions.
    int const sequence = ++mSequence;
    // Registered before the request goes out, and under the response id, so the answer finds its
    // listener however soon it arrives.
    addListener(RESP_ECHO, sequence, &client);
    CZyServiceRequestEvent* const event = new CZyServiceRequestEvent(
        getProxyInfo(), ZyServices::REQUEST, static_cast<unsigned int>(REQ_ECHO), static_cast<unsigned int>(value));
    event->setRequestSequenceNumber(static_cast<std::uint32_t>(sequence));
    sendRequestEvent(event);
    return sequence;
}

int CIfProxy::requestFire(int value)
{
    if (!isRequestPossible(REQ_FIRE, "requestFire"))
    {
        return -1;
    }
    // Fire gets no listener and no sequence number, as nothing comes back; the 0 returned means
    // sent and is not a sequence.
    sendRequestEvent(new CZyServiceRequestEvent(getProxyInfo(), ZyServices::REQUEST,
                                                static_cast<unsigned int>(REQ_FIRE), static_cast<unsigned int>(value)));
    return 0;
}

void CIfProxy::processEvent(CZyProxyEvent const& event)
{
    CZyServiceResponseEvent const* const response =
        runtime_cast<CZyServiceResponseEvent>(const_cast<CZyProxyEvent*>(&event));
    if (checkEvent(event, response) == nullptr)
    {
        return;
    }
    CValueEvent const* const value = dynamic_cast<CValueEvent const*>(response);
    // Responses without a value are left to the base's generic handling.
    if (value == nullptr)
    {
        processGenericResponseEvent(*response);
        return;
    }
    unsigned int const id = response->getUpdateId();
    ZyServices::ResultType const result = response->getResultType();
    int routed = static_cast<int>(id);
    switch (result)
    {
    case ZyServices::RESULT_OK:
        // Stored before notifyListeners, because sendNotificationEvent receives no value and reads
        // it from the members.
        mResponseValue = value->mValue;
        break;
    case ZyServices::RESULT_INVALID:
    case ZyServices::RESULT_DATA_INVALID:
        // Changes the state alone: mCache keeps the last value, and that is what the invalid
        // notification reports.
        setStates(id, ZyServices::DATA_STATE_INVALID);
        break;
    case ZyServices::RESULT_DATA_OK:
        if (id == ZyServices::UPDATE_ID_IMPL_VERSION)
        {
            setImplVersion(CZyVersion(static_cast<unsigned short>(value->mValue >> 16),
                                      static_cast<unsigned short>((value->mValue >> 8) & 0xFF),
                                      static_cast<unsigned short>(value->mValue & 0xFF)));
        }
        else if (id >= ZyServices::ATTRIBUTE_ID_FIRST && id - ZyServices::ATTRIBUTE_ID_FIRST < 2)
        {
            mCache[id - ZyServices::ATTRIBUTE_ID_FIRST] = value->mValue;
        }
        setStates(id, ZyServices::DATA_STATE_VALID);
        break;
    case ZyServices::RESULT_REQUEST_ERROR:
    case ZyServices::RESULT_REQUEST_BUSY:
        // Keeps the id within kResponseOfRequest, which has one entry per request.
        if (id >= gData.numRequests)
        {
            return;
        }
        // A busy Echo (0) is routed to the listeners of 0x80000000; Fire (1) has no response and
        // keeps its own id.
        routed = static_cast<int>(kResponseOfRequest[id] == 0xC0000000u ? id : kResponseOfRequest[id]);
        break;
    default:
        return;
    }
    // The routed id selects the listeners, while the client is told the original one: a refused
    // Echo reaches it with id 0.
    notifyListeners(routed, static_cast<int>(id), result, static_cast<int>(response->getResponseSequenceNumber()),
                    result == ZyServices::RESULT_OK);
}

void CIfProxy::sendNotificationEvent(int eventId, ZyServices::ResultType result, int sequence, void* consumer)
{
    unsigned int const id = static_cast<unsigned int>(eventId);
    // Default for ids that are neither attribute nor version. A busy or error notification
    // therefore carries the value of the last RESULT_OK response, or 0 before the first.
    int value = mResponseValue;
    if (id >= ZyServices::ATTRIBUTE_ID_FIRST && id - ZyServices::ATTRIBUTE_ID_FIRST < 2)
    {
        value = mCache[id - ZyServices::ATTRIBUTE_ID_FIRST];
    }
    else if (id == ZyServices::UPDATE_ID_IMPL_VERSION)
    {
        value = getImplVersion().getMajor() * 10000 + getImplVersion().getMinor() * 100 + getImplVersion().getPatch();
    }
    (new CIfNotification(*this, eventId, result, sequence, value, static_cast<CIfClient*>(consumer),
                         result == ZyServices::RESULT_OK))
        ->send(CZyThread::currentContextID());
}

// ---- client and sender ----

void CIfClient::componentConnected(CZyProxyBase&)
{
    log().add(mName + ":connected");
}

void CIfClient::componentDisconnected(CZyProxyBase&)
{
    log().add(mName + ":disconnected");
    // Calling an empty std::function would throw, so the hook is optional. It runs inside the
    // disconnect callback, after the log line.
    if (mOnDisconnect)
    {
        mOnDisconnect();
    }
}

void CIfClient::onNotification(int id, ZyServices::ResultType result, int sequence, int value)
{
    log().add(mName + ":n:" + std::to_string(result) + ":" + hex(static_cast<std::uint32_t>(id)) + ":" +
              std::to_string(sequence) + ":" + std::to_string(value));
}

bool CRecordingSender::sendServiceRequestEvent(CZyServiceRequestEvent const& event)
{
    // Logged before the verdict, so a refused event shows up too.
    log().add("remote:request:" + std::to_string(event.getRequestType()) + ":" + hex(event.getUpdateId()));
    return mAccept.load();
}

bool CRecordingSender::sendServiceResponseEvent(CZyServiceResponseEvent const& event)
{
    log().add("remote:response:" + std::to_string(event.getResultType()) + ":" + hex(event.getUpdateId()) + ":" +
              std::to_string(event.getResponseSequenceNumber()));
    return mAccept.load();
}
} // namespace sbtest
