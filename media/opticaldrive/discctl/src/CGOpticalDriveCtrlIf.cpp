#include <discctl/CGOpticalDriveCtrlIf.hpp>

#include <discctl/CGOptDriveIntImpl.hpp>
#include <discctl/InterfaceNames.hpp>

#include <model/ZyComponentMux.hpp>
#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
namespace D = DSYSOpticalDriveCtrl;
char const* const kScope = "sys_media_optdriveint_CGOpticalDriveCtrlIf";
CZyTraceScopeDef sRequest(kScope, "request");
CZyTraceScopeDef sUpdate(kScope, "update");
CZyTraceScopeDef sResponse(kScope, "response");

char const* yesNo(bool value)
{
    return value ? "true" : "false";
}

char const* result(D::Result value)
{
    return discctl::toString(value);
}

bool sameSlots(D::SlotInformation const& a, D::SlotInformation const& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (unsigned i = 0; i < a.size(); ++i)
    {
        if (a[i] != b[i])
        {
            return false;
        }
    }
    return true;
}

bool sameErrors(D::DriveErrors const& a, D::DriveErrors const& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (unsigned i = 0; i < a.size(); ++i)
    {
        if (a[i] != b[i])
        {
            return false;
        }
    }
    return true;
}
} // namespace

CZyClassID const CGOptDriveIntStatusEvent::sClassID("CGOptDriveIntStatusEvent");
std::atomic<CGOpticalDriveCtrlIf*> CGOpticalDriveCtrlIf::spInstance(nullptr);
std::atomic<unsigned short> CGOpticalDriveCtrlIf::sThread(CZyThread::CURRENT_CONTEXT_ID);

CGOpticalDriveCtrlIf::CGOpticalDriveCtrlIf(CGOptDriveIntImpl& owner) : mOwner(owner)
{
    CDSYSOnOffStub::setManifestMinorVersion(1);
    CDSYSOnOffStub::setManifestMajorVersion(0);
    CDSYSOnOffStub::setCurrentOperatingState(CZyString("Init"));
    CGOptDriveIntStatusEvent::addListener(*this);
    sThread.store(CZyThread::currentContextID());
    spInstance.store(this);
    CZyComponentMux::setInterfaceRegistration(
        static_cast<unsigned>(CDSYSOpticalDriveCtrlStub::getComponentAddress().getIndex()), true);
    CZyComponentMux::setInterfaceRegistration(static_cast<unsigned>(CDSYSOnOffStub::getComponentAddress().getIndex()),
                                              true);
}

CGOpticalDriveCtrlIf::~CGOpticalDriveCtrlIf()
{
    CGOpticalDriveCtrlIf* self = this;
    if (spInstance.compare_exchange_strong(self, nullptr))
    {
        sThread.store(CZyThread::CURRENT_CONTEXT_ID);
    }
    CGOptDriveIntStatusEvent::removeListener(*this);
}

bool CGOpticalDriveCtrlIf::requestStatus()
{
    unsigned short const thread = sThread.load();
    if (thread == CZyThread::CURRENT_CONTEXT_ID)
    {
        return false;
    }
    return (new CGOptDriveIntStatusEvent)->send(thread);
}

// ---- requests ----

void CGOpticalDriveCtrlIf::requestInsert(tZyInt32 slotPos, bool loadToPickup)
{
    CZyTraceScope(sRequest).sendFormattedMessage(">> insert(slotPos=%d, loadToPickup=%s)", slotPos,
                                                 yesNo(loadToPickup));
    mOwner.insert(slotPos, loadToPickup);
}

void CGOpticalDriveCtrlIf::requestEject(tZyInt32 slotPos, bool loadToPickup, bool allowInsert)
{
    CZyTraceScope(sRequest).sendFormattedMessage(">> eject(slotPos=%d, loadToPickup=%s, allowInsert=%s)", slotPos,
                                                 yesNo(loadToPickup), yesNo(allowInsert));
    mOwner.eject(slotPos, loadToPickup, allowInsert);
}

void CGOpticalDriveCtrlIf::requestSelect(tZyInt32 slotPos)
{
    CZyTraceScope(sRequest).sendFormattedMessage(">> select(slotPos=%d)", slotPos);
    mOwner.select(slotPos);
}

void CGOpticalDriveCtrlIf::requestCloseDoor()
{
    CZyTraceScope(sRequest).sendMessage(">> closeDoor");
    mOwner.closeDoor();
}

void CGOpticalDriveCtrlIf::requestSwitchDiode(bool on)
{
    CZyTraceScope(sRequest).sendFormattedMessage(">> switchDiode(%s)", yesNo(on));
    mOwner.switchDiode(on);
}

