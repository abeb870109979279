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
    std::vector<uint8_t> payload;
};

// Transmission statuses of a sender that asked for one.
enum TxStatus
{
    TX_DELIVERED = 4,
    TX_FAILED = 6, // the ring is not locked
    TX_WRONG_TARGET = 7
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
    // ..."): 0 or an errno.
    virtual int command(const std::vector<std::string>& words) = 0;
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
        IRingFrontEnd* fe = nullptr;
    };
    int find(const std::string& name) const;
    int position(int index) const; // -1 when not a member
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
    std::function<void(const std::string&, const std::string&)> mLog;
};

} // namespace mostsim

#endif
