/*
 * Wraps the socket calls so that failures come back as an error_code instead of -1 and errno. The
 * blocking transfers loop through transferAll and let the byte count decide on success. A connect
 * with a timeout starts in non-blocking mode, gets its old mode back at once, and is then waited
 * for with poll until SO_ERROR tells how it ended.
 */
#include <corekit_net/ZyIOSocket.hpp>

#include "ZyNetPrivate.hpp"

#include <corekit/ZyAssert.hpp>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ZyIO
{
namespace ZyPrivate
{
long IOImpl::read(int fd, void* buffer, unsigned int size)
{
    return ::recv(fd, buffer, size, FLAGS);
}

long IOImpl::write(int fd, void const* data, unsigned int size)
{
    return ::send(fd, data, size, FLAGS);
}

error_code pollErrorCode(short revents)
{
    // Several bits can be set together: an error wins over a hang-up, so POLLERR with POLLHUP
    // gives ERROR_OTHER.
    if ((revents & POLLERR) != 0)
    {
        return ERROR_OTHER;
    }
    if ((revents & POLLHUP) != 0)
    {
        return ERROR_END_OF_STREAM;
    }
    if ((revents & POLLNVAL) != 0)
    {
        return EBADF;
    }
    return 0;
}

void reportMisuse(unsigned int line, char const* sourceFile)
{
    // "dir/CDSITCPReader.cpp" is reported as "CDSITCPReader".
    char const* base = sourceFile != nullptr ? std::strrchr(sourceFile, '/') : nullptr;
    base = base != nullptr ? base + 1 : (sourceFile != nullptr ? sourceFile : "");
    char name[128];
    std::strncpy(name, base, sizeof(name) - 1);
    // strncpy writes no terminator when it cuts a name of 128 or more characters, and the strrchr
    // below needs one.
    name[sizeof(name) - 1] = '\0';
    if (char* dot = std::strrchr(name, '.'))
    {
        *dot = '\0';
    }
    doCheapAssert(line, name);
}

error_code openSocket(int& fd, int family, int type)
{
    fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    return fd == -1 ? to_error_code(errno) : 0;
}

error_code readAllBlocking(int fd, void* buffer, unsigned int size)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    ssize_t n = 0;
    unsigned int const done = ZyNetPrivate::transferAll(
        [&](unsigned int off) { return ::recv(fd, p + off, size - off, MSG_WAITALL | MSG_NOSIGNAL); }, size, n);
    return get_read_all_error_code(static_cast<int>(n), static_cast<int>(done), static_cast<int>(size));
}

error_code writeAllBlocking(int fd, void const* data, unsigned int size)
{
    unsigned char const* p = static_cast<unsigned char const*>(data);
    ssize_t n = 0;
    unsigned int const done = ZyNetPrivate::transferAll(
        [&](unsigned int off) { return ::send(fd, p + off, size - off, MSG_NOSIGNAL); }, size, n);
    if (done < size && n == 0)
    {
        // A send that returns 0 sets no errno. Clearing it keeps a stale value from an earlier
        // call out of the result, which then becomes ERROR_OTHER.
        errno = 0;
    }
    return get_write_all_error_code(static_cast<int>(done), static_cast<int>(size));
}

unsigned int writeSome(int fd, void const* data, unsigned int size, error_code& ec, int flags)
{
    ssize_t const n = ::send(fd, data, size, flags | MSG_NOSIGNAL);
    ec = get_write_some_error_code(static_cast<int>(n));
    return n < 0 ? 0u : static_cast<unsigned int>(n);
}

error_code connectPlain(int fd, sockaddr const* address, socklen_t length)
{
    return ::connect(fd, address, length) == 0 ? 0 : to_error_code(errno);
}

error_code tryNonblockingConnect(int fd, sockaddr const* address, socklen_t length)
{
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags == -1)
    {
        return to_error_code(errno);
    }
    // A descriptor that is already non-blocking needs no switch, and its mode is left as the
    // caller set it.
    if ((flags & O_NONBLOCK) != 0)
    {
        return connectPlain(fd, address, length);
    }
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
    {
        return ERROR_OTHER;
    }
    error_code const ec = connectPlain(fd, address, length);
    // The fcntl that restores the mode may overwrite errno, so connect's value is carried across
    // it. The attempt itself goes on in the kernel whatever the mode is now.
    int const saved = errno;
    ::fcntl(fd, F_SETFL, flags);
    errno = saved;
    return ec;
}

error_code connectWithTimeout(int fd, sockaddr const* address, socklen_t length, int timeoutMs)
{
    error_code const start = tryNonblockingConnect(fd, address, length);
    // Only EINPROGRESS has something to wait for; 0 means connected at once, anything else is
    // final.
    if (start != EINPROGRESS)
    {
        return start;
    }
    // One deadline: an interrupted poll goes on with the time left.
    std::uint64_t const deadline =
        ZyNetPrivate::monotonicNs() + static_cast<std::uint64_t>(timeoutMs < 0 ? 0 : timeoutMs) * 1000000ull;
    for (;;)
    {
        int wait = -1;
        if (timeoutMs >= 0)
        {
            std::uint64_t const now = ZyNetPrivate::monotonicNs();
            // Rounded up: with 1.2 ms left poll waits 2 ms. Rounding down would give 0 in the last
            // millisecond and end the wait early.
            wait = now >= deadline ? 0 : static_cast<int>((deadline - now + 999999ull) / 1000000ull);
        }
        pollfd pfd = {fd, POLLOUT, 0};
        int const rc = ::poll(&pfd, 1, wait);
        if (rc > 0)
        {
            break;
        }
        if (rc == 0)
        {
            // Running out of time is reported as EAGAIN. The descriptor stays open and the attempt
            // may still be under way.
            return EAGAIN;
        }
        if (errno != EINTR)
        {
            return to_error_code(errno);
        }
    }
    // Writable only means that the attempt is over, not that it succeeded; SO_ERROR holds the
    // outcome.
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    {
        return to_error_code(errno);
    }
    return err == 0 ? 0 : to_error_code(err);
}

error_code socketError(int fd)
{
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || len != sizeof(err))
    {
        return ERROR_OTHER;
    }
    return err == 0 ? 0 : to_error_code(err);
}

int acceptPeer(int fd, sockaddr* address, socklen_t& length)
{
    int accepted;
    socklen_t const capacity = length;
    do
    {
        // accept4 takes the buffer size from length and writes the address size back, so each
        // retry must start from the full capacity.
        length = capacity;
        accepted = ::accept4(fd, address, &length, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    return accepted;
}

bool setNonBlocking(int fd)
{
    int const flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ((flags & O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}
} // namespace ZyPrivate
} // namespace ZyIO
