/*
 * Gives a sink its defaults: it takes no pending control messages, reports no buffers and treats
 * 0x5000 alone as direct subnet address.
 */
#include <most/IGNalMsgSink.hpp>

IGNalMsgSink::~IGNalMsgSink() = default;

void IGNalMsgSink::takePendingCtrlMessages(TZyVector<DSYSMOSTTypes::MessageType*>& /*messages*/) {}

bool IGNalMsgSink::isTakingPendingCtrlMessages(DSYSMOSTTypes::MessageType const& /*first*/)
{
    return false;
}

tZyUInt32 IGNalMsgSink::getCtrlBufferCount()
{
    return 0;
}

bool IGNalMsgSink::isDirectSubnet(tZyUInt16 address)
{
    return address == 0x5000;
}