void CGOpticalDriveCtrlIf::requestSetDriveSpeed(D::SpeedMode speedMode)
{
    CZyTraceScope(sRequest).sendFormattedMessage(">> setDriveSpeed(%s)", discctl::toString(speedMode));
    mOwner.setDriveSpeed(speedMode);
}

void CGOpticalDriveCtrlIf::requestAbort()
{
    CZyTraceScope(sRequest).sendMessage(">> abort()");
    mOwner.abort();
}

void CGOpticalDriveCtrlIf::requestGetLaserOnTime()
{
    CZyTraceScope(sRequest).sendMessage(">> getLaserOnTime");
    mOwner.getLaserOnTime();
}

void CGOpticalDriveCtrlIf::requestStop()
{
    CZyTraceScope(sRequest).sendMessage(">> requestStop");
    mOwner.requestStop();
}

void CGOpticalDriveCtrlIf::requestTriggerNewState(CZyString const& state)
{
    CZyTraceScope(sRequest).sendFormattedMessage(">> requestTriggerNewState: state=%s", state.getBuffer());
    mOwner.triggerNewState(state);
}

// ---- responses ----

void CGOpticalDriveCtrlIf::responseInsert(D::Result value)
{
    CZyTraceScope(sResponse).sendFormattedMessage("<< responseInsert: OpResult=%s", result(value));
    CDSYSOpticalDriveCtrlStub::responseInsert(value);
}

void CGOpticalDriveCtrlIf::responseEject(D::Result value)
{
    CZyTraceScope(sResponse).sendFormattedMessage("<< responseEject: OpResult=%s", result(value));
    CDSYSOpticalDriveCtrlStub::responseEject(value);
}

void CGOpticalDriveCtrlIf::responseSelect(D::Result value)
{
    CZyTraceScope(sResponse).sendFormattedMessage("<< responseSelect: OpResult=%s", result(value));
    CDSYSOpticalDriveCtrlStub::responseSelect(value);
}

void CGOpticalDriveCtrlIf::responseAbort(D::Result value)
{
    CZyTraceScope(sResponse).sendFormattedMessage("<< responseAbort: OpResult=%s", result(value));
    CDSYSOpticalDriveCtrlStub::responseAbort(value);
}

void CGOpticalDriveCtrlIf::responseCloseDoor(D::Result value)
{
    CZyTraceScope(sResponse).sendFormattedMessage("<< responseCloseDoor: OpResult=%s", result(value));
    CDSYSOpticalDriveCtrlStub::responseCloseDoor(value);
}

void CGOpticalDriveCtrlIf::responseSetDriveSpeed(D::Result value)
{
    CZyTraceScope(sResponse).sendFormattedMessage("<< responseSetDriveSpeed: OpResult=%s", result(value));
    CDSYSOpticalDriveCtrlStub::responseSetDriveSpeed(value);
}

void CGOpticalDriveCtrlIf::responseSwitchDiode(D::Result value)
{
    CZyTraceScope(sResponse).sendFormattedMessage("<< responseSwitchDiode: OpResult=%s", result(value));
    CDSYSOpticalDriveCtrlStub::responseSwitchDiode(value);
}

void CGOpticalDriveCtrlIf::responseGetLaserOnTime(D::Result value, D::LaserOnTime const& times)
{
    CZyTraceScope(sResponse).sendFormattedMessage(
        "<< responseGetLaserOnTime: OpResult=%s, dvdOnTime=%u, cdOnTime=%u, bd_hp_OnTime=%u, bd_lp_OnTime=%u",
        result(value), times.dvdOnTime, times.cdOnTime, times.bd_hp_OnTime, times.bd_lp_OnTime);
    CDSYSOpticalDriveCtrlStub::responseGetLaserOnTime(value, times);
}

void CGOpticalDriveCtrlIf::responseStop(D::Result value)
{
    CZyTraceScope(sResponse).sendFormattedMessage("<< responseStop: OpResult=%s", result(value));
    CDSYSOpticalDriveCtrlStub::responseStop(value);
}

void CGOpticalDriveCtrlIf::responseTriggerNewState(bool ok)
{
    CZyTraceScope(sResponse).sendFormattedMessage("<< responseTriggerNewState: %s", ok ? "OK" : "NOK");
    CDSYSOnOffStub::responseTriggerNewState(ok);
}

// ---- attributes ----

bool CGOpticalDriveCtrlIf::isValid(D::UpdateIdEnum id) const
{
    tZyUInt32 const n = static_cast<tZyUInt32>(id) - static_cast<tZyUInt32>(D::UPD_ID_loaderInformation);
    return n < 8u && CDSYSOpticalDriveCtrlStub::mStates[n] == ZyServices::DATA_STATE_VALID;
}

