#include <persistency/IntfGate.hpp>
#include <persistency/IoGate.hpp>
#include <persistency/IoHandlerNorGuardian.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/ProcessFactorySettings.hpp>

#include <algorithm>

namespace
{
int onOffState()
{
    CIntfGate const* const gate = CPersServiceImpl::getIntfGate();
    return gate != nullptr ? gate->getState() : 0;
}

// Whether every file of the client's slots would have a name inside its area.
bool namesAccepted(SPersClientKey const& key, CIoSlotMask const& slots)
{
    for (int slot = slots.first(); slot >= 2; slot = slots.nextBelow(slot))
        if (CIoHandlerNorGuardian::fileName(key, slot).isEmpty())
            return false;
    return !CIoHandlerNorGuardian::fileName(key, 2).isEmpty();
}
} // namespace

char const* fsScopeName(std::int32_t scope)
{
    switch (scope)
    {
    case 0:
        return "eFactory";
    case 1:
        return "eClient";
    case 2:
        return "eBoth";
    default:
        return "Undefined (Fs Scope out of range)";
    }
}

CProcessFactorySettings::CProcessFactorySettings(std::uint32_t kind, std::uint32_t shared, std::uint32_t exclusive,
                                                 int requestId, char const* name)
    : CRequestProcess(kind, shared, exclusive, configuredTimeout(), requestId, name), mSuccess(true)
{
}

void CProcessFactorySettings::addRecord(CZyString const& application, CZyString const& interfaceName,
                                        std::int32_t scope, std::uint8_t profile, std::uint32_t id, int side,
                                        DSYSPersistency::PersistencyClientData const* record)
{
    unsigned int const bits = static_cast<unsigned int>(scope);
    CIoSlotMask slots;
    slots.fromScope(bits, profile, side, true);
    mRequested.orWith(slots);
    mAllSides.fromScope(bits, profile, CIoSlotMask::SIDE_BOTH, true);
    SPersClientKey key;
    key.application = application;
    key.interfaceName = interfaceName;
    CPersClientList* const list = CPersServiceImpl::getClientList();
    if (!namesAccepted(key, slots) || list == nullptr)
    {
        PersTrace::errorLog("PersSrvDBG: %s: client name refused (%s/%s), item %u skipped", getName().getBuffer(),
                            application.getBuffer(), interfaceName.getBuffer(), id);
        mSuccess = false;
        return;
    }
    CPersClient* const client = list->findOrCreate(key);
    SWorkItem* item = itemOf(client);
    if (item == nullptr)
    {
        auto const at = std::find_if(mWork.begin(), mWork.end(),
                                     [client](SWorkItem const& w) { return w.client->index() > client->index(); });
        item = &*mWork.insert(at, SWorkItem{client, CIoSlotMask(), {}, {}});
    }
    item->slots.orWith(slots);
    item->ids.push_back(id);
    if (record != nullptr)
        item->records.push_back(*record);
}

void CProcessFactorySettings::addResetKeys(DSYSPersistency::tClientKeys const& keys, int side)
{
    for (DSYSPersistency::PersistencyClientKey const& k : keys)
        addRecord(k.applicationName, k.interfaceName, k.scope, k.profile, k.id, side, nullptr);
    if (keys.empty())
        addAllSessionClients();
}

void CProcessFactorySettings::addAllSessionClients()
{
    CPersClientList const* const list = CPersServiceImpl::getClientList();
    int position = 0;
    CIoSlotMask all;
    all.set(~static_cast<tZyUInt64>(0));
    while (CPersClient* c = list != nullptr ? list->next(position, true) : nullptr)
        mWork.push_back(SWorkItem{c, all, {}, {}});
    mRequested = all;
    mAllSides = all;
}

CProcessFactorySettings::SWorkItem* CProcessFactorySettings::itemOf(CPersClient const* client)
{
    for (SWorkItem& w : mWork)
        if (w.client == client)
            return &w;
    return nullptr;
}

