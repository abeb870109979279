#ifndef MOST_IGNSCALLBACK_HPP
#define MOST_IGNSCALLBACK_HPP

// What the NAL offers its NetServices back end: the operating-system services
// a NetServices stack needs (timers, interrupts, devices, pulses, time) and
// the entries for its events and received messages. Called in the NAL thread.
#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyTypes.hpp>

class IGNsCallback
{
public:
    virtual ~IGNsCallback() {}
    // A NAL event (GNalTypes); the bytes stay the caller's.
    virtual void onNsSetEvent(tZyUInt32 type, tZyUInt32 length, tZyUInt8 const* data) = 0;
    // A received message; the callee owns it.
    virtual void onNsMessageReceived(DSYSMOSTTypes::MessageType* message) = 0;
    virtual void onNsServiceCycle(tZyUInt32 value) = 0;
    // kind 0: the asynchronous queue of the connection closed; 1: retry one message.
    virtual void onNsMhpQueueEvent(tZyUInt32 kind, tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID,
                                   tZyUInt16 functionID, tZyUInt8 opType) = 0;
    // Asks for a service call (the server pulse).
    virtual void onNsRequestService() = 0;
    // The monotonic clock in ms, cut to 16 bits.
    virtual tZyUInt16 onNsGetTime() = 0;
    // One-shot: the NetServices timer call and the MHP timer call.
    virtual void onNsStartTimer(tZyUInt32 ms) = 0;
    virtual void onNsStartMhpTimer(tZyUInt32 ms) = 0;
    virtual void onNsError(tZyUInt32 code) = 0;
    // A network request to change a local FBlock's instance: 0 done, 0xFD bad
    // new instance, 0xFE instance unknown, 0xFF FBlock unknown.
    virtual tZyUInt8 onNsFBlockChangeRequest(tZyUInt16 deviceAddress, tZyUInt16 fblockKey, tZyUInt8 newInstance) = 0;
    // Writes FBlock id and instance of every reportable local key into buffer
    // (at most maxLength bytes; a null buffer only counts); *busy is the
    // keys-busy flag. The number of bytes.
    virtual tZyUInt32 onNsGetFBlockKeys(tZyUInt32 maxLength, tZyUInt8* buffer, tZyUInt8 flag, tZyUInt16 requester,
                                        tZyUInt8* busy) = 0;
    // Sources for the back end's low-level driver, delivered to its LLD call
    // with their pulse code (-1 when none could be made).
    virtual int onNsCreateLLDTimer(void** value) = 0;
    virtual int onNsCreateLLDDevice(int value, int kind) = 0; // kind 0 input, 1 output, 2 out-of-band
    virtual int onNsCreateLLDInterrupt(int number) = 0;
    // The interrupt of that pulse code is masked from its delivery until this.
    virtual void onNsUnmaskInterrupt(int code) = 0;
    virtual void onNsRaisePulse(int code) = 0;
    virtual void onNSLLDSuspendDevice(int code) = 0;
    virtual void onNSLLDResumeDevice(int code) = 0;
    virtual void* onNsAddPMHTTimer(void* value) = 0;
    virtual void onNsControlMessagesMaySend() = 0;
    virtual tZyUInt32 onNsIsAlive() = 0; // 1
};

#endif
