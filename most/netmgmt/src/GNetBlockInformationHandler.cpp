/*
 * Fetches device information from NetBlocks for local requesters, turns NAL events into network
 * management responses, and collects shutdown reasons from the nodes. A device info request waits
 * in mPending until a matching status, an error or the last timeout answers and removes it. When
 * communication becomes ready on a network master, a delay timer starts the collection; the
 * reasons come back as NAL events, and the set goes out once every node has reported or the
 * timeout forces it. The node count from EVENT_MprChanged drives both the range check on requests
 * and the number of reasons expected.
 */
#include <most_netmgmt/GNetBlockInformationHandler.hpp>

#include <most_netmgmt/GMOSTDiagnostics.hpp>
#include <most_netmgmt/GNetServiceWrapper.hpp>
#include <most_netmgmt/IGNetworkManagementOwner.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <most/GMOSTTXMessage.hpp>
#include <most/ZyMOSTConfig.hpp>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>

namespace
{
#define NB_POINT(var, name)                                                                                            \
    CZyTraceScopeDef var("sys_most_mss_CGNetBlockInformationHandler", name,                                            \
                         ZyTraceLevel::ERROR | ZyTraceLevel::WARNING,                                                  \
                         ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG)
NB_POINT(sEvent, "processEvent");
NB_POINT(sEventSSO, "processEventSSO");
NB_POINT(sErrorResponse, "sendErrorResponse");
NB_POINT(sNetBlockMessage, "processNetBlockMessage");
NB_POINT(sRequestDeviceInfo, "requestDeviceInfo");
NB_POINT(sDeviceInfoResult, "processDeviceInfoResult");
NB_POINT(sSendRequest, "sendNetBlockInformationRequest");
NB_POINT(sReset, "resetNetblockRequest");
NB_POINT(sDeviceInfoRequest, "onDeviceInfoRequest");
NB_POINT(sReasonsSet, "sendShutdownReasonsSet");
#undef NB_POINT

char const kSource[] = "CGNetBlockInformationHandler";

tZyUInt8 const kFBlockNetBlock = 0x01;
tZyUInt8 const kFBlockSSO = 0x09;
tZyUInt16 const kFuncSSO = 0x003;
tZyUInt16 const kSSOTarget = 0x0FF0;
// Added to a ring position to form a target address: position 3 becomes 0x0403.
tZyUInt16 const kPositionBase = 0x0400;
tZyUInt16 const kBroadcast = 0x03C8;
tZyUInt16 const kOwnDevice = 0x0100;
tZyUInt8 const kDescriptionLocalVersion = 0xA0;

enum : tZyUInt8
{
    OP_SET = 0x0,
    OP_GET = 0x1,
    OP_STATUS = 0xC,
    OP_ERROR = 0xF
};

// The node count is attribute NumberOfNodes of the stub.
struct SNodeCount : private CDSYSNetworkManagementStub
{
    // Naming the member through the derived class grants access to it, while the resulting member
    // pointer still has the stub's own type and so can be applied to any stub object. No
    // SNodeCount is ever created.
    static tZyUInt8 get(CDSYSNetworkManagementStub const& stub) { return stub.*(&SNodeCount::mNumberOfNodes); }
};

// Reads two bytes with the high byte first: 0x01, 0x02 gives 0x0102. The caller must have checked
// that both bytes exist.
tZyUInt16 word(tZyUInt8 const* d)
{
    return static_cast<tZyUInt16>(d[0] << 8 | d[1]);
}
} // namespace

CGNetBlockInformationHandler::SRequest::SRequest(IZyTimerConsumer& consumer, tZyUInt8 inst, tZyUInt16 func,
                                                 tZyUInt8 descriptionID, int answerHandle)
    : instance(inst), function(func), payload(1, descriptionID), timer(consumer, ""), handle(answerHandle), sendCount(0)
{
}

CGNetBlockInformationHandler::CGNetBlockInformationHandler(IGNetworkManagementOwner& owner,
                                                           CGMostSubsystemConfig const& config,
                                                           CGNetServiceWrapper& wrapper,
                                                           CDSYSNetworkManagementStub& networkManagement,
                                                           CDSYSNetworkManagementInternalStub& internal,
                                                           CGMOSTDiagnostics* diagnostics)
    : mOwner(owner), mConfig(config), mWrapper(wrapper), mNetworkManagement(networkManagement), mInternal(internal),
      mDiagnostics(diagnostics), mOwnNodePosition(0xFF), mSSOStartTimer(*this, ""), mShutdownReasonTimer(*this, ""),
      mShutdownReasonSetSent(false), mDeviceInfoGetSession(-1)
{
}

