#include <devsim/EventDevice.hpp>

#include <devsim/BoardFile.hpp>
#include <devsim/TransactionLog.hpp>

#include "HeldReads.hpp"

#include <cerrno>
#include <fcntl.h>

namespace devsim
{

EventDevice::EventDevice(std::string path, size_t maxQueued)
    : Device("event", std::move(path)), m_max(maxQueued ? maxQueued : 1), m_reads(new HeldReads())
{
}

EventDevice::~EventDevice() = default;

bool EventDevice::push(const Bytes& record)
{
    std::lock_guard<std::mutex> g(mutex());
    return pushLocked(record);
}

bool EventDevice::pushLocked(const Bytes& record)
{
    if (m_queue.size() >= m_max || record.size() > kMaxTransfer)
        return false;
    m_queue.push_back(record);
    m_reads->serve(
        [this](Bytes& r)
        {
            if (m_queue.empty())
                return false;
            r = std::move(m_queue.front());
            m_queue.pop_front();
            return true;
        },
        [this](int rcvid) { return releaseHeld(rcvid); },
        [this](const Bytes& r) { log("event", TransactionLog::bytes("data", r)); });
    if (!m_queue.empty())
        plat_iofunc_notify_trigger(m_reads->notify, 1, PLAT_IOFUNC_NOTIFY_INPUT);
    return true;
}

size_t EventDevice::queued() const
{
    std::lock_guard<std::mutex> g(mutex());
    return m_queue.size();
}

void EventDevice::reset()
{
    m_queue.clear();
}

int EventDevice::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file)
{
    if (msg->nbytes < 0)
        return EINVAL;
    if (m_queue.empty())
    {
        if (file.flags() & O_NONBLOCK)
            return EAGAIN;
        m_reads->add(ctp->rcvid, (size_t)msg->nbytes);
        return holdForLater(ctp);
    }
    Bytes r = std::move(m_queue.front());
    m_queue.pop_front();
    log("event", TransactionLog::bytes("data", r));
    return replyRead(ctp, r.data(), std::min(r.size(), (size_t)msg->nbytes));
}

int EventDevice::notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, OpenFile&)
{
    int trig = PLAT_NOTIFY_COND_OUTPUT | (m_queue.empty() ? 0 : PLAT_NOTIFY_COND_INPUT);
    return plat_iofunc_notify(ctp, msg, m_reads->notify, trig, nullptr, 3);
}

void EventDevice::closing(plat_resmgr_context_t* ctp, OpenFile&)
{
    plat_iofunc_notify_remove(ctp, m_reads->notify);
}

std::string EventDevice::set(const std::string& field, const std::string& value)
{
    Bytes b;
    if (field != "push")
        return Device::set(field, value);
    if (!fromHex(value, b))
        return "bad bytes '" + value + "'";
    return pushLocked(b) ? "" : "queue full";
}

std::string EventDevice::status()
{
    return "queued=" + std::to_string(m_queue.size()) + " waiting=" + std::to_string(m_reads->size());
}

namespace
{
DeviceTypeRegistrar
    eventType("event", {"queue"},
              [](const DeviceConfig& c)
              { return std::unique_ptr<Device>(new EventDevice(c.path(), (size_t)c.number("queue", 256, 65536))); });
} // namespace

} // namespace devsim
