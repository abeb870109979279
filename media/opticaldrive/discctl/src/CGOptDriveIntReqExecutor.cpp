#include <discctl/CGOptDriveIntReqExecutor.hpp>

#include <discctl/DevctlTimeout.hpp>
#include <discctl/InterfaceNames.hpp>

#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
char const* const kScope = "sys_media_optdriveint_CGOptDriveIntReqExecutor";
CZyTraceScopeDef sDebug(kScope, "debug");
CZyTraceScopeDef sWorkerEvent(kScope, "processWorkerEvent");
CZyTraceScopeDef sConnection(kScope, "onConnection");
CZyTraceScopeDef sSrv(kScope, "srv");

namespace D = DSYSOpticalDriveCtrl;
int const kNoRequest = -1;
tZyUInt32 const kEjectSlotActive = 1;
tZyUInt32 const kEjectingHeld = 2;
tZyUInt32 const kDriveTypeChanger = 2;
tZyUInt32 const kMechanicalErrorOther = 6;

template <class E> void listen(CGOptDriveIntReqExecutor& e, bool on)
{
    if (on)
        E::addListener(e);
    else
        E::removeListener(e);
}

void listenAll(CGOptDriveIntReqExecutor& e, bool on)
{
    listen<CGBCACodeEvent>(e, on);
    listen<CGDiodeEvent>(e, on);
    listen<CGDiscStatusEvent>(e, on);
    listen<CGMechanicalStatusEvent>(e, on);
    listen<CGDoorStatusEvent>(e, on);
    listen<CGDriveInfoEvent>(e, on);
    listen<CGErrorCodeEvent>(e, on);
    listen<CGSlotInfoEvent>(e, on);
    listen<CGDiscTypeEvent>(e, on);
    listen<CGTemperatureInfoEvent>(e, on);
}
} // namespace

CGOptDriveIntReqExecutor::CGOptDriveIntReqExecutor(IGOptDriveIntExecutorOwner& owner, IGOptDriveIntAttributeSink& sink)
    : mOwner(owner), mSink(sink),
      mDevice("ReqExecutor", discctl::devctlTimeoutMs(static_cast<int>(CZyThread::getWatchdogLimit()))),
      mLastCommand(SRV_REQ_NONE), mStarted(true), mCommandSlot(-1), mPendingRequest(kNoRequest), mRequestedSlot(-1),
      mCurrentSlot(-1), mDiscStatus(DISC_STATUS_UNKNOWN), mDoorStatus(DOOR_STATUS_UNKNOWN),
      mMechanicalStatus(MECHANICAL_STATUS_UNKNOWN), mPreviousMechanicalStatus(MECHANICAL_STATUS_UNKNOWN),
      mDiscType(MEDIUM_UNKNOWN), mTemperatureStatus(TEMPERATURE_UNKNOWN), mErrorCode(ERROR_UNKNOWN), mDriveType(0),
      mSlotInfo(), mEjectFailed(false), mEjectSlotFlags(0), mTimer(*this, nullptr), mTempErrors(owner.driveErrorList())
{
    listenAll(*this, true);
}

CGOptDriveIntReqExecutor::~CGOptDriveIntReqExecutor()
{
    if (mDevice.isOpened())
    {
        mDevice.close();
    }
    mTimer.stop();
    listenAll(*this, false);
}

void CGOptDriveIntReqExecutor::abortRequest()
{
    mPendingRequest = kNoRequest;
    mRequestedSlot = CONST_CURRENT_SLOT_POS;
}

void CGOptDriveIntReqExecutor::publishErrors()
{
    mSink.publishDriveErrors(mOwner.driveErrorList());
}

bool CGOptDriveIntReqExecutor::validSlot(int slot) const
{
    return slot >= 0 && slot < static_cast<int>(mSlotInfo.usableSlots());
}

ESlotStatus CGOptDriveIntReqExecutor::slotStatus(int slot) const
{
    return validSlot(slot) ? mSlotInfo.slotStatus[slot] : SLOT_STATUS_UNKNOWN;
}

void CGOptDriveIntReqExecutor::sent(ESrvRequest request, bool completes)
{
    mLastCommand = request;
    mStarted = false;
    mCommandSlot = mCurrentSlot;
    if (completes)
    {
        mPendingRequest = kNoRequest;
    }
}

