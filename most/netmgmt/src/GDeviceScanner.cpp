/*
 * Asks the node at each ring position for its FBlock list, checks the answers for conflicts,
 * registers them and sends the Configuration status that follows. Network events take mState from
 * OFF over WAIT_AFTER_NCE to ON; a finished scan leads through VALIDATING to COMPLETELY_VALIDATED,
 * a conflict through CONFLICT back to ON. Answers run from onNetBlockMsg through checkForConflict
 * to registerDevice, and the registry's change returns as an event to regChanged, which picks the
 * status. mDevices, indexed by ring position, and mConfigurationValid are shared by these steps:
 * while the latter is 0, changes wait for an OK instead of going out as New or Invalid.
 */
#include <most_netmgmt/GDeviceScanner.hpp>

#include <most_netmgmt/GNetworkMasterDiagnostics.hpp>
#include <most_netmgmt/GSystemAvailScanner.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyBuffer.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>
#include <cstdio>
#include <string>

using DSYSMOSTTypes::MessageType;

namespace
{
constexpr unsigned char kLevel = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
constexpr unsigned char kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
char const kScope[] = "sys_most_mss_CGDeviceScanner";
CZyTraceScopeDef sTrace(kScope, "CGDeviceScanner", kLevel, kMedia);
CZyTraceScopeDef sScanTrace(kScope, "startFullScan", kLevel, kMedia);
CZyTraceScopeDef sEventTrace(kScope, "onEvent", kLevel, kMedia);
CZyTraceScopeDef sConflictTrace(kScope, "onConflict", kLevel, kMedia);
CZyTraceScopeDef sConfigTrace(kScope, "sendConfigStatus", kLevel, kMedia);
CZyTraceScopeDef sProcessTrace(kScope, "processEvent", kLevel, kMedia);
CZyTraceScopeDef sFinishedTrace(kScope, "deviceScanFinished", kLevel, kMedia);
CZyTraceScopeDef sRegisterTrace(kScope, "registerDevice", kLevel, kMedia);
CZyTraceScopeDef sAllocTrace(kScope, "requestAllocationTable", kLevel, kMedia);
CZyTraceScopeDef sInvalidTrace(kScope, "setDeviceConfigurationInvalid", kLevel, kMedia);
CZyTraceScopeDef sRescanTrace(kScope, "onRescanTimeout", kLevel, kMedia);
CZyTraceScopeDef sTxStatusTrace(kScope, "onMsgFBlockIDTxStatus", kLevel, kMedia);

constexpr tZyUInt8 kNetBlock = 0x01;
constexpr tZyUInt8 kNetworkMaster = 0x02;
constexpr tZyUInt16 kFBlockIDs = 0x000;
constexpr tZyUInt16 kAvailFBlockIDs = 0x012;
constexpr tZyUInt16 kConfiguration = 0x0A00;
constexpr tZyUInt8 kOpGet = 0x1;
constexpr tZyUInt8 kOpStatus = 0xC;
constexpr tZyUInt8 kOpError = 0xF;
constexpr tZyUInt16 kBroadcast = 0x03C8;
// Added to a ring position to address the node there: position 3 is reached at 0x0403.
constexpr tZyUInt16 kPositionBase = 0x0400;
constexpr tZyUInt32 kNewCapability = 6;
// Room for the status byte and eleven extended entries of four bytes: 1 + 11 * 4 = 45.
constexpr tZyUInt8 kExtendedPayload = 45;
constexpr tZyUInt32 kExtendedRescanTime = 10500;
constexpr unsigned kConflictDelayMs = 150;
// Replaces the configured wait once a full scan has sent its queries, so later ring changes are
// followed by a scan after 200 ms.
constexpr unsigned kFullScanWaitAfterNCE = 200;
constexpr unsigned kOwnConfigInvalidRescanMs = 500;
constexpr tZyUInt32 kIgnoredAfterRingScan = 0x80000006u;
constexpr int kSyslogMinor = 20002;
constexpr int kSyslogMajor = 2;
// "MOST::NWM" lines: severity 4.
constexpr ZySyslog::Severity kSyslogSeverity = ZySyslog::NOTICE;

CZyTraceScope scope(CZyTraceScopeDef& def)
{
    return CZyTraceScope(def);
}

// Two upper-case hex digits per byte without separators, so 0x22 0x01 gives "2201"; no bytes give
// an empty string.
std::string dump(tZyUInt8 const* data, size_t length)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < length; ++i)
    {
        snprintf(b, sizeof b, "%02X", data[i]);
        out += b;
    }
    return out;
}

// Reads past the end yield 0, so a short event can be traced without a length check at the caller.
tZyUInt8 byteAt(CZyByteStream const& s, unsigned i)
{
    return i < s.getLength() ? s.getData()[i] : 0;
}
} // namespace

// The 256 records cover each value of the 8-bit instance ID, so a message's instanceID can index
// mDevices without a range check. Whether that position exists on the ring is a separate question,
// answered by comparing with mNodeCount.
CGDeviceScanner::CGDeviceScanner(IGDeviceScannerOwner& owner, CGMostSubsystemConfig const& config,
                                 CGMOSTNameRegistryImpl& registry, CGNetworkMasterDiagnostics* diagnostics,
                                 CGDeviceNetworkMasterController* controller)
    : mOwner(owner), mConfig(config), mRegistry(registry), mpDiagnostics(diagnostics),
      mRescanTime(config.getRescanTime()), mWaitAfterNCETime(config.getScannerValue17()),
      mRescanTimer(*this, "DS::RescanTimer"), mValidationTimer(*this, "DS::ValidationTimer"),
      mConflictTimer(*this, "DS::ConflictTimer"), mConflictDelayTimer(*this, "DS::ConflictDelayTimer"),
      mWaitAfterNCETimer(*this, "DS::WaitAfterNCETimer"), mDevices(256),
      mConflictLimit(static_cast<tZyInt32>(config.getScannerValue80()))
{
    mDeviceList.reserve(64);
    resetDevices(true, true);
    // Without the extended mode mpAvailScanner stays null, which is why its users test the pointer
    // first.
    if (config.isMOSTConfigModeExtended())
    {
        mpAvailScanner.reset(new CGSystemAvailScanner(*this, config, owner, controller));
    }
    scope(sTrace).sendMessage("DS::CGDeviceScanner ->STATE_OFF");
    if (config.isScannerOption())
    {
        mpApplicationMonitor.reset(
            new CGApplicationMonitor(*this, owner.getErrorStorageTrigger(), registry.getFullRegistry(), owner));
    }
    // Listening starts last, when the records, the scanner and the monitor that the event handlers
    // use are in place.
    CGNalEvent::addListener(*this);
    CGMOSTNameRegistryDeltaEvent::addListener(*this);
}

CGDeviceScanner::~CGDeviceScanner()
{
    CGMOSTNameRegistryDeltaEvent::removeListener(*this);
    CGNalEvent::removeListener(*this);
}

// A null trace changes the state silently. Timers are left alone, so a caller that leaves a
// waiting state has to stop them itself.
void CGDeviceScanner::setState(eState state, char const* trace)
{
    if (trace != nullptr)
    {
        scope(sTrace).sendMessage(trace);
    }
    mState = state;
}

void CGDeviceScanner::stopTimers()
{
    mRescanTimer.stop();
    mValidationTimer.stop();
    mConflictTimer.stop();
    mConflictDelayTimer.stop();
    mWaitAfterNCETimer.stop();
}

// The states in which FBlock answers are accepted and a conflict may be raised. OFF,
// WAITFORCONFLICT and CONFLICT are left out, so answers that arrive while a conflict is being
// handled do not touch the records.
bool CGDeviceScanner::isActiveState() const
{
    return mState == STATE_ON || mState == STATE_VALIDATING || mState == STATE_COMPLETELY_VALIDATED ||
           mState == STATE_WAIT_AFTER_NCE;
}

