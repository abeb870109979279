/*
 * Asks the nodes of a list one after another whether their application runs, and has an error
 * stored for a node that stays silent. Timers drive the cycle: each expiry of a monitor timer
 * enters triggerMonitoring, which sends a request, pauses or ends the cycle, and then starts the
 * next timer. Answers arrive separately through onInicMsg and only mark the node's slave, and the
 * next expiry reads that mark. At the end of a cycle checkForErrorStorage starts a delay in the
 * slave of a silent node, and an answer within that delay cancels the storage. restartMonitoring
 * has to come first, because it starts the first timer.
 */
#include <most_netmgmt/GApplicationMonitor.hpp>

#include <most_netmgmt/GDeviceScanner.hpp>

#include <most_registry/GFBlockEntryTable.hpp>

#include <most/GMOSTTXMessage.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>

using DSYSMOSTTypes::MessageType;

namespace
{
constexpr unsigned char kLevel = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
constexpr unsigned char kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
char const kScope[] = "sys_most_mss_CGApplicationMonitor";
CZyTraceScopeDef sProcessTrace(kScope, "processEvent", kLevel, kMedia);
CZyTraceScopeDef sSendTrace(kScope, "sendApplicationMonitorRequest", kLevel, kMedia);
CZyTraceScopeDef sInicTrace(kScope, "onInicMsg", kLevel, kMedia);
CZyTraceScopeDef sRestartTrace(kScope, "restartMonitoring", kLevel, kMedia);
CZyTraceScopeDef sTriggerTrace(kScope, "triggerMonitoring", kLevel, kMedia);
CZyTraceScopeDef sStorageTrace(kScope, "checkForErrorStorage", kLevel, kMedia);
char const kSlaveScope[] = "sys_most_mss_CGAppMonSlave";
CZyTraceScopeDef sSlaveProcessTrace(kSlaveScope, "processEvent", kLevel, kMedia);
CZyTraceScopeDef sSlaveAnsweredTrace(kSlaveScope, "setAnswered", kLevel, kMedia);

constexpr tZyUInt8 kInic = 0x00;
constexpr tZyUInt16 kMonitorFunction = 0x300;
constexpr tZyUInt8 kOpGet = 0x1;
constexpr tZyUInt8 kOpStatus = 0xC;
constexpr tZyUInt8 kOpError = 0xF;
// The Status payload byte of an application that runs.
constexpr tZyUInt8 kRunning = 2;
constexpr tZyUInt8 kDiagnosisFBlock = 0x06;
constexpr tZyUInt16 kNoDevice = 0xFFFF;
// Limit of requests for a node that does not answer. Once it is reached, nextNode passes the node
// over and the end of the cycle treats it as silent.
constexpr unsigned kMaxRequests = 2;
} // namespace

// The slave.

CGAppMonSlave::CGAppMonSlave(tZyUInt16 nodeAddress, IGErrorStorageTrigger* networkManagement)
    : mErrorTimer(*this, ""), mpNetworkManagement(networkManagement), mNodeAddress(nodeAddress)
{
}

// Puts the slave back among those that nextNode may pick. The timer has to stop as well, or a
// storage delay still running would expire for a node that has answered.
void CGAppMonSlave::reset()
{
    mRequestCount = 0;
    mAnswered = 0;
    mErrorState = ERROR_INACTIVE;
    mDiagnosisAddress = 0;
    mErrorTimer.stop();
}

void CGAppMonSlave::setAnswered()
{
    switch (mErrorState)
    {
    case ERROR_INACTIVE:
        // The mark keeps nextNode from asking this node again until the end of the cycle resets
        // it.
        mAnswered = 1;
        break;
    case ERROR_PENDING:
        // Traced before the reset, which sets the diagnosis address to 0.
        CZyTraceScope(sSlaveAnsweredTrace)
            .sendFormattedWarning(
                "CGAppMonSlave::setAnswered - Cancel error storage process for diag address 0x%02X -> STATE_INACTIVE",
                static_cast<unsigned>(mDiagnosisAddress));
        // Asked again from the next cycle on.
        reset();
        break;
    default:
        break;
    }
}

// The address is kept because it is needed only when the delay expires. checkForErrorStorage calls
// this in ERROR_INACTIVE only, so the end of a later cycle does not start a running delay afresh.
void CGAppMonSlave::startErrorStorage(tZyUInt8 diagnosisAddress)
{
    mDiagnosisAddress = diagnosisAddress;
    mErrorState = ERROR_PENDING;
    mErrorTimer.start(ERROR_DELAY_MS, 1);
}

