/*
 * Answers the drive service's requests and keeps its published attributes in step with the drive.
 * Insert, eject and select are checked, answered through mIf and then scheduled in mFsm, which
 * works with mExecutor; speed, diode, laser time and stop go straight to mDevice. In the other
 * direction, worker events set the operating state and open mDevice, and processMappingState turns
 * the executor's drive data into a mapping state and a loader status. mLoadToPickup and
 * mAllowInsert keep a request's options for later steps.
 */
#include <discctl/CGOptDriveIntImpl.hpp>

#include <discctl/CGOptDriveIntCallbacks.hpp>
#include <discctl/CGOptDriveIntWorker.hpp>
#include <discctl/DevctlTimeout.hpp>
#include <discctl/InterfaceNames.hpp>

#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstring>

namespace
{
namespace D = DSYSOpticalDriveCtrl;
char const* const kScope = "sys_media_optdriveint_CGOptDriveIntImpl";
CZyTraceScopeDef sDebug(kScope, "debug");
CZyTraceScopeDef sMapping(kScope, "mapping");
CZyTraceScopeDef sWorkerState(kScope, "workerState");

char const* const kFullyOperable = "FullyOperable";
char const* const kWorkerThread = "SysOptDriveIntCtrlPosixWorker";
// Stands for "no worker thread" in mWorkerThread; the destructor relies on it to decide whether
// there is a thread to stop and join.
unsigned short const kNoThread = 0x7FFF;

// Values without a case of their own become unknown, so clients do not receive a raw driver
// number.
D::SlotStatus toSlotStatus(ESlotStatus status)
{
    switch (status)
    {
    case SLOT_STATUS_DISCIN:
        return D::SLOTSTATUS_DISCIN;
    case SLOT_STATUS_EMPTY:
        return D::SLOTSTATUS_EMPTY;
    case SLOT_STATUS_UNAVAILABLE:
        return D::SLOTSTATUS_UNAVAILABLE;
    default:
        return D::SLOTSTATUS_UNKNOWN;
    }
}

D::DiscType toDiscType(EMedium medium)
{
    switch (medium)
    {
    case MEDIUM_DVD:
        return D::DISCTYPE_DVD;
    case MEDIUM_CD:
        return D::DISCTYPE_CD;
    case MEDIUM_BD:
        return D::DISCTYPE_BD;
    case MEDIUM_INVALID:
        return D::DISCTYPE_INVALID;
    default:
        return D::DISCTYPE_UNKNOWN;
    }
}

// Reverses toDiscType for BD, DVD, CD and invalid. Everything else becomes unknown in both
// directions.
EMedium toMedium(D::DiscType type)
{
    switch (type)
    {
    case D::DISCTYPE_BD:
        return MEDIUM_BD;
    case D::DISCTYPE_DVD:
        return MEDIUM_DVD;
    case D::DISCTYPE_CD:
        return MEDIUM_CD;
    case D::DISCTYPE_INVALID:
        return MEDIUM_INVALID;
    default:
        return MEDIUM_UNKNOWN;
    }
}

tZyUInt32 toDriveSpeed(D::SpeedMode mode)
{
    return mode == D::SPEEDMODE_HIGH ? 1u : 0u;
}
} // namespace

