#ifndef COREKIT_NET_SRC_ZYNETPRIVATE_HPP
#define COREKIT_NET_SRC_ZYNETPRIVATE_HPP

#include <cerrno>
#include <cstdint>
#include <sys/types.h>
#include <ctime>
#include <unistd.h>

namespace ZyNetPrivate
{
// close(2) once: Linux has released the descriptor even when close
// reports EINTR, and a second close could hit a descriptor that another
// thread got meanwhile. EINTR therefore counts as closed.
inline int closeDescriptor(int fd)
{
    if (::close(fd) == 0 || errno == EINTR)
    {
        return 0;
    }
    return errno;
}

inline std::uint64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Moves size bytes by calls of io(done) (a read, recv, write or send of
// the rest from offset done), retrying on EINTR and stopping at the first
// call that moves nothing; last gets that call's result. Returns the
// bytes moved.
template <class Io> unsigned int transferAll(Io io, unsigned int size, ssize_t& last)
{
    unsigned int done = 0;
    last = 0;
    while (done < size)
    {
        last = io(done);
        if (last > 0)
        {
            done += static_cast<unsigned int>(last);
        }
        else if (last < 0 && errno == EINTR)
        {
            continue;
        }
        else
        {
            break;
        }
    }
    return done;
}
} // namespace ZyNetPrivate

#endif
