#ifndef MOST_GMOSTTXMESSAGE_HPP
#define MOST_GMOSTTXMESSAGE_HPP

// An outgoing MOST message: addresses, FBlock, instance, function, operation
// type, handle, payload, transmission type and transmission control.
#include <most/GMOSTMessage.hpp>

class CGMOSTTXMessage : public CGMOSTMessage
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

    tZyUInt32 getTransmissionControl() const { return mMessage.transmissionInfo.value; }
};

#endif