CGNetBlockInformationHandler::~CGNetBlockInformationHandler() = default;

tZyUInt8 CGNetBlockInformationHandler::getNodeCount() const
{
    return SNodeCount::get(mNetworkManagement);
}

void CGNetBlockInformationHandler::send(tZyUInt16 target, tZyUInt16 source, tZyUInt8 fblock, tZyUInt8 instance,
                                        tZyUInt16 function, tZyUInt8 opType, tZyUInt8 const* data, unsigned int length)
{
    CZyBuffer payload;
    // With length 0 the data pointer is not touched, so callers may pass nullptr for a message
    // without payload.
    if (length != 0)
    {
        payload.copyTo(data, length, 0);
    }
    mOwner.sendTXMessage(CGMOSTTXMessage(target, source, fblock, instance, function, opType, payload));
}

void CGNetBlockInformationHandler::getDeviceInfo(tZyUInt8 instance, tZyUInt8 descriptionID)
{
    // The handle is kept in the request so that the answer can be given later, from
    // processDeviceInfoResult() or answerError(), and not before this method returns.
    int const handle = mNetworkManagement.unblockRequest();
    mPending.emplace_back(new SRequest(*this, instance, FUNC_DEVICE_INFO, descriptionID, handle));
    CZyTraceScope(sRequestDeviceInfo)
        .sendFormattedMessage("NBlockInfo::getDeviceInfo() - Requesting NetBlock 0x%02X descriptionID 0x%02X !",
                              unsigned(instance), unsigned(descriptionID));
    // This call can fail at once and erase the entry just added, so neither mPending.back() nor a
    // reference to the entry may be used after it.
    sendNetBlockInformationRequest(*mPending.back());
}

// Used for the first attempt and for each retry, so all checks run again every time. The request
// must be an entry of mPending. It may be destroyed on return, since the error paths and a direct
// answer from the own node both remove it.
void CGNetBlockInformationHandler::sendNetBlockInformationRequest(SRequest& request)
{
    CZyTraceScope const trace(sSendRequest);
    // Instances count from 0: with 4 nodes, 0 to 3 are accepted and 4 is refused. While the node
    // count is 0, every request ends here with an error.
    if (request.instance >= getNodeCount())
    {
        trace.sendFormattedMessage("NBlockInfo::sendNetBlockInformationRequest - wrong NetBlockInstance: 0x%02X !",
                                   unsigned(request.instance));
        sendErrorResponse(request);
        return;
    }
    // The own node is handled before the communication state is tested, because its answer does
    // not travel over the ring.
    if (request.instance == mOwnNodePosition && !request.payload.empty())
    {
        if (request.payload[0] == kDescriptionLocalVersion)
        {
            trace.sendWarning("NBlockInfo::sendNetBlockInformationRequest - use getINICInfo() request in "
                              "DSYSNetworkmanagement interface to get local MOSTVersion");
            // Its requester would wait for ever: it gets the error answer now.
            sendErrorResponse(request);
        }
        else if (mDeviceInfoGetSession < 0)
        {
            // No client answers the own node: a NetBlock error to address 0
            // would reach nobody and leave the requester waiting.
            sendErrorResponse(request);
        }
        else
        {
            // Requester address 0 stands for this node itself. sendDeviceInfo() recognises it and
            // hands the answer straight to processDeviceInfoResult().
            onGetDeviceInfo(0, mOwnNodePosition, request.payload[0]);
        }
        return;
    }
    if (mOwner.getMOSTCommunicationState() != 1)
    {
        trace.sendMessage("NBlockInfo::sendNetBlockInformationRequest - Most Communication state is not OK !");
        sendErrorResponse(request);
        return;
    }
    sendRequest(request);
}

void CGNetBlockInformationHandler::sendRequest(SRequest& request)
{
    request.timer.start(REQUEST_TIMEOUT_MS, 1);
    // The first transmission counts too, so if MAX_SENDS were 3, a silent node would get one
    // request and two repeats before the error answer.
    ++request.sendCount;
    tZyUInt16 const target = static_cast<tZyUInt16>(kPositionBase + request.instance);
    CZyTraceScope(sSendRequest)
        .sendFormattedMessage("NBlockInfo::sendNetBlockInformationRequest - Requesting netblock information for "
                              "netblock 0x%02X, functionID 0x%04X, DevID: 0x%04X !",
                              unsigned(request.instance), unsigned(request.function), unsigned(target));
    send(target, 0, kFBlockNetBlock, request.instance, request.function, OP_GET, request.payload.data(),
         static_cast<unsigned int>(request.payload.size()));
}