void CGOpticalDriveCtrlIf::setLoaderInformation(D::LoaderInformation const& value)
{
    if (isValid(D::UPD_ID_loaderInformation) && mLoaderInformation == value)
    {
        return;
    }
    CZyTraceScope(sUpdate).sendFormattedMessage("<< loaderInformation: slotPos=%d, loaderStatus=%s", value.slotPos,
                                                discctl::toString(value.loaderStatus));
    CDSYSOpticalDriveCtrlStub::setLoaderInformation(value);
}

void CGOpticalDriveCtrlIf::setPickupInformation(D::PickupInformation const& value)
{
    if (isValid(D::UPD_ID_pickupInformation) && mPickupInformation == value)
    {
        return;
    }
    CZyTraceScope(sUpdate).sendFormattedMessage("<< pickupInformation: slotPos=%d, discType=%s", value.slotPos,
                                                discctl::toString(value.discType));
    CDSYSOpticalDriveCtrlStub::setPickupInformation(value);
}

void CGOpticalDriveCtrlIf::traceDriveInformation(D::DriveInformation const& value) const
{
    CZyTraceScope const trace(sUpdate);
    trace.sendFormattedMessage("   numberOfSlots=%d", static_cast<int>(value.numberOfSlots));
    trace.sendFormattedMessage("   driveType=%s", discctl::toString(value.driveType));
    trace.sendFormattedMessage("   productId=%s", value.productId.getBuffer());
    trace.sendFormattedMessage("   productVersion=%s", value.productVersion.getBuffer());
    trace.sendFormattedMessage("   swDate=%s", value.swDate.getBuffer());
    trace.sendFormattedMessage("   swTime=%s", value.swTime.getBuffer());
    trace.sendFormattedMessage("   swVersion=%s", value.swVersion.getBuffer());
    trace.sendFormattedMessage("   vendorId=%s", value.vendorId.getBuffer());
    trace.sendFormattedMessage("   serialNumber=%s", value.serialNumber.getBuffer());
    trace.sendFormattedMessage("   productionDate=%s", value.productionDate.getBuffer());
    trace.sendFormattedMessage("   isLaserOnTimeSupported=%s", yesNo(value.isLaserOnTimeSupported));
    trace.sendFormattedMessage("   driveClass=%s", discctl::toString(value.driveClass));
}

void CGOpticalDriveCtrlIf::setDriveInformation(D::DriveInformation const& value)
{
    CZyTraceScope(sUpdate).sendMessage("<< driveInformation:");
    traceDriveInformation(value);
    CDSYSOpticalDriveCtrlStub::setDriveInformation(value);
}

void CGOpticalDriveCtrlIf::traceSlotInformation(D::SlotInformation const& value) const
{
    CZyTraceScope const trace(sUpdate);
    for (unsigned i = 0; i < value.size(); ++i)
    {
        trace.sendFormattedMessage("   slotInfo[%d]=%s", static_cast<int>(i), discctl::toString(value[i]));
    }
}

void CGOpticalDriveCtrlIf::setSlotInformation(D::SlotInformation const& value)
{
    if (isValid(D::UPD_ID_slotInformation) && sameSlots(mSlotInformation, value))
    {
        return;
    }
    CZyTraceScope(sUpdate).sendMessage("<< slotInformation:");
    traceSlotInformation(value);
    CDSYSOpticalDriveCtrlStub::setSlotInformation(value);
}

void CGOpticalDriveCtrlIf::setTemperature(tZyInt32 value)
{
    CZyTraceScope(sUpdate).sendFormattedMessage("<< temperature: %d", value);
    CDSYSOpticalDriveCtrlStub::setTemperature(value);
}

void CGOpticalDriveCtrlIf::setLaserDiodeOn(bool value)
{
    if (isValid(D::UPD_ID_laserDiodeOn) && mLaserDiodeOn == value)
    {
        return;
    }
    CZyTraceScope(sUpdate).sendFormattedMessage("<< laserDiodeOn: %s", yesNo(value));
    CDSYSOpticalDriveCtrlStub::setLaserDiodeOn(value);
}

void CGOpticalDriveCtrlIf::traceDriveErrors(D::DriveErrors const& value) const
{
    CZyTraceScope const trace(sUpdate);
    for (unsigned i = 0; i < value.size(); ++i)
    {
        trace.sendFormattedMessage("%s", discctl::toString(static_cast<D::Error>(value[i])));
    }
}

void CGOpticalDriveCtrlIf::setDriveErrors(D::DriveErrors const& value)
{
    if (isValid(D::UPD_ID_driveErrors) && sameErrors(mDriveErrors, value))
    {
        return;
    }
    CZyTraceScope(sUpdate).sendMessage("<< driveErrors: ");
    traceDriveErrors(value);
    CDSYSOpticalDriveCtrlStub::setDriveErrors(value);
}