void CGDeviceScanner::onIgnoredFBlockKey(tZyUInt16 device, tZyUInt16 fblockKey)
{
    if (mpAvailScanner)
    {
        mpAvailScanner->onIgnoredFblockKey(device, fblockKey);
    }
}

// Being registered outweighs being ignored: an address in both sets does not count as ignored.
bool CGDeviceScanner::isIgnoredDevice(tZyUInt16 address) const
{
    return mIgnoredAddresses.count(address) != 0 && mRegisteredAddresses.count(address) == 0;
}

// Searches from the highest position down, so if two records hold the same address the higher
// position wins. A match in record 5 gives 0x0405; 0xFFFF means no record holds the address.
tZyUInt16 CGDeviceScanner::positionAddressOf(tZyUInt16 address) const
{
    for (size_t p = mDevices.size(); p-- > 0;)
    {
        if (mDevices[p].deviceAddress == address)
        {
            return static_cast<tZyUInt16>(kPositionBase + p);
        }
    }
    return 0xFFFF;
}

// Not a pure lookup: it marks the record it finds. The mark lets onFBlockIDError act on an error
// from a device that has already answered, and the next status from that position removes it.
// Positions beyond the current ring are not searched; the result may be null.
CGDeviceScanner::SDeviceRecord* CGDeviceScanner::findDeviceByAddress(tZyUInt16 address)
{
    for (unsigned p = 0; p < mNodeCount; ++p)
    {
        if (mDevices[p].deviceAddress == address)
        {
            mDevices[p].marked = true;
            return &mDevices[p];
        }
    }
    return nullptr;
}

void CGDeviceScanner::restartDeviceTimer(tZyUInt16 address)
{
    for (SDeviceRecord& r : mDevices)
    {
        if (r.deviceAddress == address)
        {
            // Makes sendFBlockIDsGet ask this device again, since it skips devices that have
            // answered a query.
            r.answered = false;
            break;
        }
    }
    // With a valid configuration the query goes out at once. Otherwise it waits for the rescan
    // timer, and a timer already running is kept so that repeated calls cannot push the scan back.
    if (mConfigurationValid != 0)
    {
        sendFBlockIDsGet();
    }
    else if (!mRescanTimer.isRunning())
    {
        mRescanTimer.start(100, 1);
    }
}

void CGDeviceScanner::triggerConfignotOk()
{
    scope(sConflictTrace).sendWarning("DS::triggerConfignotOk");
    // TRIGGERED is the one reason that onConflict also accepts in STATE_CONFLICT, where it starts
    // the conflict wait afresh and sends NotOK again.
    onConflict(TRIGGERED);
}

// NAL events.

void CGDeviceScanner::processEvent(CGNalEvent const& event)
{
    processNalEvent(event.getEventData());
}

// Turns network events into state changes. Several kinds of event end in onNetworkNotReady, which
// may be called repeatedly because it does its state work only when leaving a state other than
// OFF.
void CGDeviceScanner::processNalEvent(CGNalEventData const& event)
{
    CZyByteStream const& data = event.getData();
    switch (event.getType())
    {
    case GNalTypes::EVENT_NetOn:
        onNetOn(data);
        if (mConfig.isMOSTConfigModeExtended() && mOwner.getCapability(kNewCapability, 0) != 0)
        {
            mMaxPayload = kExtendedPayload;
        }
        break;
    case GNalTypes::EVENT_NetOff:
        scope(sProcessTrace).sendMessage("DS::processEvent - NetOff -> mDevicesQueried reset");
        // onNetworkNotReady does not clear this counter. Left over, it would make the next scan
        // wait for transmit reports of queries sent before the network went off.
        mDevicesQueried = 0;
        onNetworkNotReady();
        break;
    case GNalTypes::EVENT_NetNotReady:
        onNetworkNotReady();
        if (mConfig.getScannerValue79() != 0)
        {
            // Remembered until the next ring change, where onMprChanged sends NotOK. It cannot be
            // sent now, because the state is OFF and sendConfigStatus sends nothing then.
            mConfigNotOkAfterReattach = true;
        }
        break;
    case GNalTypes::EVENT_StopNetservices:
        onNetworkNotReady();
        break;
    case GNalTypes::EVENT_MprChanged:
        // The node count is the first byte; an event without data is ignored.
        if (data.getLength() >= 1)
        {
            onMprChanged(data.getData()[0]);
        }
        break;
    case GNalTypes::EVENT_ShutdownRequest:
        if (data.getLength() == 3 && data.getData()[0] == 2)
        {
            onNetworkNotReady();
        }
        break;
    case GNalTypes::EVENT_AllocTableResult:
        onAllocTableResult(data);
        break;
    default:
        break;
    }
}

void CGDeviceScanner::onNetOn(CZyByteStream const& payload)
{
    // The boundary is the third byte: a shorter payload keeps the old one.
    if (payload.getLength() < 3)
    {
        doCheapAssert(1194, "CGDeviceScanner");
    }
    else
    {
        mBoundary = payload.getData()[2];
    }
    // The boundary above is taken over in any state, but the reset below runs only when coming
    // from OFF, so a repeated NetOn does not throw away a running scan.
    if (mState != STATE_OFF)
    {
        scope(sEventTrace).sendWarning("DS::onNetOn Recv NET_ON in state!=OFF");
        return;
    }
    setState(STATE_ON, "DS::state ON");
    resetDevices(true, true);
    setDeviceConfigurationInvalid();
}

void CGDeviceScanner::onNetworkNotReady()
{
    scope(sEventTrace).sendMessage("DS::onNetworkNotReady() - Resetting boundary");
    mBoundary = 0;
    if (mState != STATE_OFF)
    {
        // OFF is set before the rest is torn down, so sendConfigStatus stays silent if the
        // registry reacts to the invalidation.
        setState(STATE_OFF, "DS::state OFF");
        stopTimers();
        // Has to precede setDeviceConfigurationInvalid, which asks for a monitoring restart when
        // it sees two or more nodes. The value 1 also makes the next onMprChanged with several
        // nodes invalidate the configuration.
        mNodeCount = 1;
        // The first ring change after a loss gets its own wait; startFullScan shortens it again
        // once queries have been sent.
        mWaitAfterNCETime = mConfig.getScannerValue18();
        setDeviceConfigurationInvalid();
    }
    // Outside the state check, so the scanner is reset even if the network was already off.
    if (mpAvailScanner)
    {
        mpAvailScanner->reset();
    }
}

// Takes over a new node count and puts off the scan until the ring has been quiet for
// mWaitAfterNCETime. Each further change stops and restarts that wait, so a burst of changes ends
// in one scan. The configuration is not invalidated when a ring that already had several nodes
// changes; differences then go out as New and Invalid.
void CGDeviceScanner::onMprChanged(tZyUInt8 mpr)
{
    scope(sEventTrace).sendFormattedMessage("DS::MprChanged %u", static_cast<unsigned>(mpr));
    if (mState == STATE_OFF)
    {
        scope(sEventTrace).sendWarning("DS::onMprChanged - unexpected MPR change during NET_OFF");
        if (mpAvailScanner)
        {
            mpAvailScanner->onMprChanged();
        }
        return;
    }
    mScanCount = 0;
    mRescanTime = mConfig.getRescanTime();
    stopTimers();
    mMonitoringRestart = false;
    // Compares with the old node count, so it must come before mNodeCount is replaced: going from
    // 1 to 4 nodes invalidates, going from 3 to 4 does not.
    if (mpr > 1 && mNodeCount < 2)
    {
        setDeviceConfigurationInvalid();
    }
    if (mpDiagnostics != nullptr)
    {
        mpDiagnostics->reportMOSTNodes(mpr);
    }
    mNodeCount = mpr;
    mMonitoringRestart = mpr > 1;
    // Sent after mNodeCount is updated, because transmitConfig chooses between broadcast and
    // address 0 by that count.
    if (mConfigNotOkAfterReattach)
    {
        scope(sEventTrace).sendMessage("DS:: send ConfigNotOK after reattach");
        sendConfigStatus(CONFIG_NOT_OK);
        mConfigNotOkAfterReattach = false;
    }
    setState(STATE_WAIT_AFTER_NCE, "DS::state WAIT_AFTER_NCE");
    mWaitAfterNCETimer.start(mWaitAfterNCETime, 1);
    if (mpAvailScanner)
    {
        mpAvailScanner->onMprChanged();
    }
}

