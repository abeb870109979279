#include <persistency/IntfGate.hpp>
#include <persistency/IoSlotMask.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/Persistency.hpp>
#include <persistency/ProcessClientRegister.hpp>
#include <persistency/RequestProcesses.hpp>
#include <persistency/Scheduler.hpp>

#include <algorithm>
#include <cstdint>

namespace
{
char const* scopeName(tZyInt32 scope)
{
    return PersScope::name(static_cast<unsigned int>(scope));
}

// A scope is a 5-bit set; a negative one is out of range as well.
bool scopeInRange(tZyInt32 scope)
{
    return static_cast<std::uint32_t>(scope) < 32u;
}
} // namespace

CPersistency::CPersistency(CScheduler* scheduler, CIntfGate* gate) : mScheduler(scheduler), mGate(gate)
{
    PersTrace::infoLog("PersSrvDBG: CPersistency::ctor build id '%s'", kBuildId);
}

CPersistency::~CPersistency()
{
    mScheduler = nullptr;
    mGate = nullptr;
}

void CPersistency::processEvent(CZyComponentEvent const& event)
{
    CDSYSPersistencyRequestEvent const* const store =
        runtime_cast<CDSYSPersistencyRequestEvent>(const_cast<CZyComponentEvent*>(&event));
    if (store == nullptr || event.getTarget() != getComponentAddress() ||
        store->getRequestType() != ZyServices::REQUEST ||
        store->getUpdateId() != DSYSPersistency::UPD_ID_requestStoreData ||
        CProcessClientStoreData::knowsLogin(store->mRecord.mStoreData.operationId))
    {
        CPersStubWrapper::processEvent(event);
        return;
    }
    PersTrace::errorLog("PersSrvDBG: ::storeData refused: no login holds OperationID 0x%08x",
                        store->mRecord.mStoreData.operationId);
    if (std::find(mRefusedStores.begin(), mRefusedStores.end(), event.getSource()) == mRefusedStores.end())
        mRefusedStores.push_back(event.getSource());
}

void CPersistency::login(char const* what, CZyString const& applicationName, CZyString const& interfaceName,
                         bool release)
{
    int const session = registerCurrentSession();
    PersTrace::infoLog("PersSrvDBG: ::%s %s/%s (SessionID 0x%08x)", what, applicationName.getBuffer(),
                       interfaceName.getBuffer(), static_cast<unsigned int>(session));
    mScheduler->add(new CProcessClientRegister(applicationName, interfaceName, session, release));
}

void CPersistency::logout(char const* what, int sessionId)
{
    int const session = processUnregisterRequest(sessionId);
    PersTrace::infoLog("PersSrvDBG: ::%s SessionID 0x%08x", what, static_cast<unsigned int>(session));
    mScheduler->add(new CProcessClientUnRegister(session));
}

void CPersistency::registerLogin(CZyString const& applicationName, CZyString const& interfaceName)
{
    login("registerLogin", applicationName, interfaceName, false);
}

void CPersistency::registerLoginWithRelease(CZyString const& applicationName, CZyString const& interfaceName)
{
    login("registerLoginWithRelease", applicationName, interfaceName, true);
}

void CPersistency::unregisterLogin(int sessionId)
{
    logout("unregisterLogin", sessionId);
}

void CPersistency::unregisterLoginWithRelease(int sessionId)
{
    logout("unregisterLoginWithRelease", sessionId);
}

void CPersistency::requestStoreData(tZyUInt32 operationId, tZyInt32 scope, DSYSPersistency::tPacks const& packs)
{
    PersTrace::infoLog("PersSrvDBG: ::storeData (OperationID 0x%08x|%s,%s)", operationId, scopeName(scope),
                       CIntfGate::packSummary(packs).getBuffer());
    mScheduler->add(new CProcessClientStoreData(operationId, scope, packs));
}

void CPersistency::requestFlush(tZyUInt32 operationId, tZyUInt32 flushId, tZyInt32 scope)
{
    PersTrace::message("PersSrvDBG: ::requestFlush (OperationID 0x%08x, 0x%08x | %s)", operationId, flushId,
                       scopeName(scope));
    if (!scopeInRange(scope))
    {
        PersTrace::errorLog("PersSrvDBG: ::requestFlush (OperationID 0x%08x, 0x%08x) invalid scope (%d)", operationId,
                            flushId, scope);
        responseFlush(-1, static_cast<tZyInt32>(flushId));
        return;
    }
    Listener const* const caller = getCurrentRequest();
    auto const refused = caller != nullptr ? std::find(mRefusedStores.begin(), mRefusedStores.end(), caller->mProxy)
                                           : mRefusedStores.end();
    if (refused != mRefusedStores.end())
    {
        mRefusedStores.erase(refused);
        PersTrace::errorLog("PersSrvDBG: ::requestFlush (OperationID 0x%08x, 0x%08x) a store was refused before",
                            operationId, flushId);
        responseFlush(-1, static_cast<tZyInt32>(flushId));
        return;
    }
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessFlush(operationId, flushId, scope, requestId));
}

void CPersistency::requestImportProfile(tZyUInt32 operationId, tZyInt32 scope, DSYSPersistency::tPacks const& packs,
                                        tZyUInt8 profile)
{
    PersTrace::infoLog("PersSrvDBG: ::requestImportProfile (OperationID 0x%08x | profile %d | %s | %d packs)",
                       operationId, profile, scopeName(scope), static_cast<int>(packs.size()));
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessImportProfile(operationId, scope, packs, profile, requestId));
}

void CPersistency::requestExportProfile(tZyUInt32 operationId, tZyUInt8 profile)
{
    PersTrace::infoLog("PersSrvDBG: ::requestExportProfile (OperationID 0x%08x | profile %d)", operationId, profile);
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessExportProfile(operationId, profile, requestId));
}

void CPersistency::requestCloseExtraProfile(tZyUInt32 operationId, tZyInt32 scope, DSYSPersistency::tPacks const& packs)
{
    PersTrace::infoLog("PersSrvDBG: ::requestCloseExtraProfile (OperationID 0x%08x | %s | %d packs)", operationId,
                       scopeName(scope), static_cast<int>(packs.size()));
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessCloseExtraProfile(operationId, scope, packs, requestId));
    PersTrace::errorLog("PersSrvDBG: ::requestCloseExtraProfile method is obsolete, please use requestImportProfile");
}

void CPersistency::requestOpenExtraProfile(tZyUInt32 operationId, tZyUInt8 profile)
{
    PersTrace::infoLog("PersSrvDBG: ::requestOpenExtraProfile (OperationID 0x%08x | %d)", operationId, profile);
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessOpenExtraProfile(operationId, profile, requestId));
    PersTrace::errorLog(
        "PersSrvDBG: ::requestOpenExtraProfile method is obsolete, please use requestExportProfile !!!");
}