bool CGOptDriveIntReqExecutor::insert(bool completes)
{
    if ((mLastCommand == SRV_REQ_INSERT && !mStarted) || mMechanicalStatus == MECHANICAL_STATUS_CHANGING_SLOT ||
        (mMechanicalStatus == MECHANICAL_STATUS_LOADING && mErrorCode != ERROR_MECHANICAL))
    {
        return false;
    }
    if (!mDevice.insert())
    {
        return false;
    }
    sent(SRV_REQ_INSERT, completes);
    return true;
}

bool CGOptDriveIntReqExecutor::load(bool completes)
{
    if ((mLastCommand == SRV_REQ_LOAD && !mStarted) || !mOwner.isLoadToPickup() ||
        mMechanicalStatus != MECHANICAL_STATUS_STEADY)
    {
        return false;
    }
    if (mDevice.getLastCommand() == DCMD_ZYDRV_LOAD)
    {
        const CZyTraceScope trace(sSrv);
        trace.sendFormattedMessage("load(): last dcmd=%i(dcmd_load=%i)", mDevice.getLastCommand(), DCMD_ZYDRV_LOAD);
        trace.sendMessage("load(): load() loop has been prevented");
        return false;
    }
    if (!mDevice.load())
    {
        return false;
    }
    sent(SRV_REQ_LOAD, completes);
    return true;
}

bool CGOptDriveIntReqExecutor::eject(bool completes)
{
    if (mMechanicalStatus == MECHANICAL_STATUS_CHANGING_SLOT || mMechanicalStatus == MECHANICAL_STATUS_EJECTING)
    {
        return false;
    }
    if (!mDevice.eject())
    {
        return false;
    }
    sent(SRV_REQ_EJECTSLOT, completes);
    return true;
}

bool CGOptDriveIntReqExecutor::select(int slot, bool completes)
{
    const int number = slot + 1;
    if (mLastCommand == SRV_REQ_SELECTSLOT && !mStarted && mCommandSlot == number)
    {
        return false;
    }
    if (mMechanicalStatus == MECHANICAL_STATUS_LOADING && mLastCommand != SRV_REQ_LOAD)
    {
        return false;
    }
    if (mMechanicalStatus == MECHANICAL_STATUS_CLOSING_DOOR && slot != mCurrentSlot)
    {
        return false;
    }
    if (number < 1 || number > 255 || !mDevice.selectSlot(static_cast<uint8_t>(number)))
    {
        return false;
    }
    sent(SRV_REQ_SELECTSLOT, completes);
    mCommandSlot = number;
    return true;
}

bool CGOptDriveIntReqExecutor::closeDoor(bool completes)
{
    const bool single = mSlotInfo.numberOfSlots == 1;
    const ESrvRequest kind = single ? SRV_REQ_INSERT : SRV_REQ_CLOSEDOOR;
    if (mLastCommand == kind && !mStarted)
    {
        return false;
    }
    if (mMechanicalStatus != MECHANICAL_STATUS_STEADY && mMechanicalStatus != MECHANICAL_STATUS_EJECTING &&
        mMechanicalStatus != MECHANICAL_STATUS_UNKNOWN)
    {
        return false;
    }
    if (!(single ? mDevice.insert() : mDevice.closeDoor()))
    {
        return false;
    }
    sent(kind, completes);
    return true;
}

void CGOptDriveIntReqExecutor::updateStarted()
{
    if (mStarted)
    {
        return;
    }
    switch (mLastCommand)
    {
    case SRV_REQ_INSERT:
        mStarted = mMechanicalStatus == MECHANICAL_STATUS_LOADING || mDiscStatus == DISC_STATUS_DISC_LOADED ||
                   mDiscStatus == DISC_STATUS_DISC_IN_A_SLOT || mDiscStatus == DISC_STATUS_NO_DISC;
        break;
    case SRV_REQ_LOAD:
        mStarted = mMechanicalStatus == MECHANICAL_STATUS_LOADING || mDiscStatus == DISC_STATUS_DISC_LOADED;
        break;
    case SRV_REQ_SELECTSLOT:
        mStarted = mCurrentSlot + 1 == mCommandSlot;
        break;
    case SRV_REQ_EJECTSLOT:
        mStarted = mMechanicalStatus == MECHANICAL_STATUS_EJECTING || mDiscStatus == DISC_STATUS_DISC_EJECTED ||
                   mDiscStatus == DISC_STATUS_LOAD_EJECT_FAILURE ||
                   (mDiscStatus == DISC_STATUS_NO_DISC && mDoorStatus == DOOR_STATUS_OPEN);
        break;
    case SRV_REQ_CLOSEDOOR:
        mStarted = mMechanicalStatus == MECHANICAL_STATUS_CLOSING_DOOR || mDoorStatus == DOOR_STATUS_CLOSED;
        break;
    default:
        mStarted = true;
        break;
    }
}