// Starts the scan that a ring change asked for. Every record and conflict counter is cleared
// first, since a device may now sit at another position and its old address would look like a
// conflict.
void CGDeviceScanner::onWaitAfterNCETimeout()
{
    scope(sEventTrace).sendMessage("DS::onWaitAfterNCETimeout()");
    stopTimers();
    mState = STATE_ON;
    mScanAfterNCE = true;
    resetDevices(true, true);
    if (mConfig.getScannerValue39() != 0)
    {
        mRegistry.requestCleanUpIgnoredEntries();
    }
    mRegistry.processNCEValidEntries();
    // Ensures that a Configuration status follows the scan even if nothing changed: with a valid
    // configuration regChanged then sends an empty New. transmitConfig clears the flag.
    mIncompleteScan = true;
    startFullScan();
}

// Tells the timers apart by address. The conflict timers act only in their own state, so an expiry
// that no longer fits the state has no effect.
void CGDeviceScanner::processEvent(CZyTimerEvent const& event)
{
    CZyTimer const* const timer = event.getTimer();
    if (timer == &mWaitAfterNCETimer)
    {
        onWaitAfterNCETimeout();
    }
    else if (timer == &mValidationTimer)
    {
        onValidationTimeout();
    }
    else if (timer == &mRescanTimer)
    {
        onRescanTimeout();
    }
    else if (timer == &mConflictDelayTimer)
    {
        if (mState == STATE_WAITFORCONFLICT)
        {
            setState(STATE_CONFLICT, "DS::onConflictDelayTimeout ->STATE_CONFLICT");
            enterConflict();
        }
    }
    else if (timer == &mConflictTimer)
    {
        if (mState == STATE_CONFLICT)
        {
            setState(STATE_ON, "DS::onConflictTimeout ->STATE_ON");
            stopTimers();
            startFullScan();
        }
    }
}

// The scan.

void CGDeviceScanner::startFullScan()
{
    scope(sScanTrace).sendMessage("DS::start full scan");
    mRegistrationCommState = 1;
    mWaitForTxStatus = true;
    // A ring with only this node has nobody to ask, so the scan is complete at once.
    if (mNodeCount < 2)
    {
        onScanCompleted();
        return;
    }
    sendFBlockIDsGet();
    // No query went out, for instance because the other devices are at their conflict limit. No
    // transmit report would then start the validation timer, so it is started here with the
    // shortest delay.
    if (mDevicesQueried == 0)
    {
        scope(sScanTrace).sendWarning("DS::startFullScan No devices queried, validate immediately");
        mWaitForTxStatus = false;
        mValidationTimer.stop();
        mValidationTimer.start(1, 1);
    }
    mWaitAfterNCETime = kFullScanWaitAfterNCE;
}

// Asks the devices that still owe an answer; position 0 is this node and is left out. With four
// nodes and position 2 at its limit, queries go to 0x0401 and 0x0403 and mDevicesQueried grows by
// 2. onFBlockIDTxStatus counts it down again.
void CGDeviceScanner::sendFBlockIDsGet()
{
    // Lets onFBlockIDTxStatus see whether the registry changed after this round was sent.
    mRegistryChanged = false;
    unsigned count = 0;
    for (unsigned p = 1; p < mNodeCount; ++p)
    {
        SDeviceRecord& r = mDevices[p];
        // An answer alone is not enough: a device that reported before being asked has a
        // queryCount of 0 and is still queried, as isScanComplete demands a query as well.
        if ((r.answered && r.queryCount > 0) || atLimit(r))
        {
            continue;
        }
        MessageType m;
        m.transmissionType = DSYSMOSTTypes::eTransmissionType(0);
        m.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_TX_CONTROL, 1);
        m.targetAddress = static_cast<tZyUInt16>(kPositionBase + p);
        m.sourceAddress = 0;
        m.fblockID = kNetBlock;
        m.instanceID = static_cast<tZyUInt8>(p);
        m.functionID = kFBlockIDs;
        m.opType = kOpGet;
        mOwner.sendToNetwork(m);
        ++r.queryCount;
        ++count;
    }
    mDevicesQueried = static_cast<tZyUInt8>(mDevicesQueried + count);
    // Counts rounds since the last ring change; onFBlockIDTxStatus slows the scan down when it
    // grows large.
    ++mScanCount;
}

// Handles the transmit report of our own query, not the answer of the device. Only the report that
// brings mDevicesQueried to 0 goes on to start timers, so the answer timeout runs from the moment
// the last query has left.
void CGDeviceScanner::onFBlockIDTxStatus(MessageType const& message)
{
    tZyUInt32 const info = DSYSMOSTTypes::getRXTransmissionInfo(message);
    // Reports that come when nothing is outstanding are dropped; otherwise the decrement below
    // would wrap from 0 to a high count.
    if (mDevicesQueried == 0 || info < 4 || info > 9)
    {
        scope(sTxStatusTrace)
            .sendWarning("DS::onMsgFBlockIDTxStatus()  Ignoring message with unknown TransmissionInfo or "
                         "mDevicesQueried == 0 !");
        return;
    }
    if (--mDevicesQueried != 0)
    {
        return;
    }
    mValidationTimer.stop();
    // The first round of a full scan gets the validation timeout. Later rounds get the
    // waitForAnswer timeout, and only with the ignore flag set and no registry change since the
    // queries went out.
    if (mWaitForTxStatus)
    {
        mWaitForTxStatus = false;
        tZyUInt32 const timeout = mConfig.getValidationTimeout();
        scope(sTxStatusTrace)
            .sendFormattedMessage("DS::Got all FBlockID tx status messages, start validation timeout %d",
                                  static_cast<int>(timeout));
        mValidationTimer.start(timeout, 1);
    }
    else if (mConfig.isScannerIgnoreFlag() && !mRegistryChanged)
    {
        tZyUInt32 const timeout = mConfig.getWaitForAnswerTimeout();
        scope(sTxStatusTrace)
            .sendFormattedMessage("DS::Got all FBlockID tx status messages, start waitForAnswer timeout %d",
                                  static_cast<int>(timeout));
        mValidationTimer.start(timeout, 1);
    }
    // While the configuration is not yet valid no rescan is planned here; sendConfigStatus does
    // that after a scan that ended by timeout.
    if ((mState == STATE_ON || mState == STATE_VALIDATING || mState == STATE_COMPLETELY_VALIDATED) &&
        mConfigurationValid != 0)
    {
        // A ring that took many rounds is scanned less often.
        if (mScanCount > 19 && mpAvailScanner)
        {
            // Applies from the twentieth round on. The next ring change sets both the round
            // counter and the rescan time back.
            mRescanTime = kExtendedRescanTime;
            mpAvailScanner->setPeriod(CGSystemAvailScanner::LATER_PERIOD_MS);
        }
        scope(sTxStatusTrace).sendMessage("DS::Start Rescan Timer");
        mRescanTimer.stop();
        mRescanTimer.start(mRescanTime, 1);
    }
}

