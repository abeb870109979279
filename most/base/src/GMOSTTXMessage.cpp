#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/GMOSTTXMessage.hpp>

CGMOSTTXMessage::CGMOSTTXMessage(tZyUInt16 target, tZyUInt16 source, tZyUInt8 fblockID, tZyUInt8 instanceID,
                                 tZyUInt16 functionID, tZyUInt8 opType, CZyBuffer const& payload,
                                 DSYSMOSTTypes::eTransmissionType type, tZyUInt32 txControl)
    : CGMOSTTXMessage(target, source, fblockID, instanceID, functionID, opType, 0u, payload, type, txControl)
{
}

CGMOSTTXMessage::CGMOSTTXMessage(tZyUInt16 target, tZyUInt16 source, tZyUInt8 fblockID, tZyUInt8 instanceID,
                                 tZyUInt16 functionID, tZyUInt8 opType, tZyUInt32 handle, CZyBuffer const& payload,
                                 DSYSMOSTTypes::eTransmissionType type, tZyUInt32 txControl)
    : CGMOSTMessage(DSYSMOSTTypes::TRANSMISSION_TAG_TX_CONTROL, txControl, target, source, fblockID, instanceID,
                    functionID, opType, handle, payload, type)
{
}

CGMOSTTXMessage::CGMOSTTXMessage(DSYSMOSTTypes::MessageType const& message)
    : CGMOSTMessage(message, DSYSMOSTTypes::TRANSMISSION_TAG_TX_CONTROL, DSYSMOSTTypes::getTransmissionControl(message))
{
}
