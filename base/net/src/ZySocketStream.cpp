/*
 * Reads and writes blocks of bytes over a socket and keeps failures as bits in mState. Once a bit
 * that concerns a direction is set, further calls in that direction return 0 without touching the
 * socket. The first call of a transfer may block; the rest runs non-blocking through
 * SZySocketUnblocker, so a transfer takes what is possible now and doesn't hang half-way.
 */
#include <corekit_net/ZySocketStream.hpp>

#include <corekit/ZyAssert.hpp>

#include <cerrno>

CZySocketStream::CZySocketStream(CZySocket& socket) : mSocket(socket), mState(0) {}

CZySocketStream::~CZySocketStream() {}

bool CZySocketStream::waitToRead(int timeoutMs)
{
    return ZySocket::readselect(mSocket.getDescriptor(), timeoutMs) == 1;
}

bool CZySocketStream::waitToWrite(int timeoutMs)
{
    return ZySocket::writeselect(mSocket.getDescriptor(), timeoutMs) == 1;
}

void CZySocketStream::ready() {}

void CZySocketStream::flush() {}

bool CZySocketStream::isConnected() const
{
    return mSocket.isConnected() && (mState & FAILURE_CONNECTION_LOST) == 0;
}

bool CZySocketStream::isSocketValid() const
{
    return mSocket.getDescriptor() != -1;
}

void CZySocketStream::classify(int result) const
{
    if (result == 0)
    {
        mState |= FAILURE_CONNECTION_LOST;
    }
    else if (result < 0)
    {
        int const err = errno;
        // Having no data or no room right now says nothing about the connection, so no bit is set
        // for it.
        if (err == EAGAIN || err == EWOULDBLOCK)
        {
            return;
        }
        mState |= (err == EPIPE || err == ECONNRESET || err == ENOTCONN) ? FAILURE_CONNECTION_LOST : FAILURE_ERROR;
    }
}

unsigned int CZySocketStream::doRead(void* buffer, unsigned int size) const
{
    if (buffer == nullptr && size > 0)
    {
        doCheapAssert(__LINE__, __FILE__);
    }
    if ((mState & (FAILURE_ERROR | FAILURE_READ_INCOMPLETE | FAILURE_CONNECTION_LOST)) != 0 || buffer == nullptr ||
        size == 0)
    {
        return 0;
    }
    unsigned char* p = static_cast<unsigned char*>(buffer);
    int last = ZySocket::recv(mSocket.getDescriptor(), p, size);
    unsigned int done = last > 0 ? static_cast<unsigned int>(last) : 0;
    // Unformatted reads are content with whatever the first call brings; formatted ones need the
    // full size.
    if (done > 0 && (done == size || isUnformattedIO()))
    {
        return done;
    }
    if (done > 0)
    {
        // Asked for 100 bytes, with 40 from the first call and 30 more already there, the loop
        // stops at EAGAIN. The call returns 70 and sets FAILURE_READ_INCOMPLETE.
        SZySocketUnblocker unblock(mSocket);
        while (done < size)
        {
            last = ZySocket::recv(mSocket.getDescriptor(), p + done, size - done);
            if (last <= 0)
            {
                break;
            }
            done += static_cast<unsigned int>(last);
        }
    }
    if (done < size)
    {
        // classify reads the errno of the last recv, although the unblocker's destructor has
        // already run in between.
        classify(last);
    }
    if (done == 0 || (!isUnformattedIO() && done < size))
    {
        mState |= FAILURE_READ_INCOMPLETE;
    }
    return done;
}

unsigned int CZySocketStream::doWrite(void const* data, unsigned int size)
{
    if (data == nullptr && size > 0)
    {
        doCheapAssert(__LINE__, __FILE__);
    }
    if ((mState & (FAILURE_ERROR | FAILURE_WRITE_INCOMPLETE | FAILURE_CONNECTION_LOST)) != 0 || data == nullptr ||
        size == 0)
    {
        return 0;
    }
    unsigned char const* p = static_cast<unsigned char const*>(data);
    int last = ZySocket::send(mSocket.getDescriptor(), p, size);
    unsigned int done = last > 0 ? static_cast<unsigned int>(last) : 0;
    if (done == size)
    {
        return done;
    }
    if (done > 0)
    {
        SZySocketUnblocker unblock(mSocket);
        while (done < size)
        {
            last = ZySocket::send(mSocket.getDescriptor(), p + done, size - done);
            if (last <= 0)
            {
                break;
            }
            done += static_cast<unsigned int>(last);
        }
    }
    // Unlike in doRead, a 0 is not classified: from recv it marks the end of the stream, from send
    // it does not.
    if (last < 0)
    {
        classify(last);
    }
    mState |= FAILURE_WRITE_INCOMPLETE;
    return done;
}

SZySocketUnblocker::SZySocketUnblocker(CZySocket& socket)
    : mSocket(socket), mWasBlocking(ZySocket::isBlocking(socket.getDescriptor()))
{
    // Only a socket found blocking is switched, so the destructor brings back exactly the mode it
    // had.
    if (mWasBlocking)
    {
        ZySocket::setBlockingMode(mSocket.descriptor(), false);
    }
}

SZySocketUnblocker::~SZySocketUnblocker()
{
    if (mWasBlocking)
    {
        // The mode change must not disturb the errno that classify looks at after this scope ends.
        ZySocket::ZyPrivate::SZyErrnoSafe keep;
        ZySocket::setBlockingMode(mSocket.descriptor(), true);
    }
}
