#ifndef COREKIT_NET_ZYSOCKET_HPP
#define COREKIT_NET_ZYSOCKET_HPP

// Blocking, descriptor-level IPv4 TCP layer: wrappers that repeat interrupted
// calls, a connect with a time-out, and waits for readiness whose time-out
// is one deadline across interruptions. Time-outs are in ms: -1 waits
// without limit (as does any other negative value), 0 does not wait.
// The waits use poll(2), so descriptors of any number are served.
#include <corekit/ZyTypes.hpp>
#include <corekit_net/ZyIOEndpoint.hpp>

#include <cerrno>
#include <netinet/in.h>
#include <sys/time.h>

class CZySocketServer;

namespace ZySocket
{
// Where a socket binds or connects to.
class CZySocketAddress
{
public:
    // host: dotted IPv4 text, copied; null means any local address.
    CZySocketAddress(int family, int port, char const* host);
    CZySocketAddress(CZySocketAddress const& other);
    CZySocketAddress& operator=(CZySocketAddress const& other);
    ~CZySocketAddress();

    int getFamily() const { return mFamily; }
    int getPort() const { return mPort; }
    char const* getHost() const { return mHost; }

private:
    int mFamily;
    int mPort;
    char* mHost;
};

typedef ZyIO::IPv4::Endpoint CZyIPv4Endpoint;

namespace ZyPrivate
{
// Hands out the time still left of one time-out on each call.
class CZyTimeoutAdjuster
{
public:
    explicit CZyTimeoutAdjuster(std::int64_t timeoutNs) : mRemainingNs(timeoutNs) {}

    timeval* getCurrentTimeval();
    // The same rounded up to whole ms for poll(2); 0 once expired.
    int getCurrentMs();
    std::int64_t getRemainingNs() const { return mRemainingNs; }

private:
    void update();

    std::uint64_t mLastStampNs = 0;
    std::int64_t mRemainingNs;
    timeval mTimeval = {0, 0};
};

// Keeps errno across calls that would overwrite it.
struct SZyErrnoSafe
{
    SZyErrnoSafe() : mErrno(errno) {}
    ~SZyErrnoSafe() { errno = mErrno; }
    int mErrno;
};
} // namespace ZyPrivate

bool initSockets();
void termSockets();

int socket();
bool bind(int fd, CZySocketAddress const& address);
bool listen(int fd, int backlog);
int accept(int fd);
bool connect(int fd, CZySocketAddress const& address, int timeoutMs);
void close(int fd);
int recv(int fd, unsigned char* buffer, unsigned int size);
int send(int fd, unsigned char const* data, unsigned int size);

// 1 ready, 0 time-out, -1 failure (errno set).
int readselect(int fd, int timeoutMs);
int acceptselect(int fd, int timeoutMs);
int writeselect(int fd, int timeoutMs);

bool isBlocking(int fd);
int setBlockingMode(int& fd, bool blocking);

bool getSockName(int fd, CZyIPv4Endpoint& endpoint);
bool getPeerName(int fd, CZyIPv4Endpoint& endpoint);

bool convertAddress(CZySocketAddress const& address, sockaddr_in& out);
} // namespace ZySocket

// One TCP descriptor; either created by itself or accepted by a server.
class CZySocket
{
public:
    CZySocket();
    CZySocket(CZySocketServer* server, int fd);
    virtual ~CZySocket();

    CZySocket(CZySocket const&) = delete;
    CZySocket& operator=(CZySocket const&) = delete;

    virtual bool isValid() const;
    virtual bool isConnected() const;

    void createSocket();
    void destroySocket();

    bool getLocalName(ZySocket::CZyIPv4Endpoint& endpoint) const;
    bool getPeerName(ZySocket::CZyIPv4Endpoint& endpoint) const;

    int getDescriptor() const { return mFd; }
    int& descriptor() { return mFd; }
    CZySocketServer* getServer() const { return mServer; }

    static int getSocketCount() { return mSocketCnt; }

protected:
    int mFd;
    CZySocketServer* mServer;

private:
    static void countUp();

    static int mSocketCnt;
};

#endif
