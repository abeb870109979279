/*
 * Keeps one environment data set in step with the persistency service. After a login the service
 * delivers packs and an operation id; packs are decoded into the data set, and changed data is
 * packed, queued and sent under that id. Virtual hooks let the derived class supply data and react
 * to each scope. The data set, the pending list, the operation id and the merge switch are shared
 * under mMutex, which is recursive because hooks called with it held may call back into setData.
 */
#include <hddmgr_dsi/HDDMgrDataPersMapper.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <svclink/DSIStream.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
CZyTraceScopeDef sTraceDef("sys_data_persistency_mappers_CHDDMgrDataPersMapper", "global");

// One bit per scope, walked in ascending order. Bits outside these five cause no hook call.
const uint32_t kScopes[] = {0x01, 0x02, 0x04, 0x08, 0x10};

// Writes the lowest byte first on any host, so 0x1234 with n = 2 becomes 34 12.
void putLe(uint8_t* at, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        at[i] = uint8_t(v >> (8 * i));
}
// Each byte is widened to uint32_t before the shift; as a plain int, a high byte of 0x80 moved by
// 24 bits would overflow.
uint32_t getLe(const uint8_t* at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint32_t(at[i]) << (8 * i);
    return v;
}
} // namespace

void hddPersLog(int category, const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    // Cuts off text beyond 511 characters and still terminates it.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    CZyTraceScope const trace(sTraceDef);
    // The finished text is passed as an argument, so a percent sign in it is not taken for a
    // format.
    trace.sendFormattedMessage("%s", text);
    HM_LOG(category, "%s", text);
}

// ---- the data set ----

void CHDDMgrDataPersMapper::CDataSetEnvironmentData::setData(const HDDMgrData::EnvironmentData& value, bool force)
{
    // The new value is not compared with the old one: setting the same data again still leads to a
    // pack in the next store.
    mValue = value;
    changed = true;
    if (force)
    {
        ignorePersistency = true;
        hddPersLog(HMCommon::LOG_TRACE, "PersMapper: ForceIgnorePersistency: void "
                                        "CHDDMgrDataPersMapper::CDataSetEnvironmentData::setData");
    }
}

CZyBuffer CHDDMgrDataPersMapper::CDataSetEnvironmentData::serialize() const
{
    // A zero tag byte, then 4 + 2 + 2 + 4 + 4 = 16 bytes of fields, without padding. read uses the
    // same offsets less the tag, so the two must change together.
    CZyBuffer b(1 + RECORD_SIZE);
    uint8_t* p = b.getBuffer();
    p[0] = 0;
    putLe(p + 1, mValue.flags, 4);
    // Negative values survive the trip: -5 becomes 0xfffb, is stored as fb ff, and read turns it
    // back through int16_t.
    putLe(p + 5, uint16_t(mValue.temperature), 2);
    putLe(p + 7, uint16_t(mValue.height), 2);
    putLe(p + 9, mValue.reallocatedSectors, 4);
    putLe(p + 13, mValue.pendingSectors, 4);
    return b;
}

// Succeeds only when exactly one record is found. The first one fills mValue and further ones are
// only counted. Null or empty input gives false.
bool CHDDMgrDataPersMapper::CDataSetEnvironmentData::read(const uint8_t* bytes, size_t size)
{
    int records = 0;
    size_t i = 0;
    // The condition i < size also keeps the remaining-length calculation below from wrapping
    // around.
    while (bytes && i < size)
    {
        if (bytes[i] != 0)
        {
            // Bytes in front of a tag are skipped one at a time: with 02 00 and 16 more bytes, the
            // record is found at index 1.
            ++i;
            continue;
        }
        // A tag without a whole record behind it ends the scan.
        if (size - i - 1 < RECORD_SIZE)
            break;
        const uint8_t* r = bytes + i + 1;
        if (records == 0)
        {
            mValue.flags = getLe(r, 4);
            mValue.temperature = int16_t(getLe(r + 4, 2));
            mValue.height = int16_t(getLe(r + 6, 2));
            mValue.reallocatedSectors = getLe(r + 8, 4);
            mValue.pendingSectors = getLe(r + 12, 4);
        }
        ++records;
        // Jumps over the whole record, so that zero bytes inside it are not mistaken for the next
        // tag.
        i += 1 + RECORD_SIZE;
    }
    return records == 1;
}

