// The stub base and its thread-safe variant.
#include <model/ZyStubBase.hpp>
#include <model/ZyComponentMux.hpp>
#include <model/ZyDSIRemoteSender.hpp>
#include <model/ZyServiceEvents.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyVector.hpp>

namespace
{
char const* const sSource = "CZyStubBase";

bool isAttributeId(int id)
{
    // The comparison is unsigned because an id with its top bit set is negative as an int:
    // 0x80000001 has to count as 2147483649 here.
    return static_cast<std::uint32_t>(id) >= ZyServices::ATTRIBUTE_ID_FIRST;
}

bool sameProxy(CZyProxyAddress const& a, CZyProxyAddress const& b)
{
    return a.getContextID() == b.getContextID() && a.getIndex() == b.getIndex();
}
} // namespace

// ---- listener ----

bool CZyStubBase::Listener::operator>(Listener const& other) const
{
    // The update id leads the order, so listeners of one id lie side by side. isBusy and the send
    // loops depend on that when they stop at the first different id.
    if (mUpdateId != other.mUpdateId)
    {
        return mUpdateId > other.mUpdateId;
    }
    // -1 is a wildcard for searching: with equal ids neither side is greater, so a key (7, -1,
    // invalid) matches any listener of id 7. It must not be stored as a real sequence number.
    if (mSequence == -1 || other.mSequence == -1)
    {
        return false;
    }
    if (mSequence != other.mSequence)
    {
        // The comparison is signed, so within one id negative numbers rank below 0, and 0 below
        // positive ones.
        return mSequence > other.mSequence;
    }
    if (mProxy.getContextID() != other.mProxy.getContextID())
    {
        return mProxy.getContextID() > other.mProxy.getContextID();
    }
    return mProxy.getIndex() > other.mProxy.getIndex();
}

bool CZyStubBase::Listener::operator==(Listener const& other) const
{
    if (mUpdateId != other.mUpdateId)
    {
        return false;
    }
    // Has to agree with operator>: two listeners are equal exactly when neither is greater,
    // wildcard included.
    return mSequence == -1 || other.mSequence == -1 ||
           (mSequence == other.mSequence && sameProxy(mProxy, other.mProxy));
}

// ---- stub base ----

CZyStubBase::CZyStubBase(char const* name, int capacity, ZyServices::SZyServiceInterfaceData& data,
                         ZyServices::DataStateType* states)
    : mListeners(capacity, true), mComponentAddress(CZyComponentMux::registerComponent(name, *this)), mDeferred(),
      mpCurrentRequest(nullptr), mIdCounter(0), mData(data), mpStates(states), mQueueRemoteResponses(false),
      mIdWrapped(false)
{
    // Writes one state for each of mData.numAttributes attributes, so the array passed in needs at
    // least that many entries, unless it is null.
    setAllStates(ZyServices::DATA_STATE_NO_DATA);
    if (!mComponentAddress.isValid())
    {
        // There is no early return: a stub whose registration failed still exists, with an invalid
        // address.
        doCheapAssert(__LINE__, sSource);
    }
    // True makes sendServiceResponseEvent skip the direct call of the remote sender and queue each
    // response instead.
    mQueueRemoteResponses = CZyComponentMux::useDSISenderThread(mComponentAddress);
}

CZyStubBase::~CZyStubBase()
{
    mpCurrentRequest = nullptr;
}

void CZyStubBase::processEvent(CZyComponentEvent const& event)
{
    // The base handles no event; it only checks that the event was meant for this stub.
    if (event.getTarget() != mComponentAddress)
    {
        doCheapAssert(__LINE__, sSource);
    }
}

// Does nothing here. It is called with an update id after a stop request has removed the last
// listener of that id.
void CZyStubBase::reportLastNotifcationCleared(int) {}

void CZyStubBase::clearListenerList()
{
    mListeners.clear();
    // Ids handed out by unblockRequest become unknown with this, so a later prepareResponse for
    // one of them asserts and puts nothing back.
    mDeferred.clear();
    mpCurrentRequest = nullptr;
}

