/*
 * Callers work through IGNal, and operations that belong in NalThread are wrapped as CGNalJob
 * objects, queued, and announced by a pulse that wakes the thread. The thread then runs each job
 * with the back end, the dispatcher, the job context and the packetizer. CGQNXNal is also the
 * callback object of its own parts, so the back end, the IPC decoder, the resource manager and the
 * socket IPC all report into the same object. Callers and NalThread share its state, hence the
 * atomics, the mutex for the shared values and a lock for each job queue. On the way down the
 * thread has to be joined before the back end and the pulse sources are released.
 */
#ifndef MOST_GQNXNAL_HPP
#define MOST_GQNXNAL_HPP

// The network abstraction layer: one thread (NalThread) on one event channel
// receives every timer, pulse, interrupt, device and job of the MOST network
// side, raises NAL events and batches of received messages to the thread
// that built it, and routes messages through its dispatcher.
#include <most/GIpcDecoder.hpp>
#include <most/GNalMsgDispatcher.hpp>
#include <most/GNalPacketizer.hpp>
#include <most/GNalResManager.hpp>
#include <most/GNalTypes.hpp>
#include <most/GQNXChannel.hpp>
#include <most/GSocketIPC.hpp>
#include <most/IGNetServices.hpp>

#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyTypes.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// One entry of the static subnet table: route type 2 is the socket IPC.
struct SGNalSubnetEntry
{
    tZyUInt16 subnet = 0;
    tZyUInt8 primaryRoute = 0;
    tZyUInt8 secondaryRoute = 0;
    bool final = false;
};

// What the NAL reads of its configuration record; the NAL keeps a copy.
class CZyThread;

// Fill in the fields before the NAL is built. It holds its copy as a const member, so later
// changes to the caller's object do not reach it.
class CGQNXNalConfig
{
public:
    virtual ~CGQNXNalConfig() {}
    // The record's hooks, NAL operations 55 to 57.
    virtual tZyUInt32 hook2(tZyUInt32 a, tZyUInt32) { return a; }
    // Unless overridden, this hook and hook4 answer 0, whereas hook2 hands back its first
    // argument.
    virtual tZyUInt32 hook3(tZyUInt32, tZyUInt32) { return 0; }
    virtual tZyUInt32 hook4(tZyUInt32, tZyUInt32) { return 0; }

    tZyUInt8 ctrlSinkSelf = 0;
    tZyUInt8 asyncSinkSelf = 0;
    tZyUInt8 boundary = 255;
    tZyUInt16 muteInterrupt = 0;
    std::string ipcDecoderBase; // empty: no IPC decoder
    bool ipcVersion1 = true;
    bool ipcLongHeader = false;
    bool addressRewriting = false;
    std::string mountPoint; // empty: none
    tZyUInt8 rxBatchSize = 1;
    tZyUInt8 rxBatchTimeMs = 0;
    // runOnce() is public, so a caller that turns the thread off can drive the channel one wait at
    // a time.
    bool startThread = true;
    tZyUInt32 sipcMode = CGSocketIPC::MODE_SERVER;
    tZyUInt32 sipcProtocol = CGSocketIPC::PROTOCOL_TCP;
    // A 16-bit subnet value, unlike the 8-bit subnet ID that initNetServices() and
    // setOwnSubnetID() take. The default 0x1000 would not fit there, so the two must not be
    // interchanged.
    tZyUInt16 ownSubnet = 0x1000;
    tZyUInt16 sipcSubnetTarget = 0xFFFF; // 0xFFFF: no socket IPC
    tZyUInt8 dispatcherFlag = 0;
    // Handed to the dispatch database at construction.
    TZyVector<SDispatchStaticRoute> staticRoutes;
    tZyUInt16 gatewaySubnet = 0xFFFF;
    std::vector<SGNalSubnetEntry> subnets;
    SGNalResConfig resources;
    // The resource table read at construction; empty: none.
    std::string resourceTable = "/etc/most/resources.conf";
    // The back end's library, loaded when MOST_INIC_DEVICE names a device.
    std::string backEndLibrary = "libmost_ringstack.so";
};

