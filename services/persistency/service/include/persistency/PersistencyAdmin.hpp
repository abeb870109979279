#ifndef PERSISTENCY_PERSISTENCYADMIN_HPP
#define PERSISTENCY_PERSISTENCYADMIN_HPP

// The handlers of the admin interface: state, profile, signals and profile
// deletion, each handed to a process on the scheduler.
#include <interfaces/DSYSPersistencyAdminStub.hpp>

class CIntfGate;
class CScheduler;

class CPersistencyAdmin : public CDSYSPersistencyAdminStub
{
public:
    CPersistencyAdmin(CScheduler* scheduler, CIntfGate* gate);
    ~CPersistencyAdmin() override;

    void requestSetState(tZyInt32 state) override;
    void requestSetProfile(tZyUInt8 profile) override;
    void requestCopyProfile(tZyUInt8 sourceProfile, tZyUInt8 targetProfile) override;
    void requestSignal(tZyInt32 scope, tZyInt32 signal, DSYSPersistency::tLogins const& clients) override;
    void requestDeleteProfiles(DSYSPersistency::tLogins const& clients, tZyInt32 scope, tZyUInt8 profile) override;

private:
    CScheduler* mScheduler;
    CIntfGate* mGate;
};

#endif