bool CZyStubBase::isBusy(int updateId) const
{
    // If the id has no listener the start is negative and the loop does not run.
    for (int i = findFirstListener(updateId); i >= 0 && i < static_cast<int>(mListeners.size()); ++i)
    {
        Listener const& l = mListeners[static_cast<std::size_t>(i)];
        if (l.mUpdateId != updateId)
        {
            break;
        }
        // 0 marks a plain subscription. Any other number, negative ones included, is a request
        // still waiting for its response: an id with only 0 entries is free, one with 4 or -4 is
        // busy.
        if (l.mSequence != 0)
        {
            return true;
        }
    }
    return false;
}

int CZyStubBase::findFirstListener(int updateId) const
{
    // Callers walk upwards from this position, so it has to be the first one of the id.
    return mListeners.find(Listener(updateId, -1, CZyProxyAddress::invalid));
}

void CZyStubBase::prepareRequest(Listener& listener, int sequence, int responseId)
{
    listener.mUpdateId = responseId;
    // The search uses the proxy and sequence number the caller left in listener; with 0 there it
    // asks whether this proxy already subscribes to the id.
    bool const subscribed = mListeners.find(listener) >= 0;
    // A negative number marks a request whose proxy also subscribes: 5 is stored as -5. 1 keeps
    // its sign because -1 is the search wildcard; sendResponseNotification looks for that 1
    // separately.
    listener.mSequence = (subscribed && sequence != 1) ? -sequence : sequence;
    // Points at the caller's object, not at the copy inserted below, so that object must stay
    // alive until unblockRequest or clearListenerList resets the pointer.
    mpCurrentRequest = &listener;
    mListeners.insert(listener);
}

bool CZyStubBase::isIdInUse(int id) const
{
    return mDeferred.find(id) >= 0;
}

int CZyStubBase::nextId()
{
    // Ids stay positive: -1 answers "no current request" and the counter
    // never overflows. After the first wrap, ids still held are skipped.
    for (;;)
    {
        // Tested before the increment, since adding 1 to 0x7FFFFFFF would overflow. The first id
        // is 1, and after 0x7FFFFFFF comes 1 again, so 0 is not handed out.
        if (mIdCounter >= 0x7FFFFFFF || mIdCounter < 0)
        {
            mIdCounter = 1;
            mIdWrapped = true;
        }
        else
        {
            ++mIdCounter;
        }
        // Before the first wrap no id can repeat and the search is spared. Afterwards, if 1 is
        // still deferred, the loop goes on to 2.
        if (!mIdWrapped || !isIdInUse(mIdCounter))
        {
            return mIdCounter;
        }
    }
}

// Moves the current request from the listener table to the deferred ones and returns the id that
// prepareResponse needs to bring it back. Meanwhile isBusy does not see it, so the same update id
// can take another request.
int CZyStubBase::unblockRequest()
{
    if (mpCurrentRequest == nullptr)
    {
        return -1;
    }
    Listener const current = *mpCurrentRequest;
    int const pos = mListeners.find(current);
    // The entry may already have left the table; the request is deferred all the same.
    if (pos >= 0)
    {
        mListeners.erase(pos);
    }
    int const id = nextId();
    mDeferred.insert(id, current);
    // A second call for the same request therefore returns -1.
    mpCurrentRequest = nullptr;
    return id;
}

void CZyStubBase::prepareResponse(int deferralId)
{
    int const pos = mDeferred.find(deferralId);
    if (pos < 0)
    {
        // An id that is unknown or already used changes nothing, so each id brings its request
        // back once.
        doCheapAssert(__LINE__, sSource);
        return;
    }
    // Inserted before the erase, because the listener is read straight out of the deferred entry.
    mListeners.insert(mDeferred[static_cast<std::size_t>(pos)].second);
    mDeferred.erase(pos);
}