bool CGOptDriveIntReqExecutor::discIsOutside(int slot) const
{
    if (!validSlot(slot))
    {
        return false;
    }
    switch (mSlotInfo.slotStatus[slot])
    {
    case SLOT_STATUS_UNKNOWN:
    case SLOT_STATUS_DISCIN:
        return mDiscStatus == DISC_STATUS_DISC_EJECTED || mDiscStatus == DISC_STATUS_LOAD_EJECT_FAILURE ||
               mMechanicalStatus == MECHANICAL_STATUS_EJECTING;
    case SLOT_STATUS_EMPTY:
        return mDiscStatus == DISC_STATUS_LOAD_EJECT_FAILURE && mDoorStatus == DOOR_STATUS_OPEN;
    default:
        return false;
    }
}

void CGOptDriveIntReqExecutor::processRequest()
{
    const CZyTraceScope trace(sDebug);
    const ESlotStatus current = slotStatus(mCurrentSlot);
    trace.sendFormattedMessage("DSYSOpticalDriveCtrl:: request=%s, slotPos(current/requested)=(%d/%d)",
                               discctl::updateIdName(static_cast<tZyUInt32>(mPendingRequest)), mCurrentSlot,
                               mRequestedSlot);
    updateStarted();
    trace.sendFormattedMessage("discmechd:: request=%s, slot=%d, started=%s ", discctl::toString(mLastCommand),
                               mCommandSlot, mStarted ? "true" : "false");
    if (mPendingRequest == kNoRequest && mStarted)
    {
        if (validSlot(mCurrentSlot) && current == SLOT_STATUS_DISCIN && mDiscStatus == DISC_STATUS_DISC_IN_A_SLOT)
        {
            load(false);
        }
        return;
    }
    if (mCurrentSlot != mRequestedSlot && mPendingRequest != D::UPD_ID_requestCloseDoor)
    {
        reachSlot();
        return;
    }
    switch (mPendingRequest)
    {
    case D::UPD_ID_requestInsert:
        if (discIsOutside(mRequestedSlot))
        {
            insert(true);
        }
        else if (current == SLOT_STATUS_EMPTY && mDoorStatus == DOOR_STATUS_OPEN)
        {
            mPendingRequest = kNoRequest;
        }
        else
        {
            select(mRequestedSlot, true);
        }
        break;
    case D::UPD_ID_requestEject:
        eject(true);
        break;
    case D::UPD_ID_requestSelect:
        if (!validSlot(mRequestedSlot))
        {
            break;
        }
        if (current == SLOT_STATUS_DISCIN)
        {
            if (discIsOutside(mRequestedSlot))
            {
                insert(false);
            }
            else if (!mOwner.isLoadToPickup())
            {
                mPendingRequest = kNoRequest;
            }
            else
            {
                load(true);
            }
        }
        else if (!mOwner.isAllowInsert() || (current == SLOT_STATUS_EMPTY && mDoorStatus == DOOR_STATUS_OPEN))
        {
            mPendingRequest = kNoRequest;
        }
        else
        {
            select(mRequestedSlot, true);
        }
        break;
    case D::UPD_ID_requestCloseDoor:
        closeDoor(true);
        break;
    default:
        trace.sendWarning("Drive request not implemented");
        break;
    }
}

