#ifndef MOST_GMOSTRXMESSAGE_HPP
#define MOST_GMOSTRXMESSAGE_HPP

// A received MOST message: the header fields, the payload and the receive
// information in place of the transmission control.
#include <interfaces/DSYSMOSTTypes.hpp>

class CGMOSTRXMessage
{
public:
    CGMOSTRXMessage(tZyUInt16 target, tZyUInt16 source, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                    tZyUInt8 opType, tZyUInt32 handle, CZyBuffer const& payload,
                    DSYSMOSTTypes::eTransmissionType type = DSYSMOSTTypes::TRANSMISSION_CONTROL, tZyUInt32 rxInfo = 0u);
    // Its receive information, if any (0 otherwise), becomes the message's.
    explicit CGMOSTRXMessage(DSYSMOSTTypes::MessageType const& message);

    tZyUInt16 getTargetAddress() const { return mMessage.targetAddress; }
    tZyUInt16 getSourceAddress() const { return mMessage.sourceAddress; }
    tZyUInt8 getFBlockID() const { return mMessage.fblockID; }
    tZyUInt8 getInstanceID() const { return mMessage.instanceID; }
    tZyUInt16 getFunctionID() const { return mMessage.functionID; }
    tZyUInt8 getOpType() const { return mMessage.opType; }
    tZyUInt32 getHandle() const { return mMessage.handle; }
    CZyBuffer const& getPayload() const { return mMessage.payload; }
    DSYSMOSTTypes::eTransmissionType getTransmissionType() const { return mMessage.transmissionType; }
    tZyUInt32 getTransmissionInfo() const { return mMessage.transmissionInfo.value; }
    tZyUInt16 getFBlockKey() const;

    DSYSMOSTTypes::MessageType const& getMessage() const { return mMessage; }

private:
    DSYSMOSTTypes::MessageType mMessage;
};

#endif
