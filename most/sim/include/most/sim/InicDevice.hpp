#ifndef MOST_SIM_INICDEVICE_HPP
#define MOST_SIM_INICDEVICE_HPP

// The simulated INIC of a ring node, /dev/most/inic0: a devsim frame device
// with the chip's registers (devctl), its interrupt line and its frame
// queues, and the ring's front end of its node. A read gives one frame
// (control frames first), a write sends one; one opener at a time.
#include <most/sim/InicFrames.hpp>
#include <most/sim/RingCore.hpp>

#include <devsim/FrameQueueDevice.hpp>
#include <devsim/RegisterBank.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace mostsim
{

class CInicDevice : public devsim::FrameQueueDevice, public IRingFrontEnd
{
public:
    static constexpr size_t kTxQueue = 16;
    // A message that asked for its transmission status and that the ring
    // neither delivered nor reported within this time gets a failed status
    // (6, 11 over a packet connection), as the chip reports once its
    // retries end; a status the ring gives later is dropped. Short beside
    // the scanner's 500 ms validation, long beside a delivery's status on a
    // loaded machine, which must not be taken for a loss.
    static constexpr int kTxStatusTimeoutMs = 250;

    // The device of node on the ring; irq: its interrupt number.
    CInicDevice(IRing& ring, std::string node, int irq = inic::kDefaultInterrupt, std::string path = "/dev/most/inic0");
    ~CInicDevice() override;

    // After the board serves: the interrupt line and the transmission time-out.
    void start();
    void stop();

    // IRingFrontEnd
    void onLock(bool stable) override;
    void onNetOn(uint8_t mpr, uint8_t position, uint8_t boundary) override;
    void onNetOff() override;
    void onAddress(uint16_t address) override;
    void onNodeCount(uint8_t mpr, uint8_t position) override;
    void onMessage(const Message& m) override;
    void onTxStatus(int status, const Message& m) override;
    int command(const std::vector<std::string>& words) override;
    void onResourceAnswer(uint16_t tag, uint8_t op, uint8_t status, const std::vector<uint8_t>& info) override;
    void onConnectAnswer(const PacketConnect& c, uint8_t result) override;
    void onBoundary(uint8_t boundary) override;
    void onRemoteLabels(const std::vector<uint16_t>& labels) override;

    // set DEVICE tx-hold 0|1: the transmit queue is not emptied while held.
    std::string set(const std::string& field, const std::string& value) override;
    std::string status() override;

protected:
    void reset() override;
    void poweredOff() override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile& file) override;
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file) override;
    // The host's descriptor gone (closed, or its process ended): nobody
    // drives the chip any more, so it leaves the ring and forgets that host.
    void closing(plat_resmgr_context_t* ctp, devsim::OpenFile& file) override;

private:
    struct Mark
    {
        bool corrupt = false;
        bool lost = false;
    };
    void sendWrittenLocked();
    void transmit(const devsim::Bytes& frame, Mark mark);
    // With the device's lock held.
    void interruptLocked(uint32_t bits);
    void statusLocked(uint32_t set, uint32_t clear);
    int writeRegisterLocked(uint32_t offset, uint32_t value);
    void pushFrame(bool control, const devsim::Bytes& frame, uint32_t bits);
    bool cutLocked(const std::optional<devsim::FaultRule>& rule);

    IRing& mRing;
    std::string mNode;
    int mIrq;
    devsim::RegisterBank mRegs; // not served: reached through devctl
    std::vector<uint16_t> mRemoteLabels;
    std::map<uint16_t, inic::StatusFrame> mLastSent; // by function, for txstatus
    std::deque<Mark> mMarks;                         // of the written frames, in order
    bool mLockPending = false;
    bool mServing = false;
    bool mHold = false;
    // A write found the transmit queue full: the next frame taken from it
    // raises INT_TX_SPACE.
    std::atomic<bool> mTxWasFull{false};
    bool mStopping = false;
    bool mSending = false; // a thread sends the written frames

    // The transmission statuses still to come, oldest first.
    struct PendingStatus
    {
        inic::StatusFrame failed;
        std::chrono::steady_clock::time_point deadline;
    };
    void expectStatus(const inic::MessageFrame& m);
    void watchStatuses();
    std::deque<PendingStatus> mPendingStatuses;
    std::condition_variable mStatusCv;
    std::thread mStatusWatch;
};

} // namespace mostsim

#endif