bool CProcessFactorySettings::fullyOperable()
{
    return onOffState() == 3;
}

void CProcessFactorySettings::doStart()
{
    int const state = onOffState();
    CIoSlotMask normal = checkedSlots();
    normal.andWith(CIoSlotMask::normalArea());
    bool const allowed = state == 2 || state == 3 || (state == 1 && normal.isEmpty());
    if (!allowed || refusedAtStart())
    {
        PersTrace::errorLog("PersSrvDBG: %s: not possible in state %d", getName().getBuffer(), state);
        answer(false);
        done(false);
        return;
    }
    for (SWorkItem& item : mWork)
    {
        bool failed = item.client == nullptr;
        if (!failed && state == 1)
        {
            CIoSlotMask inNormal = item.slots;
            inNormal.andWith(CIoSlotMask::normalArea());
            CIoSlotMask inEarly = item.slots;
            inEarly.andWith(CIoSlotMask::earlyArea());
            failed = !inNormal.isEmpty() || inEarly.isEmpty();
        }
        if (failed)
        {
            PersTrace::errorLog("PersSrvDBG: %s: item not possible in state %d", getName().getBuffer(), state);
            cancelAll();
            answer(false);
            done(false);
            return;
        }
        loadMissingSlots(*item.client, item.slots, ProcessCallBack(this, &CProcessFactorySettings::onIoRead));
    }
    // Without an item the process waits for its time-out, which answers.
}

void CProcessFactorySettings::releaseCache(CPersClient& client)
{
    if (!fullyOperable())
        return;
    if (!client.hasSessions())
    {
        CIoSlotMask all;
        all.set(~static_cast<tZyUInt64>(0));
        client.releaseSlots(all);
        return;
    }
    CIoSlotMask outside = client.loadedMask();
    outside.andNot(CPersServiceImpl::activeSlotMask());
    client.releaseSlots(outside);
}

void CProcessFactorySettings::sendModified(CPersClient& client, CIoSlotMask const& slots,
                                           std::vector<std::uint32_t> const& ids, std::uint8_t origin)
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (!client.hasSessions() || gate == nullptr)
        return;
    CIoSlotMask mask = CPersServiceImpl::activeSlotMask();
    mask.andWith(slots);
    DSYSPersistency::tPacks packs;
    CIntfGate::exportPersistencePacks(&ids, packs, client, mask, origin);
    gate->sendModifiedFSData2Client(packs, &client, mask, static_cast<int>(CPersServiceImpl::getSignalCounter()));
}

bool CProcessFactorySettings::nothingPending() const
{
    CIntfGate const* const gate = CPersServiceImpl::getIntfGate();
    return pendingReads() == 0 && pendingWrites() == 0 && (gate == nullptr || gate->pendingSignalAnswers(this) == 0);
}

void CProcessFactorySettings::cancelAll()
{
    IoGate* const io = CPersServiceImpl::getIoGate();
    if (io != nullptr)
    {
        io->cancelReads(this);
        io->cancelWrites(this);
    }
}

void CProcessFactorySettings::clientFinished(bool success)
{
    mSuccess = mSuccess && success;
    if (!nothingPending())
        return;
    answer(mSuccess);
    done(mSuccess);
}

void CProcessFactorySettings::finishClient(CPersClient* client, bool success, bool tell)
{
    SWorkItem const* const item = itemOf(client);
    if (success && tell && item != nullptr)
    {
        CIoSlotMask mask = client->loadedMask();
        mask.andWith(item->slots);
        sendModified(*client, mask, item->ids, 2);
    }
    if (client != nullptr)
        releaseCache(*client);
    clientFinished(success);
}

void CProcessFactorySettings::onTimeOut()
{
    cancelAll();
    answer(false);
    CRequestProcess::onTimeOut();
}

// ------------------------------------------------------------ reset to default

