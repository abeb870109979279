#ifndef MOST_RINGSTACK_GRINGSTACK_HPP
#define MOST_RINGSTACK_GRINGSTACK_HPP

// libmost_ringstack: a small stand-in for the NetServices stack, the NAL's
// back end on the simulated INIC of most-ringsim (/dev/most/inic0). It has
// no thread and never sleeps: it opens the device in initialise, asks the
// NAL for the device's interrupt, and does everything else in the LLD,
// service and timer calls the NAL makes in its thread. It answers the
// ring's NetBlock requests for its node as a NetServices stack does.
#include <most/IGNetServices.hpp>
#include <most/sim/InicFrames.hpp>

#include <map>
#include <string>
#include <vector>

class CGRingStack : public IGNetServices
{
public:
    CGRingStack(std::string devicePath, tZyUInt16 ownSubnetAddress, IGNsCallback* callback);
    ~CGRingStack() override;

    tZyUInt32 initialise() override;
    tZyUInt8 getInitResult() override;

    void forward3(tZyUInt32 value1, tZyUInt32 value2) override;
    void startNetwork(tZyUInt32 nalStatus, tZyUInt32 value2) override;
    void shutdownNetwork() override;
    void stopNetServices() override;
    void resetCodingErrors() override;
    void readCodingErrors() override;
    void requestVersionInfo() override;
    void netOnFollowUp() override;
    void forwardH(tZyUInt16 value1, tZyUInt16 value2) override;
    void forwardI(tZyUInt8 const* value) override;
    void setConfigurationStatus(tZyUInt32 status) override;
    void forward43(tZyUInt32 value1, tZyUInt32 value2, tZyUInt32 value3, tZyUInt8 value4) override;
    tZyUInt8 getSourceInitError(tZyUInt32, tZyUInt32) override { return mLastError[0]; }
    tZyUInt8 getSourceDeInitError(tZyUInt32, tZyUInt32) override { return mLastError[1]; }
    tZyUInt8 getSinkInitError(tZyUInt32, tZyUInt32) override { return mLastError[2]; }
    tZyUInt8 getSinkDeInitError(tZyUInt32, tZyUInt32) override { return mLastError[3]; }

    void serviceCall(int code, tZyUInt32 count) override;
    void timerCall(int code, tZyUInt32 count) override;
    void serviceCheck() override {}
    void performanceCheck(int) override {}
    void mhpTimerCall(int, tZyUInt32) override {}
    void lldCall(int code, tZyUInt32 count) override;
    void pmhtCall(void*, tZyUInt32) override {}

    tZyUInt8 transmit(DSYSMOSTTypes::MessageType const& message) override;
    tZyUInt32 getCapability(tZyUInt32 number, tZyUInt32 value) override;
    tZyUInt32 isControlReady() override { return isReady(); }
    tZyUInt32 isAsyncReady() override { return isReady(); }
    bool isRemoteSource(tZyUInt16 label) override;
    tZyUInt8 getRetryTime() override { return 50; }
    tZyUInt8 getRetryCount() override { return 2; }
    void removeFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID) override;

    tZyUInt32 remoteGetSource(tZyUInt16 label, IGNsStatusListener* listener) override;
    tZyUInt32 muteConnection(tZyUInt8 connectionID, IGNsStatusListener* listener) override;
    tZyUInt32 demuteConnection(tZyUInt8 connectionID, IGNsStatusListener* listener) override;
    tZyUInt32 openPort(IGNsStatusListener* listener) override;
    tZyUInt32 setBoundary(tZyUInt8 boundary, IGNsStatusListener* listener) override;
    tZyUInt32 setMuteMode(tZyUInt8 mode, IGNsStatusListener* listener) override;
    tZyUInt32 createPartitionSocket(SGNsSocket& socket, IGNsStatusListener* listener) override;
    tZyUInt32 createSocket(SGNsSocket& socket, tZyUInt32 resourceID, IGNsStatusListener* listener) override;
    tZyUInt32 destroySocket(SGNsSocket& socket, tZyUInt32 resourceID, IGNsStatusListener* listener) override;
    tZyUInt32 configureSocket(SGNsSocket& socket, tZyUInt32 resourceID, IGNsStatusListener* listener) override;
    tZyUInt32 connectSockets(tZyUInt8 connectionID, SGNsSocket& input, SGNsSocket& output,
                             IGNsStatusListener* listener) override;
    tZyUInt32 disconnectSockets(tZyUInt8 connectionID, SGNsSocket& input, SGNsSocket& output,
                                IGNsStatusListener* listener) override;
    tZyUInt32 deallocateChannels(tZyUInt16 label, IGNsStatusListener* listener) override;
    void onJobEnd(IGNsStatusListener* listener) override;

    tZyUInt32 packetizerConnect(tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                                tZyUInt8 opType) override;
    tZyUInt32 packetizerDisconnect(tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                                   tZyUInt8 opType) override;

