#include <most/DSYSMOSTTypesUtil.hpp>

#include <cstdio>

namespace DSYSMOSTTypes
{
bool isExtMostAddress(tZyUInt16 address)
{
    return address >= 0x0001u && address <= 0x0FFFu;
}

bool isIntMostAddress(tZyUInt16 address)
{
    return address >= 0x1000u && address <= 0xFFFEu;
}

bool isRequest(tZyUInt8 opType)
{
    return opType <= 8u;
}

bool isReport(tZyUInt8 opType)
{
    return opType >= 9u && opType <= 15u;
}

tZyUInt32 getTransmissionControl(MessageType const& message)
{
    return message.transmissionInfo.tag == TRANSMISSION_TAG_TX_CONTROL ? message.transmissionInfo.value : 0u;
}

tZyUInt32 getRXTransmissionInfo(MessageType const& message)
{
    return message.transmissionInfo.tag == TRANSMISSION_TAG_RX_INFO ? message.transmissionInfo.value : 0u;
}

bool isTransmissionStatus(MessageType const& message)
{
    tZyUInt32 const info = getRXTransmissionInfo(message);
    return message.transmissionInfo.tag == TRANSMISSION_TAG_RX_INFO && info >= TRANSINFO_TX_OK &&
           info <= TRANSINFO_TX_REFUSED;
}

int dumpMostMessage(MessageType const& message, char* text, unsigned int size)
{
    char bytes[16 * 3 + 4] = "";
    unsigned const n = message.payload.getSize();
    unsigned const shown = n < 16u ? n : 16u;
    for (unsigned i = 0; i < shown; ++i)
    {
        std::snprintf(bytes + 3 * i, 4, " %02X", message.payload.getData()[i]);
    }
    if (shown < n)
    {
        std::snprintf(bytes + 3 * shown, 4, " ..");
    }
    char empty[1];
    return std::snprintf(size > 0u ? text : empty, size > 0u ? size : sizeof empty,
                         "MOST tt=%u tag=%u/%u 0x%04X->0x%04X FB=0x%02X.%02X F=0x%03X OP=0x%X H=0x%08X len=%u:%s",
                         static_cast<unsigned>(message.transmissionType), message.transmissionInfo.tag,
                         message.transmissionInfo.value, message.sourceAddress, message.targetAddress, message.fblockID,
                         message.instanceID, message.functionID, message.opType, message.handle, n, bytes);
}
} // namespace DSYSMOSTTypes