void CGOpticalDriveCtrlIf::setDriveSpeed(D::SpeedMode value)
{
    CZyTraceScope(sUpdate).sendFormattedMessage("<< driveSpeed: %s", discctl::toString(value));
    CDSYSOpticalDriveCtrlStub::setDriveSpeed(value);
}

void CGOpticalDriveCtrlIf::setCurrentOperatingState(CZyString const& value)
{
    CZyTraceScope(sUpdate).sendFormattedMessage("<< setCurrentOperatingState : %s", value.getBuffer());
    CDSYSOnOffStub::setCurrentOperatingState(value);
}

void CGOpticalDriveCtrlIf::setManifestMinorVersion(tZyUInt32 value)
{
    CZyTraceScope(sUpdate).sendFormattedMessage("<< setManifestMinorVersion : %d", static_cast<int>(value));
    CDSYSOnOffStub::setManifestMinorVersion(value);
}

void CGOpticalDriveCtrlIf::setManifestMajorVersion(tZyUInt32 value)
{
    CZyTraceScope(sUpdate).sendFormattedMessage("<< setManifestMajorVersion : %d", static_cast<int>(value));
    CDSYSOnOffStub::setManifestMajorVersion(value);
}

void CGOpticalDriveCtrlIf::error(D::UpdateIdEnum id)
{
    CZyTraceScope(sUpdate).sendFormattedMessage("<< error(%s)", discctl::updateIdName(id));
    CDSYSOpticalDriveCtrlStub::error(id);
}

void CGOpticalDriveCtrlIf::invalidate(tZyUInt32 updateId)
{
    error(static_cast<D::UpdateIdEnum>(updateId));
}

void CGOpticalDriveCtrlIf::publishDriveErrors(DriveErrorList& errors)
{
    if (!errors.isChanged())
    {
        return;
    }
    CZyTraceScope const trace(sUpdate);
    if (errors.isValid())
    {
        trace.sendMessage("'DriveErrors' SI attribute update is requested...");
        D::DriveErrors list;
        for (tZyUInt32 const e : errors.errors())
        {
            list.push_back(static_cast<D::Error>(e));
        }
        setDriveErrors(list);
    }
    else
    {
        trace.sendMessage("'DriveErrors' SI attribute invalidation is requested...");
        error(D::UPD_ID_driveErrors);
    }
    errors.clearChanged();
}

// ---- status ----

void CGOpticalDriveCtrlIf::processEvent(CGOptDriveIntStatusEvent const&)
{
    printStatus();
}

void CGOpticalDriveCtrlIf::printStatus() const
{
    CZyTraceScope const trace(sUpdate);
    if (CDSYSOnOffStub::mStates[1] == ZyServices::DATA_STATE_VALID)
        trace.sendFormattedMessage("<< OnOffState: %s", CDSYSOnOffStub::mCurrentOperatingState.getBuffer());
    else
        trace.sendMessage("<< invalid currentOperatingState");
    if (isValid(D::UPD_ID_driveInformation))
    {
        trace.sendMessage("<< driveInformation:");
        traceDriveInformation(mDriveInformation);
    }
    else
        trace.sendMessage("<< invalid driveInformation");
    if (isValid(D::UPD_ID_pickupInformation))
        trace.sendFormattedMessage("<< pickupInformation: slotPos=%d, discType=%s", mPickupInformation.slotPos,
                                   discctl::toString(mPickupInformation.discType));
    else
        trace.sendMessage("<< invalid pickupInformation");
    if (isValid(D::UPD_ID_slotInformation))
    {
        trace.sendMessage("<< slotInformation:");
        traceSlotInformation(mSlotInformation);
    }
    else
        trace.sendMessage("<< invalid slotInformation");
    if (isValid(D::UPD_ID_loaderInformation))
        trace.sendFormattedMessage("<< loaderInformation: slotPos=%d, loaderStatus=%s", mLoaderInformation.slotPos,
                                   discctl::toString(mLoaderInformation.loaderStatus));
    else
        trace.sendMessage("<< invalid loaderInformation");
    if (isValid(D::UPD_ID_temperature))
        trace.sendFormattedMessage("<< temperature: %d", mTemperature);
    else
        trace.sendMessage("<< invalid temperature");
    if (isValid(D::UPD_ID_laserDiodeOn))
        trace.sendFormattedMessage("<< laserDiodeOn: %s", yesNo(mLaserDiodeOn));
    else
        trace.sendMessage("<< invalid laserDiodeOn");
    if (isValid(D::UPD_ID_driveErrors))
    {
        trace.sendMessage("<< driveErrors: ");
        traceDriveErrors(mDriveErrors);
    }
    else
        trace.sendMessage("<< invalid driveErrors");
}
