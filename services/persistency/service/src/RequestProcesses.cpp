#include <persistency/IntfGate.hpp>
#include <persistency/OperationId.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersConfiguration.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersStubWrapper.hpp>
#include <persistency/RequestProcesses.hpp>

#include <interfaces/DSYSPersistencyFscStub.hpp>

namespace
{
// Masks of the three families that share the stores' resource.
std::uint32_t const kStoreShared = 0x40u;
std::uint32_t const kAllButStores = 0x4FFBFu;
std::uint32_t const kAll = 0x4FFFFu;

CIntfGate* gate()
{
    return CPersServiceImpl::getIntfGate();
}

CZyString named(char const* kind, int requestId)
{
    CZyString name;
    name.format("%s (SID 0x%08x)", kind, static_cast<unsigned int>(requestId));
    return name;
}

// A deferred request without a success field gets the stub's error.
template <class Stub, class Id> void answerError(Stub* stub, int requestId, Id id)
{
    if (stub != nullptr)
    {
        stub->prepareResponse(requestId);
        stub->error(id);
    }
}
} // namespace

std::uint32_t CRequestProcess::configuredTimeout()
{
    CPersConfiguration const* const c = CPersServiceImpl::getConfiguration();
    return c != nullptr ? c->getProcessTimeout() : 10000u;
}

CRequestProcess::CRequestProcess(std::uint32_t kind, std::uint32_t shared, std::uint32_t exclusive,
                                 std::uint32_t timeout, int requestId, char const* name)
    : CProcess(kind), mRequestId(requestId)
{
    setMasks(shared, exclusive);
    setTimeout(timeout);
    setName(named(name, requestId));
}

CPersClient* CRequestProcess::clientOf(std::uint32_t operationId, int& session, int& index)
{
    index = -1;
    session = 0;
    if (operationIdCounter(operationId) < 0)
        return nullptr;
    session = operationIdSession(operationId);
    CPersClientList const* const clients = CPersServiceImpl::getClientList();
    return clients != nullptr ? clients->findBySession(session, &index) : nullptr;
}

CIoSlotMask CRequestProcess::requestSlots(std::int32_t scope)
{
    CIoSlotMask mask;
    mask.forRequest(static_cast<unsigned int>(scope),
                    static_cast<tZyUInt8>(gate() != nullptr ? gate()->getProfile() : 0));
    return mask;
}

void CRequestProcess::doStart()
{
    answerFailure();
    done(false);
}

CProcessDeleteProfile::CProcessDeleteProfile(DSYSPersistency::tLogins const& clients_, std::int32_t scope_,
                                             std::uint8_t profile_, int requestId)
    : CRequestProcess(kKind, 0x20000u, 0u, configuredTimeout(), requestId, "DeleteProfile"), clients(clients_),
      scope(scope_), profile(profile_)
{
}

void CProcessDeleteProfile::answerFailure()
{
    if (gate() != nullptr)
        gate()->respond2DeleteProfile(mRequestId, false);
}

CProcessImportProfile::CProcessImportProfile(std::uint32_t operationId_, std::int32_t scope_,
                                             DSYSPersistency::tPacks const& packs_, std::uint8_t profile_,
                                             int requestId)
    : CRequestProcess(kKind, kStoreShared, kAllButStores, configuredTimeout(), requestId, "ImportProfile"),
      operationId(operationId_), scope(scope_), packs(packs_), profile(profile_)
{
}

CProcessExportProfile::CProcessExportProfile(std::uint32_t operationId_, std::uint8_t profile_, int requestId)
    : CRequestProcess(kKind, kStoreShared, kAllButStores, configuredTimeout(), requestId, "ExportProfile"),
      operationId(operationId_), profile(profile_)
{
}

void CProcessExportProfile::answerFailure()
{
    answerError(CPersServiceImpl::getIntfGate() != nullptr ? CPersServiceImpl::getIntfGate()->clientStub() : nullptr,
                mRequestId, DSYSPersistency::UPD_ID_requestExportProfile);
}