// The data must begin with the description ID, because processDeviceInfoResult() compares its
// first byte with the pending request and passes on just the bytes after it.
void CGNetBlockInformationHandler::sendDeviceInfo(tZyUInt16 target, tZyUInt8 instance, CZyBuffer const& data)
{
    if (target != 0)
    {
        mOwner.sendTXMessage(CGMOSTTXMessage(target, 0, kFBlockNetBlock, instance, FUNC_DEVICE_INFO, OP_STATUS, data));
        return;
    }
    // The answer of this node's own client to a request of this node.
    DSYSMOSTTypes::MessageType message;
    message.targetAddress = 0;
    message.sourceAddress = 0;
    message.fblockID = kFBlockNetBlock;
    message.instanceID = instance;
    message.functionID = FUNC_DEVICE_INFO;
    message.opType = OP_STATUS;
    message.payload = data;
    processDeviceInfoResult(message);
}

void CGNetBlockInformationHandler::sendNetBlockError(tZyUInt16 requester, tZyUInt8 instance, tZyInt32 parameter,
                                                     tZyUInt8 errorCode)
{
    tZyUInt8 const payload[2] = {errorCode, static_cast<tZyUInt8>(parameter)};
    // The parameter travels only with error codes 6 and 7, cut to its low byte. Code 0x41 from
    // onGetDeviceInfo() therefore goes out as a single byte.
    unsigned int const length = (errorCode == 6 || errorCode == 7) ? 2 : 1;
    send(requester, 0, kFBlockNetBlock, instance, FUNC_DEVICE_INFO, OP_ERROR, payload, length);
}

void CGNetBlockInformationHandler::processNetBlockMessage(DSYSMOSTTypes::MessageType const& message)
{
    if (message.functionID == FUNC_DEVICE_INFO)
    {
        if (message.opType == OP_STATUS)
        {
            processDeviceInfoResult(message);
        }
        return;
    }
    // Accepted without action, which keeps it from being traced as unknown. The reasons are
    // collected from the NAL events EVENT_ShutdownReasonStatus and EVENT_ShutdownReasonError.
    if (message.functionID == FUNC_SHUTDOWN_REASON)
    {
        return;
    }
    CZyTraceScope(sNetBlockMessage)
        .sendMessage("NBlockInfo::processNetBlockMessage() - NetBlockMessage was not processed, unknown function !");
}

// Handles answers from the ring as well as those sendDeviceInfo() builds for the own node. An
// answer that matches no pending request, such as one arriving after the last timeout, is traced
// and dropped.
void CGNetBlockInformationHandler::processDeviceInfoResult(DSYSMOSTTypes::MessageType const& message)
{
    CZyTraceScope const trace(sDeviceInfoResult);
    if (mPending.empty())
    {
        trace.sendWarning("NBlockInfo::processDeviceInfoResult - no requester found !");
        return;
    }
    unsigned int const length = message.payload.getSize();
    tZyUInt8 const* const data = message.payload.getData();
    auto const found = std::find_if(mPending.begin(), mPending.end(),
                                    [&](std::unique_ptr<SRequest> const& r)
                                    {
                                        // Function, instance and description ID must all agree.
                                        // The length test has to stand before data[0], since an
                                        // empty payload has no first byte.
                                        return r->function == message.functionID && r->instance == message.instanceID &&
                                               length > 0 && !r->payload.empty() && r->payload[0] == data[0];
                                    });
    if (found == mPending.end())
    {
        trace.sendWarning("NBlockInfo::processDeviceInfoResult - No request for device info result found");
        return;
    }
    SRequest& request = **found;
    request.timer.stop();
    // The first byte repeats the description ID and the rest is the description: a payload of 5
    // bytes yields 4. A payload with the ID alone carries no description and is answered as an
    // error.
    if (message.opType == OP_STATUS && length > 1)
    {
        trace.sendMessage("NBlockInfo::processDeviceInfoResult - Sending device Info Result");
        CZyBuffer description;
        description.copyTo(data + 1, length - 1, 0);
        if (request.handle >= 0)
        {
            mNetworkManagement.prepareResponse(request.handle);
            mNetworkManagement.responseGetDeviceInfo(1, message.sourceAddress, message.instanceID, data[0],
                                                     description);
        }
        // This destroys the request, so the reference to it must not be used below this point.
        mPending.erase(found);
    }
    else
    {
        trace.sendMessage("NBlockInfo::processDeviceInfoResult - Device Info Error !");
        sendErrorResponse(request);
    }
}

