#ifndef MOST_IGNETSERVICES_HPP
#define MOST_IGNETSERVICES_HPP

// The NetServices back end as the NAL drives it: the stack that runs the
// INIC. The NAL calls it in its thread only; the back end answers through
// IGNsCallback and, for resource operations, through the status listener it
// was given.
#include <most/IGNsCallback.hpp>
#include <most/IGNsStatusListener.hpp>

#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyTypes.hpp>

#include <vector>

// One socket of a streaming resource as the back end sees it. The back end
// fills the handle and, for a MOST source, the channel list (its first byte
// the connection label where labels are used); a MOST sink brings the label.
struct SGNsSocket
{
    enum Kind : tZyUInt32
    {
        KIND_MLB = 0,
        KIND_STREAMING_PORT = 1,
        KIND_MOST = 2,
        KIND_CHANNEL_LIST = 4,
        KIND_SKIPPED = 6
    };
    enum Direction : tZyUInt32
    {
        DIRECTION_IN = 0, // towards the network interface: a MOST sink's input
        DIRECTION_OUT = 1
    };

    tZyUInt32 kind = KIND_MOST;
    tZyUInt32 dataType = 0; // 0 synchronous, 1 asynchronous, 2 isochronous
    tZyUInt32 direction = DIRECTION_OUT;
    tZyUInt8 bandwidth = 0;   // channel bytes
    tZyUInt16 label = 0xFFFF; // connection label, 0xFFFF none
    tZyUInt8 handle = 0xFF;   // 0xFF none
    std::vector<tZyUInt8> channels;
};

class IGNetServices
{
public:
    virtual ~IGNetServices() {}

    // 0 on success; the init result is read afterwards (the asynchronous-ready answer).
    virtual tZyUInt32 initialise() = 0;
    virtual tZyUInt8 getInitResult() = 0;

    // Forwards of NAL operations.
    virtual void forward3(tZyUInt32 value1, tZyUInt32 value2) = 0;
    virtual void startNetwork(tZyUInt32 nalStatus, tZyUInt32 value2) = 0; // A: 2 or 0
    virtual void shutdownNetwork() = 0;                                   // B
    virtual void stopNetServices() = 0;                                   // C
    virtual void resetCodingErrors() = 0;                                 // D
    virtual void readCodingErrors() = 0;                                  // E
    virtual void requestVersionInfo() = 0;                                // F
    virtual void netOnFollowUp() = 0;                                     // G: asks for the node delay
    virtual void forwardH(tZyUInt16 value1, tZyUInt16 value2) = 0;
    virtual void forwardI(tZyUInt8 const* value) = 0;
    virtual void setConfigurationStatus(tZyUInt32 status) = 0; // J: 0 NotOK, 1 OK, 2 Invalid, 3 New, 4 NewExt
    virtual void forward43(tZyUInt32 value1, tZyUInt32 value2, tZyUInt32 value3, tZyUInt8 value4) = 0;
    // The last error codes of source init, source de-init, sink init, sink de-init.
    virtual tZyUInt8 getSourceInitError(tZyUInt32 value1, tZyUInt32 value2) = 0;
    virtual tZyUInt8 getSourceDeInitError(tZyUInt32 value1, tZyUInt32 value2) = 0;
    virtual tZyUInt8 getSinkInitError(tZyUInt32 value1, tZyUInt32 value2) = 0;
    virtual tZyUInt8 getSinkDeInitError(tZyUInt32 value1, tZyUInt32 value2) = 0;

    // Calls of the NAL's pulses (pulse code, count of that source).
    virtual void serviceCall(int code, tZyUInt32 count) = 0;
    virtual void timerCall(int code, tZyUInt32 count) = 0; // every 2 s
    virtual void serviceCheck() = 0;                       // after each pulse and gateway message
    virtual void performanceCheck(int code) = 0;
    virtual void mhpTimerCall(int code, tZyUInt32 count) = 0;
    virtual void lldCall(int code, tZyUInt32 count) = 0;
    virtual void pmhtCall(void* value, tZyUInt32 count) = 0;