void CGOptDriveIntReqExecutor::reachSlot()
{
    const CZyTraceScope trace(sDebug);
    trace.sendFormattedMessage("AlpChg:reachSlot(fg=0x%x)", mEjectSlotFlags);
    if (discIsOutside(mCurrentSlot))
    {
        insert(false);
        return;
    }
    if (validSlot(mCurrentSlot) && slotStatus(mCurrentSlot) != SLOT_STATUS_DISCIN && mDoorStatus == DOOR_STATUS_OPEN)
    {
        closeDoor(false);
        return;
    }
    if (mDriveType == kDriveTypeChanger && (mPendingRequest == D::UPD_ID_requestEject || mEjectSlotFlags != 0))
    {
        if (mEjectSlotFlags != 0)
        {
            trace.sendFormattedMessage("AlpChg:reachSlot: ignore, slot change operation is already running (fg=0x%x)",
                                       mEjectSlotFlags);
            return;
        }
        const int number = mRequestedSlot + 1;
        trace.sendFormattedMessage(
            "AlpChg:reachSlot: avoid select() for eject, use atomic DCMD_ZYDRV_EJECTSLOT(%i) command", number);
        if (number >= 1 && number <= 255 && mDevice.ejectSlot(static_cast<uint8_t>(number)))
        {
            mTimer.start(kEjectSlotTimeoutMs, 1);
            mEjectSlotFlags = kEjectSlotActive;
            mPendingRequest = kNoRequest;
            mCommandSlot = mCurrentSlot;
            mLastCommand = SRV_REQ_EJECTSLOT;
            mStarted = false;
        }
        else
        {
            trace.sendError("AlpChg:reachSlot: requestEjectSlot() failed!");
            mPendingRequest = kNoRequest;
        }
        return;
    }
    if (mMechanicalStatus == MECHANICAL_STATUS_CHANGING_SLOT || !validSlot(mRequestedSlot))
    {
        return;
    }
    const bool completes = slotStatus(mRequestedSlot) == SLOT_STATUS_EMPTY &&
                           (mPendingRequest == D::UPD_ID_requestSelect || mPendingRequest == D::UPD_ID_requestInsert);
    select(mRequestedSlot, completes);
}

void CGOptDriveIntReqExecutor::checkEjectError()
{
    const CZyTraceScope trace(sDebug);
    trace.sendMessage("check for eject error...");
    mEjectFailed =
        mMechanicalStatus == MECHANICAL_STATUS_STEADY && mPreviousMechanicalStatus == MECHANICAL_STATUS_EJECTING;
    if (mDiscStatus == DISC_STATUS_LOAD_EJECT_FAILURE &&
        (mMechanicalStatus == MECHANICAL_STATUS_EJECTING || mEjectFailed) && mErrorCode == ERROR_MECHANICAL)
    {
        trace.sendWarning("Disc ejecting failed! Try to load it...");
        insert(true);
    }
}

void CGOptDriveIntReqExecutor::applyMechanicalStatus(EMechanicalStatus status)
{
    CZyTraceScope(sWorkerEvent).sendFormattedMessage(">>> MechanicalStatus: %s", discctl::toString(status));
    if (status != mMechanicalStatus)
    {
        mPreviousMechanicalStatus = mMechanicalStatus;
    }
    mMechanicalStatus = status;
    if (CGSysOptDriveIntFSM* fsm = mOwner.stateMachine())
    {
        fsm->setMechanicalStatus(status);
    }
    mOwner.processMappingState();
    checkEjectError();
    processRequest();
}

void CGOptDriveIntReqExecutor::processEvent(CGMechanicalStatusEvent const& event)
{
    const EMechanicalStatus status = event.getPayload();
    if ((mEjectSlotFlags & kEjectSlotActive) != 0)
    {
        const CZyTraceScope trace(sWorkerEvent);
        if (status == MECHANICAL_STATUS_UNKNOWN)
        {
            return;
        }
        if (status == MECHANICAL_STATUS_EJECTING)
        {
            trace.sendFormattedWarning("AlpChg:eject_slot_fix: ignore <%s> mechanical status update",
                                       discctl::toString(status));
            mEjectSlotFlags |= kEjectingHeld;
            return;
        }
        if (status == MECHANICAL_STATUS_CHANGING_SLOT)
        {
            trace.sendFormattedWarning("AlpChg:eject_slot_fix: got expected <%s> mechanical status",
                                       discctl::toString(status));
        }
        else
        {
            trace.sendFormattedError("AlpChg:eject_slot_fix: error, <%s> mechanical status update is not expected",
                                     discctl::toString(status));
        }
        mEjectSlotFlags = 0;
        mTimer.stop();
    }
    applyMechanicalStatus(status);
}