// Takes over the event: it is either deleted after the direct send or handed on with send, so the
// caller must not touch it afterwards. Null is ignored.
void CZyStubBase::sendServiceResponseEvent(CZyServiceResponseEvent* event)
{
    if (!mQueueRemoteResponses && event != nullptr &&
        CZyComponentMux::isDSISenderThread(event->getTarget().getContextID()))
    {
        IZyDSIRemoteSender* const sender = IZyDSIRemoteSender::get();
        if (sender != nullptr)
        {
            // The sender only gets a reference. On success the event is finished with and deleted
            // here; on failure it is still whole and goes the ordinary way.
            if (sender->sendServiceResponseEvent(*event))
            {
                delete event;
            }
            else
            {
                event->send();
            }
            return;
        }
    }
    if (event != nullptr)
    {
        event->send();
    }
}

// The event must already be addressed to the listener at first; the ones after it get clones. With
// listeners of the id at 4, 5 and 6 and first 4, the original goes out, then clones for 5 and 6.
void CZyStubBase::sendDataNotification(int first, CZyServiceResponseEvent* event)
{
    if (event == nullptr)
    {
        return;
    }
    int const id = static_cast<int>(event->getUpdateId());
    CZyServiceResponseEvent* current = event;
    int const size = static_cast<int>(mListeners.size());
    // With first at -1 the index starts at 0 and fails the test for i >= 1, so the event goes to
    // its own target only.
    for (int i = first + 1; i >= 1 && i < size && mListeners[static_cast<std::size_t>(i)].mUpdateId == id; ++i)
    {
        // Cloned before the send, since the current event is given away there and may be gone.
        CZyServiceResponseEvent* const next = current->clone(mListeners[static_cast<std::size_t>(i)].mProxy);
        if (next == nullptr)
        {
            doCheapAssert(__LINE__, sSource);
            // The current event is still sent after the loop; only the listeners behind it go
            // without.
            break;
        }
        sendServiceResponseEvent(current);
        current = next;
    }
    sendServiceResponseEvent(current);
}

