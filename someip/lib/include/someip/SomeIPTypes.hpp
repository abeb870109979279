// SOME/IP message types, return codes, header constants and the checks every
// received header passes.
#pragma once

#include <cstdint>

namespace SomeIP
{

const uint8_t VERSION = 1;
const uint16_t MAGIC_COOKIE_SERVICEID = 0xFFFF;
const uint16_t MAGIC_COOKIE_METHODID = 0x0000;
const unsigned int HEADER_SIZE = 16;

enum MessageType : uint8_t
{
    REQUEST = 0x00,
    REQUEST_NO_RETURN = 0x01,
    NOTIFICATION = 0x02,
    REQUEST_ACK = 0x40,
    REQUEST_NO_RETURN_ACK = 0x41,
    NOTIFICATION_ACK = 0x42,
    RESPONSE = 0x80,
    ERROR = 0x81,
    RESPONSE_ACK = 0xC0,
    ERROR_ACK = 0xC1,
};

enum ReturnCode : uint8_t
{
    RC_OK = 0x00,
    RC_NOT_OK = 0x01,
    RC_UNKNOWN_SERVICE = 0x02,
    RC_UNKNOWN_METHOD = 0x03,
    RC_TIMEOUT = 0x06,
    RC_WRONG_PROTOCOL_VERSION = 0x07,
    RC_WRONG_INTERFACE_VERSION = 0x08,
    RC_MALFORMED_MESSAGE = 0x09,
    RC_MAX_RESPONSE = 0x3F,
    RC_INTERNAL = 0xFF,
};

bool isValidMsgType(unsigned char type);

// Checks 16 header bytes, in order: arguments and length (-1), service
// discovery (0, nothing more checked), type and return code (1), protocol
// version (7), else 0. answerCode gets the return code of the error answer.
// shortLimit bounds the length field to 1399 (multicast).
int checkHeader(const unsigned char* header, bool shortLimit, unsigned char& answerCode);

} // namespace SomeIP
