#ifndef TRANSPORT_ZYDSITCPIPRECEIVERTHREAD_HPP
#define TRANSPORT_ZYDSITCPIPRECEIVERTHREAD_HPP

// "DSITCPReceive": listens on a port the stack chooses, on DSI_IP_ADDRESS (or
// 127.0.0.1) alone, or with DSI_IP_TRUSTED_ADDRESSES on the loopback address
// and each trusted one, accepting only those peers; frames the messages of
// every accepted connection in its reactor and runs the commands other
// threads post for the transport's TCP sockets.
#include <transport/ZyDSIReceiverThread.hpp>

#include <corekit_net/ZyIOEndpoint.hpp>
#include <corekit_net/ZyIOSocket.hpp>

#include <atomic>
#include <cstdint>

class CZyDSITCPReader;

class CZyDSITCPIPReceiverThread : public CZyDSIReceiverBaseThread
{
public:
    typedef ZyIO::StreamSocket<ZyIO::IPv4::Endpoint> tConnection;

    CZyDSITCPIPReceiverThread(ZySystemConfig::SZyThreadConfig const& threads, CZyComponentRegistry const& registry,
                              CZyBinarySemaphore* startSemaphore, ZyApplication::SZyDSIConfig const& config);
    ~CZyDSITCPIPReceiverThread() override;

    void run() override;
    // Any thread: the reactor ends at the next command.
    void stop() override;
    void bindServerSockets();

    // The trusted list: loopback first, at most max entries; the count.
    static std::uint16_t parseIPs(char const* list, std::uint32_t* out, std::uint16_t max);
    static void handleNewNetworkInterface(void* context, unsigned address, void* data);
    void handleNewNetworkInterface(unsigned address);

    // A whole message of a connection (the body is taken over); false
    // ends the connection.
    bool handleMessage(_SZyDSIMessage const& header, unsigned char* body, unsigned length, tConnection& connection);
    // Forgets the pending export descriptions that answer on connection.
    void handleSocketClose(tConnection const& connection);

    bool isListening() const;
    static std::atomic<CZyDSITCPIPReceiverThread*> sInstance;

    class CZyDSIPrivate;

private:
    CZyDSIPrivate* mpPrivate;
    std::atomic<bool> mStop;
};

class CZyDSIChildForwarder;
class CZyProcessContextBlock;

// The TCP receiver of the root process of a multi-process application:
// connect requests for a child's interfaces go on to that child.
class CZyDSITCPIPRootReceiverThread : public CZyDSITCPIPReceiverThread
{
public:
    CZyDSITCPIPRootReceiverThread(ZySystemConfig::SZyThreadConfig const& threads, CZyProcessContextBlock& block,
                                  CZyComponentRegistry const& registry, CZyBinarySemaphore* startSemaphore,
                                  ZyApplication::SZyDSIConfig const& config);
    ~CZyDSITCPIPRootReceiverThread() override;

    int establishMPTCPConnection(int processIndex, _SZyDSIMessage const& message, STCPSocketInfo& tcp) override;

private:
    CZyDSIChildForwarder& mForwarder;
};

#endif