void CGAppMonSlave::processEvent(CZyTimerEvent const& event)
{
    if (event.getTimer() != &mErrorTimer)
    {
        return;
    }
    CZyTraceScope const trace(sSlaveProcessTrace);
    if (mErrorState == ERROR_PENDING && mpNetworkManagement != nullptr)
    {
        // Set before the call, so that anything reached from triggerErrorStorage already sees the
        // error as stored. From here on answers no longer change the slave; it stays in this state
        // until restartMonitoring replaces it.
        mErrorState = ERROR_STORED;
        mpNetworkManagement->triggerErrorStorage(mDiagnosisAddress);
        trace.sendFormattedWarning("CGAppMonSlave::Triggered error storage for diag address 0x%02X !",
                                   static_cast<unsigned>(mDiagnosisAddress));
    }
    else
    {
        trace.sendWarning("CGAppMonSlave::processEvent - We should never get here !!!");
    }
}

// The monitor.

CGApplicationMonitor::CGApplicationMonitor(CGDeviceScanner const& scanner, IGErrorStorageTrigger* networkManagement,
                                           CGFBlockEntryTable const& fullRegistry, IGDeviceScannerOwner& network)
    : mpNetworkManagement(networkManagement), mScanner(scanner), mFullRegistry(fullRegistry),
      mNetwork(network), mTimers{{*this, ""}, {*this, ""}, {*this, ""}, {*this, ""}}
{
}

CGApplicationMonitor::~CGApplicationMonitor() = default;

// With a null text the state changes without a trace.
void CGApplicationMonitor::setState(eState state, char const* trace)
{
    mState = state;
    if (trace != nullptr)
    {
        CZyTraceScope(sTriggerTrace).sendMessage(trace);
    }
}

// The binary search keeps mSlaves sorted by node address and free of duplicates. With 0x0400 and
// 0x0402 present, 0x0401 goes in at index 1; a second 0x0401 changes nothing, so the slave there
// keeps its count and error state.
void CGApplicationMonitor::addSlave(tZyUInt16 nodeAddress)
{
    auto const at = std::lower_bound(mSlaves.begin(), mSlaves.end(), nodeAddress,
                                     [](std::unique_ptr<CGAppMonSlave> const& slave, tZyUInt16 address)
                                     { return slave->getNodeAddress() < address; });
    if (at == mSlaves.end() || (*at)->getNodeAddress() != nodeAddress)
    {
        mSlaves.insert(at, std::unique_ptr<CGAppMonSlave>(new CGAppMonSlave(nodeAddress, mpNetworkManagement)));
    }
}

void CGApplicationMonitor::restartMonitoring(TZyVector<tZyUInt16> const& nodeAddresses)
{
    // Request counts, answers and error states of all nodes are dropped, also for a node that is
    // in the new list again.
    mSlaves.clear();
    for (tZyUInt16 const address : nodeAddresses)
    {
        addSlave(address);
    }
    mCurrentIndex = 0;
    CZyTraceScope const trace(sRestartTrace);
    switch (mState)
    {
    // Only a stopped monitor needs a timer here. In the other states one is already running, and
    // its expiry goes on with the new list from index 0.
    case STATE_STOPPED:
        mTimers[TIMER_START_DELAY].start(START_DELAY_MS, 1);
        mState = STATE_WAIT_FOR_MONITORING_START_DELAY;
        trace.sendMessage("CGApplicationMonitor::restartMonitoring - Switching to state "
                          "STATE_WAIT_FOR_MONITORING_START_DELAY");
        break;
    case STATE_WAIT_FOR_MONITORING_START_DELAY:
        // The accent is Latin-1, as the trace has always shown it.
        trace.sendMessage("CGApplicationMonitor::restartMonitoring - We\xB4"
                          "re still waiting for monitoring start delay timeout");
        break;
    default:
        trace.sendMessage("CGApplicationMonitor::restartMonitoring - Monitoring will be restarted after next timeout");
        break;
    }
}

// Adds nodes but removes none, and starts no timer. An insertion can shift the node that
// mCurrentIndex stood for, which does no harm, since nextNode searches the whole list in a circle.
void CGApplicationMonitor::updateMonitoring(TZyVector<tZyUInt16> const& nodeAddresses)
{
    for (tZyUInt16 const address : nodeAddresses)
    {
        addSlave(address);
    }
}