// What every NAL job is handed beside the back end and the dispatcher.
class IGNalJobContext
{
public:
    virtual ~IGNalJobContext() {}
    // The registry comes out of a queued job that holds its own copy. The reference ends with that
    // job, so an implementation that needs the entries later has to copy them.
    virtual void processDeviceRegistry(CGFBlockEntryTable const& registry) = 0;
    virtual void processDeviceCtrlRegistry(TZyVector<SDeviceControllerEntry> const& registry) = 0;
};

// Carries work from the calling thread to NalThread. Arguments are copied into the derived job,
// because the caller's objects may be gone when execute() runs. Where a job keeps a reference
// instead, as CGInitNetservicesJob does for its result byte, the target must outlive the job.
class CGNalJob
{
public:
    // The queues hold base pointers, so deletion through one of them must also release what the
    // derived job owns, such as the message copied by CGMessageJob.
    virtual ~CGNalJob() {}
    // Non-zero when done; 0 asks to be run again (message jobs only).
    virtual tZyUInt32 execute(IGNetServices* ns, CGNalMsgDispatcher& dispatcher, IGNalJobContext& context,
                              CGNalPacketizer& packetizer) = 0;
};

// The operations the NetServices wrapper and the MOST server call.
class IGNal
{
public:
    virtual ~IGNal() {}
    // The numbers behind the declarations are the operation numbers that other comments cite as
    // "op 14" or "Op 51". They have gaps (17 is followed by 19), so they cannot be worked out from
    // the position in the class.
    virtual tZyUInt32 initNetServices(tZyUInt8 ownSubnetID) = 0;                  // 2
    virtual void forward3(tZyUInt32 a, tZyUInt32 b) = 0;                          // 3
    virtual CGNalResource* getResourceOfID(tZyUInt32 id) = 0;                     // 4
    virtual void startNetwork(tZyUInt32 a, tZyUInt32 b) = 0;                      // 5
    virtual void shutdownNetwork() = 0;                                           // 6
    virtual tZyUInt32 addLocalFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID) = 0; // 7
    virtual tZyUInt32 sendFBlockList(tZyUInt16 target) = 0;                       // 8
    virtual tZyUInt32 ipcRequest3(tZyUInt8 a, tZyUInt8 b, tZyUInt8 c) = 0;        // 9
    virtual tZyUInt32 changeFBlock(tZyUInt16 device, tZyUInt8 fblockID, tZyUInt8 instanceID,
                                   tZyUInt8 newInstance) = 0;                                   // 10
    virtual tZyUInt32 removeLocalFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID) = 0;            // 11
    virtual tZyUInt32 ipcRequest16(tZyUInt16 value) = 0;                                        // 12
    virtual void stopNetServices() = 0;                                                         // 13
    // The message is copied into a CGMessageJob, so the caller keeps its own object. A job whose
    // execute() returns 0 is run again, so routing may take several attempts after this call.
    virtual tZyUInt16 sendMessage(DSYSMOSTTypes::MessageType const& message) = 0;               // 14
    virtual void raiseMessageJobPulse() = 0;                                                    // 15
    // Travels as a FORWARD_J job, the forward kind that involves the packetizer as well as the
    // back end.
    virtual void setConfigurationStatus(tZyUInt32 status) = 0;                                  // 16
    virtual void forwardI(tZyUInt8 value) = 0;                                                  // 17
    virtual tZyUInt32 getSourceHandle(tZyUInt8 label, CZyByteStream& out) = 0;                  // 19
    virtual tZyUInt8 getSourceInitError(tZyUInt32 a, tZyUInt32 b) = 0;                          // 20
    virtual tZyUInt8 getSourceDeInitError(tZyUInt32 a, tZyUInt32 b) = 0;                        // 21
    virtual tZyUInt8 getSinkInitError(tZyUInt32 a, tZyUInt32 b) = 0;                            // 22
    virtual tZyUInt8 getSinkDeInitError(tZyUInt32 a, tZyUInt32 b) = 0;                          // 23
    virtual void deallocateChannels(tZyUInt16 label) = 0;                                       // 24
    virtual void setBoundary(tZyUInt8 boundary) = 0;                                            // 25
    virtual void setFBlockRequestFilter(tZyUInt16 device) = 0;                                  // 26
    virtual void resetCodingErrors() = 0;                                                       // 27
    virtual void forwardH(tZyUInt16 a, tZyUInt16 b) = 0;                                        // 28
    virtual void readCodingErrors() = 0;                                                        // 29
    virtual void requestVersionInfo() = 0;                                                      // 30
    virtual void requestResourceConfig(std::vector<CGNalResManager::SResourceConfig>& out) = 0; // 33
    virtual tZyUInt32 initSource(tZyUInt32 id, tZyUInt32 kind, CZyBuffer const& data, CZyBuffer const& additional) = 0;
    virtual tZyUInt32 initSink(tZyUInt32 id, tZyUInt32 kind, CZyBuffer const& data) = 0;         // 35
    virtual tZyUInt32 deinitSink(tZyUInt32 id) = 0;                                              // 36
    virtual tZyUInt32 deinitSource(tZyUInt32 id) = 0;                                            // 37
    virtual void netOnFollowUp() = 0;                                                            // 39
    virtual tZyUInt32 getCapability(tZyUInt32 number, tZyUInt32 value) = 0;                      // 40
    virtual void registerGatewayMsgSink(IGNalMsgSink* target) = 0;                               // 41
    virtual tZyUInt32 messageFromGateway(DSYSMOSTTypes::MessageType* message) = 0;               // 42
    virtual void forward43(tZyUInt32 a, tZyUInt32 b, tZyUInt32 c, tZyUInt8 d) = 0;               // 43
    virtual void queueDeviceRegistry(CGFBlockEntryTable const& registry) = 0;                    // 44
    virtual void queueDeviceCtrlRegistry(TZyVector<SDeviceControllerEntry> const& registry) = 0; // 45
    // The job sets the sink for the subnet before it raises EVENT_SubnetRegistered, so the route
    // exists by the time a receiver reacts to the event. Without a client no event is raised.
    virtual void registerSubnet(tZyUInt16 subnet, tZyUInt32 clientID, tZyUInt32 handle) = 0;     // 46
    virtual void setFBlockRequestSuspend(tZyUInt8 flag) = 0;                                     // 47
    virtual void setFBlockKeysBusy(tZyUInt8 flag) = 0;                                           // 48
    virtual void setExclusiveMode(tZyUInt8 mode) = 0;                                            // 49
    virtual void registerExclusiveServices(TZyVector<tZyUInt16> const& keys) = 0;                // 50
    // One-way: this interface has no operation that lifts the block again.
    virtual void blockNetServicesCalls() = 0;                                                    // 51
    virtual void setOwnSubnetID(tZyUInt8 id) = 0;                                                // 53
    virtual tZyUInt32 configHook(int which, tZyUInt32 a, tZyUInt32 b) = 0;                       // 55-57
    virtual void sendEvent(tZyUInt32 type, tZyUInt32 length, tZyUInt8 const* data) = 0;          // 89
    virtual void sendEvent(tZyUInt32 type, CZyByteStream const& data) = 0;                       // 90
    virtual void sendErrorEvent(tZyUInt32 code) = 0;
    // Queues the change of a resource's FBlock key for NalThread.
    virtual void setResourceFBlockKey(tZyUInt32 id, tZyUInt16 key) = 0;
    // Whether the last FBlock list given to the ring (the stack's answer to
    // a Get, or one sent) held the local FBlocks as they are now.
    virtual bool isFBlockListAnswered() const = 0;
};

