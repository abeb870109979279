// Queued records for reads and ionotify input: each read returns one record
// (cut to the read's size), waits for one (EAGAIN with O_NONBLOCK) while
// none is queued; ionotify and poll report input while one is.
#pragma once

#include <devsim/Device.hpp>

#include <deque>
#include <memory>

namespace devsim
{

class HeldReads;

class EventDevice : public Device
{
public:
    explicit EventDevice(std::string path, size_t maxQueued = 256);
    ~EventDevice() override;

    // false when the queue is full or the record too long.
    bool push(const Bytes& record);
    size_t queued() const;

    // set DEVICE push HEX
    std::string set(const std::string& field, const std::string& value) override;
    std::string status() override;

protected:
    void reset() override;
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file) override;
    int notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, OpenFile& file) override;
    void closing(plat_resmgr_context_t* ctp, OpenFile& file) override;

private:
    bool pushLocked(const Bytes& record);

    size_t m_max;
    std::deque<Bytes> m_queue;
    std::unique_ptr<HeldReads> m_reads;
};

} // namespace devsim