// Gives the requester the failure answer but leaves the entry in its container, so that
// onCommunicationStateNotOK() can call it while iterating. Removal is up to the caller.
void CGNetBlockInformationHandler::answerError(SRequest& request)
{
    request.timer.stop();
    if (request.handle < 0)
    {
        return;
    }
    mNetworkManagement.prepareResponse(request.handle);
    // Clearing the handle makes a second call return early, so one request cannot receive two
    // failure answers.
    request.handle = -1;
    mNetworkManagement.responseGetDeviceInfo(0, 0xFFFF, request.instance, 0xFF, CZyBuffer());
}

// Answers the requester with an error and then removes the entry from mPending. Callers have to
// return, or at least leave the request alone, because their reference may be dangling afterwards.
void CGNetBlockInformationHandler::sendErrorResponse(SRequest& request)
{
    CZyTraceScope const trace(sErrorResponse);
    if (request.function == FUNC_DEVICE_INFO)
    {
        trace.sendMessage("NBlockInfo::sendErrorResponse - Send error for DeviceInfo !");
        answerError(request);
    }
    else
    {
        trace.sendWarning("NBlockInfo::sendErrorResponse - Unknown function !");
    }
    resetNetblockRequest(request);
}

void CGNetBlockInformationHandler::resetNetblockRequest(SRequest const& request)
{
    CZyTraceScope(sReset).sendMessage("NBlockInfo::resetNetblockRequest() - Resetting current request data !");
    // Without a payload there is no description ID to search for, so nothing is removed.
    if (request.payload.empty())
    {
        return;
    }
    tZyUInt8 const instance = request.instance;
    tZyUInt16 const function = request.function;
    tZyUInt8 const description = request.payload[0];
    auto const found = std::find_if(mPending.begin(), mPending.end(),
                                    [&](std::unique_ptr<SRequest> const& r) {
                                        return r->instance == instance && r->function == function &&
                                               !r->payload.empty() && r->payload[0] == description;
                                    });
    // The timer is a member of the entry, so it is stopped before erase() destroys both.
    if (found != mPending.end())
    {
        (*found)->timer.stop();
        mPending.erase(found);
    }
}

void CGNetBlockInformationHandler::onCommunicationStateNotOK()
{
    // Every requester is answered; none is left waiting for ever.
    std::vector<std::unique_ptr<SRequest>> pending;
    // Taking the whole list out first means that a request added while the answers go out lands in
    // the emptied mPending and cannot upset the loop. The old entries are destroyed when the local
    // vector goes out of scope.
    pending.swap(mPending);
    for (std::unique_ptr<SRequest>& request : pending)
    {
        if (request->function == FUNC_DEVICE_INFO)
        {
            answerError(*request);
        }
        request->timer.stop();
    }
}

// Passes a device info request on to the local client. It is reached by EVENT_GetDeviceInfo with
// the address of a remote requester and by a request for the own node with address 0.
void CGNetBlockInformationHandler::onGetDeviceInfo(tZyUInt16 requester, tZyUInt8 instance, tZyUInt32 descriptionID)
{
    if (mDeviceInfoGetSession < 0)
    {
        CZyTraceScope(sDeviceInfoRequest)
            .sendFormattedWarning(
                "NBlockInfo::processEvent - GetDeviceInfo (0x%04X, 0x%02X, ID 0x%02X) not implemented!",
                unsigned(requester), unsigned(instance), unsigned(descriptionID));
        // Without a client the remote requester gets an error message at once. Own requests are
        // filtered out earlier in sendNetBlockInformationRequest(), so address 0 does not arrive
        // here.
        sendNetBlockError(requester, instance, 0, 0x41);
        return;
    }
    DSYSNetworkManagement::SDevInfoGetData request;
    request.requesterAddress = requester;
    request.instance = instance;
    request.descriptionID = descriptionID;
    // The session is active just for this one response and is cleared again directly after it.
    mNetworkManagement.addActiveSession(mDeviceInfoGetSession);
    mNetworkManagement.responseDevInfoGet(request);
    mNetworkManagement.clearActiveSessions();
}