// Answers the listeners of one id and uses up their requests. Take (-5, P), (0, P), (0, Q), (3, R)
// with first 0: P gets number 5, Q gets 0 and R gets 3. P's 0 entry goes at once, so P is answered
// only once, and R's entry is erased. At the end P's -5 becomes 0, leaving P and Q subscribed.
void CZyStubBase::sendResponseNotification(int first, CZyServiceResponseEvent* event)
{
    if (event == nullptr)
    {
        return;
    }
    int const id = static_cast<int>(event->getUpdateId());
    // Position of the negative entry to be turned back into a subscription after the loop. One
    // slot is enough only because a single such request per id is expected; a second one asserts.
    int kept = -1;
    int i = first;
    CZyServiceResponseEvent* current = event;
    while (current != nullptr)
    {
        // With first at -1 this is skipped: the event goes once to its own target with its
        // sequence number unchanged, and the table stays as it is.
        if (i >= 0 && i < static_cast<int>(mListeners.size()))
        {
            // A copy, because the entry is erased below while its proxy is still needed.
            Listener const l = mListeners[static_cast<std::size_t>(i)];
            if (l.mSequence > 0)
            {
                current->setResponseSequenceNumber(static_cast<std::uint32_t>(l.mSequence));
                // i stays put, as the erase moves the next listener into this position.
                mListeners.erase(i);
            }
            else if (l.mSequence < 0)
            {
                current->setResponseSequenceNumber(static_cast<std::uint32_t>(-l.mSequence));
                int const sub = mListeners.find(Listener(id, 0, l.mProxy));
                if (sub < 0)
                {
                    // The proxy has unsubscribed since its request, so the entry goes like a plain
                    // request.
                    mListeners.erase(i);
                }
                else
                {
                    mListeners.erase(sub);
                    // Erasing an entry in front of i moves the current one down by one, and i has
                    // to follow.
                    if (sub < i)
                    {
                        --i;
                    }
                    if (kept >= 0)
                    {
                        doCheapAssert(__LINE__, sSource);
                    }
                    kept = i;
                    ++i;
                }
            }
            else
            {
                current->setResponseSequenceNumber(0);
                // A request with number 1 from a subscriber is stored with its sign. It is merged
                // into this one answer, and its entry removed, so that the proxy does not get a
                // second event.
                int const one = mListeners.find(Listener(id, 1, l.mProxy));
                if (one >= 0)
                {
                    current->setResponseSequenceNumber(1);
                    mListeners.erase(one);
                    if (one < i)
                    {
                        --i;
                    }
                }
                ++i;
            }
        }
        CZyServiceResponseEvent* next = nullptr;
        if (i >= 0 && i < static_cast<int>(mListeners.size()) &&
            mListeners[static_cast<std::size_t>(i)].mUpdateId == id)
        {
            // Cloned while the current event is still owned here. The clone carries the old
            // sequence number, but each branch above sets a new one before it is sent.
            next = current->clone(mListeners[static_cast<std::size_t>(i)].mProxy);
            if (next == nullptr)
            {
                doCheapAssert(__LINE__, sSource);
            }
        }
        // A negative index marks a request whose proxy has gone. Its entry was used up above,
        // which frees the id, but nobody is left to receive the event.
        if (current->getTarget().getIndex() < 0)
        {
            delete current;
        }
        else
        {
            sendServiceResponseEvent(current);
        }
        current = next;
    }
    if (kept >= 0 && kept < static_cast<int>(mListeners.size()))
    {
        Listener const k = mListeners[static_cast<std::size_t>(kept)];
        mListeners.erase(kept);
        // Erased and inserted anew instead of changed in place, because the sequence number is
        // part of the sort order.
        mListeners.insert(Listener(k.mUpdateId, 0, k.mProxy));
    }
}

void CZyStubBase::sendErrorNotification(int first, CZyServiceResponseEvent* event)
{
    // An error ends requests just as a response does: they are used up, and subscriptions stay.
    sendResponseNotification(first, event);
}

void CZyStubBase::stopNotify(CZyServiceRequestEvent const& event)
{
    int const id = static_cast<int>(event.getUpdateId());
    // The key has sequence number 0 and so finds only the subscription. A waiting request of the
    // same proxy stays and is still answered.
    int const pos = mListeners.find(Listener(id, 0, event.getSource()));
    if (pos < 0)
    {
        return;
    }
    mListeners.erase(pos);
    if (findFirstListener(id) < 0)
    {
        reportLastNotifcationCleared(id);
    }
}

void CZyStubBase::stopAllNotify(CZyServiceRequestEvent const& event)
{
    // Room for every listener of the table, so each id that lost its last
    // listener is reported.
    int count = static_cast<int>(mListeners.size());
    // An empty table still gets one slot, but count stays 0, so that slot is never read.
    TZyVector<int> ids(count > 0 ? count : 1);
    ids.resize(static_cast<std::size_t>(count > 0 ? count : 1));
    // count goes in as the room in ids and comes back as the number of ids filled in.
    clearAllNotificationListener(event.getSource(), ids.data(), count);
    for (int k = 0; k < count; ++k)
    {
        int const id = ids[static_cast<std::size_t>(k)];
        if (findFirstListener(id) < 0)
        {
            reportLastNotifcationCleared(id);
        }
    }
    // The call above leaves plain requests in place; this one detaches them from the proxy.
    invalidateAllResponseListener(event.getSource());
}

