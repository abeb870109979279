// The drive control's hierarchical state machine: connected to the drive
// handler or not; within Connected, waiting for the drive type (Startup),
// with or without a drive, in normal operation, re-initialising or parked
// without a disc at the pickup. It decides which loader requests run and
// calls its actions on the request executor.
#pragma once

#include <discctl/WorkerTypes.hpp>

#include <fsm/ZyFSMBase.hpp>
#include <interfaces/DSYSOpticalDriveCtrl.hpp>

class IGSysOptDriveIntFSMActions
{
public:
    // A request id of the optical drive interface (requestInsert to requestCloseDoor).
    typedef DSYSOpticalDriveCtrl::UpdateIdEnum RequestId;

    virtual ~IGSysOptDriveIntFSMActions() {}
    virtual void onConnected(const bool& isConnected) = 0;
    virtual void onScheduleRequest(const RequestId& request, const int& slotPos) = 0;
    virtual void onEnterNormalOperation() = 0;
    virtual void onEnterReinitialization() = 0;
    virtual void onEnterParkMode() = 0;
};

class CGSysOptDriveIntFSM : public CZyFSMBase
{
public:
    typedef IGSysOptDriveIntFSMActions::RequestId RequestId;

    enum EState
    {
        eRoot = 0,
        eNotConnected = 1,
        eConnected = 2,
        eStartup = 3,
        eDriveAvailable = 4,
        eDriveUnavailable = 5,
        eNormalOperation = 6,
        eReinitialization = 7,
        eParkMode = 8,
        eStateCount = 9
    };

    // The receiver is not owned.
    CGSysOptDriveIntFSM(IGSysOptDriveIntFSMActions* receiver, CZyString const& prefix);

    // Enters the root once (leading to NotConnected).
    void initFSM();

    void connected(const bool& isConnected);
    // 0: no drive.
    void driveType(const tZyUInt32& currentDriveType);
    // Counted from 0, -1 when no slot is current.
    void currentSlot(const tZyInt32& slotNb);
    void scheduleRequest(const RequestId& request, const int& slotPos);

    // The executor writes every new mechanical status before its next event.
    void setMechanicalStatus(EMechanicalStatus status) { mMechanicalStatus = status; }
    EMechanicalStatus getMechanicalStatus() const { return mMechanicalStatus; }

    // -1 for a leaf or an index out of range.
    int getActiveChild(int state) const;
    // The names of the machine's name list; "" out of range.
    static char const* stateName(int state);

private:
    void exitState(int state);
    void enterState(int state);
    // Nothing at all when from is to.
    void transition(int parent, int from, int to);

    IGSysOptDriveIntFSMActions* mReceiver;
    int mActiveChild[eStateCount];
    EMechanicalStatus mMechanicalStatus;
};