void CGDeviceScanner::onNetBlockMsg(MessageType const& message)
{
    // A Get for the FBlock list is the transmit report of our own query. It is passed on before
    // the state check, so mDevicesQueried keeps counting down while answers are being ignored.
    if (message.functionID == kFBlockIDs && message.opType == kOpGet)
    {
        onFBlockIDTxStatus(message);
        return;
    }
    if (message.functionID == kAvailFBlockIDs)
    {
        if (mpAvailScanner && (message.opType == kOpStatus || message.opType == kOpError))
        {
            mpAvailScanner->onNetBlockMsg(message);
        }
        return;
    }
    if (message.functionID != kFBlockIDs)
    {
        return;
    }
    if (!isActiveState())
    {
        char text[160];
        DSYSMOSTTypes::dumpMostMessage(message, text, sizeof text);
        scope(sEventTrace)
            .sendFormattedWarning("DS::onNetBlockMsg() state %d - Ignoring msg %s ", static_cast<int>(mState), text);
        return;
    }
    if (message.opType == kOpStatus)
    {
        onFBlockIDStatus(message);
    }
    else if (message.opType == kOpError)
    {
        onFBlockIDError(message);
    }
}

// Decides what an FBlock list means for its position. A position at its conflict limit is handled
// apart, and an answer without conflict goes on to registration. Of the conflicts, some are only
// traced, depending on the configuration, and the rest reach onConflict.
void CGDeviceScanner::onFBlockIDStatus(MessageType const& message)
{
    tZyUInt8 const p = message.instanceID;
    SDeviceRecord& r = mDevices[p];
    if (atLimit(r))
    {
        scope(sEventTrace)
            .sendFormattedMessage("DS::onNetBlockMsg() - deviceID: 0x%04X, instID: 0x%02X, saved devID: 0x%04X "
                                  "ignored because of too many conflicts",
                                  static_cast<unsigned>(message.sourceAddress), static_cast<unsigned>(p),
                                  static_cast<unsigned>(r.deviceAddress));
        onAnswerFromIgnoredDevice(message);
        return;
    }
    // Must run before the record is updated, since it compares the answer with the address and
    // keys stored so far.
    eConflict const result = checkForConflict(message);
    r.deviceAddress = message.sourceAddress;
    r.answered = true;
    r.marked = false;
    if (mpDiagnostics != nullptr)
    {
        mpDiagnostics->reportNewDevice(message.sourceAddress, p);
    }
    if (result == NO_CONFLICT)
    {
        onFBlockIDStatusChecked(message);
    }
    else if (atLimit(r) && mConfig.getScannerValue81() == 1)
    {
        scope(sEventTrace)
            .sendFormattedWarning("DS::onNetBlockMsg - DevID:0x%04X InstID:0x%02X ignored, conflict count reached",
                                  static_cast<unsigned>(message.sourceAddress), static_cast<unsigned>(p));
    }
    else if (result == INVALID_POSITION && mConfig.getScannerValue22() != 1)
    {
        scope(sEventTrace)
            .sendFormattedMessage("DS::onNetBlockMsg - DevID:0x%04X InstID:0x%02X ignored, numnodes: %d",
                                  static_cast<unsigned>(message.sourceAddress), static_cast<unsigned>(p),
                                  static_cast<int>(mNodeCount));
    }
    else
    {
        onConflict(result);
    }
}

// Registers the keys that checkForConflict has just stored in the record, after filtering them.
void CGDeviceScanner::onFBlockIDStatusChecked(MessageType const& message)
{
    tZyUInt8 const p = message.instanceID;
    SDeviceRecord& r = mDevices[p];
    // A late answer from before the current scan. Its device has been marked as answered, but with
    // a queryCount of 0 sendFBlockIDsGet still asks it.
    if (r.queryCount == 0 && mConfigurationValid == 0)
    {
        scope(sEventTrace)
            .sendFormattedWarning("DS::FBlockIDStatus ignored because in ConfigNotOK state scan for DevID:0x%04X "
                                  "InstID:0x%02X isn't started yet",
                                  static_cast<unsigned>(message.sourceAddress), static_cast<unsigned>(p));
        return;
    }
    tZyUInt8 const* const data = message.payload.getData();
    size_t const length = message.payload.getSize();
    scope(sEventTrace)
        .sendFormattedMessage("DS::FBlockIDStatus - DevID:0x%04X IID:0x%02X, FB %s",
                              static_cast<unsigned>(message.sourceAddress), static_cast<unsigned>(p),
                              dump(data, length).c_str());
    std::set<tZyUInt16> keys;
    for (tZyUInt16 const key : r.keys)
    {
        // The upper byte of a key is the FBlock ID and the lower byte the instance: 0x2201 is
        // FBlock 0x22, instance 1, and is kept, while 0x0101 is dropped because 0x01 is below 3.
        // The record itself keeps the unfiltered keys for later comparison.
        tZyUInt8 const fblock = static_cast<tZyUInt8>(key >> 8);
        if (fblock == 0x0F || fblock < 3)
        {
            scope(sEventTrace)
                .sendFormattedWarning("DS::FBlockIDStatus FBlockKey 0x%04X ignored !", static_cast<unsigned>(key));
            continue;
        }
        keys.insert(key);
    }
    // Also reached when the list held nothing but filtered FBlocks. Without the ignore flag an
    // empty list is simply registered, which takes the device's FBlocks out.
    if (keys.empty() && mConfig.isScannerIgnoreFlag())
    {
        onEmptyList(message);
        return;
    }
    registerDevice(message.sourceAddress, keys);
}

// Reacts to a device that currently offers no FBlocks. Depending on its history this replays a
// ring change, starts a new query round for the other devices too, or asks only this device again
// later.
void CGDeviceScanner::onEmptyList(MessageType const& message)
{
    tZyUInt8 const p = message.instanceID;
    SDeviceRecord& r = mDevices[p];
    unsigned const source = message.sourceAddress;
    if (r.conflictCount > mConflictLimit)
    {
        scope(sEventTrace)
            .sendFormattedMessage("DS::onMsgFBlockIDStatusWithEmptyList() forced NCE event by conflicting device: %04X",
                                  source);
        // Passing the unchanged count runs the same path as a real ring change: wait, clear the
        // records and scan anew.
        onMprChanged(mNodeCount);
    }
    else if (r.expectsOwnConfigInvalid)
    {
        // Set when a device that had reported keys now reports none. Its FBlocks are removed, then
        // the records are cleared so that the rescan asks every position below its limit.
        scope(sEventTrace)
            .sendFormattedMessage("DS::onMsgFBlockIDStatusWithEmptyList() perform full scan triggered by device: %04X",
                                  source);
        registerDevice(message.sourceAddress, {});
        resetDevices(false, false);
        mRescanTimer.stop();
        // Started after registerDevice, because that may end in onScanCompleted, which stops this
        // timer.
        mRescanTimer.start(kOwnConfigInvalidRescanMs, 1);
    }
    else
    {
        scope(sEventTrace).sendFormattedMessage("DS::onMsgFBlockIDStatusWithEmptyList() - Rescan Device: %04X", source);
        // Cleared before registering, so the scan does not count as complete with this device and
        // the next round asks it again.
        r.answered = false;
        registerDevice(message.sourceAddress, {});
        if (!mRescanTimer.isRunning())
        {
            mRescanTimer.start(mRescanTime, 1);
        }
    }
}

// Takes the device's FBlocks out of the registry on an error answer. The record stays unanswered
// if it was, so later rounds ask it again.
void CGDeviceScanner::onFBlockIDError(MessageType const& message)
{
    tZyUInt8 const p = message.instanceID;
    SDeviceRecord const& r = mDevices[p];
    tZyUInt8 const* const data = message.payload.getData();
    bool const busy = message.payload.getSize() >= 3 && (data[0] == 6 || data[0] == 7);
    // Codes 6 and 7 in an answer of at least three bytes leave the registration alone. So does an
    // error from a device that has already answered, unless findDeviceByAddress marked it.
    if (busy || (r.answered && !r.marked))
    {
        scope(sEventTrace)
            .sendFormattedMessage("DS::FBlockIDError ignored - DevID:0x%04X InstID:0x%02X",
                                  static_cast<unsigned>(message.sourceAddress), static_cast<unsigned>(p));
        return;
    }
    scope(sEventTrace)
        .sendFormattedMessage("DS::FBlockIDError - DevID:0x%04X InstID:0x%02X - deregister all fblocks",
                              static_cast<unsigned>(message.sourceAddress), static_cast<unsigned>(p));
    registerDevice(message.sourceAddress, {});
}