// With zero set the value is cleared, otherwise it is kept. Either way it counts as changed, so
// the next store sends it.
void CHDDMgrDataPersMapper::CDataSetEnvironmentData::reset(bool zero)
{
    if (zero)
        mValue = HDDMgrData::EnvironmentData{};
    valid = true;
    changed = true;
}

void CHDDMgrDataPersMapper::CDataSetEnvironmentData::release()
{
    mValue = HDDMgrData::EnvironmentData{};
}

// ---- the mapper ----

std::string CHDDMgrDataPersMapper::applicationNameOf(const char* path)
{
    // A null path becomes an empty name; constructing a string from null would be undefined.
    std::string name = path ? path : "";
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // "/a/b/tool.exe" gives "tool", while a file named just ".exe" keeps its name instead of
    // becoming empty.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.erase(name.size() - 4);
    return name;
}

CHDDMgrDataPersMapper::CHDDMgrDataPersMapper(const char* clientName, const char* appPath, const char* role)
    : CDSYSPersistencyDSIProxy(role), mClientName(clientName), mAppName(applicationNameOf(appPath))
{
}

CHDDMgrDataPersMapper::~CHDDMgrDataPersMapper() {}

bool CHDDMgrDataPersMapper::hasOperationId()
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    return mOperationIdKnown;
}

void CHDDMgrDataPersMapper::setData(const HDDMgrData::EnvironmentData& data, bool force)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    mDataSet.setData(data, force);
}

void CHDDMgrDataPersMapper::releaseMemory()
{
    hddPersLog(HMCommon::LOG_TRACE, "CHDDMgrDataPersMapper::releaseMemory");
    std::lock_guard<std::recursive_mutex> g(mMutex);
    mDataSet.release();
    mPending.clear();
}

bool CHDDMgrDataPersMapper::sendLogin()
{
    if (!mConnected)
        return false;
    const uint32_t id = DSI::createId();
    // Both notifications are registered before the login goes out, under the same id, so that
    // nothing the login sets off finds them missing.
    for (uint32_t notify : {0x80000000u, 0x80000001u})
    {
        CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST_REGISTER_NOTIFY, DSI::DataRequest, notify, mClientParty,
                      mServerParty, id);
        if (s.send(-1) != 0)
            return false;
    }
    const unsigned update =
        mReleaseCache ? DSYSPersistency::UPD_ID_registerLoginWithRelease : DSYSPersistency::UPD_ID_registerLogin;
    CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, update, mClientParty, mServerParty, id);
    s.write(CZyString(mAppName.c_str()));
    s.write(CZyString(mClientName.c_str()));
    // Known before the service can answer it.
    mLoginRequestId = int32_t(id);
    if (s.send(-1) == 0)
        return true;
    // Back to "not logged in", since login() would otherwise refuse to try again.
    mLoginRequestId = -1;
    return false;
}

void CHDDMgrDataPersMapper::login()
{
    hddPersLog(HMCommon::LOG_TRACE, "CHDDMgrDataPersMapper::componentConnected");
    // -1 means that no login is under way or in force. The check keeps a second call in the same
    // session from logging in twice.
    if (mLoginRequestId != -1 || !mConnected)
        return;
    hddPersLog(HMCommon::LOG_TRACE, "CHDDMgrDataPersMapper::componentConnected (%s) registering", mClientName.c_str());
    hddPersLog(HMCommon::LOG_TRACE,
               mReleaseCache ? "Registering with release cache client %s" : "Registering client %s",
               mClientName.c_str());
    if (!sendLogin())
        hddPersLog(HMCommon::LOG_ERROR, "registerLoginFailed : %s", "send failed");
}

