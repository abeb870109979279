#ifndef COREKIT_NET_ZYIOPIPE_HPP
#define COREKIT_NET_ZYIOPIPE_HPP

// A connected pair of local stream sockets; both ends read and write. One end
// typically wakes a reactor from another thread.
#include <sys/uio.h>

namespace ZyIO
{
struct Pipe
{
    static bool create(int* fds);
    static void destroy(int* fds);
};

// Sum of the entry lengths; 0 for a null array or a count of 0.
unsigned int calculate_total_length(iovec const* iov, unsigned int count);

// Advances (iov, count) past `consumed` bytes: fully consumed entries are
// dropped, a partly consumed one is shortened from the front.
void adopt_iov_pointers(iovec*& iov, unsigned int& count, unsigned int consumed);
} // namespace ZyIO

#endif
