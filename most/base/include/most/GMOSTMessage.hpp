#ifndef MOST_GMOSTMESSAGE_HPP
#define MOST_GMOSTMESSAGE_HPP

// What an outgoing and a received MOST message share: the MessageType with
// its header fields and payload. The transmission information carries the
// one tag of the derived kind.
#include <interfaces/DSYSMOSTTypes.hpp>

class CGMOSTMessage
{
public:
    tZyUInt16 getTargetAddress() const { return mMessage.targetAddress; }
    tZyUInt16 getSourceAddress() const { return mMessage.sourceAddress; }
    tZyUInt8 getFBlockID() const { return mMessage.fblockID; }
    tZyUInt8 getInstanceID() const { return mMessage.instanceID; }
    tZyUInt16 getFunctionID() const { return mMessage.functionID; }
    tZyUInt8 getOpType() const { return mMessage.opType; }
    tZyUInt32 getHandle() const { return mMessage.handle; }
    CZyBuffer const& getPayload() const { return mMessage.payload; }
    DSYSMOSTTypes::eTransmissionType getTransmissionType() const { return mMessage.transmissionType; }
    // FBlock id x 256 + instance id.
    tZyUInt16 getFBlockKey() const { return static_cast<tZyUInt16>(mMessage.fblockID << 8 | mMessage.instanceID); }

    DSYSMOSTTypes::MessageType const& getMessage() const { return mMessage; }

protected:
    CGMOSTMessage(tZyUInt32 tag, tZyUInt32 value, tZyUInt16 target, tZyUInt16 source, tZyUInt8 fblockID,
                  tZyUInt8 instanceID, tZyUInt16 functionID, tZyUInt8 opType, tZyUInt32 handle,
                  CZyBuffer const& payload, DSYSMOSTTypes::eTransmissionType type)
        : mMessage(type, DSYSMOSTTypes::TransmissionVariant(tag, value), target, source, fblockID, instanceID,
                   functionID, opType, handle, payload)
    {
    }
    // The message with its information replaced by tag and value.
    CGMOSTMessage(DSYSMOSTTypes::MessageType const& message, tZyUInt32 tag, tZyUInt32 value) : mMessage(message)
    {
        mMessage.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(tag, value);
    }

    DSYSMOSTTypes::MessageType mMessage;
};

#endif