// mExecutor is given mIf, and mFsm is given mExecutor. Members are initialised in the order of
// their declaration in the class, whatever this list says, so keep mIf, mExecutor and mFsm
// declared in that order.
CGOptDriveIntImpl::CGOptDriveIntImpl(CGOptDriveIntConfig const& config)
    : mDriveErrors(), mIf(*this), mExecutor(*this, mIf), mFsm(&mExecutor, CZyString("GOptDriveIntCtrl")),
      mSlotPosForCmd(CONST_CURRENT_SLOT_POS), mLoadToPickup(true), mAllowInsert(true),
      mMapping(MappingTable::instance()), mConfig(config), mWorkerThread(kNoThread), mWorker(nullptr),
      mUsedMappingState(MAPPINGSTATE_UNKNOWN),
      mDevice("FSM", discctl::devctlTimeoutMs(static_cast<int>(CZyThread::getWatchdogLimit()))),
      mSpeedMode(D::SPEEDMODE_STANDARD), mRetractTimer(*this, "OpticalDriveRetractTimer"), mErrorMemory()
{
    CZyTraceScope const trace(sDebug);
    trace.sendFormattedMessage("OptDriveInt: build '%s'", "DMBUILDID:OPTDRIVE:0");
    CGOptDriveIntCallbacks::declare();
    mFsm.initFSM();
    // Added before the worker thread starts, so that its first state report is not missed.
    CGOptDriveIntCtrlEvent::addListener(*this);
    CGDiscTypeEvent::addListener(*this);
    tZyUInt32 attempts = mConfig.maxConnectAttempts;
    tZyUInt32 delay = mConfig.connectDelayMs;
    // With 0 attempts configured the worker starts idle, and a connection has to be requested
    // through triggerNewState.
    tZyUInt32 request = attempts != 0 ? CGOptDriveIntWorker::CTRL_REQ_CONNECT : CGOptDriveIntWorker::CTRL_REQ_IDLE;
    unsigned short const id = TZyThread<CGOptDriveIntWorker>::start(kWorkerThread, attempts, delay, request);
    // With either of these ids mWorker stays null and mWorkerThread stays kNoThread.
    // triggerNewState then refuses to change the state, and the destructor skips the join.
    if (id != kNoThread && id != CZyThread::CURRENT_CONTEXT_ID)
    {
        mWorkerThread = id;
        mWorker = dynamic_cast<CGOptDriveIntWorker*>(CZyThread::getRunnable(id));
        trace.sendFormattedMessage("worker thread with context id=%d started", static_cast<int>(id));
    }
}

CGOptDriveIntImpl::~CGOptDriveIntImpl()
{
    if (mDevice.isOpened())
    {
        mDevice.close();
    }
    if (mWorkerThread != kNoThread)
    {
        // Removed before the thread is stopped, so a late worker report cannot open mDevice again
        // after the close above.
        CGOptDriveIntCtrlEvent::removeListener(*this);
        // The stop request and the end of the queue read must both come before the join; a worker
        // still waiting on its queue could otherwise keep the join from returning.
        CZyThread::stop(mWorkerThread);
        if (mWorker != nullptr)
        {
            mWorker->endQueueRead();
        }
        if (!CZyThread::join(mWorkerThread))
        {
            CZyTraceScope(sDebug).sendFormattedError("Worker thread with context id=%d couldn't be terminated",
                                                     static_cast<int>(mWorkerThread));
        }
        mWorkerThread = kNoThread;
        mWorker = nullptr;
    }
    // Covers the case without a worker thread, where the block above was skipped.
    CGOptDriveIntCtrlEvent::removeListener(*this);
    CGDiscTypeEvent::removeListener(*this);
    mRetractTimer.stop();
}

// A null buffer is treated as an empty text, because strcmp must not be given null. The result is
// then false.
bool CGOptDriveIntImpl::isFullyOperable() const
{
    return std::strcmp(mIf.operatingState().getBuffer() != nullptr ? mIf.operatingState().getBuffer() : "",
                       kFullyOperable) == 0;
}

void CGOptDriveIntImpl::setOperatingState(char const* state)
{
    mIf.setCurrentOperatingState(CZyString(state));
}

// Settles which slot a command works on. CONST_CURRENT_SLOT_POS means the slot in the loader
// information, which is read only while fully operable; otherwise the earlier value stays. With
// the loader at slot 2 it gives 2, while an explicit 4 is stored as 4 and left for slotValid to
// check.
void CGOptDriveIntImpl::processSlotPos(int slotPos)
{
    if (slotPos == CONST_CURRENT_SLOT_POS)
    {
        if (isFullyOperable())
        {
            mSlotPosForCmd = mIf.loaderInformation().slotPos;
        }
    }
    else
    {
        mSlotPosForCmd = slotPos;
    }
    CZyTraceScope(sDebug).sendFormattedMessage("mSlotPosForCmd: %d", mSlotPosForCmd);
}

