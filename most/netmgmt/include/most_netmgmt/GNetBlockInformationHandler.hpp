#ifndef MOST_NETMGMT_GNETBLOCKINFORMATIONHANDLER_HPP
#define MOST_NETMGMT_GNETBLOCKINFORMATIONHANDLER_HPP

// The NetBlock function block (0x01) towards the other nodes of the ring:
// DeviceInfo requests to other nodes and their answers, DeviceInfo requests
// of other nodes passed to the one registered client, the shutdown reasons
// collected after a sudden signal off and reset, and the ring's NetBlock and
// state events as answers of DSYSNetworkManagementInternal. MOST thread only.
#include <most_netmgmt/GMOSTMsgDispatcher.hpp>
#include <most_netmgmt/IGNetBlockInformation.hpp>

#include <interfaces/DSYSNetworkManagementInternalStub.hpp>
#include <interfaces/DSYSNetworkManagementStub.hpp>

#include <most/GNalTypes.hpp>

#include <runtime/ZyTimer.hpp>

#include <corekit/ZyBuffer.hpp>

#include <memory>
#include <vector>

class CGMOSTDiagnostics;
class CGMostSubsystemConfig;
class CGNetServiceWrapper;
class IGNetworkManagementOwner;

class CGNetBlockInformationHandler : public IZyTimerConsumer,
                                     public IGMostNetBlockHandlerHook,
                                     public IGNetBlockInformation
{
public:
    static constexpr tZyUInt16 FUNC_DEVICE_INFO = 0x001;
    static constexpr tZyUInt16 FUNC_SHUTDOWN_REASON = 0x009;
    static constexpr tZyUInt32 REQUEST_TIMEOUT_MS = 2000;
    static constexpr tZyInt32 MAX_SENDS = 4;
    static constexpr tZyUInt32 SHUTDOWN_REASON_TIMEOUT_MS = 400;
    static constexpr tZyInt32 NO_VALUE = -2;

    // One DeviceInfo request of the network management's client, answered
    // later through the stub's kept handle.
    struct SRequest
    {
        SRequest(IZyTimerConsumer& consumer, tZyUInt8 instance, tZyUInt16 function, tZyUInt8 descriptionID, int handle);
        tZyUInt8 instance;
        tZyUInt16 function;
        std::vector<tZyUInt8> payload; // [description id]
        CZyTimer timer;
        int handle;
        tZyInt32 sendCount;
    };

    struct SShutdownReason
    {
        tZyUInt16 positionAddress; // 0x0400 + node position
        tZyUInt16 deviceID;
        tZyInt32 additional; // NO_VALUE when there is none
        tZyInt32 reason;
    };

    // The internal stub takes the internal answers; diagnostics may be null
    // (the shutdown reasons are then reported to nobody).
    CGNetBlockInformationHandler(IGNetworkManagementOwner& owner, CGMostSubsystemConfig const& config,
                                 CGNetServiceWrapper& wrapper, CDSYSNetworkManagementStub& networkManagement,
                                 CDSYSNetworkManagementInternalStub& internal, CGMOSTDiagnostics* diagnostics);
    ~CGNetBlockInformationHandler() override;
    CGNetBlockInformationHandler(CGNetBlockInformationHandler const&) = delete;
    CGNetBlockInformationHandler& operator=(CGNetBlockInformationHandler const&) = delete;

    // --- The entries of the network management part (DSYSNetworkManagement).
    // Request 0, called inside its handler: keeps the stub's answer handle
    // and answers responseGetDeviceInfo later.
    void getDeviceInfo(tZyUInt8 instance, tZyUInt8 descriptionID) override;
    // Request 7: target 0 answers a request of this node's own client.
    void sendDeviceInfo(tZyUInt16 target, tZyUInt8 instance, CZyBuffer const& data) override;
    // Request 8 (code 7) and a remote request without a client (0x41).
    void sendNetBlockError(tZyUInt16 requester, tZyUInt8 instance, tZyInt32 parameter, tZyUInt8 errorCode) override;
    // The session of the registered DeviceInfoGet client; -1 when none is.
    void setDeviceInfoGetSession(int session) override { mDeviceInfoGetSession = session; }
    // The MOST communication state went NotOK: every pending request is
    // answered with the error answer and removed.
    void onCommunicationStateNotOK() override;

    // The NAL's events, after the sub-system base.
    void processEvent(CGNalEventData const& event) override;
    // IZyTimerConsumer
    void processEvent(CZyTimerEvent const& event) override;
    // IGMostNetBlockHandlerHook: FBlock 0x01 messages the scanner left.
    void processNetBlockMessage(DSYSMOSTTypes::MessageType const& message) override;

    // A DeviceInfo request of another node (or of this node's own client).
    virtual void onGetDeviceInfo(tZyUInt16 requester, tZyUInt8 instance, tZyUInt32 descriptionID);

    // For tests: the long timers' expiries are delivered to processEvent.
    std::vector<std::unique_ptr<SRequest>> const& getPendingRequests() const { return mPending; }
    CZyTimer& getSSOStartTimer() { return mSSOStartTimer; }
    CZyTimer& getShutdownReasonTimer() { return mShutdownReasonTimer; }
    std::vector<SShutdownReason> const& getShutdownReasons() const { return mShutdownReasons; }
    bool isShutdownReasonSetSent() const { return mShutdownReasonSetSent; }
    tZyUInt8 getOwnNodePosition() const { return mOwnNodePosition; }

private:
    void sendNetBlockInformationRequest(SRequest& request);
    void sendRequest(SRequest& request);
    void processDeviceInfoResult(DSYSMOSTTypes::MessageType const& message);
    void sendErrorResponse(SRequest& request);
    void answerError(SRequest& request);
    void resetNetblockRequest(SRequest const& request);
    void send(tZyUInt16 target, tZyUInt16 source, tZyUInt8 fblock, tZyUInt8 instance, tZyUInt16 function,
              tZyUInt8 opType, tZyUInt8 const* data, unsigned int length);
    bool collectsShutdownReasons() const;
    void onSSOStart();
    void onShutdownReasonStatus(CZyByteStream const& data);
    void onShutdownReasonError(CZyByteStream const& data);
    void sendSSOReport(tZyUInt8 kind, tZyUInt8 reason);
    void sendShutdownReasonsSet(bool force);
    void stopCollection();
    tZyUInt8 getNodeCount() const;

    IGNetworkManagementOwner& mOwner;
    CGMostSubsystemConfig const& mConfig;
    CGNetServiceWrapper& mWrapper;
    CDSYSNetworkManagementStub& mNetworkManagement;
    CDSYSNetworkManagementInternalStub& mInternal;
    CGMOSTDiagnostics* mDiagnostics;
    std::vector<std::unique_ptr<SRequest>> mPending;
    tZyUInt8 mOwnNodePosition;
    std::vector<SShutdownReason> mShutdownReasons;
    CZyTimer mSSOStartTimer;
    CZyTimer mShutdownReasonTimer;
    bool mShutdownReasonSetSent;
    int mDeviceInfoGetSession;
};

#endif
