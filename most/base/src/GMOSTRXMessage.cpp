#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/GMOSTRXMessage.hpp>

CGMOSTRXMessage::CGMOSTRXMessage(tZyUInt16 target, tZyUInt16 source, tZyUInt8 fblockID, tZyUInt8 instanceID,
                                 tZyUInt16 functionID, tZyUInt8 opType, tZyUInt32 handle, CZyBuffer const& payload,
                                 DSYSMOSTTypes::eTransmissionType type, tZyUInt32 rxInfo)
    : CGMOSTMessage(DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO, rxInfo, target, source, fblockID, instanceID, functionID,
                    opType, handle, payload, type)
{
}

CGMOSTRXMessage::CGMOSTRXMessage(DSYSMOSTTypes::MessageType const& message)
    : CGMOSTMessage(message, DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO, DSYSMOSTTypes::getRXTransmissionInfo(message))
{
}