private:
    struct Transmit
    {
        tZyUInt8 type;
        tZyUInt16 source;
        tZyUInt32 handle;
    };
    // A status the stack gives itself, for a message the chip refused for good.
    struct FailedStatus
    {
        Transmit transmit;
        inic::StatusFrame frame;
    };
    struct Resource
    {
        tZyUInt8 op;
        IGNsStatusListener* listener;
        SGNsSocket* socket;
        unsigned age; // timer calls seen
    };

    // Device access: 0 or an errno; EIO marks the device powered off.
    int readRegister(tZyUInt32 offset, tZyUInt32& value);
    int writeRegister(tZyUInt32 offset, tZyUInt32 value);
    // Takes the interrupt status (cleared) and the waiting frames into
    // mFrames in one request.
    int takePending(inic::PendingHead& head);
    int writeFrame(inic::Bytes const& frame);
    void checkLost();
    void lost();
    tZyUInt32 isReady();
    void event(tZyUInt32 type, std::initializer_list<tZyUInt8> data);
    void event(tZyUInt32 type, inic::Bytes const& data);

    void readStatus();
    void onFrame(inic::Bytes const& frame);
    void onMessageFrame(inic::MessageFrame& f);
    void onStatusFrame(inic::StatusFrame const& s);
    void deliverStatus(Transmit const& t, inic::StatusFrame const& s);
    void initFailed();
    void onResourceAnswer(inic::ResourceFrame const& r);
    void onConnectAnswer(inic::ConnectFrame const& c);
    void answer(tZyUInt32 op, IGNsStatusListener* listener, tZyUInt32 status, inic::Bytes const& info);
    tZyUInt32 resource(tZyUInt8 op, inic::Bytes const& params, IGNsStatusListener* listener,
                       SGNsSocket* socket = nullptr);
    void sendControl(tZyUInt16 target, tZyUInt8 fblock, tZyUInt8 instance, tZyUInt16 function, tZyUInt8 opType,
                     inic::Bytes const& payload);
    void noteConfiguration(tZyUInt8 fblock, tZyUInt16 function, tZyUInt8 opType, CZyBuffer const& payload);
    void noteConfiguration(tZyUInt8 fblock, tZyUInt16 function, tZyUInt8 opType, inic::Bytes const& payload);
    // NetBlock requests for this node: true when answered here.
    bool onNetBlock(inic::MessageFrame const& f);

    std::string mPath;
    tZyUInt16 mOwnSubnet;
    IGNsCallback* mCallback;
    int mFd = -1;
    int mIrqCode = -1;
    inic::Bytes mTake; // the answer of a take
    std::vector<inic::Bytes> mFrames;
    bool mLost = false;
    bool mNetOn = false;
    tZyUInt16 mAddress = 0xFFFF;
    tZyUInt8 mPosition = 0;
    tZyUInt8 mMpr = 0;
    tZyUInt8 mBoundary = 0;
    bool mInicReset = false;
    tZyUInt16 mTag = 0;
    tZyUInt8 mLastError[4] = {0, 0, 0, 0};
    std::map<tZyUInt16, Transmit> mTransmits;
    std::map<tZyUInt16, Resource> mResources;
    std::vector<FailedStatus> mFailedStatuses; // delivered in the next service call
};

extern "C" IGNetServices* most_ringstack_create(char const* devicePath, unsigned short ownSubnetAddress,
                                                IGNsCallback* callback);

#endif
