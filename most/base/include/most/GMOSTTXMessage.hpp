#ifndef MOST_GMOSTTXMESSAGE_HPP
#define MOST_GMOSTTXMESSAGE_HPP

// An outgoing MOST message: addresses, FBlock, instance, function, operation
// type, handle, payload, transmission type and transmission control.
#include <interfaces/DSYSMOSTTypes.hpp>

class CGMOSTTXMessage
{
public:
    CGMOSTTXMessage(tZyUInt16 target, tZyUInt16 source, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                    tZyUInt8 opType, CZyBuffer const& payload,
                    DSYSMOSTTypes::eTransmissionType type = DSYSMOSTTypes::TRANSMISSION_CONTROL,
                    tZyUInt32 txControl = DSYSMOSTTypes::TRANSCTRL_PLAIN);
    CGMOSTTXMessage(tZyUInt16 target, tZyUInt16 source, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                    tZyUInt8 opType, tZyUInt32 handle, CZyBuffer const& payload,
                    DSYSMOSTTypes::eTransmissionType type = DSYSMOSTTypes::TRANSMISSION_CONTROL,
                    tZyUInt32 txControl = DSYSMOSTTypes::TRANSCTRL_PLAIN);
    // Its transmission control, if any (0 otherwise), becomes the message's.
    explicit CGMOSTTXMessage(DSYSMOSTTypes::MessageType const& message);

    tZyUInt16 getTargetAddress() const { return mMessage.targetAddress; }
    tZyUInt16 getSourceAddress() const { return mMessage.sourceAddress; }
    tZyUInt8 getFBlockID() const { return mMessage.fblockID; }
    tZyUInt8 getInstanceID() const { return mMessage.instanceID; }
    tZyUInt16 getFunctionID() const { return mMessage.functionID; }
    tZyUInt8 getOpType() const { return mMessage.opType; }
    tZyUInt32 getHandle() const { return mMessage.handle; }
    CZyBuffer const& getPayload() const { return mMessage.payload; }
    DSYSMOSTTypes::eTransmissionType getTransmissionType() const { return mMessage.transmissionType; }
    tZyUInt32 getTransmissionControl() const { return mMessage.transmissionInfo.value; }
    // FBlock id x 256 + instance id.
    tZyUInt16 getFBlockKey() const;

    DSYSMOSTTypes::MessageType const& getMessage() const { return mMessage; }

private:
    DSYSMOSTTypes::MessageType mMessage;
};

#endif