class CGQNXNal : public IGNal,
                 public IGNsCallback,
                 public IGNalMsgSink,
                 public IGIpcDecoderCallback,
                 public IGQNXPulseHandler,
                 public IGNalResTrigger,
                 public CGNalResManager::IRetryTimer,
                 public IGSocketIPCTimer,
                 public IGNalJobContext
{
public:
    // The connection is attached to the NAL's channel; not owned. Events go
    // to the framework thread that constructs the NAL.
    CGQNXNal(CGQNXNalConfig const& config, CGQNXConnection* connection);
    ~CGQNXNal() override;
    // Not copyable, because others hold the object's address: CGSubnetJob keeps a reference to it,
    // the thread body gets it as a pointer, and its parts call back into it.
    CGQNXNal(CGQNXNal const&) = delete;
    CGQNXNal& operator=(CGQNXNal const&) = delete;

    // Joins NalThread, then releases the back end and the sources.
    void deinit();

    // The thread body: one wait of the channel. 0.
    int runOnce();

    // IGNal
    tZyUInt32 initNetServices(tZyUInt8 ownSubnetID) override;
    void forward3(tZyUInt32 a, tZyUInt32 b) override;
    // Answers in the calling thread straight from the resource manager, without a job.
    CGNalResource* getResourceOfID(tZyUInt32 id) override { return mResManager.getResourceID(id); }
    void startNetwork(tZyUInt32 a, tZyUInt32 b) override;
    void shutdownNetwork() override;
    tZyUInt32 addLocalFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID) override;
    tZyUInt32 sendFBlockList(tZyUInt16 target) override;
    tZyUInt32 ipcRequest3(tZyUInt8 a, tZyUInt8 b, tZyUInt8 c) override;
    tZyUInt32 changeFBlock(tZyUInt16 device, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt8 newInstance) override;
    tZyUInt32 removeLocalFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID) override;
    tZyUInt32 ipcRequest16(tZyUInt16 value) override;
    void stopNetServices() override;
    tZyUInt16 sendMessage(DSYSMOSTTypes::MessageType const& message) override;
    // Sends the pulse without queueing anything, which gives message jobs that are still waiting
    // another run.
    void raiseMessageJobPulse() override { mMsgJobPulse.send(); }
    void setConfigurationStatus(tZyUInt32 status) override;
    void forwardI(tZyUInt8 value) override;
    tZyUInt32 getSourceHandle(tZyUInt8 label, CZyByteStream& out) override;
    tZyUInt8 getSourceInitError(tZyUInt32 a, tZyUInt32 b) override;
    tZyUInt8 getSourceDeInitError(tZyUInt32 a, tZyUInt32 b) override;
    tZyUInt8 getSinkInitError(tZyUInt32 a, tZyUInt32 b) override;
    tZyUInt8 getSinkDeInitError(tZyUInt32 a, tZyUInt32 b) override;
    void deallocateChannels(tZyUInt16 label) override;
    void setBoundary(tZyUInt8 boundary) override;
    // Needs no job: the value goes into an atomic and applies from the next read on. The suspend,
    // keys-busy and subnet ID setters below work the same way.
    void setFBlockRequestFilter(tZyUInt16 device) override { mDeviceFilter = device; }
    void resetCodingErrors() override;
    void forwardH(tZyUInt16 a, tZyUInt16 b) override;
    void readCodingErrors() override;
    void requestVersionInfo() override;
    void requestResourceConfig(std::vector<CGNalResManager::SResourceConfig>& out) override;
    tZyUInt32 initSource(tZyUInt32 id, tZyUInt32 kind, CZyBuffer const& data, CZyBuffer const& additional) override;
    tZyUInt32 initSink(tZyUInt32 id, tZyUInt32 kind, CZyBuffer const& data) override;
    tZyUInt32 deinitSink(tZyUInt32 id) override;
    tZyUInt32 deinitSource(tZyUInt32 id) override;
    void netOnFollowUp() override;
    tZyUInt32 getCapability(tZyUInt32 number, tZyUInt32 value) override;
    // The target is wrapped in a CGGatewayMsgSink, which holds a plain pointer and does not delete
    // it. The caller must keep the target alive for as long as messages can be routed to it.
    void registerGatewayMsgSink(IGNalMsgSink* target) override;
    tZyUInt32 messageFromGateway(DSYSMOSTTypes::MessageType* message) override;
    void forward43(tZyUInt32 a, tZyUInt32 b, tZyUInt32 c, tZyUInt8 d) override;
    void queueDeviceRegistry(CGFBlockEntryTable const& registry) override;
    void queueDeviceCtrlRegistry(TZyVector<SDeviceControllerEntry> const& registry) override;
    void registerSubnet(tZyUInt16 subnet, tZyUInt32 clientID, tZyUInt32 handle) override;
    void setFBlockRequestSuspend(tZyUInt8 flag) override { mSuspend = flag; }
    void setFBlockKeysBusy(tZyUInt8 flag) override { mKeysBusy = flag; }
    // A change of the local FBlocks makes this false again until the ring has been given a list
    // that includes the change.
    bool isFBlockListAnswered() const override;
    void setExclusiveMode(tZyUInt8 mode) override;
    void registerExclusiveServices(TZyVector<tZyUInt16> const& keys) override;
    void blockNetServicesCalls() override;
    void setOwnSubnetID(tZyUInt8 id) override { mOwnSubnetID = id; }
    tZyUInt32 configHook(int which, tZyUInt32 a, tZyUInt32 b) override;
    void sendEvent(tZyUInt32 type, tZyUInt32 length, tZyUInt8 const* data) override;
    void sendEvent(tZyUInt32 type, CZyByteStream const& data) override;
    // The code travels in the status of an EVENT_Error record, not in its payload. A record that
    // sets no status carries 255.
    void sendErrorEvent(tZyUInt32 code) override;
    void setResourceFBlockKey(tZyUInt32 id, tZyUInt16 key) override;

    // IGNsCallback
    void onNsSetEvent(tZyUInt32 type, tZyUInt32 length, tZyUInt8 const* data) override;
    void onNsMessageReceived(DSYSMOSTTypes::MessageType* message) override;
    void onNsServiceCycle(tZyUInt32) override {}
    void onNsMhpQueueEvent(tZyUInt32 kind, tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID,
                           tZyUInt16 functionID, tZyUInt8 opType) override;
    void onNsRequestService() override;
    tZyUInt16 onNsGetTime() override;
    // The second argument is the repeat interval. With 0 the timer expires once, and the back end
    // has to ask again for its next call.
    void onNsStartTimer(tZyUInt32 ms) override { mNsTimer.start(ms, 0); }
    // Has a timer of its own, so that starting it does not replace a service time that is still
    // running on mNsTimer.
    void onNsStartMhpTimer(tZyUInt32 ms) override { mMhpTimer.start(ms, 0); }
    void onNsError(tZyUInt32 code) override { sendErrorEvent(code); }
    tZyUInt8 onNsFBlockChangeRequest(tZyUInt16 deviceAddress, tZyUInt16 fblockKey, tZyUInt8 newInstance) override;
    // Beside the return value there are two outputs through pointers, the keys in buffer and the
    // busy flag. maxLength bounds what may be written, as the buffer belongs to the back end.
    tZyUInt32 onNsGetFBlockKeys(tZyUInt32 maxLength, tZyUInt8* buffer, tZyUInt8 flag, tZyUInt16 requester,
                                tZyUInt8* busy) override;
    // The number returned by the create calls identifies the new source. The back end passes it
    // back as code to unmask, raise, suspend or resume, and findLld() turns it into the source
    // again.
    int onNsCreateLLDTimer(void** value) override;
    int onNsCreateLLDDevice(int value, int kind) override;
    int onNsCreateLLDInterrupt(int number) override;
    void onNsUnmaskInterrupt(int code) override;
    void onNsRaisePulse(int code) override;
    void onNSLLDSuspendDevice(int code) override;
    void onNSLLDResumeDevice(int code) override;
    void* onNsAddPMHTTimer(void* value) override;
    // Leaves the retry to the dispatcher instead of sending from inside the back end's callback.
    void onNsControlMessagesMaySend() override { mDispatcher.setControlRetryFlag(); }
    // A constant answer; it tells nothing about the state of the network.
    tZyUInt32 onNsIsAlive() override { return 1; }

    // IGNalMsgSink: the sink of the NAL's own subnet.
    tZyUInt32 processMessage(DSYSMOSTTypes::MessageType* message) override;

    // IGIpcDecoderCallback
    void onIpcDecoderSetEvent(int type, const uint8_t* data, size_t length) override;
    void onIpcDecoderSetEvent2(int type, const uint8_t* data, size_t length) override;
    // The decoder keeps its message, which arrives as a const reference. A batch owns and finally
    // deletes its messages, so only a copy may go into one.
    void onIpcDecoderMessageReceived(const CGMOSTRXMessage& message) override;

    // IGQNXPulseHandler
    void onPulse(CGQNXPulse& source) override { processQNXPulse(source); }
    // One handler serves the NAL's own sources, so the work is chosen by which source object
    // arrives. A new source member needs both its registration through registerOwn() and its case
    // here.
    void processQNXPulse(CGQNXPulse& source);

    // IGNalResTrigger
    void triggerNal() override { mResMgrPulse.send(); }
    void raiseNalEvent(tZyUInt32 type, CZyByteStream const& data) override { sendEvent(type, data); }
    tZyUInt32 getNsCapability(tZyUInt32 number) override { return getCapability(number, 0); }
    // CGNalResManager::IRetryTimer
    void startRetryTimer(tZyUInt32 ms) override;

    // IGSocketIPCTimer
    void startSocketIpcTimer(unsigned firstMs, unsigned intervalMs) override { mSipcTimer.start(firstMs, intervalMs); }
    void stopSocketIpcTimer() override { mSipcTimer.stop(); }

    // IGNalJobContext
    void processDeviceRegistry(CGFBlockEntryTable const& registry) override;
    void processDeviceCtrlRegistry(TZyVector<SDeviceControllerEntry> const& registry) override;

    void checkNetworkMountPoint();
    // Queues a job and raises the job pulse; a null job is the cheap assertion.
    void queueJob(CGNalJob* job);

    // State, for the wrapper and the tests (the shared values under the mutex).
    IGNetServices* getNetServices() const { return mNs; }
    // This getter and the next three read plain members under mShared, which is why they are not
    // inline loads like the atomic getters further down.
    tZyUInt8 getNodePosition() const;
    tZyUInt8 getCurrentBoundary() const;
    tZyUInt8 getRequestedBoundary() const;
    // Returns a copy, so the caller can walk it without the mutex while the list changes.
    std::vector<tZyUInt16> getLocalFBlocks() const;
    tZyUInt16 getOwnDeviceAddress() const { return mOwnAddress.load(); }
    tZyUInt8 getOwnSubnetID() const { return mOwnSubnetID.load(); }
    tZyUInt32 getNetworkState() const { return mNetState.load(); }
    bool hasSocketIpc() const { return mSocketIpc != nullptr; }
    bool isMountPointPresent() const { return mMountPresent != 0; }
    CGNalMsgDispatcher& getDispatcher() { return mDispatcher; }
    CGNalPacketizer& getPacketizer() { return mPacketizer; }
    CGNalResManager& getResManager() { return mResManager; }
    CGIpcDecoder& getIpcDecoder() { return mIpcDecoder; }
    CGQNXTimer& getRxBatchTimer() { return mRxBatchTimer; }
    // Not const, because the job locks, unlike mShared, are not mutable.
    size_t getJobCount();

    // Pulse counters of the statistics trace, by label.
    enum Counter
    {
        C_CNT,
        C_IPCDEV,
        C_PROCMGR,
        C_SRVPULSE,
        C_NST,
        C_RESMGRT,
        C_JOBQP,
        C_PCKTIZR,
        C_MSGJOBQP,
        C_MSGJOBQT,
        C_MSGRXQT,
        C_CHECKNSPERF,
        C_IMUTE,
        C_RESJOBTIMEOUT,
        C_SIPCRX,
        C_SIPCCONN,
        C_SIPCTIMER,
        C_MHP,
        C_LLD,
        C_PMHT,
        C_OTHER,
        // Must stay last: its value is the size of sCounters. A new counter goes in before it.
        C_COUNT
    };
    // Static, so several NALs in one process would add to the same counters, and atomic, so that
    // counting needs no lock. As the trace clears them, a value is the count since the last
    // statistics line.
    static std::atomic<tZyUInt32> sCounters[C_COUNT];
    // Writes the statistics line of the counters and clears them.
    static void traceStatistics();

    // Public for CGSubnetJob, which stands outside the class and reaches the NAL through its
    // reference.
    void raiseSubnetRegistered(tZyUInt16 subnet, tZyUInt32 client, tZyUInt32 handle);

