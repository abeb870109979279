#ifndef COREKIT_NET_NETWORKMONITOR_HPP
#define COREKIT_NET_NETWORKMONITOR_HPP

// Watches the network interfaces for IPv4 addresses that are awaited, so a
// listener can bind to an address whose interface comes up later. Its
// descriptor (a routing netlink socket) becomes readable when interfaces or
// addresses change; the owner then calls handleDataAvailable, usually from a
// reactor read handler. Each awaited address is reported once.
class NetworkMonitor
{
public:
    // (context given to the constructor, address in host order, node data)
    typedef void (*Callback)(void* context, unsigned int address, void* data);

    // One awaited address. Nodes are made with new; the monitor deletes
    // them when it reports their address and when it is destroyed.
    struct AwaitedAddress
    {
        AwaitedAddress* next;
        unsigned int address; // host order
        void* data;
    };

    // The list of awaited addresses; owners may add nodes to its front.
    AwaitedAddress* mAwaitedAddresses = nullptr;

    NetworkMonitor(Callback callback, void* context);
    ~NetworkMonitor();
    NetworkMonitor(NetworkMonitor const&) = delete;
    NetworkMonitor& operator=(NetworkMonitor const&) = delete;

    bool isValid() const { return mFd != -1; }
    int getDescriptor() const { return mFd; }

    // Adds a node to the front (address 0 is ignored).
    void addAwaitedAddress(unsigned int address, void* data = nullptr);
    // Removes every node of the address.
    void removeAwaitedAddress(unsigned int address);
    bool isAwaited(unsigned int address) const;

    // Reads what the descriptor holds and reports awaited addresses that
    // are now configured. False with errno set when reading failed.
    bool handleDataAvailable();
    // Reports awaited addresses that are configured already.
    void checkNow();

private:
    Callback mCallback;
    void* mContext;
    int mFd = -1;
};

#endif
