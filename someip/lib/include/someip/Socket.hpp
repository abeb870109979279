// The socket layer under the transports: small descriptor wrappers that the
// library exports for its users, address and descriptor helpers that every
// transport socket is configured with, and the users' use counter.
#pragma once

#include <someip/Dispatcher.hpp>
#include <someip/RecursiveMutex.hpp>

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace SomeIP
{

// Wraps a descriptor it does not own: destroying it never closes it.
class CSocket
{
public:
    explicit CSocket(int fd) : mFd(fd) {}
    virtual ~CSocket() = default;
    virtual int write(const unsigned char* buf, unsigned int len) = 0;
    virtual int read(unsigned char* buf, unsigned int len) = 0;
    virtual int writeto(const sockaddr& addr, const unsigned char* buf, unsigned int len) = 0;
    virtual int readfrom(const sockaddr& addr, unsigned char* buf, unsigned int len) = 0;

protected:
    int mFd;
};

class CTCPSocket : public CSocket
{
public:
    explicit CTCPSocket(int fd) : CSocket(fd) {}
    int write(const unsigned char* buf, unsigned int len) override;
    int read(unsigned char* buf, unsigned int len) override;
    int writeto(const sockaddr& addr, const unsigned char* buf, unsigned int len) override;
    int readfrom(const sockaddr& addr, unsigned char* buf, unsigned int len) override;
};

class CUDPSocket : public CSocket
{
public:
    explicit CUDPSocket(int fd) : CSocket(fd) {}
    int write(const unsigned char* buf, unsigned int len) override;
    int read(unsigned char* buf, unsigned int len) override;
    int writeto(const sockaddr& addr, const unsigned char* buf, unsigned int len) override;
    int readfrom(const sockaddr& addr, unsigned char* buf, unsigned int len) override;
};

class CChannel
{
public:
    virtual ~CChannel() = default;
    virtual int write(const unsigned char* buf, unsigned int len) = 0;
    virtual int read(unsigned char* buf, unsigned int len) = 0;
    virtual unsigned char* alloc(unsigned int size) = 0;
    virtual void free(const unsigned char* buf) = 0;
};

// Owns its socket object (not the descriptor); -1 for I/O once closed.
class CIPChannel : public CChannel
{
public:
    explicit CIPChannel(CSocket* socket) : mSocket(socket) {}
    ~CIPChannel() override;
    CIPChannel(const CIPChannel&) = delete;
    CIPChannel& operator=(const CIPChannel&) = delete;

    int write(const unsigned char* buf, unsigned int len) override;
    int read(unsigned char* buf, unsigned int len) override;
    unsigned char* alloc(unsigned int size) override;
    void free(const unsigned char* buf) override;
    virtual void close();
    virtual int writeto(const sockaddr& addr, const unsigned char* buf, unsigned int len);
    // The address is not used: the same bytes as read().
    virtual int readfrom(const sockaddr& addr, unsigned char* buf, unsigned int len);

private:
    CSocket* mSocket;
};

class CSocketHandler : public CHandler
{
public:
    CSocketHandler(unsigned int localIP, unsigned short localPort, unsigned int peerIP, unsigned short peerPort)
        : mLocalIP(localIP), mLocalPort(localPort), mPeerIP(peerIP), mPeerPort(peerPort)
    {
    }
    int exec(int fd, int flags) override = 0;
    virtual unsigned int getLocalIP() const { return mLocalIP; }
    virtual unsigned short getLocalPort() const { return mLocalPort; }
    virtual unsigned int getPeerIP() const { return mPeerIP; }
    virtual unsigned short getPeerPort() const { return mPeerPort; }
    virtual CChannel* getChannel() { return nullptr; }

protected:
    uint32_t mLocalIP;
    uint16_t mLocalPort;
    uint32_t mPeerIP;
    uint16_t mPeerPort;
    int mFd = -1;
};

// The count of a transport's users, under its own lock.
class CReferenceCounted
{
public:
    unsigned int increaseRef()
    {
        TLockGuard<CRecursiveMutex> g(mRefLock);
        return ++mRefCount;
    }
    unsigned int decreaseRef()
    {
        TLockGuard<CRecursiveMutex> g(mRefLock);
        if (mRefCount)
            --mRefCount;
        return mRefCount;
    }
    unsigned int getRefCount()
    {
        TLockGuard<CRecursiveMutex> g(mRefLock);
        return mRefCount;
    }

private:
    uint32_t mRefCount = 0;
    CRecursiveMutex mRefLock;
};

// Address helpers. Addresses and ports are compared and stored in network
// byte order; equal() never compares ports.
bool equal(const sockaddr* a, const sockaddr* b);
bool equal(const sockaddr_in* a, const sockaddr_in* b);
bool equal(const sockaddr_in6* a, const sockaddr_in6* b);
// A new copy (AF_INET, AF_INET6), released with releaseClone; null for null
// and other families.
sockaddr* clone(const sockaddr* a);
void releaseClone(sockaddr* a);
// Both stored as given (network byte order); the port's low 16 bits.
void init(sockaddr_in& sa, unsigned int ip, unsigned int port);

// Descriptor helpers; 0 on success.
int setNonBlocking(int fd);
int setSockOpt(int fd, int level, int option);
int setReuseAddr(int fd);
int setTCPNoDelay(int fd);
int setIPTTL(int fd);
// The pending error, 0 when getsockopt itself fails.
int getSocketError(int fd);
// Closes fd once (see the source for why not again on EINTR).
void closeRetrying(int fd);
// The dotted text of an address kept in network byte order.
const char* dotted(unsigned int ip, char (&buf)[16]);

} // namespace SomeIP
