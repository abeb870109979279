#include <persistency/PersTrace.hpp>
#include <persistency/PersistencyFsc.hpp>
#include <persistency/RequestProcesses.hpp>
#include <persistency/Scheduler.hpp>

CPersistencyFsc::CPersistencyFsc(CScheduler* scheduler, CIntfGate* gate) : mScheduler(scheduler), mGate(gate) {}

CPersistencyFsc::~CPersistencyFsc()
{
    mScheduler = nullptr;
    mGate = nullptr;
}

void CPersistencyFsc::requestSetFactorySettings(tZyInt32 fsScope, DSYSPersistency::tClientData const& items)
{
    PersTrace::message("PersSrvDBG: requestSetFactorySettings");
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessSetFs(fsScope, items, requestId));
}

void CPersistencyFsc::requestGetFactorySettings(tZyInt32 fsScope, DSYSPersistency::tClientKeys const& filter)
{
    PersTrace::message("PersSrvDBG: requestGetFactorySettings");
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessGetFs(fsScope, filter, requestId));
}

void CPersistencyFsc::requestResetToFactorySettings(DSYSPersistency::tClientKeys const& filter)
{
    PersTrace::message("PersSrvDBG: requestResetToFactorySettings");
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessResetFs(filter, requestId));
}

void CPersistencyFsc::requestResetToDefaultSettings(DSYSPersistency::tClientKeys const& filter)
{
    PersTrace::message("PersSrvDBG: requestResetToDefaultSettings");
    int const requestId = unblockRequest();
    mScheduler->add(new CProcessReset2Default(filter, requestId));
}