// One handler serves the two shutdown reason timers and the timers of all pending requests; the
// address of the timer tells them apart.
void CGNetBlockInformationHandler::processEvent(CZyTimerEvent const& event)
{
    CZyTimer const* const timer = event.getTimer();
    if (timer == &mSSOStartTimer)
    {
        onSSOStart();
        return;
    }
    if (timer == &mShutdownReasonTimer)
    {
        CZyTraceScope(sEventSSO).sendMessage(
            "CGNetBlockInformationHandler::processEvent - mShutdownReasonTimeoutTimer hit!");
        // When the time is up, this setting decides what happens to an incomplete collection: it
        // is either sent as it stands or thrown away.
        if (mConfig.isShutdownReasonReported())
        {
            sendShutdownReasonsSet(true);
        }
        else
        {
            mShutdownReasons.clear();
        }
        return;
    }
    auto const found = std::find_if(mPending.begin(), mPending.end(),
                                    [&](std::unique_ptr<SRequest> const& r) { return &r->timer == timer; });
    // A timer that belongs to no pending entry needs no action, since its request is already gone.
    if (found == mPending.end())
    {
        return;
    }
    SRequest& request = **found;
    CZyTraceScope const trace(sEvent);
    if (request.sendCount < MAX_SENDS)
    {
        trace.sendFormattedMessage(
            "NBlockInfo::processEvent() - Timeout for netblock 0x%02X, functionID 0x%04X retry !",
            unsigned(request.instance), unsigned(request.function));
        // The retry goes through the full checks, so if communication was lost or the node count
        // shrank in the meantime, it ends in an error answer and not in another message.
        sendNetBlockInformationRequest(request);
    }
    else
    {
        trace.sendFormattedMessage(
            "NBlockInfo::processEvent() - Timeout for netblock 0x%02X, functionID 0x%04X ! Out of Retries !",
            unsigned(request.instance), unsigned(request.function));
        request.sendCount = 0;
        sendErrorResponse(request);
    }
}