    // 0 accepted; 2 and 7 refused (queue full, not ready); 2 or 4 busy for
    // a packetizer connection; TRANSMIT_REFUSED: refused for good (the chip
    // can never send it, e.g. too large), so that nobody tries again; the
    // back end then reports a failed status where the sender asked for one,
    // later, as the chip's statuses come. The message stays the caller's.
    enum : tZyUInt8
    {
        TRANSMIT_REFUSED = 8
    };
    virtual tZyUInt8 transmit(DSYSMOSTTypes::MessageType const& message) = 0;
    // Capability 6: a zero bandwidth may be set; 7: connection labels.
    virtual tZyUInt32 getCapability(tZyUInt32 number, tZyUInt32 value) = 0;
    // Non-zero: messages of transmission type 0 (resp. the other types) may be sent.
    virtual tZyUInt32 isControlReady() = 0;
    virtual tZyUInt32 isAsyncReady() = 0;
    // Whether a source of this label exists on another node.
    virtual bool isRemoteSource(tZyUInt16 label) = 0;
    // Resource jobs' retries.
    virtual tZyUInt8 getRetryTime() = 0; // ms
    virtual tZyUInt8 getRetryCount() = 0;
    virtual void removeFBlock(tZyUInt8 fblockID, tZyUInt8 instanceID) = 0;

    // Asynchronous resource operations: 1 the answer follows through the
    // listener, 0 done, 3 failed.
    virtual tZyUInt32 remoteGetSource(tZyUInt16 label, IGNsStatusListener* listener) = 0;
    virtual tZyUInt32 muteConnection(tZyUInt8 connectionID, IGNsStatusListener* listener) = 0;
    virtual tZyUInt32 demuteConnection(tZyUInt8 connectionID, IGNsStatusListener* listener) = 0;
    virtual tZyUInt32 openPort(IGNsStatusListener* listener) = 0;
    virtual tZyUInt32 setBoundary(tZyUInt8 boundary, IGNsStatusListener* listener) = 0;
    virtual tZyUInt32 setMuteMode(tZyUInt8 mode, IGNsStatusListener* listener) = 0;
    virtual tZyUInt32 createPartitionSocket(SGNsSocket& socket, IGNsStatusListener* listener) = 0; // "PART"
    virtual tZyUInt32 createSocket(SGNsSocket& socket, tZyUInt32 resourceID, IGNsStatusListener* listener) = 0;
    virtual tZyUInt32 destroySocket(SGNsSocket& socket, tZyUInt32 resourceID, IGNsStatusListener* listener) = 0;
    virtual tZyUInt32 configureSocket(SGNsSocket& socket, tZyUInt32 resourceID, IGNsStatusListener* listener) = 0;
    virtual tZyUInt32 connectSockets(tZyUInt8 connectionID, SGNsSocket& input, SGNsSocket& output,
                                     IGNsStatusListener* listener) = 0;
    virtual tZyUInt32 disconnectSockets(tZyUInt8 connectionID, SGNsSocket& input, SGNsSocket& output,
                                        IGNsStatusListener* listener) = 0;
    virtual tZyUInt32 deallocateChannels(tZyUInt16 label, IGNsStatusListener* listener) = 0;

    // A resource job ended (its listener is gone).
    virtual void onJobEnd(IGNsStatusListener* listener) = 0;

    // Packetizer connections: connect answers non-zero when accepted, the
    // result arrives as a received message of type 4 with information 12 or 13.
    virtual tZyUInt32 packetizerConnect(tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                                        tZyUInt8 opType) = 0;
    virtual tZyUInt32 packetizerDisconnect(tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID,
                                           tZyUInt16 functionID, tZyUInt8 opType) = 0;
};

// The C entry point of a back-end library, looked up with dlsym: the back end
// on that INIC device with the NAL's own subnet address, or null.
typedef IGNetServices* (*tGNetServicesCreate)(char const* devicePath, unsigned short ownSubnetAddress,
                                              IGNsCallback* callback);
#endif
