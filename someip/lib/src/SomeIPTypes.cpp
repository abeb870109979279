/*
 * Validates a received SOME/IP header before the message is used, and chooses the return code for
 * an answer to a bad one.
 */
#include <someip/Logger.hpp>
#include <someip/SomeIPTypes.hpp>

#include "BigEndian.hpp"

namespace SomeIP
{

bool isValidMsgType(unsigned char type)
{
    switch (type)
    {
    case REQUEST:
    case REQUEST_NO_RETURN:
    case NOTIFICATION:
    case REQUEST_ACK:
    case REQUEST_NO_RETURN_ACK:
    case NOTIFICATION_ACK:
    case RESPONSE:
    case ERROR:
    case RESPONSE_ACK:
    case ERROR_ACK:
        return true;
    default:
        return false;
    }
}

// Returns 0 for an acceptable header, -1 when its length can't be relied on, 1 for a bad type or
// return code and 7 for a wrong protocol version. h needs 16 readable bytes, and answerCode is set
// on every path.
int checkHeader(const unsigned char* h, bool shortLimit, unsigned char& answerCode)
{
    answerCode = RC_INTERNAL;
    if (!h)
    {
        logError() << "CSomeIPProtocolAdapter::validateHeader: invalid args " << 0 << CLogger::_ENDLOG;
        return -1;
    }
    const unsigned int length = be::get32(h + 4);
    // The length counts the bytes after its own field, so 8 means the rest of the header and no
    // payload. With shortLimit, 1399 passes and 1400 fails.
    if (length < 8 || length > (shortLimit ? 1399u : 0x0FFFFFFFu))
    {
        logError() << "CSomeIPProtocolAdapter::validateHeader: invalid message length " << length << CLogger::_ENDLOG;
        return -1;
    }
    // This service id marks magic cookies, which skip the checks below.
    if (be::get16(h) == 0xFFFF)
    {
        answerCode = RC_OK;
        return 0;
    }
    const unsigned int type = h[14];
    const unsigned int code = h[15];
    answerCode = RC_NOT_OK;
    if (!isValidMsgType(static_cast<unsigned char>(type)))
    {
        logError() << "CSomeIPProtocolAdapter::validateHeader: unknown message type " << std::hex << type << std::dec
                   << CLogger::_ENDLOG;
        return 1;
    }
    // Types up to NOTIFICATION need RC_OK and a RESPONSE is limited to RC_MAX_RESPONSE; the
    // remaining types, such as ERROR, may carry any code.
    const bool codeOk = type <= NOTIFICATION ? code == RC_OK : type == RESPONSE ? code <= RC_MAX_RESPONSE : true;
    if (!codeOk)
    {
        logError() << "CSomeIPProtocolAdapter::validateHeader: invalid return code " << std::hex << code << std::dec
                   << CLogger::_ENDLOG;
        return 1;
    }
    if (h[12] != VERSION)
    {
        answerCode = RC_WRONG_PROTOCOL_VERSION;
        logError() << "CSomeIPProtocolAdapter::validateHeader: Wrong protocol version " << std::hex
                   << static_cast<unsigned int>(h[12]) << std::dec << CLogger::_ENDLOG;
        return 7;
    }
    answerCode = RC_OK;
    return 0;
}

} // namespace SomeIP