// Checks against the slot list that processMappingState published: with 6 slots, 0 to 5 are valid,
// and with an empty list none is. slotStatus indexes the list without a check, so this test has to
// come first.
bool CGOptDriveIntImpl::slotValid() const
{
    return mSlotPosForCmd >= 0 && mSlotPosForCmd < static_cast<int>(mIf.slotInformation().size());
}

D::SlotStatus CGOptDriveIntImpl::slotStatus(int slot) const
{
    return mIf.slotInformation()[static_cast<unsigned>(slot)];
}

D::LoaderStatus CGOptDriveIntImpl::loaderStatus() const
{
    return mIf.loaderInformation().loaderStatus;
}

// ---- requests ----

void CGOptDriveIntImpl::insert(int slotPos, bool loadToPickup)
{
    processSlotPos(slotPos);
    mLoadToPickup = loadToPickup;
    // Lifts a ban left by an earlier eject or abort. While the flag is false, applyMappingState
    // closes the door as soon as the drive is ready for a disc.
    mAllowInsert = true;
    if (!isFullyOperable())
    {
        mIf.responseInsert(D::RESULT_WRONG_STATE);
        return;
    }
    if (!slotValid())
    {
        mIf.responseInsert(D::RESULT_DRIVE_SLOT_INVALID);
        return;
    }
    D::LoaderStatus const loader = loaderStatus();
    // A slot with a disc still counts as free while that disc is on its way out or could not be
    // moved. DISCIN with READY_TO_REMOVE gives success; DISCIN with IDLE gives occupied.
    bool const free = slotStatus(mSlotPosForCmd) != D::SLOTSTATUS_DISCIN || loader == D::LOADERSTATUS_EJECTING ||
                      loader == D::LOADERSTATUS_READY_TO_REMOVE || loader == D::LOADERSTATUS_LOAD_EJECT_FAILURE;
    mIf.responseInsert(free ? D::RESULT_SUCCESS : D::RESULT_DRIVE_SLOT_OCCUPIED);
    // Scheduled for an occupied slot as well: the answer tells the client about the slot but does
    // not decide whether the state machine gets the request.
    mFsm.scheduleRequest(D::UPD_ID_requestInsert, mSlotPosForCmd);
}

void CGOptDriveIntImpl::eject(int slotPos, bool loadToPickup, bool allowInsert)
{
    processSlotPos(slotPos);
    mLoadToPickup = loadToPickup;
    // Takes effect later: when false, the door is closed once the mapping reaches the insert state
    // after the disc has gone.
    mAllowInsert = allowInsert;
    if (!isFullyOperable())
    {
        mIf.responseEject(D::RESULT_WRONG_STATE);
        return;
    }
    if (!slotValid())
    {
        mIf.responseEject(D::RESULT_DRIVE_SLOT_INVALID);
        return;
    }
    // An empty slot is reported to the client, yet the request is still scheduled below.
    mIf.responseEject(slotStatus(mSlotPosForCmd) == D::SLOTSTATUS_EMPTY ? D::RESULT_DRIVE_SLOT_EMPTY
                                                                        : D::RESULT_SUCCESS);
    mFsm.scheduleRequest(D::UPD_ID_requestEject, mSlotPosForCmd);
}

void CGOptDriveIntImpl::select(int slotPos)
{
    processSlotPos(slotPos);
    // Selecting a slot implies loading to the pickup and permits inserting, so both options are
    // reset, whatever an earlier eject or abort left in them.
    mLoadToPickup = true;
    mAllowInsert = true;
    if (!isFullyOperable())
    {
        mIf.responseSelect(D::RESULT_WRONG_STATE);
        return;
    }
    if (!slotValid())
    {
        mIf.responseSelect(D::RESULT_DRIVE_SLOT_INVALID);
        return;
    }
    mIf.responseSelect(slotStatus(mSlotPosForCmd) == D::SLOTSTATUS_EMPTY ? D::RESULT_DRIVE_SLOT_EMPTY
                                                                         : D::RESULT_SUCCESS);
    mFsm.scheduleRequest(D::UPD_ID_requestSelect, mSlotPosForCmd);
}

