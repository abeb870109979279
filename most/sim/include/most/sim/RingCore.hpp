#ifndef MOST_SIM_RINGCORE_HPP
#define MOST_SIM_RINGCORE_HPP

// The simulated MOST ring: node positions, logical and group addresses,
// lock, network on and off, node-count changes and the delivery of control
// messages. Front ends (the INIC side of a node) get the ring's events and
// the messages for their node, and hand in what their node sends.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mostsim
{

struct Message
{
    uint16_t target = 0;
    uint16_t source = 0;
    uint8_t fblock = 0;
    uint8_t instance = 0;
    uint16_t function = 0;
    uint8_t opType = 0;
    uint8_t txControl = 0; // 1: the sender wants the transmission status
    uint8_t kind = 1;      // 1 control message, 2 packet message
    uint8_t type = 0;      // transmission type; 4 travels over a packet connection
    uint16_t tag = 0;      // the sender's, back with its status
    std::vector<uint8_t> payload;
};

// A packet connection's key and the device it goes to.
struct PacketConnect
{
    uint8_t op = 1; // 1 connect, 2 disconnect
    uint16_t target = 0;
    uint8_t fblock = 0;
    uint8_t instance = 0;
    uint16_t function = 0;
    uint8_t opType = 0;
};

// Transmission statuses of a sender that asked for one.
enum TxStatus
{
    TX_DELIVERED = 4,
    TX_FAILED = 6, // the ring is not locked
    TX_WRONG_TARGET = 7,
    // Packet messages over a connection, and connection results.
    TX_PACKET_OK = 10,
    TX_PACKET_FAILED = 11,
    CONNECT_OK = 12,
    CONNECT_FAILED = 13,
    CONNECT_CLOSED = 15
};

class IRingFrontEnd
{
public:
    virtual ~IRingFrontEnd() = default;
    virtual void onLock(bool stable) = 0;
    virtual void onNetOn(uint8_t mpr, uint8_t position, uint8_t boundary) = 0;
    virtual void onNetOff() = 0;
    virtual void onAddress(uint16_t address) = 0;
    virtual void onNodeCount(uint8_t mpr, uint8_t position) = 0;
    virtual void onMessage(const Message& m) = 0;
    virtual void onTxStatus(int status, const Message& m) = 0;
    // Commands for this front end ("fblock ...", "txstatus ...", "fragment
    // ...", "codingerrors ...", "version ...", "reason ...", "reset ..."): 0
    // or an errno.
    virtual int command(const std::vector<std::string>& words) = 0;
    // The answers to the node's resource and packet-connection requests, a
    // boundary change while locked, and the labels of the sources on other
    // nodes (after every change of them).
    virtual void onResourceAnswer(uint16_t, uint8_t, uint8_t, const std::vector<uint8_t>&) {}
    virtual void onConnectAnswer(const PacketConnect&, uint8_t) {}
    virtual void onBoundary(uint8_t) {}
    virtual void onRemoteLabels(const std::vector<uint16_t>&) {}
};

// What a front end needs of the ring: the core itself, or the link of a
// node server to it.
class IRing
{
public:
    virtual ~IRing() = default;
    // A message sent by node.
    virtual void send(const std::string& node, Message m) = 0;
    // The logical address of node, 0xFFFF when it is not in the ring.
    virtual uint16_t addressOf(const std::string& node) const = 0;
    // The node's own INIC starts or stops ("start", "stop").
    virtual void nodeCommand(const std::string&, const std::string&) {}
    // A resource request of the node (answered through onResourceAnswer).
    virtual void resource(const std::string&, uint16_t, uint8_t, const std::vector<uint8_t>&) {}
    // A packet connect or disconnect of the node (answered through onConnectAnswer).
    virtual void packetConnect(const std::string&, const PacketConnect&) {}
};

class CRingCore : public IRing
{
public:
    static constexpr uint16_t kBroadcast = 0x03C8;
    static constexpr uint16_t kDefaultGroup = 0x0300;

    // log(kind, fields): one transaction line.
    CRingCore(const std::vector<std::string>& order,
              std::function<void(const std::string&, const std::string&)> log = nullptr);

    bool hasNode(const std::string& name) const;
    void setFrontEnd(const std::string& node, IRingFrontEnd* fe);

    // One control command: 0 or an errno (EINVAL for an unknown one).
    int command(const std::string& line);
    // "node ..." lines and the "ring ..." line.
    std::string status() const;
    void send(const std::string& node, Message m) override;
    uint16_t addressOf(const std::string& node) const override;
    void nodeCommand(const std::string& node, const std::string& cmd) override;
    void resource(const std::string& node, uint16_t tag, uint8_t op, const std::vector<uint8_t>& params) override;
    void packetConnect(const std::string& node, const PacketConnect& c) override;

private:
    struct Node
    {
        std::string name;
        bool member = true;
        bool started = false;
        bool addrSet = false;
        uint16_t addr = 0;
        uint16_t group = kDefaultGroup;
        int drop = 0;
        bool silent = false;   // every message to it is lost without a status
        int toldPosition = -1; // npr: the position its network-on gives, -1 the real one
        IRingFrontEnd* fe = nullptr;
    };
    // The synchronous channels' book: sockets and connections per node.
    struct Socket
    {
        int node;
        uint8_t handle;
        uint8_t kind, dataType, direction, bandwidth;
        uint16_t label; // 0xFFFF none
        std::vector<uint8_t> channels;
    };
    struct Connection
    {
        int node;
        uint8_t id, in, out;
    };
    struct PacketLink
    {
        int from, to; // nodes
        uint8_t fblock, instance;
    };
    uint8_t resourceLocked(int node, uint8_t op, const std::vector<uint8_t>& params, std::vector<uint8_t>& info);
    void announceLabels();
    int nodeOfAddress(uint16_t address) const;
    const PacketLink* packetLink(int a, int b, uint8_t fblock, uint8_t instance) const;
    void setBoundary(uint8_t boundary);
    int find(const std::string& name) const;
    int position(int index) const; // -1 when not a member
    // What a member is told at network-on: npr's position or its own.
    uint8_t toldPosition(int index) const;
    // A message to the node is lost (silent, or one of drop's).
    bool loses(Node& n);
    uint16_t address(int index) const;
    int members() const;
    void update(bool force);
    void unlock();

    mutable std::recursive_mutex mMutex;
    std::vector<Node> mNodes;
    bool mBroken = false;
    bool mLocked = false;
    uint8_t mMpr = 0;
    uint8_t mBoundary = 60;
    std::vector<Socket> mSockets;
    std::vector<Connection> mConnections;
    std::vector<PacketLink> mPacketLinks;
    uint8_t mNextHandle = 1;
    std::function<void(const std::string&, const std::string&)> mLog;
};

} // namespace mostsim

#endif
