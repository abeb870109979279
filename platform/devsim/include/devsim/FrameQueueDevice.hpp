// For controllers that exchange whole frames. A read returns one frame from
// the device, control frames before packet frames (waits while none is
// queued; EAGAIN with O_NONBLOCK). A write is one frame to the device:
// EAGAIN when the device's queue is full, EMSGSIZE when longer than the
// frame limit. ionotify and poll report input (a frame to read) and output
// (room for a write). With `exclusive` a second opener gets EBUSY. Logged
// as `frame-in` (to the device) and `frame-out`.
#pragma once

#include <devsim/Device.hpp>

#include <deque>
#include <memory>

namespace devsim
{

class HeldReads;

class FrameQueueDevice : public Device
{
public:
    FrameQueueDevice(std::string path, size_t frameMax = 4096, size_t queueMax = 16, bool exclusive = false);
    ~FrameQueueDevice() override;

    // Frames to the client; false when the frame is too long.
    bool pushControl(const Bytes& frame);
    bool pushPacket(const Bytes& frame);
    // The oldest frame a client wrote; false when none.
    bool takeWritten(Bytes& frame);
    // For a model's request that hands over every waiting frame at once
    // (the lock held, as in a handler): appends frames in the order reads
    // take them, each as a u32 length (this host's order) and its bytes, as
    // many as fit in room bytes; logged as reads are. Returns how many.
    size_t takeFramesLocked(Bytes& out, size_t room);
    // The frames waiting for the client (the lock held).
    size_t framesWaitingLocked() const { return m_control.size() + m_packets.size(); }
    size_t written() const;

    // set DEVICE control HEX | packet HEX | drain N
    std::string set(const std::string& field, const std::string& value) override;
    std::string status() override;

protected:
    void reset() override;
    int open(plat_resmgr_context_t* ctp, plat_io_open_t* msg) override;
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file) override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file) override;
    int notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, OpenFile& file) override;
    void closing(plat_resmgr_context_t* ctp, OpenFile& file) override;

private:
    bool pushLocked(std::deque<Bytes>& q, const Bytes& frame);
    bool next(Bytes& frame);
    bool takeLocked(Bytes& frame);

    size_t m_frameMax, m_queueMax;
    bool m_exclusive;
    std::deque<Bytes> m_control, m_packets, m_written;
    std::unique_ptr<HeldReads> m_reads;
};

} // namespace devsim