// The loader status alone decides what aborting means; the operating state is not tested. A disc
// on its way out is pulled back in, a tray change is ended through mExecutor, and a drive waiting
// for a disc has its door closed. In other states there is nothing to abort, and the answer is a
// wrong state.
void CGOptDriveIntImpl::abort()
{
    switch (loaderStatus())
    {
    case D::LOADERSTATUS_EJECTING:
    case D::LOADERSTATUS_READY_TO_REMOVE:
        // The disc is to be pulled back in but not loaded to the pickup.
        mLoadToPickup = false;
        mFsm.scheduleRequest(D::UPD_ID_requestInsert, CONST_CURRENT_SLOT_POS);
        mIf.responseAbort(D::RESULT_SUCCESS);
        break;
    case D::LOADERSTATUS_TRAY_CHANGE:
        mExecutor.abortRequest();
        mIf.responseAbort(D::RESULT_SUCCESS);
        break;
    case D::LOADERSTATUS_READY_TO_INSERT:
        mAllowInsert = false;
        mFsm.scheduleRequest(D::UPD_ID_requestCloseDoor, CONST_CURRENT_SLOT_POS);
        mIf.responseAbort(D::RESULT_SUCCESS);
        break;
    default:
        mIf.responseAbort(D::RESULT_WRONG_STATE);
        break;
    }
}

void CGOptDriveIntImpl::closeDoor()
{
    if (!isFullyOperable())
    {
        mIf.responseCloseDoor(D::RESULT_WRONG_STATE);
        return;
    }
    if (mIf.driveInformation().numberOfSlots == 1)
    {
        mIf.responseCloseDoor(D::RESULT_OPERATION_NOT_SUPPORTED);
        return;
    }
    mIf.responseCloseDoor(D::RESULT_SUCCESS);
    mFsm.scheduleRequest(D::UPD_ID_requestCloseDoor, CONST_CURRENT_SLOT_POS);
}

void CGOptDriveIntImpl::setDriveSpeed(D::SpeedMode speedMode)
{
    if (!isFullyOperable())
    {
        mIf.responseSetDriveSpeed(D::RESULT_WRONG_STATE);
        return;
    }
    // Kept even if the command below fails, so that high speed is tried again when the next disc
    // type is reported.
    mSpeedMode = speedMode;
    // The pickup information is read only while it is valid. Otherwise the medium counts as
    // unknown, and applySpeed covers the media of the drive's class.
    EMedium const medium =
        mIf.isValid(D::UPD_ID_pickupInformation) ? toMedium(mIf.pickupInformation().discType) : MEDIUM_UNKNOWN;
    applySpeed(medium, speedMode, true);
}

