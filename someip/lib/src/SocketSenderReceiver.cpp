/*
 * Gives socket code its small shared parts: send buffers that carry their payload, sorting of
 * errno values, cookie search, header field readers and log output. A send buffer lives from
 * create() to release(), and these two must be paired. The other functions keep no state between
 * calls and work on the bytes or values passed in.
 */
#include <someip/SocketSenderReceiver.hpp>

#include <cstdio>
#include <new>
#include <string>

namespace SomeIP
{

const unsigned char CLIENT_MAGIC_COOKIE[16] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08,
                                               0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x01, 0x01, 0x00};
const unsigned char SERVER_MAGIC_COOKIE[16] = {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x08,
                                               0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x01, 0x02, 0x00};

SocketSendBuffer* SocketSendBuffer::create(const unsigned char* data, unsigned int size, const sockaddr* dest,
                                           unsigned int completed)
{
    // Header and payload share one block, so data() needs no second allocation and one delete
    // frees both. The address is cloned, so the caller keeps its own.
    void* block = ::operator new(sizeof(SocketSendBuffer) + size, std::nothrow);
    if (!block)
        return nullptr;
    auto* b = static_cast<SocketSendBuffer*>(block);
    b->size = size;
    b->completed = completed;
    b->dest = clone(dest);
    if (size)
        std::memcpy(b->data(), data, size);
    return b;
}

void SocketSendBuffer::release(SocketSendBuffer* b)
{
    if (!b)
        return;
    releaseClone(b->dest);
    ::operator delete(b);
}

namespace transport
{

ErrorClass classify(int err)
{
    switch (err)
    {
    case EINTR:
    case EAGAIN:
    case ENOMEM:
    case EFAULT:
    case EINVAL:
    case EMSGSIZE:
    case ENOBUFS:
        return ERR_IGNORED;
    case EPIPE:
    case EBADF:
    case ENOTSOCK:
    case ECONNRESET:
    case EISCONN:
    case ENOTCONN:
    case ECONNREFUSED:
        return ERR_FATAL;
    default:
        return ERR_UNHANDLED;
    }
}

// Returns the offset of the first cookie of either kind. A cookie cut off at the end is not found:
// with n = 20, offsets 0 to 4 are tried.
long findCookie(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i + 16 <= n; ++i)
        if (p[i] == 0xFF &&
            (std::memcmp(p + i, CLIENT_MAGIC_COOKIE, 16) == 0 || std::memcmp(p + i, SERVER_MAGIC_COOKIE, 16) == 0))
            return static_cast<long>(i);
    return -1;
}

void logIoFailure(const char* what, const void* buf, unsigned int len, int err)
{
    logError() << what << buf << ", " << len << "): errno: " << err << ":" << strerror(err) << CLogger::_ENDLOG;
    // Logging may change errno, so it is put back for the caller.
    errno = err;
}

void logBadHeader(const unsigned char* h, const char* why, unsigned int value)
{
    std::string hex;
    for (int i = 0; i < 16; ++i)
    {
        char one[4];
        // The longest text, " ff" and its terminator, just fills the four bytes.
        std::snprintf(one, sizeof one, " %x", h[i]);
        hex += one;
    }
    logError() << "CSocketSenderReceiver::doRecv(): bad header:" << hex.c_str() << "; " << why << " " << value
               << CLogger::_ENDLOG;
}

bool isSet(const sockaddr_in& a)
{
    return a.sin_addr.s_addr != 0 || a.sin_port != 0;
}

} // namespace transport

} // namespace SomeIP

#include <someip/UDPTransport.hpp>

namespace SomeIP
{
namespace transport
{

// Big-endian: bytes 00 00 01 02 give 258. The casts keep a top byte of 0x80 or more out of the
// sign bit.
uint32_t lengthField(const unsigned char* h)
{
    return static_cast<uint32_t>(h[4]) << 24 | static_cast<uint32_t>(h[5]) << 16 | static_cast<uint32_t>(h[6]) << 8 |
           h[7];
}

uint16_t serviceId(const unsigned char* h)
{
    return static_cast<uint16_t>(h[0] << 8 | h[1]);
}

} // namespace transport
} // namespace SomeIP