// Gives a position at its conflict limit another chance when the answer suggests that the
// situation has changed, that is, when a different valid address now reports from it. The new
// attempt clears the conflict counters, so the limit counts from zero again.
void CGDeviceScanner::onAnswerFromIgnoredDevice(MessageType const& message)
{
    char const* const ignore =
        "DS::onAnswerFromIgnoredDevice() -  One more conflict with our own address/instID or invalid InstID-> ignore "
        "answer";
    if (mConfig.getScannerValue30() != 1)
    {
        scope(sConflictTrace).sendMessage("DS::onAnswerFromIgnoredDevice() - Ignore Answer !!!");
        return;
    }
    if (!isActiveState())
    {
        return;
    }
    tZyUInt8 const p = message.instanceID;
    tZyUInt16 const source = message.sourceAddress;
    bool const empty = message.payload.getSize() == 0;
    if (source != MASTER_ADDRESS && p != 0 && p < mNodeCount && mConfig.isScannableAddress(source))
    {
        // The same address as before means the old conflict persists, so nothing is restarted.
        if (source == mDevices[p].deviceAddress)
        {
            scope(sConflictTrace)
                .sendMessage("DS::onAnswerFromIgnoredDevice() - same deviceID, One more conflict with our own "
                             "address/instID or invalid InstID-> ignore answer");
        }
        else if (mConfig.isScannerIgnoreFlag() && !empty)
        {
            scope(sConflictTrace)
                .sendMessage("DS::onAnswerFromIgnoredDevice() - ignore answer from ignored device with filled list!");
        }
        else
        {
            resetDevices(true, false);
            scope(sConflictTrace).sendMessage("DS::onAnswerFromIgnoredDevice() -  Start rescan.");
            // The scan must run in STATE_ON, since onScanCompleted and onValidationTimeout move on
            // to VALIDATING from there.
            mState = STATE_ON;
            startFullScan();
        }
    }
    else if (mConfig.isScannerIgnoreFlag() && empty && mConfigurationValid != 0)
    {
        resetDevices(true, false);
        startFullScan();
    }
    else
    {
        scope(sConflictTrace).sendMessage(ignore);
    }
}

// Counts against the position but ignores the address, since that is what arrived in the answer
// that reached the limit.
void CGDeviceScanner::conflictAt(SDeviceRecord& record, tZyUInt16 address)
{
    ++record.conflictCount;
    if (atLimit(record))
    {
        mIgnoredAddresses.insert(address);
    }
}

// Compares an answer with the record of its position and with the other positions. The checks are
// ordered: position, address range, master's address, address held elsewhere, then change at the
// same position. The first hit counts up and returns; only NO_CONFLICT stores the new keys. The
// record's address is left to the caller.
CGDeviceScanner::eConflict CGDeviceScanner::checkForConflict(MessageType const& message)
{
    tZyUInt8 const p = message.instanceID;
    tZyUInt16 const a = message.sourceAddress;
    SDeviceRecord& r = mDevices[p];
    CZyTraceScope const trace(sConflictTrace);
    if (p >= mNodeCount)
    {
        conflictAt(r, a);
        trace.sendFormattedMessage(
            "DS::checkForConflict - Invalid netblock instid (pos: %d max: %d) address 0x%04X c:%d", static_cast<int>(p),
            static_cast<int>(mNodeCount), static_cast<unsigned>(a), static_cast<int>(r.conflictCount));
        return INVALID_POSITION;
    }
    if (!mConfig.isScannableAddress(a))
    {
        conflictAt(r, a);
        trace.sendFormattedMessage("DS::checkForConflict - Wrong initialized address 0x%04X c:%d",
                                   static_cast<unsigned>(a), static_cast<int>(r.conflictCount));
        return WRONG_ADDRESS;
    }
    if (a == MASTER_ADDRESS)
    {
        conflictAt(r, a);
        trace.sendFormattedMessage("DS::checkForConflict - Multiple address conflict 0x%04X c:%d",
                                   static_cast<unsigned>(a), static_cast<int>(r.conflictCount));
        return MULTIPLE_ADDRESS;
    }
    for (unsigned q = 0; q < mNodeCount; ++q)
    {
        SDeviceRecord& other = mDevices[q];
        if (q == p || other.deviceAddress != a)
        {
            continue;
        }
        // Both positions are counted, as the answer does not show which of the two devices is
        // wrong. If positions 2 and 5 report the same address, each counter rises by one per
        // clash.
        ++other.conflictCount;
        ++r.conflictCount;
        trace.sendFormattedMessage("DS::checkForConflict - Multiple address conflict 0x%04X ii:%d = c:%d, ii:%d = c:%d",
                                   static_cast<unsigned>(a), static_cast<int>(q), static_cast<int>(other.conflictCount),
                                   static_cast<int>(p), static_cast<int>(r.conflictCount));
        if (atLimit(other) || atLimit(r))
        {
            mIgnoredAddresses.insert(a);
            mRegisteredAddresses.erase(a);
            if (mConfig.getScannerValue81() == 1)
            {
                if (mpDiagnostics != nullptr)
                {
                    mpDiagnostics->reportIgnoredDeviceAfterRingScan(a);
                }
                // An empty key list removes the FBlocks registered for this address, as neither
                // device can be told apart by it.
                mRegistry.requestRegisterFBlockKeysWithCommState(TZyVector<tZyUInt16>(), SCANNER_CLIENT_ID, a,
                                                                 mConfigurationValid, false);
            }
        }
        return MULTIPLE_ADDRESS;
    }
    // Address 0 stands for a position that has not answered since the last reset, so any address
    // is accepted there.
    if (r.deviceAddress == 0 || r.deviceAddress == a)
    {
        std::set<tZyUInt16> keys;
        size_t const length = message.payload.getSize();
        tZyUInt8 const* const data = message.payload.getData();
        if (length % 2 != 0)
        {
            trace.sendFormattedError("DS::Received inconsistend FBlockIDs Status (length=%d)",
                                     static_cast<int>(length));
        }
        else
        {
            for (size_t i = 0; i + 1 < length; i += 2)
            {
                // Two bytes form a key, FBlock ID first: 0x22 0x01 0x50 0x02 gives 0x2201 and
                // 0x5002. The set drops duplicates.
                keys.insert(static_cast<tZyUInt16>(data[i] << 8 | data[i + 1]));
            }
        }
        // A conflict when no earlier key remains: {0x2201} followed by {0x5002} counts, {0x2201,
        // 0x5002} does not. As none_of holds for an empty range, an empty list after a filled one
        // counts too while this check is enabled.
        if (mConfig.getScannerValue29() != 0 && !r.keys.empty() &&
            std::none_of(keys.begin(), keys.end(), [&](tZyUInt16 k) { return r.keys.count(k) != 0; }))
        {
            ++r.conflictCount;
            trace.sendFormattedMessage("DS::checkForConflict - Completely DifferentFBKeyList conflict for node %d",
                                       static_cast<int>(p));
            return DIFFERENT_FBLOCKS;
        }
        // The device had FBlocks and now reports none; onEmptyList uses the flag to start a new
        // round for the ring.
        if (!r.keys.empty() && keys.empty())
        {
            r.expectsOwnConfigInvalid = true;
        }
        r.keys = keys;
        return NO_CONFLICT;
    }
    conflictAt(r, a);
    trace.sendFormattedMessage("DS::checkForConflict - Different address conflict 0x%04X c:%d",
                               static_cast<unsigned>(a), static_cast<int>(r.conflictCount));
    return DIFFERENT_ADDRESS;
}

