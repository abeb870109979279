#ifndef MOST_SIM_IPCINICSIDE_HPP
#define MOST_SIM_IPCINICSIDE_HPP

// The INIC side of a node whose INIC the other processor drives: it plays
// that processor on the node's IPC channels, network and FBlock events on
// <base>3 and MOST messages in IPC frames on <base>4, both opened on the
// peer node.
#include <most/sim/RingCore.hpp>
#include <most/sim/SimFrames.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace mostsim
{

struct IpcSideConfig
{
    std::string node; // the head unit's ring node
    std::string peer; // the node at the other end of the IPC link
    std::string base; // the decoder's base name ("/dev/ipc/ipc2")
    int version = 1;
    bool longHeader = false;
};

class CIpcInicSide : public IRingFrontEnd
{
public:
    CIpcInicSide(const IpcSideConfig& config, IRing& ring,
                 std::function<void(const std::string&, const std::string&)> log);
    ~CIpcInicSide() override;

    // Opens both channels and starts the readers: 0 or an errno.
    int start(const std::string& selfNode);
    void stop();

    void onLock(bool stable) override;
    void onNetOn(uint8_t mpr, uint8_t position, uint8_t boundary) override;
    void onNetOff() override;
    void onAddress(uint16_t address) override;
    void onNodeCount(uint8_t mpr, uint8_t position) override;
    void onMessage(const Message& m) override;
    void onTxStatus(int status, const Message& m) override;
    int command(const std::vector<std::string>& words) override;

    static bool parse(const std::string& option, IpcSideConfig& out); // "NODE=ipc:PEER:BASE[:v1|v2[:long]]"

private:
    void readLoop(int fd, const std::function<void(const uint8_t*, size_t)>& take);
    void controlReader();
    void messageReader();
    void event(uint16_t code, const Bytes& data); // class 1, fragmented when long
    void write(int fd, const Bytes& b, const char* what);
    void toNode(uint16_t source, uint8_t fb, uint8_t inst, uint16_t func, uint8_t op, const Bytes& payload);
    void request(const uint8_t* b, size_t n);
    void fromNode(const Bytes& telegram);

    IpcSideConfig mConfig;
    IRing& mRing;
    std::function<void(const std::string&, const std::string&)> mLog;
    int mControl = -1;
    int mMessages = -1;
    int mStop[2] = {-1, -1};
    std::mutex mMutex; // writes, encoder, FBlock list
    CSimFrameEncoder mEncoder;
    std::set<uint16_t> mFBlocks;
    bool mForceFragments = false;
    bool mControlAbsent = false;  // the decoder's ends were not open at the
    bool mMessagesAbsent = false; // last line (under mMutex)
    uint8_t mFragmentCounter = 0;
    std::atomic<bool> mStopping{false};
    std::thread mControlThread;
    std::thread mMessageThread;
};

} // namespace mostsim

#endif
