#ifndef NAMEREGISTRY_NOTIFICATIONCONNECTIONTABLE_HPP
#define NAMEREGISTRY_NOTIFICATIONCONNECTIONTABLE_HPP

// Opens, shares and closes the connections on which notifications leave:
// pulse connections (shared under the pooled strategy), TCP sockets (shared
// per host and port, kept open for a release delay) and IPC devices.
#include <corekit/ZyVector.hpp>

#include <cstdint>

class NotificationConnectionTable
{
public:
    enum Kind
    {
        PULSE = 0,
        TCP = 1,
        IPC = 2
    };

    explicit NotificationConnectionTable(int releaseDelayMs);
    ~NotificationConnectionTable();

    // kind PULSE: (nd, pid, chid); TCP: (peer address host order, announced
    // address network order or ~0, port network order); IPC: port in
    // address. A descriptor, or a negative value.
    int open(int kind, std::uint32_t peer, std::uint32_t address, std::uint32_t portOrChid);
    void send(int descriptor, int priority, std::uint32_t notificationId, std::uint32_t code, std::uint32_t value);
    void release(int descriptor);

    // Open entries, for the tests.
    int pulseEntries() const { return static_cast<int>(mPulsePool.size()); }
    int socketEntries() const { return static_cast<int>(mSocketPool.size()); }

private:
    struct PulseEntry
    {
        std::uint32_t nd, pid, chid;
        int coid;       // the platform's connection id
        int descriptor; // what open returns: carries the side-channel bit
        int refs;
    };
    struct SocketEntry
    {
        std::uint32_t peer, announced, port;
        int fd;
        int refs;
        std::uint64_t releaseTime; // ns, 0 while in use
    };

    int openSocket(std::uint32_t peer, std::uint32_t announced, std::uint32_t port);
    void sweep(std::uint64_t now);
    int findPulse(const TZyVector<PulseEntry>& pool, int descriptor) const;

    TZyVector<PulseEntry> mPulsePool;
    TZyVector<SocketEntry> mSocketPool;
    TZyVector<PulseEntry> mPulseIds; // unpooled pulse connections
    TZyVector<int> mIpcSet;
    int mReleaseDelayMs;
    std::uint64_t mLastOpen = 0;
};

#endif
