#ifndef NAMEREGISTRY_TCPSERVER_HPP
#define NAMEREGISTRY_TCPSERVER_HPP

// The registry's TCP side: slave registries on the master port, the HTTP
// status page, all in one thread on the networking library's dispatcher.
// Finished jobs of socket contexts come in through the command pipe.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TcpServer
{
public:
    struct Options
    {
        bool masterPort = false;
        bool http = false;
        // A slave with a TCP master: the master's notification connection
        // arrives on the slave port (SB_SLAVE_PORT, 3747).
        bool slavePort = false;
        // Called in the server's thread with the port it chose when
        // SB_SLAVE_PORT is 0.
        void (*slavePortBound)(int port) = nullptr;
        // The registry's own channel for the notifications' pulses.
        int (*ownChannel)() = nullptr;
        // Comma-separated addresses to bind besides 127.0.0.1; empty: only
        // the loopback address.
        std::string bindList;
        // A slave silent this long is closed; 0: receive + send time-out
        // + 1000 ms.
        int supervisionMs = 0;
    };

    explicit TcpServer(const Options& options);
    ~TcpServer();

    // Starts the server thread; false when the dispatcher or the command
    // pipe cannot be made.
    bool start();
    // Safe from any thread.
    void stop();

    // The addresses to bind, 127.0.0.1 first (host order); for the tests.
    static std::vector<std::uint32_t> bindAddresses(const std::string& list);

    // The local address on the route to the master (host order), 0 when
    // there is none.
    static std::uint32_t localAddressTowards(std::uint32_t master);

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
    std::thread mThread;
};

#endif