// For a DVD, CD or BD one command is sent. For other media the speed is set for each medium the
// drive class handles: a BD drive gets three commands, for CD, DVD and BD, and all of them must
// succeed. The published speed changes only on success. With answer false no response is sent,
// which suits calls that no client asked for.
D::Result CGOptDriveIntImpl::applySpeed(EMedium medium, D::SpeedMode mode, bool answer)
{
    tZyUInt32 const speed = toDriveSpeed(mode);
    D::Result result = RESULT_FAILED;
    if (medium == MEDIUM_DVD || medium == MEDIUM_CD || medium == MEDIUM_BD)
    {
        ZyDrvDriveSpeed const command = {medium, speed};
        if (mDevice.setDriveSpeed(command))
        {
            result = D::RESULT_SUCCESS;
        }
    }
    else
    {
        D::DriveClass const driveClass = mIf.driveInformation().driveClass;
        bool ok = mDevice.setDriveSpeed(ZyDrvDriveSpeed{MEDIUM_CD, speed});
        if (driveClass == D::DRIVE_CLASS_DVD_ROM || driveClass == D::DRIVE_CLASS_BD_ROM)
        {
            // The command stands before the && so that it is sent even if the one for CD failed.
            // With the operands swapped, short-circuit evaluation would skip it.
            ok = mDevice.setDriveSpeed(ZyDrvDriveSpeed{MEDIUM_DVD, speed}) && ok;
        }
        if (driveClass == D::DRIVE_CLASS_BD_ROM)
        {
            ok = mDevice.setDriveSpeed(ZyDrvDriveSpeed{MEDIUM_BD, speed}) && ok;
        }
        if (ok)
        {
            result = D::RESULT_SUCCESS;
        }
    }
    if (result == D::RESULT_SUCCESS)
    {
        mIf.setDriveSpeed(mode);
    }
    if (!answer)
    {
        return result;
    }
    if (result == RESULT_FAILED)
    {
        // EIO and ENOTSUP get results of their own; after other errors the client receives
        // RESULT_FAILED.
        if (mDevice.getLastErrno() == EIO)
        {
            result = D::RESULT_WRONG_STATE;
        }
        else if (mDevice.getLastErrno() == ENOTSUP)
        {
            result = D::RESULT_OPERATION_NOT_SUPPORTED;
        }
    }
    mIf.responseSetDriveSpeed(result);
    return result;
}

void CGOptDriveIntImpl::switchDiode(bool on)
{
    if (!isFullyOperable())
    {
        mIf.responseSwitchDiode(D::RESULT_WRONG_STATE);
        return;
    }
    if (mDevice.setDriveAccess(on ? 0u : 1u))
    {
        mIf.responseSwitchDiode(D::RESULT_SUCCESS);
        mIf.setLaserDiodeOn(on);
        return;
    }
    mIf.responseSwitchDiode(mDevice.getLastErrno() == ENOTSUP ? D::RESULT_OPERATION_NOT_SUPPORTED : RESULT_FAILED);
    // After a failed command it is not known whether the diode is on, so the attribute is
    // withdrawn instead of keeping its old value.
    mIf.invalidate(D::UPD_ID_laserDiodeOn);
}

void CGOptDriveIntImpl::getLaserOnTime()
{
    D::LaserOnTime none;
    // The refusals below send this record along, so it is zeroed to keep undefined times from
    // reaching the client.
    none.dvdOnTime = none.cdOnTime = none.bd_hp_OnTime = none.bd_lp_OnTime = 0;
    if (!isFullyOperable())
    {
        mIf.responseGetLaserOnTime(D::RESULT_WRONG_STATE, none);
        return;
    }
    if (!mIf.driveInformation().isLaserOnTimeSupported)
    {
        mIf.responseGetLaserOnTime(D::RESULT_OPERATION_NOT_SUPPORTED, none);
        return;
    }
    ZyDrvLaserOnTime answer;
    // The call can succeed while the record itself says that the drive has no laser times, so both
    // are checked. The && also keeps the record from being read when the call failed.
    if (mDevice.getLaserOnTime(answer) && answer.isLaserOnTimeSupported == 1)
    {
        D::LaserOnTime times;
        times.dvdOnTime = answer.DVD_laser_on_time_in_min;
        times.cdOnTime = answer.CD_laser_on_time_in_min;
        times.bd_hp_OnTime = answer.BD_HP_laser_on_time_in_min;
        times.bd_lp_OnTime = answer.BD_LP_laser_on_time_in_min;
        mIf.responseGetLaserOnTime(D::RESULT_SUCCESS, times);
        return;
    }
    CZyTraceScope(sDebug).sendFormattedWarning("Could not get laser time, errno=%d or no drive support!",
                                               mDevice.getLastErrno());
    mIf.responseGetLaserOnTime(D::RESULT_OPERATION_NOT_SUPPORTED, none);
}

void CGOptDriveIntImpl::requestStop()
{
    if (!isFullyOperable())
    {
        mIf.responseStop(D::RESULT_WRONG_STATE);
        return;
    }
    // A failed stop is answered as not supported, without a look at errno.
    mIf.responseStop(mDevice.stop() ? D::RESULT_SUCCESS : D::RESULT_OPERATION_NOT_SUPPORTED);
}

