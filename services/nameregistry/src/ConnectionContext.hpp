#ifndef NAMEREGISTRY_CONNECTIONCONTEXT_HPP
#define NAMEREGISTRY_CONNECTIONCONTEXT_HPP

// One transport connection of the registry: what was registered, attached
// and set up through it (ConnectionContext), and what a request knows of
// its sender (ConnectionInfo).
#include "Ids.hpp"

#include <corekit/ZyVector.hpp>

#include <cstdint>
#include <memory>

class ConnectionInfo;

class ConnectionContext
{
public:
    TZyVector<ServerId> servers;
    TZyVector<std::uint32_t> notifications;
    TZyVector<ClientId> clients;
    std::uint32_t slaveId = 0;
    TZyVector<std::uint32_t> slaveIds;
    TZyVector<std::uint16_t> ipcChannels;

    // Runs the core's connection-loss sequence for this connection.
    void handleClosed(ConnectionInfo& info, bool registryLink);
};

class ConnectionInfo
{
public:
    enum Kind
    {
        RESMGR = 0,
        TCP = 1,
        IPC = 2
    };

    explicit ConnectionInfo(std::shared_ptr<ConnectionContext> context);
    virtual ~ConnectionInfo();

    // The client is on the registry's own node.
    virtual bool isLocalPeer() const = 0;
    // Resource manager: the client's node descriptor; TCP: the peer's IPv4
    // address (host order); IPC: all ones.
    virtual std::uint32_t peer() const = 0;
    virtual Kind kind() const = 0;
    // Effective user id of the client, -1 when unknown.
    virtual std::int32_t userId() = 0;
    // TCP: the local address of the accepted socket, which replaces a
    // registered loopback address in answers to that client.
    virtual std::uint32_t localAddress() const { return 0; }
    // The client's process id for the status report; 0 when unknown.
    virtual std::int32_t processId() const { return 0; }

    ConnectionContext& context() { return *mContext; }
    const std::shared_ptr<ConnectionContext>& sharedContext() const { return mContext; }
    std::uint32_t number() const { return mNumber; }

    bool registryLink = false;

private:
    std::shared_ptr<ConnectionContext> mContext;
    std::uint32_t mNumber;
};

// A slave registry on a TCP connection: addresses in host byte order.
class SocketConnectionInfo : public ConnectionInfo
{
public:
    SocketConnectionInfo(std::shared_ptr<ConnectionContext> context, std::uint32_t peerAddress,
                         std::uint32_t localAddress)
        : ConnectionInfo(std::move(context)), mPeer(peerAddress), mLocal(localAddress)
    {
    }
    bool isLocalPeer() const override { return mPeer == 0 || mPeer == 0x7F000001u; }
    std::uint32_t peer() const override { return mPeer; }
    Kind kind() const override { return TCP; }
    // The credentials message carries no user.
    std::int32_t userId() override { return -1; }
    std::uint32_t localAddress() const override { return mLocal; }

private:
    std::uint32_t mPeer;
    std::uint32_t mLocal;
};

// The slave registry behind the IPC device.
class IPCConnectionInfo : public ConnectionInfo
{
public:
    IPCConnectionInfo(std::shared_ptr<ConnectionContext> context, int device)
        : ConnectionInfo(std::move(context)), mDevice(device)
    {
    }
    bool isLocalPeer() const override { return false; }
    std::uint32_t peer() const override { return 0xFFFFFFFFu; }
    Kind kind() const override { return IPC; }
    std::int32_t userId() override { return -1; }
    int device() const { return mDevice; }

    std::int32_t slavePid = -1;

private:
    int mDevice;
};

#endif