// The stopped state is what makes the next restartMonitoring begin with the start delay again. The
// slaves stay in the list until then.
void CGApplicationMonitor::invalidateMonitoring()
{
    mState = STATE_STOPPED;
    for (CZyTimer& timer : mTimers)
    {
        timer.stop();
    }
}

void CGApplicationMonitor::processEvent(CZyTimerEvent const& event)
{
    // Indexed by the timer number, so the texts have to keep the order of the timer enumeration.
    static char const* const kExpiry[TIMER_COUNT] = {
        "CGApplicationMonitor::processEvent() - MonitoringStartDelay timeout",
        "CGApplicationMonitor::processEvent() - MonitoringWait timeout",
        "CGApplicationMonitor::processEvent() - WaitForProperty timeout",
        "CGApplicationMonitor::processEvent() - Monitoring cycle timeout",
    };
    for (int t = 0; t < TIMER_COUNT; ++t)
    {
        if (event.getTimer() == &mTimers[t])
        {
            CZyTraceScope(sProcessTrace).sendMessage(kExpiry[t]);
            triggerMonitoring();
            return;
        }
    }
}

// Searches in a circle from the current node, so a node with a request left is asked again before
// the search moves on. With three slaves and mCurrentIndex 2 the order is 2, 0, 1. An empty list
// skips the loop, and with it the modulo by 0, and gives -1 like a finished cycle.
int CGApplicationMonitor::nextNode() const
{
    int const count = static_cast<int>(mSlaves.size());
    for (int step = 0; step < count; ++step)
    {
        int const index = (mCurrentIndex + step) % count;
        CGAppMonSlave const& slave = *mSlaves[static_cast<size_t>(index)];
        if (!slave.isAnswered() && slave.getRequestCount() < kMaxRequests)
        {
            return index;
        }
    }
    return -1;
}

// Takes one step of the cycle and starts exactly one timer on each path, which keeps the
// monitoring going. The step depends on whether a node is left and on whether the expiry ended a
// wait for an answer.
void CGApplicationMonitor::triggerMonitoring()
{
    CZyTraceScope const trace(sTriggerTrace);
    int const index = nextNode();
    if (index < 0)
    {
        trace.sendMessage("CGApplicationMonitor::triggerMonitoring() - No more nodes left in this cycle.");
        // Has to come before the resets below: they clear the answered marks, and a running node
        // would then look silent.
        checkForErrorStorage();
        mTimers[TIMER_CYCLE].start(CYCLE_MS, 1);
        // A silent node keeps its count and is left out of later cycles.
        for (std::unique_ptr<CGAppMonSlave> const& slave : mSlaves)
        {
            if (slave->isAnswered())
            {
                slave->reset();
            }
        }
        mCurrentIndex = 0;
        setState(STATE_IDLE, "CGApplicationMonitor::triggerMonitoring - Switching to state STATE_IDLE");
        return;
    }
    trace.sendFormattedMessage("CGApplicationMonitor::triggerMonitoring() - Next node=0x%02X",
                               static_cast<unsigned>(index));
    mCurrentIndex = index;
    // The time for an answer is over, so a pause comes before the next request. After a first
    // request without answer the same node is found with count 1 and the state becomes
    // STATE_WAIT_FOR_MONITORING2; a node not asked yet has count 0 and leads to
    // STATE_WAIT_FOR_MONITORING1.
    if (mState == STATE_WAIT_FOR_PROPERTY)
    {
        if (mSlaves[static_cast<size_t>(index)]->getRequestCount() == 1)
        {
            setState(STATE_WAIT_FOR_MONITORING2,
                     "CGApplicationMonitor::triggerMonitoring - Switching to state STATE_WAIT_FOR_MONITORING2");
        }
        else
        {
            setState(STATE_WAIT_FOR_MONITORING1,
                     "CGApplicationMonitor::triggerMonitoring - Switching to state STATE_WAIT_FOR_MONITORING1");
        }
        mTimers[TIMER_WAIT].start(WAIT_MS, 1);
        return;
    }
    // Reached after the start delay, the pause or the cycle time, when no answer is being waited
    // for.
    sendApplicationMonitorRequest(index);
    mSlaves[static_cast<size_t>(index)]->onRequestSent();
    setState(STATE_WAIT_FOR_PROPERTY, "CGApplicationMonitor::triggerMonitoring - Switching to state "
                                      "STATE_WAIT_FOR_PROPERTY");
    mTimers[TIMER_PROPERTY].start(PROPERTY_MS, 1);
}