// Asking for the present state succeeds without involving the worker. "FullyOperable" and
// "Disconnected" are passed on to the worker, and true then means that the request was handed
// over, not that the state has been reached: the change follows with the worker's later events.
// Other texts, or a missing worker, are answered with false.
void CGOptDriveIntImpl::triggerNewState(CZyString const& state)
{
    char const* const text = state.getBuffer() != nullptr ? state.getBuffer() : "";
    char const* const current = mIf.operatingState().getBuffer() != nullptr ? mIf.operatingState().getBuffer() : "";
    if (std::strcmp(text, current) == 0)
    {
        mIf.responseTriggerNewState(true);
    }
    else if (std::strcmp(text, kFullyOperable) == 0 && mWorker != nullptr)
    {
        mWorker->setControlRequest(CGOptDriveIntWorker::CTRL_REQ_CONNECT);
        mIf.responseTriggerNewState(true);
    }
    else if (std::strcmp(text, "Disconnected") == 0 && mWorker != nullptr)
    {
        mWorker->setControlRequest(CGOptDriveIntWorker::CTRL_REQ_DISCONNECT);
        mIf.responseTriggerNewState(true);
    }
    else
    {
        mIf.responseTriggerNewState(false);
    }
}

// ---- reports ----

void CGOptDriveIntImpl::processEvent(CGOptDriveIntCtrlEvent const& event)
{
    EWorkerState const state = event.getPayload();
    CZyTraceScope const trace(sWorkerState);
    trace.sendFormattedMessage(">>> DriveIntCtrl: %s", discctl::toString(state));
    switch (state)
    {
    case WORKER_CONNECTED:
        // An intermediate state: processMappingState turns it into "FullyOperable" when the first
        // usable slot is known. Until then requests such as insert and eject are answered with a
        // wrong state.
        setOperatingState("Connected");
        mFsm.connected(true);
        // A handle left from an earlier connection is closed first, so that commands go to a
        // freshly opened device.
        if (mDevice.isOpened())
        {
            mDevice.close();
        }
        if (!mDevice.open())
        {
            trace.sendFormattedError("CZyIODevice.open() failed with errno=%d!", mDevice.getLastErrno());
        }
        break;
    case WORKER_CONNECTING:
        setOperatingState("Connecting");
        mFsm.connected(false);
        break;
    case WORKER_NOT_CONNECTED:
        setOperatingState("Disconnected");
        mFsm.connected(false);
        break;
    default:
        trace.sendError("Unknown OptDriveInt worker state");
        break;
    }
}

// Publishes the status together with the executor's current slot. processMappingState later
// compares the slot stored here with the current one to notice a move.
void CGOptDriveIntImpl::setLoader(D::LoaderStatus status)
{
    D::LoaderInformation info;
    info.slotPos = mExecutor.getCurrentSlot();
    info.loaderStatus = status;
    mIf.setLoaderInformation(info);
}

void CGOptDriveIntImpl::processEvent(CGDiscTypeEvent const& event)
{
    EMedium const medium = event.getPayload();
    // An unknown medium says nothing new, so the published pickup information and the mapping
    // state stay as they are.
    if (medium == MEDIUM_UNKNOWN)
    {
        return;
    }
    // The speed belongs to a medium, so high speed is sent again for a newly detected disc.
    // Standard speed is not sent here, and false suppresses a response that no client is waiting
    // for.
    if (mSpeedMode == D::SPEEDMODE_HIGH && medium != MEDIUM_INVALID)
    {
        applySpeed(medium, mSpeedMode, false);
    }
    // After a load the detection status is published first and idle follows at the end of this
    // method, so the sequence is kept even if the mapping did not report the detection.
    if (mExecutor.getLastCommand() == SRV_REQ_LOAD)
    {
        setLoader(D::LOADERSTATUS_DISC_DETECTION);
    }
    // Remains at detection although idle is published below, so the next mapping state that
    // differs from detection counts as a change and is applied.
    mUsedMappingState = MAPPINGSTATE_DETECTION;
    D::PickupInformation pickup;
    pickup.slotPos = mExecutor.getCurrentSlot();
    pickup.discType = toDiscType(medium);
    // Set before the idle status, so a client that reacts to idle finds the disc type already
    // there.
    mIf.setPickupInformation(pickup);
    setLoader(D::LOADERSTATUS_IDLE);
}