void CGNetBlockInformationHandler::processEvent(CGNalEventData const& event)
{
    CZyTraceScope const trace(sEvent);
    CZyByteStream const& stream = event.getData();
    // Missing data counts as length 0, so the length tests in the cases below also protect every
    // access through d.
    unsigned int const n = stream.getData() != nullptr ? stream.getLength() : 0;
    tZyUInt8 const* const d = stream.getData();
    switch (event.getType())
    {
    case GNalTypes::EVENT_NetCommReady:
        // Only a network master in MOST variant 1 starts a collection, and only after the
        // configured delay.
        if (ZySystemConfig::getMOSTConfig().getMOSTVariant() == 1 && mConfig.isNetworkMasterField())
        {
            mSSOStartTimer.start(mConfig.getNetBlockMasterDelay(), 1);
        }
        // A new ready phase may send the set again, even if one was already sent before.
        mShutdownReasonSetSent = false;
        break;
    case GNalTypes::EVENT_NetCommNotReady:
        stopCollection();
        break;
    case GNalTypes::EVENT_Unlock:
        mInternal.responseLockState(0);
        break;
    case GNalTypes::EVENT_LockStable:
        mInternal.responseLockState(1);
        break;
    case GNalTypes::EVENT_MprChanged:
        if (n > 0)
        {
            trace.sendFormattedMessage("NBlockInfo::processEvent() - MPR = 0x%02X", unsigned(d[0]));
            // getNodeCount() reads this value back, so it changes which instances are accepted and
            // how many shutdown reasons make a complete set.
            mNetworkManagement.setNumberOfNodes(d[0]);
        }
        else
        {
            doCheapAssert(171, kSource);
        }
        break;
    case GNalTypes::EVENT_RingBreakDiagResult:
    {
        trace.sendMessage("NBlockInfo::processEvent - EVENT_RingBreakDiagResult received");
        DSYSNetworkManagementInternal::SDiagnosisResult result;
        // One byte is a result type without data, for which 0xFFFF is filled in. Three bytes add a
        // word: 0x02, 0x01, 0x05 gives type 2 and data 0x0105. Other lengths produce no response.
        if (n == 1)
        {
            result.DiagnosisResultType = d[0];
            result.DiagnosisResultData = 0xFFFF;
            mInternal.responseDiagnosisResult(result);
        }
        else if (n == 3)
        {
            result.DiagnosisResultType = d[0];
            result.DiagnosisResultData = word(d + 1);
            mInternal.responseDiagnosisResult(result);
        }
        break;
    }
    case GNalTypes::EVENT_RingBreakDiagInfo:
        if (n > 0)
        {
            mInternal.responseDiagnosisInformation(d[0]);
        }
        break;
    case GNalTypes::EVENT_RingBreakDiagDeviceInfo:
        if (n > 0)
        {
            mInternal.responseDiagnosisMainFBlock(d[0]);
        }
        break;
    case GNalTypes::EVENT_NodePosition:
        if (n > 0)
        {
            mOwnNodePosition = d[0];
        }
        break;
    case GNalTypes::EVENT_ShutdownRequest:
        if (n == 3)
        {
            trace.sendFormattedMessage("NBlockInfo::processEvent - NAL_EV_TYPE_NbShutdown %d.", int(d[0]));
            DSYSNetworkManagementInternal::SShutdownRecord record;
            record.address = word(d + 1);
            record.value = d[0];
            mInternal.responseShutdownRequest(record);
            // The request is reported for each value, but only value 2 also stops both collection
            // timers.
            if (d[0] == 2)
            {
                stopCollection();
            }
        }
        else
        {
            trace.sendMessage("NBlockInfo::processEvent - NAL_EV_TYPE_NbShutdown Wrong Length.");
        }
        break;
    case GNalTypes::EVENT_ShutdownResult:
        if (n == 3)
        {
            trace.sendMessage("NBlockInfo::processEvent - NAL_EV_TYPE_NbShutDownResult");
            DSYSNetworkManagementInternal::SShutdownRecord record;
            record.address = word(d + 1);
            record.value = d[0];
            mInternal.responseShutdownResult(record);
        }
        else
        {
            trace.sendMessage("NBlockInfo::processEvent - NAL_EV_TYPE_NbShutDownResult Wrong Length.");
        }
        break;
    case GNalTypes::EVENT_AbilityToWakeChanged:
        if (n > 0)
        {
            trace.sendFormattedMessage("NBlockInfo::processEvent - NAL_EV_TYPE_NbAbilityToWakeChanged %d.", int(d[0]));
            mInternal.setAbilityToWake(d[0]);
        }
        break;
    case GNalTypes::EVENT_GetDeviceInfo:
        // Two address bytes, the instance and the description ID: 0x01, 0x00, 0x02, 0x05 asks on
        // behalf of 0x0100 for instance 2, description 5.
        if (n >= 4)
        {
            onGetDeviceInfo(word(d), d[2], d[3]);
        }
        break;
    case GNalTypes::EVENT_Error:
        // The mapping does not follow numeric order: 77 gives 3, 78 gives 4, 79 gives 1 and 83
        // gives 2. Any other status is ignored.
        switch (event.getStatus())
        {
        case 79:
            mInternal.responseStoreError(1);
            break;
        case 83:
            mInternal.responseStoreError(2);
            break;
        case 77:
            mInternal.responseStoreError(3);
            break;
        case 78:
            mInternal.responseStoreError(4);
            break;
        default:
            break;
        }
        break;
    case GNalTypes::EVENT_NetActivity:
        mInternal.responseNetActivity();
        break;
    case GNalTypes::EVENT_StartupFailed:
        mInternal.responseStartNetwork(0);
        break;
    case GNalTypes::EVENT_StartupBusy:
        mInternal.responseStartNetwork(2);
        break;
    case GNalTypes::EVENT_StartupWrongParameter:
        mInternal.responseStartNetwork(3);
        break;
    case GNalTypes::EVENT_ShutdownFailed:
        mInternal.responseStopNetwork(0);
        break;
    case GNalTypes::EVENT_ShutdownBusy:
        mInternal.responseStopNetwork(2);
        break;
    case GNalTypes::EVENT_ShutdownReasonStatus:
        // Reasons are dropped once the set has been sent, and on a node that is not the network
        // master.
        if (collectsShutdownReasons())
        {
            onShutdownReasonStatus(stream);
        }
        break;
    case GNalTypes::EVENT_ShutdownReasonError:
        if (collectsShutdownReasons())
        {
            onShutdownReasonError(stream);
        }
        break;
    default:
        break;
    }
}

bool CGNetBlockInformationHandler::collectsShutdownReasons() const
{
    return ZySystemConfig::getMOSTConfig().getMOSTVariant() == 1 && mConfig.isNetworkMasterField() &&
           !mShutdownReasonSetSent;
}

