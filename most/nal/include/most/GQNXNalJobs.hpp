#ifndef MOST_GQNXNALJOBS_HPP
#define MOST_GQNXNALJOBS_HPP

// The jobs that NAL operations queue for NalThread, and the gateway's sink.
#include <most/GQNXNal.hpp>

#include <functional>

// The NetServices initialisation of operation 2; the init result is written.
class CGInitNetservicesJob : public CGNalJob
{
public:
    explicit CGInitNetservicesJob(tZyUInt8& result) : mResult(result) {}
    tZyUInt32 execute(IGNetServices* ns, CGNalMsgDispatcher&, IGNalJobContext&, CGNalPacketizer&) override;

private:
    tZyUInt8& mResult;
};

// A forward of a NAL operation to the back end; nothing without one.
class CGForwardJob : public CGNalJob
{
public:
    enum Kind
    {
        FORWARD_A, // op 5: two values
        FORWARD_B, // op 6
        FORWARD_C, // op 13
        FORWARD_D, // op 27
        FORWARD_E, // op 29
        FORWARD_F, // op 30
        FORWARD_G, // op 39
        FORWARD_H, // op 28: two u16
        FORWARD_I, // op 17: one byte
        FORWARD_J  // op 16: the configuration status, then the packetizer
    };
    explicit CGForwardJob(Kind kind, tZyUInt32 a = 0, tZyUInt32 b = 0) : mKind(kind), mA(a), mB(b) {}
    tZyUInt32 execute(IGNetServices* ns, CGNalMsgDispatcher&, IGNalJobContext&, CGNalPacketizer& packetizer) override;
    Kind getKind() const { return mKind; }

private:
    Kind mKind;
    tZyUInt32 mA;
    tZyUInt32 mB;
};

// Op 51: from now on the back end's service and timer calls stop.
class CGBlockJob : public CGNalJob
{
public:
    explicit CGBlockJob(tZyUInt8& flag) : mFlag(flag) {}
    tZyUInt32 execute(IGNetServices*, CGNalMsgDispatcher&, IGNalJobContext&, CGNalPacketizer&) override;

private:
    tZyUInt8& mFlag;
};

// Ops 49 and 50: the dispatcher's exclusive transmission.
class CGExclusiveModeJob : public CGNalJob
{
public:
    explicit CGExclusiveModeJob(tZyUInt8 mode) : mMode(mode) {}
    tZyUInt32 execute(IGNetServices*, CGNalMsgDispatcher& dispatcher, IGNalJobContext&, CGNalPacketizer&) override;

private:
    tZyUInt8 mMode;
};

class CGExclusiveServicesJob : public CGNalJob
{
public:
    explicit CGExclusiveServicesJob(TZyVector<tZyUInt16> const& keys) : mKeys(keys) {}
    tZyUInt32 execute(IGNetServices*, CGNalMsgDispatcher& dispatcher, IGNalJobContext&, CGNalPacketizer&) override;

private:
    TZyVector<tZyUInt16> mKeys;
};

// Ops 44 and 45: a copy of a registry for the job context.
class CGRegistryJob : public CGNalJob
{
public:
    explicit CGRegistryJob(CGFBlockEntryTable const& registry) : mRegistry(registry) {}
    tZyUInt32 execute(IGNetServices*, CGNalMsgDispatcher&, IGNalJobContext& context, CGNalPacketizer&) override;

private:
    CGFBlockEntryTable mRegistry;
};

class CGCtrlRegistryJob : public CGNalJob
{
public:
    explicit CGCtrlRegistryJob(TZyVector<SDeviceControllerEntry> const& registry) : mRegistry(registry) {}
    tZyUInt32 execute(IGNetServices*, CGNalMsgDispatcher&, IGNalJobContext& context, CGNalPacketizer&) override;

private:
    TZyVector<SDeviceControllerEntry> mRegistry;
};

// registerSubnet: the sink (if any) for the subnet, then, with a client,
// EVENT_SubnetRegistered.
class CGSubnetJob : public CGNalJob
{
public:
    CGSubnetJob(CGQNXNal& nal, tZyUInt16 subnet, tZyUInt8 client, IGNalMsgSink* sink, tZyUInt32 handle)
        : mNal(nal), mSubnet(subnet), mClient(client), mSink(sink), mHandle(handle)
    {
    }
    tZyUInt32 execute(IGNetServices*, CGNalMsgDispatcher& dispatcher, IGNalJobContext&, CGNalPacketizer&) override;

private:
    CGQNXNal& mNal;
    tZyUInt16 mSubnet;
    tZyUInt8 mClient;
    IGNalMsgSink* mSink;
    tZyUInt32 mHandle;
};

// Op 14: a copy of the message for the dispatcher.
class CGMessageJob : public CGNalJob
{
public:
    explicit CGMessageJob(DSYSMOSTTypes::MessageType const& message);
    ~CGMessageJob() override;
    tZyUInt32 execute(IGNetServices*, CGNalMsgDispatcher& dispatcher, IGNalJobContext&, CGNalPacketizer&) override;

private:
    DSYSMOSTTypes::MessageType* mMessage;
};

// A received packet message with its transmission information.
class CGPacketizerJob : public CGNalJob
{
public:
    explicit CGPacketizerJob(DSYSMOSTTypes::MessageType* message) : mMessage(message) {}
    ~CGPacketizerJob() override;
    tZyUInt32 execute(IGNetServices*, CGNalMsgDispatcher&, IGNalJobContext&, CGNalPacketizer& packetizer) override;

private:
    DSYSMOSTTypes::MessageType* mMessage;
};

// NAL work that has to run in NalThread (the resource manager's queue, the
// NAL's own event entry and state).
class CGNalCallJob : public CGNalJob
{
public:
    typedef std::function<void(IGNetServices*)> tCall;
    explicit CGNalCallJob(tCall call) : mCall(std::move(call)) {}
    tZyUInt32 execute(IGNetServices* ns, CGNalMsgDispatcher&, IGNalJobContext&, CGNalPacketizer&) override;

private:
    tCall mCall;
};

// Hands a message to the packetizer: true when the caller routes it on.
// A message the packetizer neither passes back nor keeps is deleted.
bool offerToPacketizer(CGNalPacketizer& packetizer, DSYSMOSTTypes::MessageType* message);

// Op 41: delivers to the target sink.
class CGGatewayMsgSink : public IGNalMsgSink
{
public:
    explicit CGGatewayMsgSink(IGNalMsgSink* target) : mTarget(target) {}
    tZyUInt32 processMessage(DSYSMOSTTypes::MessageType* message) override;

private:
    IGNalMsgSink* mTarget;
};

#endif
