/*
 * Wraps one message: a byte buffer that starts with the header, two payload streams over it and
 * copies of both addresses. Header accessors read and write the buffer directly in big-endian
 * order, so the bytes are ready to send at any time and no field is cached. The output stream can
 * grow the buffer, so accessors look up its address on each call. The message owns its address
 * copies and frees them with itself.
 */
#include <someip/SomeIPMessage.hpp>

#include "BigEndian.hpp"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace SomeIP
{

namespace
{
// A copy of an address the message owns; null for null or an unknown family.
sockaddr* cloneAddress(const sockaddr* a)
{
    if (!a)
        return nullptr;
    // The family decides how many bytes are read from a, so a must point to the full structure of
    // that family, not to a bare sockaddr. The copy comes from malloc and has to be released with
    // free.
    size_t len = 0;
    switch (a->sa_family)
    {
    case AF_INET:
        len = sizeof(sockaddr_in);
        break;
    case AF_INET6:
        len = sizeof(sockaddr_in6);
        break;
    case AF_UNIX:
        len = sizeof(sockaddr_un);
        break;
    default:
        return nullptr;
    }
    auto* c = static_cast<sockaddr*>(std::malloc(len));
    if (c)
        std::memcpy(c, a, len);
    return c;
}

// Even an empty message gets room for a whole header, which keeps the header accessors in range.
unsigned int initialSize(unsigned int length)
{
    return length < HEADER_SIZE ? HEADER_SIZE : length;
}
} // namespace

// Both streams work on the one mBuffer, which is declared first because they are constructed on
// it. For a length of 40, mOut starts at 40 and appends behind the given bytes, while mIn starts
// right after the header. For length 0 both start after the header.
class CSomeIPMessage::CPrivate
{
public:
    CPrivate(unsigned char* data, unsigned int length)
        : mBuffer(nullptr, initialSize(length)), mOut(mBuffer, initialSize(length)), mIn(mBuffer, HEADER_SIZE)
    {
        if (mBuffer.data())
        {
            // The buffer was created without data, so its bytes are undefined until cleared here.
            // A message shorter than a header then has zeros in the missing fields. The copy is
            // bounded by the buffer size because the buffer limits its initial size.
            std::memset(mBuffer.data(), 0, mBuffer.size());
            if (data && length)
                std::memcpy(mBuffer.data(), data, length < mBuffer.size() ? length : mBuffer.size());
        }
    }
    ~CPrivate()
    {
        std::free(mSource);
        std::free(mDestination);
    }

    // After a failed allocation the fields go to one static area shared by all messages, so
    // accessors need no null check. It covers offsets below HEADER_SIZE.
    unsigned char* at(unsigned int offset) const
    {
        static unsigned char scratch[HEADER_SIZE];
        // The array is only missing when its allocation failed.
        return mBuffer.data() ? mBuffer.data() + offset : scratch + offset;
    }

    CSomeIPBuffer mBuffer;
    CSomeIPOStream mOut;
    CSomeIPIStream mIn;
    sockaddr* mSource = nullptr;
    sockaddr* mDestination = nullptr;
};

using be::get16;
using be::put16;

// Both addresses are copied, so the caller keeps ownership of its own; null is allowed.
CSomeIPMessage::CSomeIPMessage(unsigned char* data, unsigned int length, sockaddr* source, sockaddr* destination)
    : mpPrivate(new CPrivate(data, length))
{
    assert(0 != mpPrivate);
    mpPrivate->mSource = cloneAddress(source);
    mpPrivate->mDestination = cloneAddress(destination);
}

CSomeIPMessage::~CSomeIPMessage()
{
    delete mpPrivate;
}

unsigned short CSomeIPMessage::getServiceID() const
{
    return get16(mpPrivate->at(0));
}
void CSomeIPMessage::setServiceID(unsigned short v)
{
    put16(mpPrivate->at(0), v);
}
unsigned short CSomeIPMessage::getMethodID() const
{
    return get16(mpPrivate->at(2));
}
void CSomeIPMessage::setMethodID(unsigned short v)
{
    put16(mpPrivate->at(2), v);
}

// This is the field as it stands in the header; it isn't derived from the stream positions, so a
// sender must set it.
unsigned int CSomeIPMessage::getMessageLength() const
{
    return be::get32(mpPrivate->at(4));
}
void CSomeIPMessage::setMessageLength(unsigned int v)
{
    be::put32(mpPrivate->at(4), v);
}

unsigned short CSomeIPMessage::getClientID() const
{
    return get16(mpPrivate->at(8));
}
void CSomeIPMessage::setClientID(unsigned short v)
{
    put16(mpPrivate->at(8), v);
}
unsigned short CSomeIPMessage::getSessionID() const
{
    return get16(mpPrivate->at(10));
}
void CSomeIPMessage::setSessionID(unsigned short v)
{
    put16(mpPrivate->at(10), v);
}
unsigned char CSomeIPMessage::getProtoVersion() const
{
    return *mpPrivate->at(12);
}
void CSomeIPMessage::setProtoVersion(unsigned char v)
{
    *mpPrivate->at(12) = v;
}
unsigned char CSomeIPMessage::getInterfaceVersion() const
{
    return *mpPrivate->at(13);
}
void CSomeIPMessage::setInterfaceVersion(unsigned char v)
{
    *mpPrivate->at(13) = v;
}
unsigned char CSomeIPMessage::getMsgType() const
{
    return *mpPrivate->at(14);
}

// Types up to NOTIFICATION must carry RC_OK, which checkHeader() demands on receipt. Set the type
// before the return code, or the code is overwritten.
void CSomeIPMessage::setMessageType(unsigned char v)
{
    *mpPrivate->at(14) = v;
    if (v <= NOTIFICATION)
        setReturnCode(RC_OK);
}

unsigned char CSomeIPMessage::getReturnCode() const
{
    return *mpPrivate->at(15);
}
void CSomeIPMessage::setReturnCode(unsigned char v)
{
    *mpPrivate->at(15) = v;
}

// The pointer stays valid until a write grows the buffer.
unsigned char* CSomeIPMessage::getBytes() const
{
    return mpPrivate->at(0);
}
// Counts from the start of the buffer, header included.
unsigned int CSomeIPMessage::getBytesWritten() const
{
    return mpPrivate->mOut.getPos();
}
unsigned int CSomeIPMessage::getBytesRead() const
{
    return mpPrivate->mIn.getPos();
}
CSomeIPOStream& CSomeIPMessage::getPayLoadOStream()
{
    return mpPrivate->mOut;
}
CSomeIPIStream& CSomeIPMessage::getPayLoadIStream()
{
    return mpPrivate->mIn;
}

sockaddr* CSomeIPMessage::getSourceAddress() const
{
    return mpPrivate->mSource;
}
sockaddr* CSomeIPMessage::getDestinationAddress() const
{
    return mpPrivate->mDestination;
}

// Earlier results of getSourceAddress() are invalid after this call. Null clears the address.
void CSomeIPMessage::setSourceAddress(sockaddr* a)
{
    std::free(mpPrivate->mSource);
    mpPrivate->mSource = cloneAddress(a);
}

void CSomeIPMessage::setDestinationAddress(sockaddr* a)
{
    std::free(mpPrivate->mDestination);
    mpPrivate->mDestination = cloneAddress(a);
}

} // namespace SomeIP
