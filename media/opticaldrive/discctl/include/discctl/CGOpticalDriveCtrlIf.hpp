// The server side of the drive control's two interfaces: holds their
// attributes, traces every request, response and update in one form and
// hands the requests to the component. Lives in the component's thread.
#pragma once

#include <discctl/ExecutorOwner.hpp>

#include <interfaces/DSYSOnOffStub.hpp>
#include <interfaces/DSYSOpticalDriveCtrlStub.hpp>
#include <runtime/ZyTypedEvent.hpp>

#include <atomic>

// A declaration is enough here, because this header uses the type only in references.
class CGOptDriveIntImpl;

// Asks the component's thread for the status print.
class CGOptDriveIntStatusEvent : public TZyTypedEvent<CGOptDriveIntStatusEvent>
{
public:
    // Only declared here: the id needs exactly one definition in a source file, or users of the
    // event fail to link.
    static CZyClassID const sClassID;
};

// The executor needs to know only IGOptDriveIntAttributeSink: a call through that base lands in
// the overrides below. With two stubs as bases, a name that both declare has to be qualified or
// brought in by a using declaration.
class CGOpticalDriveCtrlIf : public CDSYSOpticalDriveCtrlStub,
                             public CDSYSOnOffStub,
                             public IGOptDriveIntAttributeSink,
                             public IZyTypedEventConsumer<CGOptDriveIntStatusEvent>
{
public:
    // The owner is kept by reference and not owned, so it has to outlive this object.
    explicit CGOpticalDriveCtrlIf(CGOptDriveIntImpl& owner);
    ~CGOpticalDriveCtrlIf() override;
    CGOpticalDriveCtrlIf(CGOpticalDriveCtrlIf const&) = delete;
    CGOpticalDriveCtrlIf& operator=(CGOpticalDriveCtrlIf const&) = delete;

    // Sends the status event to the thread of the process's implementation;
    // false when there is none.
    static bool requestStatus();

    // Requests return nothing. The client gets the outcome through the response of the same name,
    // for example requestEject through responseEject.
    void requestInsert(tZyInt32 slotPos, bool loadToPickup) override;
    void requestEject(tZyInt32 slotPos, bool loadToPickup, bool allowInsert) override;
    void requestSelect(tZyInt32 slotPos) override;
    void requestCloseDoor() override;
    void requestSwitchDiode(bool on) override;
    void requestSetDriveSpeed(DSYSOpticalDriveCtrl::SpeedMode speedMode) override;
    void requestAbort() override;
    void requestGetLaserOnTime() override;
    void requestStop() override;
    void requestTriggerNewState(CZyString const& state) override;

    void responseInsert(DSYSOpticalDriveCtrl::Result result) override;
    void responseEject(DSYSOpticalDriveCtrl::Result result) override;
    void responseSelect(DSYSOpticalDriveCtrl::Result result) override;
    void responseAbort(DSYSOpticalDriveCtrl::Result result) override;
    void responseSetDriveSpeed(DSYSOpticalDriveCtrl::Result result) override;
    void responseCloseDoor(DSYSOpticalDriveCtrl::Result result) override;
    void responseSwitchDiode(DSYSOpticalDriveCtrl::Result result) override;
    // The times come as a reference, so the caller has to supply a record even with a failed
    // result, and a client may read it whatever the result says.
    void responseGetLaserOnTime(DSYSOpticalDriveCtrl::Result result,
                                DSYSOpticalDriveCtrl::LaserOnTime const& laserOnTime) override;
    void responseStop(DSYSOpticalDriveCtrl::Result result) override;
    // Answers with a plain bool because it belongs to the on/off interface, which does not use the
    // drive interface's Result.
    void responseTriggerNewState(bool ok) override;

    void setLoaderInformation(DSYSOpticalDriveCtrl::LoaderInformation const& value) override;
    void setPickupInformation(DSYSOpticalDriveCtrl::PickupInformation const& value) override;
    void setDriveInformation(DSYSOpticalDriveCtrl::DriveInformation const& value) override;
    void setSlotInformation(DSYSOpticalDriveCtrl::SlotInformation const& value) override;
    void setTemperature(tZyInt32 value) override;
    void setLaserDiodeOn(bool value) override;
    void setDriveErrors(DSYSOpticalDriveCtrl::DriveErrors const& value) override;
    void setDriveSpeed(DSYSOpticalDriveCtrl::SpeedMode value) override;
    void setCurrentOperatingState(CZyString const& value) override;
    void setManifestMinorVersion(tZyUInt32 value) override;
    void setManifestMajorVersion(tZyUInt32 value) override;

    // Declaring error here hides the base overloads of that name. The using declaration below
    // brings the on/off one back, and the type of the id then selects the overload.
    void error(DSYSOpticalDriveCtrl::UpdateIdEnum id) override;
    using CDSYSOnOffStub::error;
    void invalidate(tZyUInt32 updateId) override;
    // The list is not const, so that its changed flag can be cleared here with clearChanged once
    // the errors are out.
    void publishDriveErrors(DriveErrorList& errors) override;

    // This overload would hide the stub's processEvent without the using declaration that follows.
    void processEvent(CGOptDriveIntStatusEvent const& event) override;
    using CDSYSOpticalDriveCtrlStub::processEvent;
    void printStatus() const;

    // Returns a reference to the stub's own attribute, so a caller that compares old and new state
    // must copy the text before the next setCurrentOperatingState.
    CZyString const& operatingState() const { return CDSYSOnOffStub::mCurrentOperatingState; }
    // The accessors below return the stored attribute whatever its state, so validity has to be
    // asked for separately by update id.
    bool isValid(DSYSOpticalDriveCtrl::UpdateIdEnum id) const;
    DSYSOpticalDriveCtrl::LoaderInformation const& loaderInformation() const { return mLoaderInformation; }
    DSYSOpticalDriveCtrl::PickupInformation const& pickupInformation() const { return mPickupInformation; }
    DSYSOpticalDriveCtrl::DriveInformation const& driveInformation() const { return mDriveInformation; }
    DSYSOpticalDriveCtrl::SlotInformation const& slotInformation() const { return mSlotInformation; }

private:
    void traceDriveInformation(DSYSOpticalDriveCtrl::DriveInformation const& value) const;
    void traceSlotInformation(DSYSOpticalDriveCtrl::SlotInformation const& value) const;
    void traceDriveErrors(DSYSOpticalDriveCtrl::DriveErrors const& value) const;

    CGOptDriveIntImpl& mOwner;
    // Static because requestStatus runs without an object, and atomic because its caller may be on
    // a thread other than the component's.
    static std::atomic<CGOpticalDriveCtrlIf*> spInstance;
    static std::atomic<unsigned short> sThread;
};