// Leads a conflict to NotOK and a new scan. Outside the active states it is dropped, so several
// conflicting answers in a row cause one NotOK.
void CGDeviceScanner::onConflict(eConflict reason)
{
    if (!isActiveState() && !(reason == TRIGGERED && mState == STATE_CONFLICT))
    {
        return;
    }
    stopTimers();
    // A changed address is held back for 150 ms before NotOK is sent. A ring change or network
    // loss in that time stops the timers and replaces the conflict handling. The rescan then comes
    // 300 ms after the conflict, as enterConflict waits another 150 ms.
    if (reason == DIFFERENT_ADDRESS)
    {
        setState(STATE_WAITFORCONFLICT, "DS::onConflict - different address, ->STATE_WAITFORCONFLICT");
        mConflictDelayTimer.start(kConflictDelayMs, 1);
        return;
    }
    setState(STATE_CONFLICT, "DS::onConflict ->STATE_CONFLICT");
    enterConflict();
}

// The conflict timer starts first because regChanged looks at it: while it runs, registry events
// caused by the steps below cannot lead to an OK.
void CGDeviceScanner::enterConflict()
{
    mConflictTimer.start(kConflictDelayMs, 1);
    sendConfigStatus(CONFIG_NOT_OK);
    // The conflict counters survive this reset, so a device that clashes in scan after scan
    // reaches its limit and is then left out.
    resetDevices(false, true);
    setDeviceConfigurationInvalid();
}

// Passes a device's keys to the registry; an empty set removes its FBlocks. The address also goes
// into mDeviceList, which deviceScanFinished later checks for devices that no longer answer. Each
// registration may be the last one missing and so end the scan.
void CGDeviceScanner::registerDevice(tZyUInt16 address, std::set<tZyUInt16> const& keys)
{
    if (std::find(mDeviceList.begin(), mDeviceList.end(), address) == mDeviceList.end())
    {
        mDeviceList.push_back(address);
        mRegisteredAddresses.insert(address);
    }
    scope(sRegisterTrace)
        .sendFormattedMessage("DS::registerDevice 0x%04X keys %u", static_cast<unsigned>(address),
                              static_cast<unsigned>(keys.size()));
    TZyVector<tZyUInt16> list;
    for (tZyUInt16 const key : keys)
    {
        list.push_back(key);
    }
    // The last argument is true only for a filled list during a full scan; deviceScanFinished sets
    // mRegistrationCommState to 0, so later registrations pass false.
    mRegistry.requestRegisterFBlockKeysWithCommState(list, SCANNER_CLIENT_ID, address, mConfigurationValid,
                                                     !keys.empty() && mRegistrationCommState != 0);
    if (isScanComplete())
    {
        onScanCompleted();
    }
}

// True when each position from 1 up has been queried and has answered or is at its limit. A ring
// of one node is complete at once, as the loop has nothing to check.
bool CGDeviceScanner::isScanComplete() const
{
    for (unsigned p = 1; p < mNodeCount; ++p)
    {
        SDeviceRecord const& r = mDevices[p];
        if (!(r.answered || atLimit(r)) || r.queryCount <= 0)
        {
            return false;
        }
    }
    return true;
}

// Outside STATE_ON this only stops the timers and clears the counter, so an answer during a rescan
// does not finish the scan a second time.
void CGDeviceScanner::onScanCompleted()
{
    scope(sScanTrace).sendMessage("DS::onScanCompleted() - Scan completed");
    mRescanTimer.stop();
    mValidationTimer.stop();
    mDevicesQueried = 0;
    mValidationScan = false;
    if (mState == STATE_ON)
    {
        setState(STATE_VALIDATING, "DS::state VALIDATING");
        deviceScanFinished();
    }
}

void CGDeviceScanner::onValidationTimeout()
{
    if (mState == STATE_COMPLETELY_VALIDATED)
    {
        onWaitForAnswerTimeout();
    }
    else if (mState == STATE_ON)
    {
        setState(STATE_VALIDATING, "DS::onValidationTimeout ->STATE_VALIDATING");
        // The scan ended with answers missing. sendConfigStatus uses the flag to plan one more
        // round after the status has gone out.
        mValidationScan = true;
        deviceScanFinished();
    }
}

// Ends a rescan round in an already validated ring. Going back to VALIDATING lets
// deviceScanFinished remove silent devices and validate again.
void CGDeviceScanner::onWaitForAnswerTimeout()
{
    scope(sScanTrace).sendMessage("DS::onWaitForAnswerTimeout");
    mState = STATE_VALIDATING;
    for (unsigned p = 1; p < mNodeCount; ++p)
    {
        SDeviceRecord const& r = mDevices[p];
        if ((!r.answered && !atLimit(r)) || r.queryCount == 0)
        {
            // With a device still missing, regChanged sends an empty New if the registry itself
            // reports no change.
            mIncompleteScan = true;
        }
    }
    deviceScanFinished();
}

// Removes the devices that were registered but did not answer in this scan, then has the registry
// resolve what it deferred. The resulting registry event leads to the Configuration status.
void CGDeviceScanner::deviceScanFinished()
{
    CZyTraceScope const trace(sFinishedTrace);
    for (size_t i = 0; i < mDeviceList.size();)
    {
        tZyUInt16 const address = mDeviceList[i];
        bool held = false;
        for (unsigned p = 1; p < mNodeCount && !held; ++p)
        {
            held = mDevices[p].answered && mDevices[p].deviceAddress == address;
        }
        if (held)
        {
            // The index moves on only for a device that stays. After an erase the next device
            // slides into the same slot: with A, B, C and B removed, index 1 then holds C.
            ++i;
            continue;
        }
        trace.sendFormattedMessage("CGDeviceScanner::deviceScanFinished - DeviceID:0x%04X removed",
                                   static_cast<unsigned>(address));
        if (mpDiagnostics != nullptr)
        {
            mpDiagnostics->reportIgnoredDeviceAfterRingScan(address);
        }
        mRegisteredAddresses.erase(address);
        mRegistry.requestRegisterFBlockKeysWithCommState(TZyVector<tZyUInt16>(), SCANNER_CLIENT_ID, address,
                                                         mConfigurationValid, false);
        mDeviceList.erase(mDeviceList.begin() + static_cast<long>(i));
        for (unsigned p = 1; p < mNodeCount; ++p)
        {
            SDeviceRecord& r = mDevices[p];
            if (!r.answered && r.deviceAddress == address && !r.keys.empty())
            {
                trace.sendFormattedMessage(
                    "CGDeviceScanner::deviceScanFinished - DeviceID:0x%04X expected OwnConfigInvalid handling",
                    static_cast<unsigned>(address));
                // Marked as answered so that later rounds of this scan do not query it again; with
                // the keys cleared, its next list is taken as a first one.
                r.answered = true;
                r.keys.clear();
                r.expectsOwnConfigInvalid = false;
                break;
            }
        }
    }
    mRegistrationCommState = 0;
    mRegistry.requestResolveDeferred(0);
    // The registry resolves at once; its change arrives as an event after this.
    if (mState == STATE_VALIDATING)
    {
        // Must be reached before the registry's event arrives, because sendConfigStatus lets an OK
        // through only in this state.
        setState(STATE_COMPLETELY_VALIDATED, "DS::state COMPLETELY_VALIDATED");
    }
    else
    {
        trace.sendWarning("DS::onResolveDefferedResponse - state!=validating");
    }
}

// The registry's changes and the Configuration status.