void CGApplicationMonitor::sendApplicationMonitorRequest(int index)
{
    tZyUInt16 const node = mSlaves[static_cast<size_t>(index)]->getNodeAddress();
    CZyTraceScope(sSendTrace)
        .sendFormattedMessage("CGApplicationMonitor::sendApplicationMonitorRequest() - Monitor request to dev 0x%04X",
                              static_cast<unsigned>(node));
    // As the wrapper's sendMOSTMessage builds it: from the own address, no payload.
    CGMOSTTXMessage const request(node, mNetwork.getOwnDeviceAddress(), kInic, static_cast<tZyUInt8>(node),
                                  kMonitorFunction, kOpGet, CZyBuffer());
    mNetwork.sendToNetwork(request.getMessage());
}

// Does not move the cycle on: even after a quick answer the property timer runs to its end. An
// answer that comes after that time still counts.
void CGApplicationMonitor::onInicMsg(MessageType const& message)
{
    if (message.fblockID != kInic || message.functionID != kMonitorFunction)
    {
        return;
    }
    // The sender is turned into its position address, because the slaves are kept under that and
    // not under the device address.
    tZyUInt16 const node = mScanner.positionAddressOf(message.sourceAddress);
    for (std::unique_ptr<CGAppMonSlave> const& slave : mSlaves)
    {
        if (slave->getNodeAddress() != node)
        {
            continue;
        }
        CZyTraceScope const trace(sInicTrace);
        // The size is tested first, so that an empty payload is not read. A Status with any other
        // value counts as no answer.
        bool const running =
            message.opType == kOpStatus && message.payload.getSize() == 1 && message.payload.getData()[0] == kRunning;
        if (slave->getErrorState() == CGAppMonSlave::ERROR_STORED)
        {
            trace.sendFormattedError(
                "CGApplicationMonitor::onInicMsg - Got answer from 0x%04X, but error is yet stored for that device.",
                static_cast<unsigned>(node));
        }
        else if (message.opType == kOpError || running)
        {
            // An Error reply counts as well as the running status, since the node did react.
            slave->setAnswered();
            trace.sendFormattedMessage("CGApplicationMonitor::onInicMsg - Got answer from 0x%04X",
                                       static_cast<unsigned>(node));
        }
        return;
    }
}

void CGApplicationMonitor::checkForErrorStorage()
{
    CZyTraceScope const trace(sStorageTrace);
    for (std::unique_ptr<CGAppMonSlave> const& slave : mSlaves)
    {
        // A slave whose delay runs or whose error is stored is left out, so one silence does not
        // trigger the storage twice.
        if (slave->isAnswered() || slave->getErrorState() != CGAppMonSlave::ERROR_INACTIVE)
        {
            continue;
        }
        tZyUInt16 const node = slave->getNodeAddress();
        // The low byte of the node address is the position: 0x0403 asks the scanner for position
        // 3. Without a device the slave stays inactive and is looked at again at the end of the
        // next cycle.
        tZyUInt16 const device = mScanner.deviceAddressAtPosition(static_cast<tZyUInt8>(node));
        if (device == kNoDevice)
        {
            trace.sendFormattedMessage("CGApplicationMonitor::checkForErrorStorage - Error was not stored, we did not "
                                       "find a valid deviceID for 0x%04X",
                                       static_cast<unsigned>(node));
            continue;
        }
        int found = -1;
        // Stops at the first diagnosis FBlock of the device; its instance id serves as the
        // diagnosis address.
        for (int i = 0; i < mFullRegistry.size() && found < 0; ++i)
        {
            SFBlockEntry const& e = mFullRegistry.get(i);
            if (e.deviceAddress == device && e.getFBlockID() == kDiagnosisFBlock)
            {
                found = i;
            }
        }
        if (found < 0)
        {
            trace.sendFormattedMessage("CGApplicationMonitor::checkForErrorStorage - Error was not stored, we did not "
                                       "find a diag adress for non responding slave 0x%04X",
                                       static_cast<unsigned>(node));
            continue;
        }
        tZyUInt8 const diagnosis = mFullRegistry.get(found).getInstanceID();
        trace.sendFormattedMessage("CGApplicationMonitor::checkForErrorStorage - Possible candidate for new error "
                                   "storage entry (device 0x%04X, diagnosis address 0x%02X)",
                                   static_cast<unsigned>(node), static_cast<unsigned>(diagnosis));
        slave->startErrorStorage(diagnosis);
    }
}