void CHDDMgrDataPersMapper::componentConnected()
{
    // Logging in is left to the hook: a derived class that doesn't call login() receives no data.
    onConnected();
}

void CHDDMgrDataPersMapper::componentDisconnected()
{
    onDisconnected();
    hddPersLog(HMCommon::LOG_TRACE, "CHDDMgrDataPersMapper::componentDisconnected %s", mClientName.c_str());
    // Lets the next connect log in again.
    mLoginRequestId = -1;
    // The service forgets what the session held open.
    std::lock_guard<std::recursive_mutex> g(mMutex);
    mTransaction.reset();
}

void CHDDMgrDataPersMapper::logout()
{
    if (!mConnected || mLoginRequestId < 0)
        return;
    hddPersLog(HMCommon::LOG_TRACE, "~CHDDMgrDataPersMapper logout/unregistering client %s", mClientName.c_str());
    // Has to be the counterpart of the update that sendLogin chose, so both depend on
    // mReleaseCache.
    const unsigned update =
        mReleaseCache ? DSYSPersistency::UPD_ID_unregisterLoginWithRelease : DSYSPersistency::UPD_ID_unregisterLogin;
    // Takes the id and clears it in one step. The logout carries the id of the login it ends, and
    // a later logout returns at the check above.
    const uint32_t id = uint32_t(mLoginRequestId.exchange(-1));
    CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, update, mClientParty, mServerParty, id);
    s.send(-1);
}

// Callers hold mMutex. A newer id replaces the older one, and stores use the latest.
void CHDDMgrDataPersMapper::takeOperationId(uint32_t operationId)
{
    mOperationId = operationId;
    mOperationIdKnown = true;
}

DSYSPersistency::PersistencyPack CHDDMgrDataPersMapper::pack() const
{
    return DSYSPersistency::PersistencyPack(DATA_SET_ID, SCOPE_ENVIRONMENT, 1, 0, 0, 0, 0, mDataSet.serialize());
}

// Returns false for packs that don't belong to this data set or cannot be read. On the replace
// path the caller sends those back; the merge path ignores the result. Callers hold mMutex.
bool CHDDMgrDataPersMapper::decode(const DSYSPersistency::PersistencyPack& p)
{
    // Tested before the data set id, so a factory setting is refused even if its id happens to
    // equal ours.
    if (p.operation & PACK_FACTORY_SETTING)
    {
        if (p.id == 0)
            hddPersLog(HMCommon::LOG_ERROR, "CHDDMgrDataPersMapper received invalid factory setting ID 0");
        else
            hddPersLog(HMCommon::LOG_TRACE, "Received unknown/invalid FSID 0x%8x", unsigned(p.id));
        return false;
    }
    if (p.id != DATA_SET_ID)
    {
        hddPersLog(HMCommon::LOG_TRACE, "Received unknown dataSet with ID %d", int(p.id));
        return false;
    }
    // read knows a single fixed layout, so any version other than 1.0.0 is left undecoded.
    if (p.versionMajor != 1 || p.versionMinor != 0 || p.versionPatch != 0)
        return false;
    if (!mDataSet.read(p.data.getData(), p.data.getSize()))
        return false;
    mDataSet.valid = true;
    mDataSet.received = true;
    // The value has just come from the service, so it need not be stored again. It also replaces a
    // local value that was set but not yet packed.
    mDataSet.changed = false;
    // Stored under another kind: store it again under ours.
    if (p.scope != SCOPE_ENVIRONMENT)
        mPending.push_back(pack());
    return true;
}

