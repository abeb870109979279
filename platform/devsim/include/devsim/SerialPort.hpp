// A serial port ("/dev/serN") on a pty pair: an open is answered with a
// descriptor of the slave side, so the unit's reads, writes, poll and
// termios calls are native; the model sits on the master side.
//
// The port starts raw at 9600 Bd 8N1, as a serial driver does, and keeps a
// slave descriptor of its own, so the unit's settings outlive its
// descriptors. Before each batch the model reads the unit's speed: bytes
// that travel while it differs from the device's are garbled both ways
// (0x00 each, logged baud-mismatch). Bytes travel at once unless pacing by
// the device's speed is asked for. Devctls on the port fail with ENOTTY
// (the unit holds a native descriptor). Log kinds: ser-in (unit to device),
// ser-out, baud-mismatch; the drop fault (request ser-in or ser-out) loses
// the first k bytes of a batch (all for k < 0).
#pragma once

#include <devsim/Device.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace devsim
{

class SerialPort : public Device
{
public:
    // Called on the port's own thread with each batch from the unit.
    using Receiver = std::function<void(const Bytes& data)>;

    // path: "/dev/serN"; baud: the device's speed; pace: bytes take the time
    // the speed gives them (8N1: ten bits a byte).
    explicit SerialPort(const std::string& path, unsigned baud = 9600, bool pace = false);
    ~SerialPort() override;
    static std::string pathOf(int number) { return "/dev/ser" + std::to_string(number); }

    // The device's speed, and the speed the unit set on its side (0 when
    // the port is off).
    unsigned baud() const;
    void setBaud(unsigned baud);
    unsigned unitBaud() const;
    void setPacing(bool on);

    // Sends bytes to the unit: the bytes written (fewer when the unit reads
    // nothing for a second, or the port is off).
    size_t send(const uint8_t* data, size_t n);
    size_t send(const Bytes& data) { return send(data.data(), data.size()); }

    // Batches from the unit go to the receiver, else into a queue (64 KiB
    // at most; the oldest bytes go first) that take() empties.
    void setReceiver(Receiver fn);
    Bytes take(size_t max = kMaxTransfer);
    // Waits until the queue holds at least n bytes: whether it did in time.
    bool waitReceived(size_t n, int timeout_ms);

    // set DEVICE baud N | pace 0|1 | send HEX
    std::string set(const std::string& field, const std::string& value) override;
    std::string status() override;

protected:
    void reset() override;
    void poweredOff() override;
    int open(plat_resmgr_context_t* ctp, plat_io_open_t* msg) override;
    // Ends the port's thread: no receiver call runs after it. A model whose
    // receiver uses its own members calls it first in its destructor, as
    // they go before this base does.
    void stopPort();

private:
    struct Pair
    {
        int master = -1;
        int slave = -1; // kept: the settings outlive the unit's descriptors
        std::string name;
    };

    void pump();
    void openPair();    // with m_ioMu held
    void retirePair();  // with m_ioMu held
    void waitRetired(); // until the pump closed the retired pair
    struct Mismatch
    {
        unsigned device = 0, unit = 0;
    };
    void batchIn(uint8_t* data, size_t n);
    // Applies a drop fault and garbles data when the unit's speed differs
    // from the device's: the bytes that remain.
    size_t travel(const char* request, uint8_t* data, size_t n, Mismatch& mismatch);
    void logBatch(const char* kind, const Mismatch& mismatch, const uint8_t* data, size_t n) const;
    void logPendingLocked(); // with m_logMu held
    void pace(size_t n) const;

    mutable std::mutex m_ioMu; // the pair, speeds, queue
    Pair m_pair;
    std::vector<int> m_retired; // closed by the pump
    std::condition_variable m_retiredCv;
    unsigned m_baud;
    bool m_pace;
    int m_wake[2] = {-1, -1};
    bool m_stop = false;
    Receiver m_receiver;
    Bytes m_queue;
    std::condition_variable m_queued;
    uint64_t m_in = 0, m_out = 0;
    std::mutex m_sendMu;
    std::mutex m_logMu; // the order of ser-in and ser-out lines
    bool m_pending = false;
    Mismatch m_pendingMismatch;
    Bytes m_pendingIn;
    std::thread m_thread;
};

} // namespace devsim
