/*
 * Stores the safe-mode key through one DSI client and watches for key changes through another. A
 * valid change notification refreshes the page and calls the listener; CSMIfDsiSysetKeyCtl then
 * compares the key's state with the last one it saw and posts a difference to the service.
 * Connection changes of either client are reported to the listener as one combined state. A store
 * from a foreign thread is carried over to the DSI thread by an internal event.
 */
#include <hddmgr_safemode/SMCommSysetKeyCtl.hpp>
#include <hddmgr_safemode/SMServiceImplLimited.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_syset/HMSysetKeyAccess.hpp>

#define KEYCTL_LOG(...) HM_DEBUG(::HMCommon::MOD_SAFEMODE, __VA_ARGS__)

CSMCommSysetKeyCtl::CSMCommSysetKeyCtl(HMTCB& tcb, ISMSysetKeyListener& listener, const char* roleSysetGet,
                                       const char* roleSysetStore)
    : mTcb(tcb), mListener(listener), mGet(roleSysetGet, *this), mStore(roleSysetStore, *this)
{
    KEYCTL_LOG("roleSysetGet=%s, roleSysetStore=%s", roleSysetGet, roleSysetStore);
    mTcb.addDSIParty(mGet, nullptr);
    mTcb.addDSIParty(mStore, nullptr);
}

void CSMCommSysetKeyCtl::CGetClient::componentConnected()
{
    // The subscription is made anew on every connect, as a disconnect clears it. It is in place
    // before the listener hears of the connection.
    setNotification(DSYSSysetClientGet::UPD_ID_changeId);
    mCtl.mGetSubscribed = true;
    mCtl.doTellConnection();
}

void CSMCommSysetKeyCtl::CGetClient::componentDisconnected()
{
    clearAllNotifications();
    mCtl.mGetSubscribed = false;
    mCtl.doTellConnection();
}

void CSMCommSysetKeyCtl::CGetClient::onChangeIdUpdate(tZyUInt32 value, DSI::DataStateType state)
{
    // State 2 counts as valid; an update in another state is passed on as invalid and then
    // dropped.
    mCtl.cbClientGetOnChangeIdUpdate(value, state == DSI::DataStateType(2));
}

void CSMCommSysetKeyCtl::CStoreClient::componentConnected()
{
    mCtl.cbClientStoreConnectionState(true);
}

void CSMCommSysetKeyCtl::CStoreClient::componentDisconnected()
{
    mCtl.cbClientStoreConnectionState(false);
}

void CSMCommSysetKeyCtl::CStoreClient::processInternalEvent(int event, void* data)
{
    if (event != INTERNAL_EVENT_SET_KEY || data == nullptr)
    {
        HM_LOG(::HMCommon::LOG_ERROR, "CSMCommSysetKeyCtl: unknown internal event %i", event);
        return;
    }
    // The data is the sender's own record, and the result is written back into it. This relies on
    // the sender waiting until the event has been handled.
    SSetKey& s = *static_cast<SSetKey*>(data);
    s.result = mCtl.doSetHDDSafeModeKey(s.enabled);
}

void CSMCommSysetKeyCtl::cbClientGetOnChangeIdUpdate(uint32_t changeId, bool isValid)
{
    KEYCTL_LOG("changeId=%i, isValid=%i", int(changeId), int(isValid));
    if (!isValid)
        return;
    // The page must be refreshed before the listener is called, because the listener reads the
    // key's state again.
    CHMSysetPageAccess::updatePage();
    mListener.onSysetKeyDataChanged();
}

void CSMCommSysetKeyCtl::cbClientStoreConnectionState(bool isConnected)
{
    KEYCTL_LOG("isConnected=%i", int(isConnected));
    mStoreConnected = isConnected;
    doTellConnection();
}

void CSMCommSysetKeyCtl::doTellConnection()
{
    mListener.onSysetConnection(connected());
}

int CSMCommSysetKeyCtl::setHDDSafeModeKey(bool enabled)
{
    const bool own = mTcb.isOwnThread() == HMTCB::OWN_THREAD;
    KEYCTL_LOG("isEnabled=%i, isServiceThreadCtx=%i", int(enabled), int(own));
    if (own)
        return doSetHDDSafeModeKey(enabled);
    // The result starts as a failure and is replaced when the DSI thread has run the store.
    SSetKey s{enabled, -1};
    if (mStore.sendInternalEvent(INTERNAL_EVENT_SET_KEY, &s) != 0)
    {
        HM_WARNING(::HMCommon::MOD_SAFEMODE, "WARNING: key not stored: no DSI thread");
        return -1;
    }
    return s.result;
}

void CSMCommSysetKeyCtl::storeRequest(bool enabled, DSYSSysetTypes::KeyValues& keyValues,
                                      DSYSSysetTypes::DataVersion& versions)
{
    // The key's value is a single byte, 1 for enabled and 0 for disabled.
    const uint8_t value = enabled ? 1 : 0;
    CZyBuffer buffer(1);
    buffer.copyTo(&value, 1, 0);
    // The caller's list is emptied first, so the request carries exactly one key.
    keyValues.clear();
    keyValues.push_back(DSYSSysetTypes::KeyValue(CHMSysetKeySafeMode::ITEM_ID, buffer));
    versions = DSYSSysetTypes::DataVersion(HBSD_VERSION, ADJUST_VERSION, CB_VERSION, 0xFFFF);
}

int CSMCommSysetKeyCtl::doSetHDDSafeModeKey(bool enabled)
{
    DSYSSysetTypes::KeyValues keyValues;
    DSYSSysetTypes::DataVersion versions;
    storeRequest(enabled, keyValues, versions);
    KEYCTL_LOG("[mHbsdVersion=%i, mAdjustVersion=%i, mCbVersion=%i] id=%u, dataSize=%u", int(HBSD_VERSION),
               int(ADJUST_VERSION), int(CB_VERSION), unsigned(CHMSysetKeySafeMode::ITEM_ID), 1u);
    const tZyUInt32 id = mStore.requestStore(keyValues, versions);
    // An id of 0xFFFFFFFF means that no request was made and becomes -1. Another id says that the
    // request went out, not that the key has changed; the change shows up later through
    // onSysetKeyDataChanged().
    return id == 0xFFFFFFFFu ? -1 : int(id);
}

CSMIfDsiSysetKeyCtl::CSMIfDsiSysetKeyCtl(CSMServiceImplLimited& service)
    : mService(service), mLastState(CHMSysetKeySafeMode::instance().getSourceState())
{
}

void CSMIfDsiSysetKeyCtl::onSysetKeyDataChanged()
{
    const int state = CHMSysetKeySafeMode::instance().getSourceState();
    // A notification may arrive without a change of this key's state. Passing it on would give the
    // engine events with nothing new in them.
    if (state == mLastState)
        return;
    KEYCTL_LOG("%s -> %s, listener 0x%p", CHMSysetKeySafeMode::stateName(mLastState),
               CHMSysetKeySafeMode::stateName(state), static_cast<void*>(this));
    mLastState = state;
    mService.postSysetKey(state);
}

void CSMIfDsiSysetKeyCtl::onSysetConnection(bool connected)
{
    mService.postSysetConnected(connected);
}
