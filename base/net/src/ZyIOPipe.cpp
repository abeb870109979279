/*
 * Opens and closes pairs of connected descriptors and keeps the books on iovec arrays while they
 * are sent piece by piece.
 */
#include <corekit_net/ZyIOPipe.hpp>

#include "ZyNetPrivate.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace ZyIO
{
bool Pipe::create(int* fds)
{
    // With a socket pair both ends can read and write, unlike the ends of pipe(2).
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
}

void Pipe::destroy(int* fds)
{
    for (int i = 0; i < 2; ++i)
    {
        if (fds[i] != -1)
        {
            ZyNetPrivate::closeDescriptor(fds[i]);
            // The -1 makes a second destroy skip this slot.
            fds[i] = -1;
        }
    }
}

unsigned int calculate_total_length(iovec const* iov, unsigned int count)
{
    unsigned int total = 0;
    if (iov == nullptr)
    {
        return 0;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        total += static_cast<unsigned int>(iov[i].iov_len);
    }
    return total;
}

void adopt_iov_pointers(iovec*& iov, unsigned int& count, unsigned int consumed)
{
    while (count > 0 && consumed > 0)
    {
        // Lengths 10 and 20 with 15 consumed: the first entry is dropped, the second then starts 5
        // bytes further on with 15 left. The caller's array itself is changed.
        if (iov->iov_len <= consumed)
        {
            consumed -= static_cast<unsigned int>(iov->iov_len);
            ++iov;
            --count;
        }
        else
        {
            iov->iov_base = static_cast<char*>(iov->iov_base) + consumed;
            iov->iov_len -= consumed;
            consumed = 0;
        }
    }
}
} // namespace ZyIO
