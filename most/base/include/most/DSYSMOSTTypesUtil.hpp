#ifndef MOST_DSYSMOSTTYPESUTIL_HPP
#define MOST_DSYSMOSTTYPESUTIL_HPP

// Tests of MOST addresses, operation types and the transmission information
// of a message, beside the generated types.
#include <interfaces/DSYSMOSTTypes.hpp>

namespace DSYSMOSTTypes
{
// Variant tags of MessageType::transmissionInfo.
enum : tZyUInt32
{
    TRANSMISSION_TAG_TX_CONTROL = 1,
    TRANSMISSION_TAG_RX_INFO = 2
};

// A node of the MOST network: 0x0001 to 0x0FFF (node, group, broadcast
// 0x03C8 and position addresses 0x0400 + position).
bool isExtMostAddress(tZyUInt16 address);
// A client of a MOST server of this unit: 0x1000 to 0xFFFE. 0x0000 ("this
// node") and 0xFFFF ("none") are neither external nor internal.
bool isIntMostAddress(tZyUInt16 address);
// Operation types 0 to 8.
bool isRequest(tZyUInt8 opType);
// Operation types 9 to 15.
bool isReport(tZyUInt8 opType);

// The transmission control (tag 1), else 0.
tZyUInt32 getTransmissionControl(MessageType const& message);
// The receive information (tag 2), else 0.
tZyUInt32 getRXTransmissionInfo(MessageType const& message);
// Receive information 4 to 9: the message reports how a transmission went.
bool isTransmissionStatus(MessageType const& message);

// One line: the header fields and up to the first 16 payload bytes; the
// text is cut to size, always terminated. The length it would have had.
int dumpMostMessage(MessageType const& message, char* text, unsigned int size);
} // namespace DSYSMOSTTypes

#endif