// Decides whether a newly found state replaces the one in use; returning used means no change.
// While INSERTING, a found RETRACTING is ignored, and while RETRACTING, a found REMOVE is ignored.
// CHANGING counts only if the current slot differs from the published one, and UNKNOWN does not
// replace anything. Other states pass unchanged, such as EJECTING after INSERTING.
EMappingState CGOptDriveIntImpl::filterMappingState(EMappingState used, EMappingState found, bool sameSlot)
{
    if (found == MAPPINGSTATE_RETRACTING && (used == MAPPINGSTATE_INSERTING || used == MAPPINGSTATE_CHANGING))
    {
        return used;
    }
    if (found == MAPPINGSTATE_CHANGING && sameSlot)
    {
        return used;
    }
    if (found == MAPPINGSTATE_REMOVE && used == MAPPINGSTATE_RETRACTING)
    {
        return used;
    }
    if (found == MAPPINGSTATE_UNKNOWN)
    {
        return used;
    }
    return found;
}

void CGOptDriveIntImpl::processMappingState()
{
    SlotInfo const& block = mExecutor.getSlotInfo();
    unsigned const slots = block.usableSlots();
    D::SlotInformation info;
    for (unsigned i = 0; i < slots; ++i)
    {
        info.push_back(toSlotStatus(block.slotStatus[i]));
    }
    // Published before the returns below, so slotValid works with the new count even when no
    // mapping state can be found.
    mIf.setSlotInformation(info);
    if (slots == 0)
    {
        return;
    }
    // Only "Connected" is raised to fully operable. Slot data that arrives while connecting or
    // disconnected does not open the component for requests.
    if (std::strcmp(mIf.operatingState().getBuffer() != nullptr ? mIf.operatingState().getBuffer() : "", "Connected") ==
        0)
    {
        setOperatingState(kFullyOperable);
    }
    int const current = mExecutor.getCurrentSlot();
    // Guards the access to block.slotStatus[current] below: with 6 slots, -1 and 6 both end here.
    if (current < 0 || current >= static_cast<int>(slots))
    {
        return;
    }
    // Without valid loader information there is no earlier slot to compare with, so the first
    // report does not count as a move.
    bool const moved = mIf.isValid(D::UPD_ID_loaderInformation) && mIf.loaderInformation().slotPos != current;
    bool const sameSlot = current == mIf.loaderInformation().slotPos;
    // The loader status published last is part of the query, so the result may depend on the step
    // before as well as on the drive's present data.
    MappingRule const query =
        MappingRule::query(loaderStatus(), block.slotStatus[current], mExecutor.getDiscType(),
                           mExecutor.getMechanicalStatus(), mExecutor.getDiscStatus(), mExecutor.getDoorStatus());
    EMappingState const found = mMapping.lookup(query);
    CZyTraceScope const trace(sMapping);
    trace.sendFormattedMessage("---> new mapping state=%s <---", discctl::toString(found));
    EMappingState const used = filterMappingState(mUsedMappingState, found, sameSlot);
    trace.sendFormattedMessage("---> used mapping state=%s <---", discctl::toString(used));
    // A move is applied even if the state stays the same, because the loader information carries
    // the slot. Going from slot 1 to slot 2 with IDLE_DISC_IN in both publishes idle again, now
    // for slot 2.
    if (used != mUsedMappingState || moved)
    {
        mUsedMappingState = used;
        applyMappingState(used);
    }
}