void CGDeviceScanner::processEvent(CGMOSTNameRegistryDeltaEvent const& event)
{
    // Runs before the monitor is served, since it may send the OK and change the communication
    // state asked for below.
    regChanged(event.getValidSubnets(), event.getAddedEntries(), event.getRemovedEntries());
    if (mpApplicationMonitor && mOwner.getMOSTCommunicationState() == 1)
    {
        passNodesToMonitor();
    }
}

// Translates the device addresses found in the registry into position addresses, as the monitor
// works with nodes. A device at position 3 is passed as 0x0403, and the list follows the ring
// order.
void CGDeviceScanner::passNodesToMonitor()
{
    // The nodes whose devices serve FBlocks on the ring.
    std::set<tZyUInt16> devices;
    CGFBlockEntryTable const& registry = mRegistry.getFullRegistry();
    for (int i = 0; i < registry.size(); ++i)
    {
        if (DSYSMOSTTypes::isExtMostAddress(registry.get(i).deviceAddress))
        {
            devices.insert(registry.get(i).deviceAddress);
        }
    }
    TZyVector<tZyUInt16> nodes;
    for (size_t p = 0; p < mDevices.size(); ++p)
    {
        if (devices.count(mDevices[p].deviceAddress) != 0)
        {
            nodes.push_back(static_cast<tZyUInt16>(kPositionBase + p));
        }
    }
    // The restart is done once per request; later registry changes only update the set of nodes.
    if (mMonitoringRestart)
    {
        scope(sProcessTrace).sendMessage("DS::processEvent - restart monitoring");
        mpApplicationMonitor->restartMonitoring(nodes);
        mMonitoringRestart = false;
    }
    else
    {
        scope(sProcessTrace).sendMessage("DS::processEvent - update monitoring device base");
        mpApplicationMonitor->updateMonitoring(nodes);
    }
}

// Chooses the status for a registry change. With a valid configuration the differences go out at
// once, removals before additions. Otherwise the first event that has subnet 0 among its valid
// subnets leads to OK, unless a conflict is being waited out.
void CGDeviceScanner::regChanged(tValidSubnetSet const& subnets, CGFBlockEntryTable const& added,
                                 CGFBlockEntryTable const& removed)
{
    bool const valid = subnets.find(0) >= 0;
    if (!valid)
    {
        scope(sProcessTrace).sendMessage("DS::RegChanged not valid yet");
    }
    if (mConfigurationValid != 0)
    {
        mRegistryChanged = true;
        if (!removed.empty())
        {
            sendConfigStatus(CONFIG_INVALID, &removed);
        }
        if (!added.empty())
        {
            sendConfigStatus(CONFIG_NEW, &added);
        }
        // The round has brought a change that was just sent, so waiting longer for answers is no
        // longer needed.
        if ((!added.empty() || !removed.empty()) && mState == STATE_COMPLETELY_VALIDATED)
        {
            mValidationTimer.stop();
        }
        // Nothing changed, but a status is still owed after a ring change or a missing answer; an
        // empty New provides it.
        if (added.empty() && removed.empty() && mIncompleteScan && valid)
        {
            CGFBlockEntryTable const none;
            sendConfigStatus(CONFIG_NEW, &none);
        }
    }
    else if (valid && !mConflictTimer.isRunning())
    {
        // Stays set while the allocation table is awaited, so onAllocTableResult knows that an OK
        // is still due. setDeviceConfigurationInvalid clears it, and a result arriving after that
        // sends nothing.
        mConfigStatusPending = true;
        if (mState == STATE_COMPLETELY_VALIDATED && mConfig.getSubsystemObject44() != nullptr)
        {
            requestAllocationTable();
        }
        // Not pending means that no table was asked for or that the boundary was 0, so OK need not
        // wait.
        if (!mAllocationTablePending)
        {
            sendConfigStatus(CONFIG_OK);
            mConfigStatusPending = false;
        }
    }
}

// The name is used as a format string and must take the target address and the hex dump, in that
// order. With fewer than two nodes the message goes to address 0 instead of the broadcast address.
void CGDeviceScanner::transmitConfig(std::vector<tZyUInt8> const& payload, char const* name)
{
    MessageType m;
    m.transmissionType = DSYSMOSTTypes::eTransmissionType(0);
    m.targetAddress = mNodeCount >= 2 ? kBroadcast : 0;
    m.sourceAddress = 0;
    m.fblockID = kNetworkMaster;
    m.instanceID = mConfig.getNetworkMasterInstanceID();
    m.functionID = kConfiguration;
    m.opType = kOpStatus;
    m.payload.copyTo(payload.data(), static_cast<unsigned>(payload.size()), 0);
    scope(sConfigTrace)
        .sendFormattedMessage(name, static_cast<unsigned>(m.targetAddress),
                              dump(payload.data(), payload.size()).c_str());
    // Any status settles the one that was owed, so regChanged does not add an empty New.
    mIncompleteScan = false;
    mOwner.sendToNetwork(m);
}

// Sends nothing in OFF. NotOK works in any other state, OK needs COMPLETELY_VALIDATED, and New and
// Invalid need an active state. A refused status is dropped, not queued.
void CGDeviceScanner::sendConfigStatus(eConfigKind kind, CGFBlockEntryTable const* entries)
{
    if (mState == STATE_OFF)
    {
        return;
    }
    bool const scanning = mState == STATE_VALIDATING || mState == STATE_COMPLETELY_VALIDATED;
    switch (kind)
    {
    case CONFIG_NOT_OK:
        ZySyslog::logMsg(kSyslogMinor, kSyslogMajor, kSyslogSeverity, "MOST::NWM Configuration NotOK");
        mRegistry.processNCEValidEntries();
        mOwner.onConfigurationState(0);
        // From here regChanged treats registry changes as part of a configuration not yet
        // confirmed and sends no New or Invalid.
        mConfigurationValid = 0;
        transmitConfig({0x00}, "DS::%04X ConfigState NotOK %s");
        reportConfigState(CONFIG_NOT_OK, false);
        return;
    case CONFIG_OK:
        if (mState != STATE_COMPLETELY_VALIDATED)
        {
            return;
        }
        ZySyslog::logMsg(kSyslogMinor, kSyslogMajor, kSyslogSeverity, "MARKER MOST::NWM Configuration OK");
        mOwner.onConfigurationState(1);
        transmitConfig({0x01}, "DS::%04X ConfigState Ok %s");
        if (!mWaitAfterNCETimer.isRunning())
        {
            mScanAfterNCE = false;
        }
        mConfigurationValid = 1;
        mRegistry.requestSetSubnetCommunicationState(0, 1);
        mOwner.setSyncChannelsAvailable(true);
        reportConfigState(CONFIG_OK, false);
        for (unsigned p = 0; p < mDevices.size(); ++p)
        {
            SDeviceRecord& r = mDevices[p];
            // A confirmed configuration clears the counters, so clashes add up only between two
            // OKs. Devices at their limit keep theirs and remain excluded.
            if (!atLimit(r))
            {
                r.conflictCount = 0;
            }
            else
            {
                scope(sConfigTrace)
                    .sendFormattedMessage("DS::Conflict count not resetted for device at position %d",
                                          static_cast<int>(p));
            }
        }
        break;
    case CONFIG_INVALID:
    case CONFIG_NEW:
        if (!isActiveState())
        {
            return;
        }
        sendConfigParts(kind, entries != nullptr ? *entries : CGFBlockEntryTable());
        break;
    default:
        return;
    }
    // After a scan that ended by timeout the silent devices are asked once more; clearing the flag
    // keeps this to one extra round per such scan.
    if (scanning && mValidationScan)
    {
        mRescanTimer.stop();
        mRescanTimer.start(mConfig.getScannerTimerDelay(), 1);
        mValidationScan = false;
    }
}

