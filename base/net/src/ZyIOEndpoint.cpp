#include <corekit_net/ZyIOEndpoint.hpp>

#include <corekit/ZyAssert.hpp>

#include <arpa/inet.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace ZyIO
{
namespace IPv4
{
Endpoint::Endpoint(char const* address, int port)
{
    mAddress.sin_family = AF_INET;
    mAddress.sin_port = htons(static_cast<uint16_t>(port));
    mAddress.sin_addr.s_addr = address != nullptr ? inet_addr(address) : htonl(INADDR_ANY);
}

Endpoint::Endpoint(char const* addressAndPort)
{
    if (!ZY_CHEAP_ASSERT(addressAndPort != nullptr))
    {
        return;
    }
    char text[32];
    std::strncpy(text, addressAndPort, sizeof(text) - 1);
    text[sizeof(text) - 1] = '\0';
    char* colon = std::strchr(text, ':');
    if (colon == nullptr)
    {
        return;
    }
    *colon = '\0';
    mAddress.sin_family = AF_INET;
    mAddress.sin_addr.s_addr = inet_addr(text);
    mAddress.sin_port = htons(static_cast<uint16_t>(std::atoi(colon + 1)));
}

void Endpoint::set(int address, int port)
{
    mAddress.sin_family = AF_INET;
    mAddress.sin_port = htons(static_cast<uint16_t>(port));
    mAddress.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
}

int Endpoint::getPort() const
{
    return ntohs(mAddress.sin_port);
}

unsigned int Endpoint::getAddress() const
{
    return ntohl(mAddress.sin_addr.s_addr);
}

char* Endpoint::toString(char* buffer) const
{
    // inet_ntoa's static buffer is not thread-safe; inet_ntop gives
    // the same dotted text.
    char dotted[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &mAddress.sin_addr, dotted, sizeof(dotted)) == nullptr)
    {
        dotted[0] = '\0';
    }
    std::snprintf(buffer, STRING_SIZE, "%s:%d", dotted, getPort());
    return buffer;
}

bool Endpoint::operator==(Endpoint const& other) const
{
    return mAddress.sin_family == other.mAddress.sin_family && mAddress.sin_port == other.mAddress.sin_port &&
           mAddress.sin_addr.s_addr == other.mAddress.sin_addr.s_addr;
}
} // namespace IPv4

namespace Unix
{
Endpoint::Endpoint(char const* path)
{
    mAddress.sun_family = AF_UNIX;
    // A refused name gets length 0, so bind and connect fail with
    // EINVAL instead of binding an automatic name.
    mLength = 0;
    if (!ZY_CHEAP_ASSERT(path != nullptr))
    {
        return;
    }
    std::size_t const base = offsetof(sockaddr_un, sun_path);
    if (path[0] != '\0')
    {
        std::size_t length = std::strlen(path);
        if (!ZY_ASSERT_MSG(length <= MAX_PATH, "local socket path too long"))
        {
            return;
        }
        std::memcpy(mAddress.sun_path, path, length);
        mLength = static_cast<socklen_t>(base + length + 1);
    }
    else
    {
        std::size_t length = std::strlen(path + 1);
        if (!ZY_ASSERT_MSG(length <= MAX_ABSTRACT_NAME, "abstract socket name too long"))
        {
            return;
        }
        std::memcpy(mAddress.sun_path + 1, path + 1, length);
        mLength = static_cast<socklen_t>(base + 1 + length);
    }
}
} // namespace Unix
} // namespace ZyIO