void CGOptDriveIntImpl::applyMappingState(EMappingState state)
{
    // In these states the disc type published earlier no longer describes a disc at the pickup, so
    // it is withdrawn. IDLE_DISC_LOADED is left out on purpose: it must keep the type found by the
    // detection.
    bool const invalidatePickup = state == MAPPINGSTATE_IDLE_NO_DISC || state == MAPPINGSTATE_IDLE_DISC_UNKNOWN ||
                                  state == MAPPINGSTATE_IDLE_DISC_IN || state == MAPPINGSTATE_INSERT ||
                                  state == MAPPINGSTATE_CHANGING || state == MAPPINGSTATE_EJECTING;
    if (invalidatePickup && mIf.isValid(D::UPD_ID_pickupInformation))
    {
        mIf.invalidate(D::UPD_ID_pickupInformation);
    }
    switch (state)
    {
    case MAPPINGSTATE_IDLE_NO_DISC:
    case MAPPINGSTATE_IDLE_DISC_UNKNOWN:
    case MAPPINGSTATE_IDLE_DISC_LOADED:
    case MAPPINGSTATE_IDLE_DISC_IN:
        setLoader(D::LOADERSTATUS_IDLE);
        break;
    case MAPPINGSTATE_INSERTING:
        setLoader(D::LOADERSTATUS_INSERTING);
        break;
    case MAPPINGSTATE_REMOVE:
        setLoader(D::LOADERSTATUS_READY_TO_REMOVE);
        // A timeout of 0 turns the automatic retract off. Otherwise the disc is pulled back in if
        // it is not taken before the timer expires.
        if (mConfig.retractTimeoutMs != 0)
        {
            mRetractTimer.start(mConfig.retractTimeoutMs, 1);
            CZyTraceScope(sDebug).sendFormattedMessage("Retract timer started, %d ms",
                                                       static_cast<int>(mConfig.retractTimeoutMs));
        }
        break;
    case MAPPINGSTATE_RETRACTING:
        setLoader(D::LOADERSTATUS_RETRACTING);
        break;
    case MAPPINGSTATE_INSERT:
        setLoader(D::LOADERSTATUS_READY_TO_INSERT);
        // Carries out an eject with allowInsert false, or an abort: the door is closed again
        // instead of waiting for a disc.
        if (!mAllowInsert)
        {
            mFsm.scheduleRequest(D::UPD_ID_requestCloseDoor, CONST_CURRENT_SLOT_POS);
        }
        break;
    case MAPPINGSTATE_CHANGING:
        setLoader(D::LOADERSTATUS_TRAY_CHANGE);
        break;
    case MAPPINGSTATE_EJECTING:
        setLoader(D::LOADERSTATUS_EJECTING);
        break;
    case MAPPINGSTATE_DETECTION:
        setLoader(D::LOADERSTATUS_DISC_DETECTION);
        break;
    case MAPPINGSTATE_LOAD_EJECT_FAILURE:
        // The running request is ended before the failure is published, so a client that reacts to
        // the status does not meet the old request.
        mExecutor.abortRequest();
        setLoader(D::LOADERSTATUS_LOAD_EJECT_FAILURE);
        break;
    default:
        break;
    }
    // Leaving the remove state means the disc no longer waits to be taken, so a pending retract
    // must not fire into the next movement.
    if (state != MAPPINGSTATE_REMOVE && mRetractTimer.getTimePending() != 0xFFFFFFFFu)
    {
        mRetractTimer.stop();
        CZyTraceScope(sDebug).sendMessage("Retract timer stopped");
    }
}

void CGOptDriveIntImpl::processEvent(CZyTimerEvent const&)
{
    CZyTraceScope const trace(sDebug);
    trace.sendMessage("Retracting disc");
    // The connection may have been lost while the timer ran, and then no movement is scheduled.
    if (!isFullyOperable())
    {
        trace.sendError("No automatic disc retract because not in FullyOperable");
        return;
    }
    // Uses the slot in the loader information and not mSlotPosForCmd, which belongs to the latest
    // request and may name another slot.
    mFsm.scheduleRequest(D::UPD_ID_requestInsert, mIf.loaderInformation().slotPos);
}