void CZyStubBase::clearAllNotificationListener(CZyProxyAddress const& proxy, int* ids, int& count)
{
    int const room = count;
    count = 0;
    TZyVector<Listener> again;
    // Runs downwards, so an erase moves only entries that have already been visited.
    for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
    {
        Listener const l = mListeners[static_cast<std::size_t>(i)];
        if (!sameProxy(l.mProxy, proxy))
        {
            continue;
        }
        // A plain request is no subscription and still waits for its response. Entries of
        // attribute ids are removed whatever their sequence number.
        if (!isAttributeId(l.mUpdateId) && l.mSequence > 0)
        {
            continue;
        }
        // With no room left or no array the entry is still removed, but its id is not handed back.
        if (count < room && ids != nullptr)
        {
            ids[count++] = l.mUpdateId;
        }
        mListeners.erase(i);
        if (!isAttributeId(l.mUpdateId) && l.mSequence < 0)
        {
            // The subscription ends but the request goes on: -5 returns as 5 with an invalid
            // proxy. The id thus stays busy until the stub answers, and sendResponseNotification
            // then drops that event.
            again.push_back(Listener(l.mUpdateId, -l.mSequence, CZyProxyAddress::invalid));
        }
    }
    // Put back only after the walk, since inserting during it would shift the positions still to
    // be visited.
    for (Listener const& l : again)
    {
        mListeners.insert(l);
    }
}

void CZyStubBase::invalidateAllResponseListener(CZyProxyAddress const& proxy)
{
    TZyVector<Listener> again;
    for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
    {
        Listener const l = mListeners[static_cast<std::size_t>(i)];
        if (sameProxy(l.mProxy, proxy) && !isAttributeId(l.mUpdateId))
        {
            mListeners.erase(i);
            // The sequence number is kept, so isBusy still reports the request until it is
            // answered; only the proxy is made invalid, which stops delivery.
            again.push_back(Listener(l.mUpdateId, l.mSequence, CZyProxyAddress::invalid));
        }
    }
    for (Listener const& l : again)
    {
        mListeners.insert(l);
    }
}

// Removes every entry of the proxy, waiting requests included, so unlike with
// clearAllNotificationListener an id can become free without a response.
void CZyStubBase::clearAllListener(CZyProxyAddress const& proxy, int* ids, int& count)
{
    int const room = count;
    count = 0;
    for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
    {
        Listener const& l = mListeners[static_cast<std::size_t>(i)];
        if (sameProxy(l.mProxy, proxy))
        {
            if (count < room && ids != nullptr)
            {
                ids[count++] = l.mUpdateId;
            }
            // l refers into the table, so its id has to be read before this erase.
            mListeners.erase(i);
        }
    }
}

void CZyStubBase::setAllStates(ZyServices::DataStateType state)
{
    // A stub may be built without a state array.
    if (mpStates == nullptr)
    {
        return;
    }
    for (std::uint32_t i = 0; i < mData.numAttributes; ++i)
    {
        mpStates[i] = state;
    }
}

CZyString CZyStubBase::getDSIExportName(char const* interfaceName)
{
    return CZyComponentMux::getDSIExportName(interfaceName);
}

// ---- thread-safe variant ----

typedef TZyAutoLock<CZyMutex> tStubLock;

// The mutex is recursive, so a thread already inside one of the Ts methods can enter another
// without blocking itself.
CZyStubBaseTs::CZyStubBaseTs(char const* name, int capacity, ZyServices::SZyServiceInterfaceData& data,
                             ZyServices::DataStateType* states)
    : CZyStubBase(name, capacity, data, states), mMutex(true, CZyMutex::RECURSIVE)
{
}

void CZyStubBaseTs::clearListenerListTs()
{
    tStubLock const lock(mMutex);
    clearListenerList();
}

void CZyStubBaseTs::sendDataNotificationTs(int first, CZyServiceResponseEvent* event)
{
    tStubLock const lock(mMutex);
    // The events are sent with the lock held, so the table cannot change between two listeners.
    sendDataNotification(first, event);
}

void CZyStubBaseTs::sendResponseNotificationTs(int first, CZyServiceResponseEvent* event)
{
    tStubLock const lock(mMutex);
    sendResponseNotification(first, event);
}