void CGNetBlockInformationHandler::stopCollection()
{
    mSSOStartTimer.stop();
    mShutdownReasonTimer.stop();
    // Clearing the flag lets a later collection send its set again.
    mShutdownReasonSetSent = false;
}

// Asks each node for its shutdown reason. The answers do not come back here but as NAL events,
// which fill mShutdownReasons one record at a time.
void CGNetBlockInformationHandler::onSSOStart()
{
    if (!collectsShutdownReasons())
    {
        return;
    }
    tZyUInt8 const count = getNodeCount();
    for (tZyUInt8 position = 0; position < count; ++position)
    {
        tZyUInt16 target = static_cast<tZyUInt16>(kPositionBase + position);
        // With this setting nodes are addressed by position, 0x0400 upwards. Otherwise the scanned
        // device address is used, and a position whose address is 0xFFFF is skipped.
        if (!mConfig.isShutdownReasonHandling())
        {
            target = mOwner.getScannedDeviceAddress(position);
            if (target == 0xFFFF)
            {
                continue;
            }
        }
        send(target, 0, kFBlockNetBlock, 0x00, FUNC_SHUTDOWN_REASON, OP_GET, nullptr, 0);
    }
    // Limits the wait, since a node that stays silent would otherwise keep the set from ever being
    // complete.
    mShutdownReasonTimer.start(SHUTDOWN_REASON_TIMEOUT_MS, 1);
}

void CGNetBlockInformationHandler::sendSSOReport(tZyUInt8 kind, tZyUInt8 reason)
{
    // Only the first and the last byte vary. Status reports use kind 3 with the received reason,
    // error reports use kind 2 with reason 0.
    tZyUInt8 const payload[] = {kind, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, reason};
    send(kSSOTarget, mWrapper.getOwnDeviceAddress(), kFBlockSSO, 0x00, kFuncSSO, OP_STATUS, payload, sizeof(payload));
}

void CGNetBlockInformationHandler::onShutdownReasonStatus(CZyByteStream const& stream)
{
    unsigned int const n = stream.getLength();
    tZyUInt8 const* const d = stream.getData();
    // Device ID, position and reason take four bytes; anything shorter is dropped and does not
    // count as an answer.
    if (d == nullptr || n < 4)
    {
        return;
    }
    SShutdownReason record;
    record.deviceID = word(d);
    record.positionAddress = static_cast<tZyUInt16>(kPositionBase + d[2]);
    record.reason = d[3];
    // Bytes after the reason are optional: 0x01, 0x02 gives 0x0102, a single 0x07 gives 7, and
    // none gives NO_VALUE. sendShutdownReasonsSet() later tests for NO_VALUE.
    record.additional = n >= 6 ? tZyInt32(word(d + 4)) : n == 5 ? tZyInt32(d[4]) : NO_VALUE;
    CZyTraceScope const trace(sEventSSO);
    if (record.deviceID == kOwnDevice)
    {
        trace.sendFormattedMessage("NBlockInfo::processEvent: SSO Status DevId: 0x%02x%02x, code: 0x%02x",
                                   unsigned(d[0]), unsigned(d[1]), unsigned(d[3]));
        if (!mConfig.isShutdownReasonReported())
        {
            sendSSOReport(3, d[3]);
        }
    }
    mShutdownReasons.push_back(record);
    trace.sendFormattedMessage(
        "NBlockInfo::processEvent - EVENT_ShutdownReasonStatus NodeCount=%x, SizeOfShutDownReason=%x",
        unsigned(getNodeCount()), unsigned(mShutdownReasons.size()));
    // Tried after each record; without force the call returns early until the number of records
    // equals the node count.
    sendShutdownReasonsSet(false);
}

void CGNetBlockInformationHandler::onShutdownReasonError(CZyByteStream const& stream)
{
    unsigned int const n = stream.getLength();
    tZyUInt8 const* const d = stream.getData();
    if (d == nullptr || n < 3)
    {
        return;
    }
    SShutdownReason record;
    record.deviceID = word(d);
    record.positionAddress = static_cast<tZyUInt16>(kPositionBase + d[2]);
    // An error still adds a record, so the set can become complete. Its reason 0 can hold back the
    // reset in sendShutdownReasonsSet().
    record.reason = 0;
    record.additional = NO_VALUE;
    if (record.deviceID == kOwnDevice)
    {
        CZyTraceScope(sEventSSO).sendFormattedMessage(
            "NBlockInfo::processEvent - EVENT_ShutdownReasonError received from DevId: "
            "0x%02x%02x Pos %d",
            unsigned(d[0]), unsigned(d[1]), int(d[2]));
        if (!mConfig.isShutdownReasonReported())
        {
            sendSSOReport(2, 0);
        }
    }
    mShutdownReasons.push_back(record);
    sendShutdownReasonsSet(false);
}

