#ifndef MOST_GMOSTRXMESSAGE_HPP
#define MOST_GMOSTRXMESSAGE_HPP

// A received MOST message: the header fields, the payload and the receive
// information in place of the transmission control.
#include <most/GMOSTMessage.hpp>

class CGMOSTRXMessage : public CGMOSTMessage
{
public:
    CGMOSTRXMessage(tZyUInt16 target, tZyUInt16 source, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                    tZyUInt8 opType, tZyUInt32 handle, CZyBuffer const& payload,
                    DSYSMOSTTypes::eTransmissionType type = DSYSMOSTTypes::TRANSMISSION_CONTROL, tZyUInt32 rxInfo = 0u);
    // Its receive information, if any (0 otherwise), becomes the message's.
    explicit CGMOSTRXMessage(DSYSMOSTTypes::MessageType const& message);

    tZyUInt32 getTransmissionInfo() const { return mMessage.transmissionInfo.value; }
};

#endif
