/*
 * Declares the stub subclass that receives factory-settings requests: setting carries client data,
 * while reading and both resets carry a filter of client keys.
 */
#ifndef PERSISTENCY_PERSISTENCYFSC_HPP
#define PERSISTENCY_PERSISTENCYFSC_HPP

// The handlers of the factory-settings interface, each handed to a process
// on the scheduler.
#include <interfaces/DSYSPersistencyFscStub.hpp>

// Forward declarations suffice, as only pointers to both are held here.
class CIntfGate;
class CScheduler;

class CPersistencyFsc : public CDSYSPersistencyFscStub
{
public:
    CPersistencyFsc(CScheduler* scheduler, CIntfGate* gate);
    ~CPersistencyFsc() override;

    void requestSetFactorySettings(tZyInt32 fsScope, DSYSPersistency::tClientData const& items) override;
    void requestGetFactorySettings(tZyInt32 fsScope, DSYSPersistency::tClientKeys const& filter) override;
    // Unlike set and get, the two resets take no scope.
    void requestResetToFactorySettings(DSYSPersistency::tClientKeys const& filter) override;
    void requestResetToDefaultSettings(DSYSPersistency::tClientKeys const& filter) override;

private:
    // Plain pointers: the service core owns the scheduler and gate it creates.
    CScheduler* mScheduler;
    CIntfGate* mGate;
};

#endif
