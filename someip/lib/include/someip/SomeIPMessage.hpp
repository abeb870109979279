// One SOME/IP message: the 16-byte big-endian header and the payload behind
// it in one buffer. Header accessors work in place on the buffer.
#pragma once

#include <someip/SomeIPBuffer.hpp>
#include <someip/SomeIPTypes.hpp>

struct sockaddr;

namespace SomeIP
{

class CSomeIPMessage
{
public:
    // A length of 0 means an empty 16-byte message. The buffer always holds
    // the 16 header bytes, zero-filled behind shorter data.
    CSomeIPMessage(unsigned char* data = nullptr, unsigned int length = 0, sockaddr* source = nullptr,
                   sockaddr* destination = nullptr);
    virtual ~CSomeIPMessage();
    CSomeIPMessage(const CSomeIPMessage&) = delete;
    CSomeIPMessage& operator=(const CSomeIPMessage&) = delete;

    unsigned short getServiceID() const;
    void setServiceID(unsigned short v);
    unsigned short getMethodID() const;
    void setMethodID(unsigned short v);
    unsigned short getEventID() const { return getMethodID(); }
    void setEventID(unsigned short v) { setMethodID(v); }
    unsigned int getMessageLength() const;
    void setMessageLength(unsigned int v);
    unsigned short getClientID() const;
    void setClientID(unsigned short v);
    unsigned short getSessionID() const;
    void setSessionID(unsigned short v);
    unsigned char getProtoVersion() const;
    void setProtoVersion(unsigned char v);
    unsigned char getInterfaceVersion() const;
    void setInterfaceVersion(unsigned char v);
    unsigned char getMsgType() const;
    // Types up to NOTIFICATION also reset the return code to 0.
    void setMessageType(unsigned char v);
    unsigned char getReturnCode() const;
    void setReturnCode(unsigned char v);

    unsigned char* getBytes() const;
    unsigned int getBytesWritten() const;
    unsigned int getBytesRead() const;
    CSomeIPOStream& getPayLoadOStream();
    CSomeIPIStream& getPayLoadIStream();

    sockaddr* getSourceAddress() const;
    sockaddr* getDestinationAddress() const;
    void setSourceAddress(sockaddr* a);
    void setDestinationAddress(sockaddr* a);

    class CPrivate;

private:
    CPrivate* mpPrivate;
};

} // namespace SomeIP