void CGOptDriveIntReqExecutor::processEvent(CZyTimerEvent const&)
{
    onEjectSlotTimerExpired();
}

void CGOptDriveIntReqExecutor::onEjectSlotTimerExpired()
{
    CZyTraceScope(sDebug).sendFormattedError("AlpChg:eject_slot:timer expired! (fg=0x%x)", mEjectSlotFlags);
    const bool held = (mEjectSlotFlags & kEjectingHeld) != 0;
    mEjectSlotFlags = 0;
    mTimer.stop();
    if (held)
    {
        applyMechanicalStatus(MECHANICAL_STATUS_EJECTING);
    }
}

void CGOptDriveIntReqExecutor::processEvent(CGDiscStatusEvent const& event)
{
    mDiscStatus = event.getPayload();
    CZyTraceScope(sWorkerEvent).sendFormattedMessage(">>> DiscStatus: %s", discctl::toString(mDiscStatus));
    mOwner.processMappingState();
    checkEjectError();
    processRequest();
}

void CGOptDriveIntReqExecutor::processEvent(CGDoorStatusEvent const& event)
{
    mDoorStatus = event.getPayload();
    CZyTraceScope(sWorkerEvent).sendFormattedMessage(">>> DoorStatus: %s", discctl::toString(mDoorStatus));
    mOwner.processMappingState();
    processRequest();
}

void CGOptDriveIntReqExecutor::processEvent(CGSlotInfoEvent const& event)
{
    const CZyTraceScope trace(sWorkerEvent);
    mSlotInfo = event.getPayload();
    // The count comes from the peer; the record holds ten statuses.
    if (mSlotInfo.numberOfSlots > SlotInfo::kMaxSlots)
    {
        trace.sendFormattedError("SlotInfo: %d slots reported, %u read", mSlotInfo.numberOfSlots, SlotInfo::kMaxSlots);
        mSlotInfo.numberOfSlots = SlotInfo::kMaxSlots;
    }
    trace.sendFormattedMessage(">>> SlotInfo: %s", mSlotInfo.toString().getBuffer());
    mCurrentSlot = static_cast<int>(mSlotInfo.currentSlot) - 1;
    if (CGSysOptDriveIntFSM* fsm = mOwner.stateMachine())
    {
        fsm->currentSlot(mCurrentSlot);
    }
    mOwner.processMappingState();
    processRequest();
}

void CGOptDriveIntReqExecutor::processEvent(CGDriveInfoEvent const& event)
{
    const CZyTraceScope trace(sWorkerEvent);
    mDriveType = event.getPayload().driveType;
    trace.sendFormattedMessage(">>> DriveType: %i", int(mDriveType));
    mSink.setDriveInformation(event.getPayload());
    if (CGSysOptDriveIntFSM* fsm = mOwner.stateMachine())
    {
        fsm->driveType(mDriveType);
    }
    if (mDevice.isOpened())
    {
        mDevice.close();
    }
    trace.sendFormattedMessage("trying to open device with name='discmechd', mode=%d", 3);
    mDevice.open();
}

void CGOptDriveIntReqExecutor::processEvent(CGErrorCodeEvent const& event)
{
    mErrorCode = event.getPayload();
    CZyTraceScope(sWorkerEvent)
        .sendFormattedMessage(">>> ErrorCode: %s", discctl::toString(EWorkerErrorCode(mErrorCode)));
    DriveErrorList& errors = mOwner.driveErrorList();
    switch (mErrorCode)
    {
    case ERROR_NONE:
        errors.add(D::ERROR_NONE);
        break;
    case ERROR_MECHANICAL:
    case kMechanicalErrorOther:
        errors.add(D::ERROR_MECHANICAL);
        break;
    case ERROR_NON_CLAMPED:
        errors.add(D::ERROR_DISC_NON_CLAMPED);
        break;
    case ERROR_SW_RESET:
        errors.add(D::ERROR_PHYSICAL_CONNECTION);
        break;
    default:
        break;
    }
    mTempErrors.reportEnvironment(mTemperatureStatus, mErrorCode);
    publishErrors();
    checkEjectError();
}