void CHDDMgrDataPersMapper::informationReceiveData(tZyUInt32 operationId, tZyUInt32 scopes,
                                                   DSYSPersistency::tPacks const& packs)
{
    const char* app = mAppName.c_str();
    const char* client = mClientName.c_str();
    // Scopes of 0 carry no data: the call only switches the next delivery to merge, and its
    // operation id is not taken.
    if (scopes == 0)
    {
        hddPersLog(HMCommon::LOG_TRACE,
                   "informationReceiveData(policy=%s): client (%s, %s): one-shot policy switch to %s for next "
                   "informationReceiveData",
                   "replace", app, client, "merge");
        std::lock_guard<std::recursive_mutex> g(mMutex);
        mMergeOnce = true;
        return;
    }
    // The scopes the packs really belong to, which may differ from the ones announced in scopes.
    uint32_t detected = 0;
    for (unsigned i = 0; i < packs.size(); ++i)
        detected |= packs[i].scope;
    bool received = false;
    HDDMgrData::EnvironmentData value{};
    bool merge;
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        // Read and cleared under one lock, so that the switch applies to a single delivery.
        merge = mMergeOnce;
        mMergeOnce = false;
    }
    if (merge)
    {
        hddPersLog(HMCommon::LOG_TRACE,
                   "informationReceiveData(policy=%s): client (%s, %s): Pack(s) %d (iScope %x, detectedScopes %x, "
                   "callbackScopes %x)",
                   "merge", app, client, int(packs.size()), unsigned(scopes), unsigned(detected),
                   unsigned(detected & 0x0f));
        {
            std::lock_guard<std::recursive_mutex> g(mMutex);
            takeOperationId(operationId);
            for (unsigned i = 0; i < packs.size(); ++i)
                decode(packs[i]);
            mPending.clear();
            received = mDataSet.received;
            // A copy, so that the hook below can run without the mutex and still see a consistent
            // value.
            value = mDataSet.data();
        }
        if (received)
            onDataSetReceived(value);
        // A merge reports only scopes that came with a pack, and only the lower four. Nothing is
        // invalidated or reported as missing.
        for (uint32_t s : {0x01u, 0x02u, 0x04u, 0x08u})
            if (detected & s)
                onScopeDelivered(s);
        return;
    }
    hddPersLog(HMCommon::LOG_TRACE, "Got informationReceiveData for client (%s, %s) with %d Pack(s).", app, client,
               int(packs.size()));
    {
        std::lock_guard<std::recursive_mutex> g(mMutex);
        // Replace means that the old contents of the announced scopes are invalid, so the hooks
        // run before the new packs are decoded.
        for (uint32_t s : kScopes)
            if (scopes & s)
                onInvalidate(s);
        DSYSPersistency::tPacks back;
        for (unsigned i = 0; i < packs.size(); ++i)
            if (!decode(packs[i]))
            {
                DSYSPersistency::PersistencyPack p = packs[i];
                // Adds the mark to a copy of the pack and leaves its other operation bits alone.
                p.operation |= PACK_NOT_DECODED;
                back.push_back(p);
            }
        // Must come before the request below, which would otherwise go out under the previous id.
        takeOperationId(operationId);
        // Handed back, so that what is not ours is not lost.
        if (back.size() > 0)
            requestStoreData(mOperationId, tZyInt32(scopes), back);
        received = mDataSet.received;
        value = mDataSet.data();
    }
    hddPersLog(HMCommon::LOG_TRACE,
               "informationReceiveData(policy=%s): client (%s, %s): Pack(s) %d (iScope %x, detectedScopes %x, "
               "callbackScopes %x)",
               "replace", app, client, int(packs.size()), unsigned(scopes), unsigned(detected),
               unsigned(scopes | detected));
    if (received)
        onDataSetReceived(value);
    // With scopes 0x05 and packs in 0x01 and 0x08, detected is 0x09: scope 0x04 is reported
    // missing, and then 0x01, 0x04 and 0x08 are reported delivered.
    for (uint32_t s : kScopes)
        if ((scopes & s) && !(detected & s))
            onScopeMissing(s);
    // Runs last, so the derived class has seen the data or its absence before a scope counts as
    // delivered.
    for (uint32_t s : kScopes)
        if ((scopes | detected) & s)
            onScopeDelivered(s);
}

