#ifndef SVCLINK_DSITCPSOCKET_HPP
#define SVCLINK_DSITCPSOCKET_HPP

// The TCP link of one client or client connection. The TCP transport is
// not part of this build yet: a socket is never valid, so streams use the
// channel transport.
#include <sys/uio.h>

class CDSITCPSocket
{
public:
    CDSITCPSocket() : mFd(-1) {}
    virtual ~CDSITCPSocket() {}
    bool isValid() const { return mFd >= 0; }
    // Bytes written, or -1.
    virtual long sendv(iovec const* parts, int count);
    virtual void close();

protected:
    int mFd;
};

#endif
