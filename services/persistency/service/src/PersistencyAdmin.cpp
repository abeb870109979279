#include <persistency/IntfGate.hpp>
#include <persistency/IoSlotMask.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/PersistencyAdmin.hpp>
#include <persistency/ProcessAdminSwitchState.hpp>
#include <persistency/RequestProcesses.hpp>
#include <persistency/Scheduler.hpp>

#include <cstdint>

CPersistencyAdmin::CPersistencyAdmin(CScheduler* scheduler, CIntfGate* gate) : mScheduler(scheduler), mGate(gate) {}

CPersistencyAdmin::~CPersistencyAdmin()
{
    mScheduler = nullptr;
    mGate = nullptr;
}

void CPersistencyAdmin::requestSetState(tZyInt32 state)
{
    PersTrace::infoLog("PersSrvDBG: requestSetState %s", CIntfGate::adminStateName(state));
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessAdminSwitchState(state, requestId, CProcessAdminSwitchState::ORIGIN_ADMIN));
}

void CPersistencyAdmin::requestSetProfile(tZyUInt8 profile)
{
    PersTrace::infoLog("PersSrvDBG: requestSetProfile %i", profile);
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessAdminSwitchProfile(profile, requestId));
}

// Not supported: the request gets the stub's error, which also frees it.
void CPersistencyAdmin::requestCopyProfile(tZyUInt8 sourceProfile, tZyUInt8 targetProfile)
{
    PersTrace::message("PersSrvDBG: requestCopyProfile %i to %i", sourceProfile, targetProfile);
    error(DSYSPersistencyAdmin::UPD_ID_requestCopyProfile);
}

void CPersistencyAdmin::requestSignal(tZyInt32 scope, tZyInt32 signal, DSYSPersistency::tLogins const& clients)
{
    PersTrace::message("PersSrvDBG: requestSignal scope %s, sig %s", PersScope::name(static_cast<unsigned int>(scope)),
                       CIntfGate::signalName(signal));
    if (signal == 1 || signal == 2)
    {
        int const requestId = unblockRequest();
        mScheduler->add(
            new CProcessAdminSignalStore(scope, signal, clients, requestId, CProcessAdminSwitchState::ORIGIN_ADMIN));
    }
    else if (signal >= 3 && signal <= 6)
    {
        int const requestId = unblockRequest();
        mScheduler->add(new CProcessAdminSignalDefault(scope, signal, clients, requestId));
    }
    else
        error(DSYSPersistencyAdmin::UPD_ID_requestSignal);
}

void CPersistencyAdmin::requestDeleteProfiles(DSYSPersistency::tLogins const& clients, tZyInt32 scope, tZyUInt8 profile)
{
    int const apps = static_cast<int>(clients.size());
    PersTrace::infoLog("PersSrvDBG: requestDeleteProfiles scope %s, profile %d, apps %d",
                       PersScope::name(static_cast<unsigned int>(scope)), profile, apps);
    if (static_cast<std::uint32_t>(scope) >= 32u)
    {
        PersTrace::errorLog("PersSrvDBG: requestDeleteProfiles: incorrect scope %d (profile %d, apps %d) !", scope,
                            profile, apps);
        responseDeleteProfiles(false);
        return;
    }
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessDeleteProfile(clients, scope, profile, requestId));
}
