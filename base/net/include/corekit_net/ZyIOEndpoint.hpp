#ifndef COREKIT_NET_ZYIOENDPOINT_HPP
#define COREKIT_NET_ZYIOENDPOINT_HPP

// Socket addresses: IPv4 (16 bytes) and local sockets, in the platform's
// layouts so that they go to bind/connect/accept unchanged.
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace ZyIO
{
// Base over the concrete endpoint and its traits (address type, family).
// The whole address is zeroed on construction.
template <class TEndpoint, class TTraits> class Endpoint
{
public:
    typedef typename TTraits::address_type address_type;
    static const int FAMILY = TTraits::FAMILY;

    Endpoint() { std::memset(&mAddress, 0, sizeof(mAddress)); }

    sockaddr* data() { return reinterpret_cast<sockaddr*>(&mAddress); }
    sockaddr const* data() const { return reinterpret_cast<sockaddr const*>(&mAddress); }
    // Bytes handed to bind/connect, and room for getsockname/accept.
    socklen_t size() const { return capacity(); }
    socklen_t capacity() const { return static_cast<socklen_t>(sizeof(mAddress)); }
    // Length reported back by the platform; fixed-size addresses ignore it.
    void setSize(socklen_t) {}
    address_type& raw() { return mAddress; }
    address_type const& raw() const { return mAddress; }
    int family() const { return reinterpret_cast<sockaddr const*>(&mAddress)->sa_family; }

protected:
    address_type mAddress;
};

namespace IPv4
{
struct EndpointTraits
{
    typedef sockaddr_in address_type;
    static const int FAMILY = AF_INET;
};

class Endpoint : public ZyIO::Endpoint<Endpoint, EndpointTraits>
{
public:
    // Size of the buffer that toString needs.
    static const unsigned int STRING_SIZE = 24;

    Endpoint() {}
    // Dotted address text and port.
    Endpoint(char const* address, int port);
    // Address and port in host order.
    Endpoint(int address, int port) { set(address, port); }
    // "address:port"; a text without ':' leaves the endpoint all zero.
    explicit Endpoint(char const* addressAndPort);

    void set(int address, int port);

    // Host order.
    int getPort() const;
    unsigned int getAddress() const;

    // "%s:%d" into a caller buffer of STRING_SIZE bytes; returns it.
    char* toString(char* buffer) const;

    bool operator==(Endpoint const& other) const;
    bool operator!=(Endpoint const& other) const { return !(*this == other); }
};
} // namespace IPv4

namespace Unix
{
struct EndpointTraits
{
    typedef sockaddr_un address_type;
    static const int FAMILY = AF_UNIX;
};

class Endpoint : public ZyIO::Endpoint<Endpoint, EndpointTraits>
{
public:
    // Longest path and longest abstract name (after the leading NUL).
    static const unsigned int MAX_PATH = 103;
    static const unsigned int MAX_ABSTRACT_NAME = 101;

    Endpoint() {}
    // A path, or an abstract name when the first byte is NUL; an
    // abstract name is read up to its own terminating NUL. Longer
    // names are refused (assertion; the endpoint stays unnamed).
    explicit Endpoint(char const* path);

    // The bytes of the address that name it (for bind and connect):
    // an abstract name must not carry the zero tail of the field.
    socklen_t size() const { return mLength; }
    void setSize(socklen_t length) { mLength = length <= capacity() ? length : capacity(); }
    // The path, or the abstract name (without its leading NUL).
    char const* getPath() const { return isAbstract() ? mAddress.sun_path + 1 : mAddress.sun_path; }
    bool isAbstract() const { return mLength > sizeof(sa_family_t) && mAddress.sun_path[0] == '\0'; }

private:
    socklen_t mLength = static_cast<socklen_t>(sizeof(sa_family_t));
};
} // namespace Unix
} // namespace ZyIO

#endif