void CZyStubBaseTs::sendErrorNotificationTs(int first, CZyServiceResponseEvent* event)
{
    tStubLock const lock(mMutex);
    sendErrorNotification(first, event);
}

void CZyStubBaseTs::invalidateAllResponseListenerTs(CZyProxyAddress const& proxy)
{
    tStubLock const lock(mMutex);
    invalidateAllResponseListener(proxy);
}

void CZyStubBaseTs::clearAllNotificationListenerTs(CZyProxyAddress const& proxy, int* ids, int& count)
{
    tStubLock const lock(mMutex);
    clearAllNotificationListener(proxy, ids, count);
}

void CZyStubBaseTs::clearAllListenerTs(CZyProxyAddress const& proxy, int* ids, int& count)
{
    tStubLock const lock(mMutex);
    clearAllListener(proxy, ids, count);
}

// Repeats the steps of stopAllNotify instead of calling it, so that the reports can be made after
// the lock is released. The ids without listeners are collected under the lock.
void CZyStubBaseTs::stopAllNotifyTs(CZyServiceRequestEvent const& event)
{
    TZyVector<int> cleared;
    {
        tStubLock const lock(mMutex);
        int count = static_cast<int>(mListeners.size());
        TZyVector<int> ids(count > 0 ? count : 1);
        ids.resize(static_cast<std::size_t>(count > 0 ? count : 1));
        clearAllNotificationListener(event.getSource(), ids.data(), count);
        for (int k = 0; k < count; ++k)
        {
            if (findFirstListener(ids[static_cast<std::size_t>(k)]) < 0)
            {
                cleared.push_back(ids[static_cast<std::size_t>(k)]);
            }
        }
        invalidateAllResponseListener(event.getSource());
    }
    for (int id : cleared)
    {
        // Called without the mutex, so an implementation may take other locks or wait without
        // holding up the stub's other threads.
        reportLastNotifcationCleared(id);
    }
}

void CZyStubBaseTs::stopNotifyTs(CZyServiceRequestEvent const& event)
{
    int const id = static_cast<int>(event.getUpdateId());
    bool last = false;
    {
        // The inner block ends the lock before the report; last carries the answer out of it.
        tStubLock const lock(mMutex);
        int const pos = mListeners.find(Listener(id, 0, event.getSource()));
        if (pos < 0)
        {
            return;
        }
        mListeners.erase(pos);
        last = findFirstListener(id) < 0;
    }
    if (last)
    {
        reportLastNotifcationCleared(id);
    }
}

int CZyStubBaseTs::findFirstListenerTs(int updateId)
{
    tStubLock const lock(mMutex);
    // The position holds only until the table next changes, and the lock is already released when
    // the caller gets it.
    return findFirstListener(updateId);
}

int CZyStubBaseTs::findFirstListenerInstanceTs(int updateId, Listener& out)
{
    tStubLock const lock(mMutex);
    int const pos = findFirstListener(updateId);
    if (pos >= 0)
    {
        // Copied under the same lock as the search, so the caller gets a consistent listener. out
        // is left untouched when the result is negative.
        out = mListeners[static_cast<std::size_t>(pos)];
    }
    return pos;
}

void CZyStubBaseTs::prepareRequestTs(Listener& listener, int sequence, int responseId)
{
    tStubLock const lock(mMutex);
    // The address of listener is kept beyond this call and its lock, so the lifetime rule of
    // prepareRequest applies here too.
    prepareRequest(listener, sequence, responseId);
}

void CZyStubBaseTs::prepareResponseTs(int deferralId)
{
    tStubLock const lock(mMutex);
    prepareResponse(deferralId);
}

int CZyStubBaseTs::unblockRequestTs()
{
    tStubLock const lock(mMutex);
    return unblockRequest();
}

bool CZyStubBaseTs::isBusyTs(int updateId)
{
    tStubLock const lock(mMutex);
    return isBusy(updateId);
}