CProcessReset2Default::CProcessReset2Default(DSYSPersistency::tClientKeys const& filter_, int requestId)
    : CProcessFactorySettings(kKind, 0u, 0x4FFFFu, requestId, "Reset2Default"), filter(filter_)
{
    CZyString name;
    name.format("Reset2Default: SID 0x%08x, FilterSize %d", static_cast<unsigned int>(requestId),
                static_cast<int>(filter_.size()));
    setName(name);
    addResetKeys(filter_, CIoSlotMask::SIDE_PERSISTENCE);
}

void CProcessReset2Default::answer(bool success)
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (gate != nullptr)
        gate->respond2ResetToDefaultSettings(mRequestId, success);
}

void CProcessReset2Default::onIoRead(CPersClient* client, bool success)
{
    SWorkItem const* const item = itemOf(client);
    if (!success || item == nullptr)
    {
        finish(client, false);
        return;
    }
    CIoSlotMask slots = item->slots;
    slots.andWith(client->loadedMask());
    CIntfGate::setDefaultLevelOne(item->ids, *client, slots, 4);
    if (fullyOperable())
    {
        slots.andNot(CIoSlotMask(0xAAAAAAAAu, 0xAAAAAAAAu));
        writeSlots(*client, slots, ProcessCallBack(this, &CProcessReset2Default::finish));
        return;
    }
    finish(client, true);
}

void CProcessReset2Default::finish(CPersClient* client, bool success)
{
    finishClient(client, success, true);
}

// ------------------------------------------------------------ reset to factory settings

CProcessResetFs::CProcessResetFs(DSYSPersistency::tClientKeys const& filter_, int requestId)
    : CProcessFactorySettings(kKind, 0u, 0x4FFFFu, requestId, "ResetFs"), filter(filter_)
{
    CZyString name;
    name.format("ResetFs: SID 0x%08x, Filter size %d", static_cast<unsigned int>(requestId),
                static_cast<int>(filter_.size()));
    setName(name);
    addResetKeys(filter_, CIoSlotMask::SIDE_BOTH);
}

void CProcessResetFs::answer(bool success)
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (gate != nullptr)
        gate->respond2ResetToFactorySettings(mRequestId, success);
}

void CProcessResetFs::onIoRead(CPersClient* client, bool success)
{
    SWorkItem const* const item = itemOf(client);
    if (!success || item == nullptr)
    {
        finish(client, false);
        return;
    }
    CIoSlotMask factory = client->loadedFsMask();
    factory.andWith(item->slots);
    CIoSlotMask copied;
    std::vector<std::uint32_t> ids;
    CIntfGate::copyFactoryToPersistence(item->ids, copied, ids, *client, factory, 4);
    sendModified(*client, copied, ids, 4);
    if (fullyOperable())
    {
        writeSlots(*client, copied, ProcessCallBack(this, &CProcessResetFs::finish));
        return;
    }
    finish(client, true);
}

void CProcessResetFs::finish(CPersClient* client, bool success)
{
    finishClient(client, success, false);
}

// ------------------------------------------------------------ set

CProcessSetFs::CProcessSetFs(std::int32_t scope_, DSYSPersistency::tClientData const& items_, int requestId)
    : CProcessFactorySettings(kKind, 0u, 0x4FFFFu, requestId, "SetFs"), scope(scope_), items(items_)
{
    CZyString name;
    name.format("SetFs FsScope %s, SID 0x%08x", fsScopeName(scope_), static_cast<unsigned int>(requestId));
    setName(name);
    for (DSYSPersistency::PersistencyClientData const& r : items_)
        addRecord(r.applicationName, r.interfaceName, r.scope, r.profile, r.id, scope_, &r);
}

bool CProcessSetFs::refusedAtStart() const
{
    return scope < 0 || scope > 2;
}

void CProcessSetFs::answer(bool success)
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (gate != nullptr)
        gate->respond2SetFactorySettings(mRequestId, success);
}

