// Turns the loader requests of the optical drive interface into drive
// handler commands under their guards and follows the drive's reports until
// each command has started. The state machine's action receiver; lives in
// the component's service thread.
#pragma once

#include <discctl/CDriveIOWrapper.hpp>
#include <discctl/CGSysOptDriveIntFSM.hpp>
#include <discctl/CTempErrorsHandler.hpp>
#include <discctl/ExecutorOwner.hpp>
#include <discctl/WorkerEvents.hpp>

#include <runtime/ZyTimer.hpp>

// Stands between the state machine, which calls the on... methods, and the drive, which is reached
// through mDevice. The drive's answers do not come back from the commands but as worker events,
// one processEvent() overload for each kind, and the last known values are kept in members that
// the getters read. What the executor needs from outside goes through two references, the owner
// and the attribute sink.
class CGOptDriveIntReqExecutor : public IGSysOptDriveIntFSMActions,
                                 public IZyTypedEventConsumer<CGBCACodeEvent>,
                                 public IZyTypedEventConsumer<CGDiodeEvent>,
                                 public IZyTypedEventConsumer<CGDiscStatusEvent>,
                                 public IZyTypedEventConsumer<CGMechanicalStatusEvent>,
                                 public IZyTypedEventConsumer<CGDoorStatusEvent>,
                                 public IZyTypedEventConsumer<CGDriveInfoEvent>,
                                 public IZyTypedEventConsumer<CGErrorCodeEvent>,
                                 public IZyTypedEventConsumer<CGSlotInfoEvent>,
                                 public IZyTypedEventConsumer<CGDiscTypeEvent>,
                                 public IZyTypedEventConsumer<CGTemperatureInfoEvent>,
                                 public IZyTimerConsumer
{
public:
    static unsigned const kEjectSlotTimeoutMs = 8000;
    // Has to equal the constant of the same name in CGOptDriveIntImpl: slot positions travel as
    // plain int, so the compiler would not notice a difference.
    static int const CONST_CURRENT_SLOT_POS = -2;

    // Both arguments are held by reference and must outlive the executor. The owner contains the
    // executor and is still being built when this runs, so its later members cannot be used yet.
    CGOptDriveIntReqExecutor(IGOptDriveIntExecutorOwner& owner, IGOptDriveIntAttributeSink& sink);
    ~CGOptDriveIntReqExecutor() override;
    CGOptDriveIntReqExecutor(CGOptDriveIntReqExecutor const&) = delete;
    CGOptDriveIntReqExecutor& operator=(CGOptDriveIntReqExecutor const&) = delete;

    void onConnected(const bool& isConnected) override;
    // The arguments are references that need hold only during the call; a request that waits has
    // to be kept by value.
    void onScheduleRequest(const RequestId& request, const int& slotPos) override;
    void onEnterNormalOperation() override;
    void onEnterReinitialization() override;
    void onEnterParkMode() override;

    void processEvent(CGDiscStatusEvent const& event) override;
    void processEvent(CGMechanicalStatusEvent const& event) override;
    void processEvent(CGDoorStatusEvent const& event) override;
    void processEvent(CGDriveInfoEvent const& event) override;
    void processEvent(CGErrorCodeEvent const& event) override;
    void processEvent(CGSlotInfoEvent const& event) override;
    void processEvent(CGBCACodeEvent const& event) override;
    void processEvent(CGDiscTypeEvent const& event) override;
    void processEvent(CGTemperatureInfoEvent const& event) override;
    void processEvent(CGDiodeEvent const& event) override;
    // The eject-slot workaround's timer.
    void processEvent(CZyTimerEvent const& event) override;
    void onEjectSlotTimerExpired();

    void abortRequest();

    ESrvRequest getLastCommand() const { return mLastCommand; }
    int getPendingRequest() const { return mPendingRequest; }
    int getRequestedSlot() const { return mRequestedSlot; }
    int getCurrentSlot() const { return mCurrentSlot; }
    EDiscStatus getDiscStatus() const { return mDiscStatus; }
    EDoorStatus getDoorStatus() const { return mDoorStatus; }
    EMechanicalStatus getMechanicalStatus() const { return mMechanicalStatus; }
    EMedium getDiscType() const { return mDiscType; }
    tZyUInt32 getDriveType() const { return mDriveType; }
    // Refers to the live member, so a later slot report can change what the caller sees. Copy it
    // to keep a snapshot.
    SlotInfo const& getSlotInfo() const { return mSlotInfo; }
    tZyUInt32 getEjectSlotFlags() const { return mEjectSlotFlags; }
    bool isEjectFailed() const { return mEjectFailed; }
    int getDevctlTimeout() const { return mDevice.getTimeout(); }

private:
    bool insert(bool completes);
    bool load(bool completes);
    bool eject(bool completes);
    bool select(int slot, bool completes);
    bool closeDoor(bool completes);
    void sent(ESrvRequest request, bool completes);
    void updateStarted();
    bool discIsOutside(int slot) const;
    bool validSlot(int slot) const;
    ESlotStatus slotStatus(int slot) const;
    void processRequest();
    void reachSlot();
    void checkEjectError();
    void applyMechanicalStatus(EMechanicalStatus status);
    void publishErrors();

    IGOptDriveIntExecutorOwner& mOwner;
    IGOptDriveIntAttributeSink& mSink;
    // Its time-out, last command and errno belong to this executor's commands alone.
    CDriveIOWrapper mDevice;
    ESrvRequest mLastCommand;
    bool mStarted;
    int mCommandSlot;
    // A plain int, unlike mLastCommand: the request that is waiting and the command last sent to
    // the drive are different things and can differ.
    int mPendingRequest;
    // Kept apart from mCommandSlot and mCurrentSlot, since the slot asked for need not be the one
    // the drive is at.
    int mRequestedSlot;
    int mCurrentSlot;
    EDiscStatus mDiscStatus;
    EDoorStatus mDoorStatus;
    EMechanicalStatus mMechanicalStatus;
    // Kept beside the present status so that a change from one to the other can be told from a
    // repeated report.
    EMechanicalStatus mPreviousMechanicalStatus;
    EMedium mDiscType;
    tZyUInt32 mTemperatureStatus;
    tZyUInt32 mErrorCode;
    tZyUInt32 mDriveType;
    // Its slotStatus array is indexed from 0 while the drive's currentSlot counts from 1, so slot
    // 3 is entry 2 and a currentSlot of 0 gives -1, which is no entry. An index must also be below
    // usableSlots().
    SlotInfo mSlotInfo;
    bool mEjectFailed;
    tZyUInt32 mEjectSlotFlags;
    // The one timer of this class; its expiry arrives at processEvent(CZyTimerEvent const&), apart
    // from the owner's retract timer. Being declared after the state above, it is destroyed before
    // it.
    CZyTimer mTimer;
    CTempErrorsHandler mTempErrors;
};