void CGOptDriveIntReqExecutor::processEvent(CGTemperatureInfoEvent const& event)
{
    mTemperatureStatus = event.getPayload().status;
    CZyTraceScope(sWorkerEvent)
        .sendFormattedMessage(">>> TemperatureInfo: temp=%d %s", int(event.getPayload().temperature),
                              discctl::toString(ETemperatureStatus(mTemperatureStatus)));
    mTempErrors.reportEnvironment(mTemperatureStatus, mErrorCode);
    publishErrors();
    mSink.setTemperature(event.getPayload().temperature);
}

void CGOptDriveIntReqExecutor::processEvent(CGDiscTypeEvent const& event)
{
    mDiscType = event.getPayload();
    CZyTraceScope(sWorkerEvent).sendFormattedMessage(">>> DiscType: %s", discctl::toString(mDiscType));
}

void CGOptDriveIntReqExecutor::processEvent(CGBCACodeEvent const& event)
{
    std::vector<tZyUInt8> const& code = event.getPayload();
    std::string hex;
    hex.reserve(code.size() * 2);
    char byte[3];
    for (tZyUInt8 b : code)
    {
        std::snprintf(byte, sizeof byte, "%02X", b);
        hex += byte;
    }
    CZyTraceScope(sWorkerEvent).sendFormattedMessage(">>> BCACode: %s", hex.c_str());
}

void CGOptDriveIntReqExecutor::processEvent(CGDiodeEvent const& event)
{
    CZyTraceScope(sWorkerEvent).sendFormattedMessage(">>> DiodeEvent: %s", event.getPayload() ? "true" : "false");
    mSink.setLaserDiodeOn(event.getPayload());
}

void CGOptDriveIntReqExecutor::onConnected(const bool& isConnected)
{
    if (!isConnected)
    {
        static tZyUInt32 const kInvalidated[] = {D::UPD_ID_temperature,       D::UPD_ID_driveInformation,
                                                 D::UPD_ID_pickupInformation, D::UPD_ID_loaderInformation,
                                                 D::UPD_ID_slotInformation,   D::UPD_ID_laserDiodeOn};
        for (tZyUInt32 id : kInvalidated)
        {
            mSink.invalidate(id);
        }
        mOwner.driveErrorList().invalidate();
        publishErrors();
        mDriveType = 0;
        mEjectFailed = false;
        mPendingRequest = kNoRequest;
        return;
    }
    mCommandSlot = -1;
    mStarted = true;
    mLastCommand = SRV_REQ_NONE;
}

void CGOptDriveIntReqExecutor::onScheduleRequest(const RequestId& request, const int& slotPos)
{
    const CZyTraceScope trace(sDebug);
    mRequestedSlot = slotPos;
    mPendingRequest = static_cast<int>(request);
    trace.sendFormattedMessage("[DBG] Check status of previous command : <cmd=%s,started=%i>",
                               discctl::toString(mLastCommand), mStarted ? 1 : 0);
    if (mLastCommand == SRV_REQ_CLOSEDOOR && !mStarted)
    {
        trace.sendMessage("[DBG] Save CLOSEDOOR command status from previous request");
    }
    else
    {
        mLastCommand = SRV_REQ_NONE;
        mStarted = false;
    }
    processRequest();
}

void CGOptDriveIntReqExecutor::onEnterNormalOperation()
{
    mOwner.driveErrorList().remove(D::ERROR_MECHANICAL_REINITIALIZATION);
    publishErrors();
}

void CGOptDriveIntReqExecutor::onEnterReinitialization()
{
    CZyTraceScope(sDebug).sendWarning("Drive mechanical reinitialization has been executed");
    mSink.invalidate(D::UPD_ID_pickupInformation);
    mSink.invalidate(D::UPD_ID_loaderInformation);
    mOwner.driveErrorList().add(D::ERROR_MECHANICAL_REINITIALIZATION);
    publishErrors();
}

void CGOptDriveIntReqExecutor::onEnterParkMode()
{
    CZyTraceScope(sDebug).sendMessage("Drive is in park mode");
    mSink.invalidate(D::UPD_ID_pickupInformation);
    mSink.invalidate(D::UPD_ID_loaderInformation);
}
