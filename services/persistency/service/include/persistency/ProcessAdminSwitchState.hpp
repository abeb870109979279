#ifndef PERSISTENCY_PROCESSADMINSWITCHSTATE_HPP
#define PERSISTENCY_PROCESSADMINSWITCHSTATE_HPP

// One change of the service's operating state: loads the data that the new
// state makes available, sends it to the connected clients, keeps the active
// slot mask, writes every client's data before full operation, and only
// then sets the new state.
#include <persistency/IoSlotMask.hpp>
#include <persistency/Process.hpp>

#include <vector>

class CPersClient;

class CProcessAdminSwitchState : public CProcess
{
public:
    static constexpr std::uint32_t kKind = 0x10u;
    enum
    {
        ORIGIN_ADMIN = 0,
        ORIGIN_ONOFF = 2
    };

    // requestId -1: nobody waits for the answer.
    CProcessAdminSwitchState(int target, int requestId, int origin);
    void doStart() override;

    int getTarget() const { return mTarget; }
    int getRequestId() const { return mRequestId; }
    int getOrigin() const { return mOrigin; }

private:
    void complete();
    void startupFailed();
    // Each client with a session loads its missing slots of the active mask
    // into the completion; without such a client it runs once at once.
    void loadForSessions(void (CProcessAdminSwitchState::*completion)(CPersClient*, bool), bool sentWhenReleasing);
    void writeAll(void (CProcessAdminSwitchState::*completion)(CPersClient*, bool));
    void releaseAfterWrite(CPersClient* client);

    void unknown2EarlyReadOnly();
    void unknown2EarlyReadOnly_onCheckRootDir(CPersClient*, bool success);
    void unknown2EarlyReadOnly_onRead(CPersClient* client, bool success);
    void earlyReadOnly2ReadOnly();
    void earlyReadOnly2ReadOnly_onRead(CPersClient* client, bool success);
    void readOnly2FullOp();
    void readOnly2FullOp_onPrepared(CPersClient*, bool success);
    void readOnly2FullOp_onWrite(CPersClient* client, bool success);
    void fullOp2StandBy();
    void standby2FullOp();
    void standby2FullOp_onRead(CPersClient* client, bool success);
    void standby2FullOp_onWrite(CPersClient* client, bool success);

    int mTarget;
    int mRequestId;
    int mOrigin;
    CIoSlotMask mNewSlots;
};

#endif
