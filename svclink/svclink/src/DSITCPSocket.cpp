#include <svclink/DSITCPSocket.hpp>

#include <cerrno>
#include <unistd.h>

long CDSITCPSocket::sendv(iovec const*, int)
{
    errno = ENOTCONN;
    return -1;
}

void CDSITCPSocket::close()
{
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
}
