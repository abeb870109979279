#ifndef COREKIT_NET_TESTS_NETTESTUTIL_HPP
#define COREKIT_NET_TESTS_NETTESTUTIL_HPP

// Small helpers of the networking tests. All traffic stays on 127.0.0.1.
#include <corekit/ZyAssert.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NetTest
{
inline std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A loopback listener on a free port (plain POSIX, independent of the
// code under test).
struct Listener
{
    explicit Listener(int backlog = 16)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        ::listen(fd, backlog);
        socklen_t len = sizeof(sa);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~Listener() { ::close(fd); }
    int acceptOne() { return ::accept(fd, nullptr, nullptr); }

    int fd;
    int port;
};

// A loopback port that nobody listens on: bound, never listening, so
// no other test can take it meanwhile.
struct DeadPort
{
    DeadPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        socklen_t len = sizeof(sa);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~DeadPort() { ::close(fd); }
    int fd;
    int port;
};

// A loopback listener whose accept queue is full, so that further
// connects stay in progress (their SYNs are dropped).
struct FullListener : Listener
{
    FullListener() : Listener(0)
    {
        for (int& c : fillers)
        {
            c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        }
        ::usleep(20000);
    }
    ~FullListener()
    {
        for (int c : fillers)
        {
            ::close(c);
        }
    }
    int fillers[3];
};

inline std::atomic<int> gSignals{0};
inline void noop(int)
{
    ++gSignals;
}

// Interrupts the calling thread once after delayMs with a signal whose
// handler does not restart system calls.
class Interrupter
{
public:
    explicit Interrupter(int delayMs) : mTarget(pthread_self())
    {
        struct sigaction sa = {};
        sa.sa_handler = noop;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, &mOld);
        mThread = std::thread(
            [this, delayMs]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                pthread_kill(mTarget, SIGUSR1);
            });
    }
    ~Interrupter()
    {
        mThread.join();
        sigaction(SIGUSR1, &mOld, nullptr);
    }

private:
    pthread_t mTarget;
    std::thread mThread;
    struct sigaction mOld;
};

// Expects exactly n assertions inside its scope and keeps them quiet.
struct ExpectAssertions
{
    explicit ExpectAssertions(unsigned int n) : start(CZyAsserter::getOccuredAssertions()), count(n)
    {
        CZyAsserter::setExpectedAssertions(start + n);
    }
    ~ExpectAssertions() { CZyAsserter::setExpectedAssertions(0); }
    unsigned int occurred() const { return CZyAsserter::getOccuredAssertions() - start; }

    unsigned int start;
    unsigned int count;
};
} // namespace NetTest

#endif