// Evaluates the collected reasons, reports them to the diagnostics and tells the nodes to reset
// theirs. With 4 nodes, the third record returns at once and the fourth goes on; force skips this
// comparison but not the test for a set already sent.
void CGNetBlockInformationHandler::sendShutdownReasonsSet(bool force)
{
    if (mShutdownReasonSetSent || (!force && mShutdownReasons.size() != getNodeCount()))
    {
        return;
    }
    CZyTraceScope const trace(sReasonsSet);
    bool const unconditional = mConfig.isShutdownReasonReported();
    bool blocked = false;
    // Looks for the record of position 0, address 0x0400. If there is none, both the adjustment of
    // its reason and the check for reason 0 are left out.
    auto const own = std::find_if(mShutdownReasons.begin(), mShutdownReasons.end(),
                                  [](SShutdownReason const& r) { return r.positionAddress == kPositionBase; });
    if (own != mShutdownReasons.end())
    {
        if (own->reason > 1)
        {
            bool const shared =
                std::any_of(mShutdownReasons.begin(), mShutdownReasons.end(),
                            [&](SShutdownReason const& r)
                            { return &r != &*own && r.deviceID != kOwnDevice && r.reason == own->reason; });
            if (shared)
            {
                // If this record has reason 3 and another device, other than ID 0x0100, also
                // reports 3, this one is lowered to 1. The diagnostics below then see the changed
                // value.
                own->reason = 1;
            }
        }
        for (SShutdownReason const& r : mShutdownReasons)
        {
            // A single reason 0 prevents the reset unless the setting makes it unconditional. The
            // loop runs on, so every such device is traced.
            if (r.reason == 0 && !unconditional)
            {
                trace.sendFormattedWarning("CGNetBlockInformationHandler::sendShutdownReasonsSet: do not set the "
                                           "shutdown reason back because device = 0x%x has shutdownreason = 0x%x",
                                           unsigned(r.deviceID), unsigned(r.reason));
                blocked = true;
            }
        }
    }
    if (mDiagnostics != nullptr)
    {
        std::vector<tZyUInt8> reasons;
        for (SShutdownReason const& r : mShutdownReasons)
        {
            reasons.push_back(static_cast<tZyUInt8>(r.reason));
        }
        // Comes before the blocked test, so the reasons reach the diagnostics even when no reset
        // is sent.
        mDiagnostics->reportShutdownReasons(reasons);
    }
    if (blocked)
    {
        return;
    }
    tZyUInt8 const reset[] = {0x00};
    char const kSent[] =
        "NBlockInfo::sendShutdownReasonsSet - mShutdownReasonSetSent deviceId = 0x%x,  shutdownReason = 0x%x";
    // Either one broadcast resets all nodes, or each device gets a message of its own.
    if (mConfig.getNetBlockValue66() != 0)
    {
        // A forced call may find the list empty; this record then supplies the values for the
        // trace.
        SShutdownReason const none = {0, 0xFFFF, NO_VALUE, 0};
        SShutdownReason const& r = mShutdownReasons.empty() ? none : mShutdownReasons.front();
        trace.sendFormattedMessage(kSent, unsigned(r.deviceID), unsigned(r.reason));
        send(kBroadcast, 0, kFBlockNetBlock, 0x00, FUNC_SHUTDOWN_REASON, OP_SET, reset, sizeof(reset));
    }
    else
    {
        for (SShutdownReason const& r : mShutdownReasons)
        {
            // Records without an additional value, which includes all those made from errors, get
            // no message of their own.
            if (r.additional != NO_VALUE)
            {
                trace.sendFormattedMessage(kSent, unsigned(r.deviceID), unsigned(r.reason));
                send(r.deviceID, 0, kFBlockNetBlock, 0x00, FUNC_SHUTDOWN_REASON, OP_SET, reset, sizeof(reset));
            }
        }
    }
    mShutdownReasons.clear();
    // From here on collectsShutdownReasons() turns down late answers, until EVENT_NetCommReady or
    // stopCollection() clears the flag.
    mShutdownReasonSetSent = true;
    mShutdownReasonTimer.stop();
}