CProcessCloseExtraProfile::CProcessCloseExtraProfile(std::uint32_t operationId_, std::int32_t scope_,
                                                     DSYSPersistency::tPacks const& packs_, int requestId)
    : CRequestProcess(kKind, kStoreShared, kAllButStores, configuredTimeout(), requestId, "CloseExtraProfile"),
      operationId(operationId_), scope(scope_), packs(packs_)
{
}

CProcessOpenExtraProfile::CProcessOpenExtraProfile(std::uint32_t operationId_, std::uint8_t profile_, int requestId)
    : CRequestProcess(kKind, kStoreShared, kAllButStores, configuredTimeout(), requestId, "OpenExtraProfile"),
      operationId(operationId_), profile(profile_)
{
}

void CProcessOpenExtraProfile::answerFailure()
{
    answerError(CPersServiceImpl::getIntfGate() != nullptr ? CPersServiceImpl::getIntfGate()->clientStub() : nullptr,
                mRequestId, DSYSPersistency::UPD_ID_requestOpenExtraProfile);
}

CProcessReset2Default::CProcessReset2Default(DSYSPersistency::tClientKeys const& filter_, int requestId)
    : CRequestProcess(kKind, 0u, kAll, configuredTimeout(), requestId, "Reset2Default"), filter(filter_)
{
}

void CProcessReset2Default::answerFailure()
{
    if (gate() != nullptr)
        gate()->respond2ResetToDefaultSettings(mRequestId, false);
}

CProcessResetFs::CProcessResetFs(DSYSPersistency::tClientKeys const& filter_, int requestId)
    : CRequestProcess(kKind, 0u, kAll, configuredTimeout(), requestId, "ResetFs"), filter(filter_)
{
}

void CProcessResetFs::answerFailure()
{
    if (gate() != nullptr)
        gate()->respond2ResetToFactorySettings(mRequestId, false);
}

CProcessSetFs::CProcessSetFs(std::int32_t scope_, DSYSPersistency::tClientData const& items_, int requestId)
    : CRequestProcess(kKind, 0u, kAll, configuredTimeout(), requestId, "SetFs"), scope(scope_), items(items_)
{
}

void CProcessSetFs::answerFailure()
{
    if (gate() != nullptr)
        gate()->respond2SetFactorySettings(mRequestId, false);
}

CProcessGetFs::CProcessGetFs(std::int32_t scope_, DSYSPersistency::tClientKeys const& filter_, int requestId)
    : CRequestProcess(kKind, kStoreShared, kAllButStores, configuredTimeout(), requestId, "GetFs"), scope(scope_),
      filter(filter_)
{
}

void CProcessGetFs::answerFailure()
{
    answerError(CPersServiceImpl::getFsc(), mRequestId, DSYSPersistencyFsc::UPD_ID_requestGetFactorySettings);
}

CProcessAdminSwitchProfile::CProcessAdminSwitchProfile(std::uint8_t profile_, int requestId)
    : CRequestProcess(kKind, kStoreShared, kAllButStores, configuredTimeout(), requestId, "AdminSwitchProfile"),
      profile(profile_)
{
}

void CProcessAdminSwitchProfile::answerFailure()
{
    if (gate() != nullptr)
        gate()->respond2SetProfile(mRequestId, false);
}

CProcessAdminSignalStore::CProcessAdminSignalStore(std::int32_t scope_, std::int32_t signal_,
                                                   DSYSPersistency::tLogins const& clients_, int requestId, int origin_)
    : CRequestProcess(kKind, kStoreShared, kAllButStores, configuredTimeout(), requestId, "AdminSignalStore"),
      scope(scope_), signal(signal_), clients(clients_), origin(origin_)
{
}

void CProcessAdminSignalStore::answerFailure()
{
    if (gate() != nullptr)
        gate()->respond2Signal(mRequestId, false, origin);
}

CProcessAdminSignalDefault::CProcessAdminSignalDefault(std::int32_t scope_, std::int32_t signal_,
                                                       DSYSPersistency::tLogins const& clients_, int requestId)
    : CRequestProcess(kKind, kStoreShared, kAllButStores, configuredTimeout(), requestId, "AdminSignalDefault"),
      scope(scope_), signal(signal_), clients(clients_)
{
}

void CProcessAdminSignalDefault::answerFailure()
{
    if (gate() != nullptr)
        gate()->respond2Signal(mRequestId, false, 0);
}