void CHDDMgrDataPersMapper::informationReceiveSignal(tZyUInt32 operationId, tZyUInt32 scopes, tZyUInt32 signal)
{
    // Held for the whole signal, hooks included, so no other thread changes the data set between
    // collecting and storing.
    std::lock_guard<std::recursive_mutex> g(mMutex);
    takeOperationId(operationId);
    switch (signal)
    {
    case 1:
        storeLocked(scopes, true);
        break;
    case 2:
        storeLocked(scopes, true);
        // Invalidated only after the store, so the current data has been collected before it is
        // declared void.
        for (uint32_t s : kScopes)
            if (scopes & s)
                onInvalidate(s);
        break;
    case 3:
    case 4:
    case 5:
    case 6:
        if (scopes & SCOPE_ENVIRONMENT)
        {
            // Signal 3 clears the value, while 4 to 6 keep it. The controller gets the result
            // before the store below collects, so it is not asked for data it has yet to be told
            // about.
            mDataSet.reset(signal == 3);
            onDataSetReceived(mDataSet.data());
        }
        storeLocked(scopes, true);
        break;
    default:
        hddPersLog(HMCommon::LOG_ERROR, "Received unknown signal in client %s", mClientName.c_str());
        break;
    }
}

// Returns 1 when the request was issued and 0 when the packs stay queued for want of an operation
// id.
int CHDDMgrDataPersMapper::doStoreData(uint32_t scopes, bool collect)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    return storeLocked(scopes, collect);
}

// Callers hold mMutex. With collect set, the hooks may refresh the data set first.
int CHDDMgrDataPersMapper::storeLocked(uint32_t scopes, bool collect)
{
    if (collect)
        for (uint32_t s : kScopes)
            if (scopes & s)
                onStoreCollect(s);
    // Tested after the hooks because their setData is what raises this flag. Clearing it after
    // packing keeps the same change from being queued twice.
    if (mDataSet.changed)
    {
        mPending.push_back(pack());
        mDataSet.changed = false;
    }
    if (mOperationIdKnown)
    {
        DSYSPersistency::tPacks packs;
        // Empties the pending list and takes over everything queued by earlier stores. The request
        // is sent even if the list turns out to be empty.
        packs.swap(mPending);
        requestStoreData(mOperationId, tZyInt32(scopes), packs);
        return 1;
    }
    // Kept in the pending list; the holder postpones its stores until the
    // service has sent an operation id, so this is logged, not fatal.
    HM_LOG(HMCommon::LOG_ERROR, "doStoreData: Incorrect operation ID. (Application name: %s, Client name: %s",
           mAppName.c_str(), mClientName.c_str());
    return 0;
}

void CHDDMgrDataPersMapper::responseFlush(tZyInt32 result, tZyInt32 flushId)
{
    hddPersLog(HMCommon::LOG_TRACE, "CHDDMgrDataPersMapper::responseFlush: storeResult %d, storeID %d", int(result),
               int(flushId));
}

void CHDDMgrDataPersMapper::responseInvalid(tZyUInt32 updateId)
{
    hddPersLog(HMCommon::LOG_ERROR, "%s", getUpdateIDString(updateId));
}

void CHDDMgrDataPersMapper::registerLoginFailed(tZyUInt32 resultType)
{
    // Only logged. mLoginRequestId keeps its value, so the next login follows a reconnect.
    hddPersLog(HMCommon::LOG_ERROR, "registerLoginFailed : %s", DSI::toString(DSI::ResultType(resultType)));
}

void CHDDMgrDataPersMapper::requestStoreDataFailed(tZyUInt32 resultType)
{
    // The packs left mPending when they were sent, so a failed store is not repeated from here.
    hddPersLog(HMCommon::LOG_ERROR, "requestStoreDataFailed : %s", DSI::toString(DSI::ResultType(resultType)));
}

void CHDDMgrDataPersMapper::unregisterLoginFailed(tZyUInt32 resultType)
{
    hddPersLog(HMCommon::LOG_ERROR, "unregisterLoginFailed : %s", DSI::toString(DSI::ResultType(resultType)));
}
