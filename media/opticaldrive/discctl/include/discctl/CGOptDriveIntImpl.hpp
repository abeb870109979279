// The drive control component's implementation: turns the interface's
// requests into state-machine requests and drive commands, and the worker's
// and the executor's reports into the operating state and the loader,
// pickup and slot attributes. Lives in the component's service thread.
#pragma once

#include <discctl/CDriveIOWrapper.hpp>
#include <discctl/CGOptDriveIntConfig.hpp>
#include <discctl/CGOptDriveIntErrorMemoryClient.hpp>
#include <discctl/CGOptDriveIntReqExecutor.hpp>
#include <discctl/CGOpticalDriveCtrlIf.hpp>
#include <discctl/CGSysOptDriveIntFSM.hpp>
#include <discctl/DriveErrorList.hpp>
#include <discctl/MappingTable.hpp>
#include <discctl/WorkerEvents.hpp>

#include <runtime/ZyTimer.hpp>

// Ties the drive control together in one object that holds the state machine, the executor acting
// for it, the interface object and the error memory client as members. The executor knows this
// class as its IGOptDriveIntExecutorOwner and gets the request's flags, the error list and the
// state machine from it. Worker events and timer events come in through the processEvent()
// overloads.
class CGOptDriveIntWorker;

class CGOptDriveIntImpl : public IGOptDriveIntExecutorOwner,
                          public IZyTypedEventConsumer<CGOptDriveIntCtrlEvent>,
                          public IZyTypedEventConsumer<CGDiscTypeEvent>,
                          public IZyTimerConsumer
{
public:
    static constexpr int CONST_CURRENT_SLOT_POS = -2;
    // The value without a name that two answers use.
    static constexpr DSYSOpticalDriveCtrl::Result RESULT_FAILED = static_cast<DSYSOpticalDriveCtrl::Result>(6);

    explicit CGOptDriveIntImpl(CGOptDriveIntConfig const& config);
    ~CGOptDriveIntImpl() override;
    // A copy would bring along an executor that still refers to the first object as its owner.
    CGOptDriveIntImpl(CGOptDriveIntImpl const&) = delete;
    CGOptDriveIntImpl& operator=(CGOptDriveIntImpl const&) = delete;

    void insert(int slotPos, bool loadToPickup);
    void eject(int slotPos, bool loadToPickup, bool allowInsert);
    void select(int slotPos);
    void abort();
    void closeDoor();
    void setDriveSpeed(DSYSOpticalDriveCtrl::SpeedMode speedMode);
    void switchDiode(bool on);
    void getLaserOnTime();
    void requestStop();
    void triggerNewState(CZyString const& state);

    void processMappingState() override;
    // The state machine's schedule call carries just a request id and a slot, so the executor has
    // to fetch this flag and the next one from here.
    bool isLoadToPickup() const override { return mLoadToPickup; }
    bool isAllowInsert() const override { return mAllowInsert; }
    DriveErrorList& driveErrorList() override { return mDriveErrors; }
    CGSysOptDriveIntFSM* stateMachine() override { return &mFsm; }

    void processEvent(CGOptDriveIntCtrlEvent const& event) override;
    void processEvent(CGDiscTypeEvent const& event) override;
    void processEvent(CZyTimerEvent const& event) override;

    // The filter of a looked-up mapping state against the used one.
    static EMappingState filterMappingState(EMappingState used, EMappingState found, bool sameSlot);

    CGOpticalDriveCtrlIf& interface() { return mIf; }
    EMappingState usedMappingState() const { return mUsedMappingState; }

private:
    bool isFullyOperable() const;
    void setOperatingState(char const* state);
    void processSlotPos(int slotPos);
    bool slotValid() const;
    DSYSOpticalDriveCtrl::SlotStatus slotStatus(int slot) const;
    DSYSOpticalDriveCtrl::LoaderStatus loaderStatus() const;
    void setLoader(DSYSOpticalDriveCtrl::LoaderStatus status);
    DSYSOpticalDriveCtrl::Result applySpeed(EMedium medium, DSYSOpticalDriveCtrl::SpeedMode mode, bool answer);
    void applyMappingState(EMappingState state);

    DriveErrorList mDriveErrors;
    CGOpticalDriveCtrlIf mIf;
    // Members are built in the order declared and destroyed in reverse. The error list and the
    // interface object therefore exist for the executor's whole life, but the state machine and
    // the request flags do not: the executor's constructor and destructor must not ask the owner
    // for them.
    CGOptDriveIntReqExecutor mExecutor;
    CGSysOptDriveIntFSM mFsm;
    int mSlotPosForCmd;
    bool mLoadToPickup;
    bool mAllowInsert;
    MappingTable const& mMapping;
    // A reference, not a copy: the settings object has to outlive this one.
    CGOptDriveIntConfig const& mConfig;
    unsigned short mWorkerThread;
    CGOptDriveIntWorker* mWorker;
    EMappingState mUsedMappingState;
    // Separate from the executor's own wrapper, so the last command and errno kept here say
    // nothing about the commands the executor sent.
    CDriveIOWrapper mDevice;
    DSYSOpticalDriveCtrl::SpeedMode mSpeedMode;
    CZyTimer mRetractTimer;
    CGOptDriveIntErrorMemoryClient mErrorMemory;
};