// Splits the entries over as many messages as mMaxPayload requires, each starting with the status
// byte. With 45 bytes and extended entries of four, eleven entries fill a message, so twelve
// entries give two messages.
void CGDeviceScanner::sendConfigParts(eConfigKind kind, CGFBlockEntryTable const& entries)
{
    bool const extended = kind == CONFIG_NEW && mConfig.isMOSTConfigModeExtended();
    tZyUInt8 const head = kind == CONFIG_INVALID ? 0x02 : (extended ? 0x04 : 0x03);
    char const* const name = kind == CONFIG_INVALID
                                 ? "DS::%04X ConfigState Invalid %s"
                                 : (extended ? "DS::%04X ConfigState NewExt %s" : "DS::%04X ConfigState New %s");
    size_t const entrySize = extended ? 4 : 2;
    std::vector<tZyUInt8> payload{head};
    bool sent = false;
    auto flush = [&]
    {
        transmitConfig(payload, name);
        reportConfigState(kind, false);
        payload.assign(1, head);
        sent = true;
    };
    for (int i = 0; i < entries.size(); ++i)
    {
        SFBlockEntry const& e = entries.get(i);
        // These FBlocks are left out of Invalid. If nothing else was removed, no Invalid is sent
        // at all.
        if (kind == CONFIG_INVALID && (e.getFBlockID() >= 0xF0 || e.getFBlockID() == 0x0F))
        {
            continue;
        }
        if (payload.size() + entrySize > mMaxPayload)
        {
            flush();
        }
        if (extended)
        {
            // An address internal to this node means nothing to other devices, so the node's own
            // ring address is sent instead.
            tZyUInt16 const device =
                DSYSMOSTTypes::isIntMostAddress(e.deviceAddress) ? mOwner.getOwnDeviceAddress() : e.deviceAddress;
            payload.push_back(static_cast<tZyUInt8>(device >> 8));
            payload.push_back(static_cast<tZyUInt8>(device));
        }
        payload.push_back(e.getFBlockID());
        payload.push_back(e.getInstanceID());
        if (payload.size() + entrySize > mMaxPayload)
        {
            flush();
        }
    }
    if (payload.size() > 1)
    {
        flush();
    }
    // An empty New is still sent, as a bare status byte, but reported quietly: the owner and the
    // availability scanner are not given a registry that did not change.
    if (!sent && kind == CONFIG_NEW)
    {
        transmitConfig(payload, "DS::%04X ConfigState New %s");
        reportConfigState(CONFIG_NEW, true);
        if (mpDiagnostics != nullptr)
        {
            mpDiagnostics->reportConfigurationNewWithEmptyList();
        }
    }
}

void CGDeviceScanner::reportConfigState(eConfigKind kind, bool quiet)
{
    if (!quiet)
    {
        mOwner.reportConfigState(kind, mRegistry.getPublicRegistry());
        if (mpAvailScanner)
        {
            // The Configuration status byte: New goes out as NewExt (4) in
            // the extended mode, the only one with this scanner.
            bool const newExt = kind == CONFIG_NEW && mConfig.isMOSTConfigModeExtended();
            mpAvailScanner->onMostCommunicationState(newExt ? 4u : static_cast<tZyUInt32>(kind));
        }
    }
    if (mpDiagnostics != nullptr)
    {
        mpDiagnostics->reportConfigurationState(kind);
    }
    mOwner.reportConfigurationStatus(static_cast<tZyUInt8>(kind));
}

// Drops what was registered so that the next scan builds it up again. The device list is emptied
// too, which makes registerDevice enter each address anew.
void CGDeviceScanner::setDeviceConfigurationInvalid()
{
    scope(sInvalidTrace).sendMessage("DS::setDeviceConfigurationInvalid()");
    // Cleared before the registry is invalidated, so the removals this causes are not sent as
    // Invalid.
    mConfigurationValid = 0;
    mConfigStatusPending = false;
    mRegistrationCommState = 1;
    mDeviceList.clear();
    mOwner.setSyncChannelsAvailable(false);
    mRegistry.requestInvalidateSubnet(0);
    if (mpApplicationMonitor)
    {
        mpApplicationMonitor->invalidateMonitoring();
        if (mNodeCount >= 2)
        {
            scope(sInvalidTrace).sendMessage("DS::setDeviceConfigurationInvalid() - Set monitoring restart flag");
            mMonitoringRestart = true;
        }
    }
}

// Asks again only the devices still owing an answer, because the records are not reset here. If
// every device has answered, no query is sent.
void CGDeviceScanner::onRescanTimeout()
{
    if (mState != STATE_VALIDATING && mState != STATE_COMPLETELY_VALIDATED)
    {
        return;
    }
    scope(sRescanTrace).sendMessage("CGDeviceScanner::onRescanTimeout - start scan");
    if (mpDiagnostics != nullptr)
    {
        mpDiagnostics->reportDeviceRequestTimeout();
    }
    sendFBlockIDsGet();
}

// Asks for the channel table before OK is sent. With a boundary of 0 the request is skipped and
// the pending flag stays false, so regChanged sends OK straight away.
void CGDeviceScanner::requestAllocationTable()
{
    mAllocationTablePending = false;
    if (mBoundary == 0)
    {
        scope(sAllocTrace)
            .sendFormattedError(
                "DS::requestAllocationTable - Skip allocation table request due to invalid boundary (boundary=%02X)",
                static_cast<unsigned>(mBoundary));
        return;
    }
    scope(sAllocTrace).sendMessage("DS::requestAllocationTable");
    // Four channels per boundary unit: a boundary of 15 asks for 60.
    mOwner.requestAllocTable(static_cast<tZyUInt8>(mBoundary * 4));
    mAllocationTablePending = true;
}

void CGDeviceScanner::onAllocTableResult(CZyByteStream const& payload)
{
    // A result nobody is waiting for is ignored, as is a second one for the same request.
    if (!mAllocationTablePending)
    {
        return;
    }
    mAllocationTablePending = false;
    CZyTraceScope const trace(sAllocTrace);
    trace.sendFormattedMessage("DS::onAllocTableResult - length: 0x%02X\n", static_cast<unsigned>(byteAt(payload, 1)));
    // Channel values start at the third byte, so byte 5 belongs to channel 3. The first one that
    // differs from 0x70 is reported and ends the check without an OK.
    for (unsigned i = 2; i < payload.getLength(); ++i)
    {
        if (payload.getData()[i] != 0x70)
        {
            trace.sendFormattedError(
                "DS::onAllocTableResult - "
                "reportInternalMOSTError(NAL_INTERNALMOSTERROR_ChannelsUsedWithoutAllocateAfterReset)"
                " Channel: 0x%02X",
                i - 2);
            mOwner.reportInternalMOSTError(1);
            return;
        }
    }
    if (mConfigStatusPending)
    {
        sendConfigStatus(CONFIG_OK);
    }
    else
    {
        trace.sendMessage("DS::onAllocTableResult - Config status changed");
    }
}

// Prepares the records for a new scan. With allRecords the 256 positions are cleared, otherwise
// just those from 1 to the last node. Unless resetConflicts is set, a position at its limit keeps
// its address and counter, so onAnswerFromIgnoredDevice can tell whether the same device is still
// there.
void CGDeviceScanner::resetDevices(bool resetConflicts, bool allRecords)
{
    size_t const end = allRecords ? mDevices.size() : mNodeCount;
    for (size_t p = allRecords ? 0 : 1; p < end; ++p)
    {
        SDeviceRecord& r = mDevices[p];
        r.queryCount = 0;
        r.answered = false;
        r.expectsOwnConfigInvalid = false;
        r.keys.clear();
        if (resetConflicts || !atLimit(r))
        {
            r.deviceAddress = 0;
            if (resetConflicts)
            {
                r.conflictCount = 0;
            }
        }
    }
    // Clearing all records also wipes position 0, which has to hold the master's address again for
    // address lookups.
    mDevices[0].deviceAddress = MASTER_ADDRESS;
    if (resetConflicts)
    {
        mIgnoredAddresses.clear();
        mRegisteredAddresses.clear();
    }
}