private:
    // Static, because the thread is started with a plain function; the pointer passed in is the
    // CGQNXNal to serve.
    static void threadProc(void* nal, CZyThread& thread);
    // The NAL's own sources are members, so they must be registered as not owned. Otherwise the
    // channel would delete an object inside the NAL. The sources in mLld are the opposite case.
    void registerOwn(CGQNXPulse& source);
    void attachBackEnd();
    tZyUInt32 ipcInitResource(tZyUInt32 id, tZyUInt32 kind, CZyBuffer const& data);
    tZyUInt32 ipcReleaseResource(tZyUInt32 id);
    // The call runs later in NalThread, so it must capture its data by value. A reference to the
    // buffer passed to initSource(), for example, could dangle by then.
    tZyUInt32 queueResourceJob(tZyUInt32 id, std::function<void(IGNetServices*)> call);
    // A control descriptor of -1 means that the IPC is not open.
    bool ipcOpen() const { return mIpcDecoder.getControlFd() != -1; }
    bool filterIpcMessage(DSYSMOSTTypes::MessageType& message) const;
    void sendThroughIpc(DSYSMOSTTypes::MessageType const& message);
    void appendToBatch(CGMOSTRXMessage* message);
    // The messages pass to a CGNalMessageEvent, whose destructor deletes them. mBatch therefore
    // has to be emptied without deleting its elements, or they would be freed twice.
    void deliverBatch();
    // Jobs that return 0 have to stay in mMsgJobs for another run, and only finished ones may be
    // deleted. The jobs that runJob() takes from mJobs have no such second run.
    void runMessageJobs();
    void runJob();
    void sendInternal(DSYSMOSTTypes::MessageType const& message);
    CGQNXPulse* findLld(int code) const;

    // Declared first and so constructed first, which lets the initialisers of the members below
    // read the settings from it.
    CGQNXNalConfig const mConfig;
    CGQNXConnection* mConnection;
    // Identifies the thread that constructed the NAL, where the events are delivered. It has the
    // same type as mThreadID, which stands for NalThread.
    unsigned short mOwnerContext;

    // Null as long as no back end is attached. Jobs are handed this pointer as it is, so each job
    // that uses it must cope with null, as CGForwardJob does by doing nothing.
    IGNetServices* mNs = nullptr;
    // The handle of the library that holds the back end's code. It has to stay loaded until mNs
    // has been released, because even the back end's destructor runs from it.
    void* mLibrary = nullptr;
    // 0xFFFF until an address is known. Atomic, as getOwnDeviceAddress() reads it without the
    // mutex.
    std::atomic<tZyUInt16> mOwnAddress{0xFFFF};
    tZyUInt16 mGroupAddress = 0xFFFF;
    tZyUInt8 mNodePosition = 0;
    // Has no default here, so the constructor must give it a value.
    tZyUInt8 mRequestedBoundary;
    tZyUInt8 mCurrentBoundary = 0;
    std::atomic<tZyUInt8> mOwnSubnetID{0};
    // CGInitNetservicesJob writes its result through a reference. A member can serve as the target
    // because it outlives the queued job, which a local variable of the calling operation would
    // not.
    tZyUInt8 mInitResult = 0;
    std::atomic<tZyUInt8> mKeysBusy{0};
    std::atomic<tZyUInt8> mSuspend{0};
    std::atomic<tZyUInt16> mDeviceFilter{0xFFFF};
    // A plain byte, because CGBlockJob holds a tZyUInt8 reference to it and sets it in NalThread.
    // Reading it from another thread would need a lock or another type.
    tZyUInt8 mNsBlocked = 0;
    std::atomic<tZyUInt8> mMountPresent{0};
    // Holds an event number, not a yes or no: it starts as EVENT_NetOff, which is 5, so a test
    // against zero tells nothing. mCommState below follows the same scheme and starts with
    // EVENT_NetCommNotReady, which is 12.
    std::atomic<tZyUInt32> mNetState{GNalTypes::EVENT_NetOff};
    tZyUInt32 mCommState = GNalTypes::EVENT_NetCommNotReady;
    tZyUInt32 mSipcClient = 0;
    tZyUInt32 mSipcHandle = 0;
    tZyUInt8 mGatewayCount = 0;
    std::atomic<bool> mServerPending{false};

    // The pulse sources are declared before the resource manager, the dispatcher and the decoder,
    // so they are destroyed after them. The resource manager can thus still reach mResMgrPulse
    // through triggerNal() while it is being torn down. Keep this order.
    CGQNXPulse mServerPulse;
    CGQNXTimer mNsTimer;
    CGQNXTimer mNsPerfTimer;
    CGQNXPulse mResMgrPulse;
    CGQNXPulse mMsgJobPulse;
    CGQNXTimer mMsgJobTimer;
    CGQNXTimer mRxBatchTimer;
    CGQNXTimer mResJobTimer;
    CGQNXPulse mJobPulse;
    CGQNXProcMgr mProcMgr;
    CGQNXPulse mSipcRxPulse;
    CGQNXPulse mSipcConnPulse;
    CGQNXTimer mSipcTimer;
    CGQNXTimer mMhpTimer;
    CGQNXTimer mStatTimer;
    CGQNXInterrupt mMuteInterrupt;
    CGQNXDevice mIpcDevice;
    std::vector<CGQNXPulse*> mLld; // owned by the channel

    CGNalResManager mResManager;
    CGNalMsgDispatcher mDispatcher;
    // Messages reach it through offerToPacketizer(). Once that returns false the caller must not
    // touch the pointer again, as the message was either kept or deleted.
    CGNalPacketizer mPacketizer;
    CGIpcDecoder mIpcDecoder;

    // Mutable, so that the const getters can lock it.
    mutable std::mutex mShared;
    std::vector<tZyUInt16> mLocalFBlocks;
    // The stack answers from NalThread, the list changes in the owner's thread.
    bool mListAnswered = false;
    // To be held only while mJobs itself is changed or read. A job that queues another one from
    // execute() would deadlock if the lock were still held, since std::mutex is not recursive. The
    // same holds for mMsgJobLock.
    std::mutex mJobLock;
    std::vector<CGNalJob*> mJobs;
    std::mutex mMsgJobLock;
    std::vector<CGNalJob*> mMsgJobs;
    // Owns its messages until deliverBatch() hands them to an event; what is still in it at
    // shutdown has to be deleted.
    TZyVector<CGMOSTRXMessage*> mBatch;
    // Null when the configuration asks for no socket IPC, so it must be checked before use.
    CGSocketIPC* mSocketIpc = nullptr;
    IGNalMsgSink* mGatewaySink = nullptr;

    unsigned short mThreadID = 0x7FFF; // 0x7FFF: no NalThread
    // Atomic, as it is set from outside NalThread. A thread blocked in the channel sees it only
    // once that wait ends, so stopping also depends on a pulse or on the channel's timeout.
    std::atomic<bool> mStop{false};
    // deinit() is public and can run ahead of the destructor; this records that the release has
    // been done, so that it happens once.
    bool mDeinitDone = false;
};

#endif