void CProcessSetFs::onIoRead(CPersClient* client, bool success)
{
    SWorkItem const* const item = itemOf(client);
    if (!success || item == nullptr)
    {
        finish(client, false);
        return;
    }
    CIoSlotMask touched;
    CIntfGate::applyClientData(item->records, touched, *client, item->slots, 4);
    if (fullyOperable())
    {
        writeSlots(*client, touched, ProcessCallBack(this, &CProcessSetFs::finish));
        return;
    }
    finish(client, true);
}

void CProcessSetFs::finish(CPersClient* client, bool success)
{
    finishClient(client, success, scope == 1 || scope == 2);
}

// ------------------------------------------------------------ get

CProcessGetFs::CProcessGetFs(std::int32_t scope_, DSYSPersistency::tClientKeys const& filter_, int requestId)
    : CProcessFactorySettings(kKind, 0x40u, 0x4FFBFu, requestId, "GetFs"), scope(scope_), filter(filter_)
{
    CZyString name;
    name.format("GetFs FsScope %s, SID 0x%08x", fsScopeName(scope_), static_cast<unsigned int>(requestId));
    setName(name);
    for (DSYSPersistency::PersistencyClientKey const& k : filter_)
        addRecord(k.applicationName, k.interfaceName, k.scope, k.profile, k.id, scope_, nullptr);
}

bool CProcessGetFs::refusedAtStart() const
{
    // Both sides at once have no one answer.
    return scope != 0 && scope != 1;
}

void CProcessGetFs::answer(bool success)
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (gate == nullptr)
        return;
    DSYSPersistency::tClientData records;
    if (success)
        for (SWorkItem const& item : mWork)
            records.insert(records.end(), item.records.begin(), item.records.end());
    gate->respond2GetFactorySettings(mRequestId, records);
}

void CProcessGetFs::onIoRead(CPersClient* client, bool success)
{
    SWorkItem const* const item = itemOf(client);
    if (!success || item == nullptr)
    {
        onCollected(client, false);
        return;
    }
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (scope == 1 && client->hasSessions() && gate != nullptr)
    {
        // The client stores what it holds before its data is read.
        CIoSlotMask mask = CPersServiceImpl::activeSlotMask();
        mask.andWith(client->loadedMask());
        mask.andWith(item->slots);
        int const counter = static_cast<int>(CPersServiceImpl::stepSignalCounter());
        if (gate->sendStore2Client(client, mask, 1, ProcessCallBack(this, &CProcessGetFs::onStored), counter))
            return;
    }
    onCollected(client, true);
}

void CProcessGetFs::onStored(CPersClient* client, bool success)
{
    SWorkItem const* const item = itemOf(client);
    if (scope == 1 && fullyOperable() && item != nullptr)
    {
        CIoSlotMask mask = client->loadedMask();
        mask.andWith(item->slots);
        writeSlots(*client, mask, ProcessCallBack(this, &CProcessGetFs::onCollected));
        return;
    }
    onCollected(client, success);
}

void CProcessGetFs::onCollected(CPersClient* client, bool success)
{
    SWorkItem* const item = itemOf(client);
    if (success && item != nullptr)
    {
        CIoSlotMask mask = client->loadedMask();
        mask.andWith(item->slots);
        CIntfGate::exportClientData(item->ids, item->records, *client, mask, 2);
    }
    if (client != nullptr)
        releaseCache(*client);
    mSuccess = mSuccess && success;
    if (!nothingPending())
        return;
    if (!mSuccess)
    {
        CIntfGate* const gate = CPersServiceImpl::getIntfGate();
        if (gate != nullptr)
        {
            gate->traceUnansweredSignal(this);
            gate->dropSignalAnswers(this);
        }
        cancelAll();
    }
    answer(mSuccess);
    done(mSuccess);
}

void CProcessGetFs::onTimeOut()
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (gate != nullptr)
    {
        gate->traceUnansweredSignal(this);
        gate->dropSignalAnswers(this);
    }
    CProcessFactorySettings::onTimeOut();
}
