#include <devsim/FrameQueueDevice.hpp>

#include <devsim/BoardFile.hpp>
#include <devsim/TransactionLog.hpp>

#include "HeldReads.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace devsim
{

namespace
{
// Frames the device keeps for its clients, per queue.
constexpr size_t kOutQueueMax = 1024;
} // namespace

FrameQueueDevice::FrameQueueDevice(std::string path, size_t frameMax, size_t queueMax, bool exclusive)
    : Device("frames", std::move(path)), m_frameMax(std::min(frameMax ? frameMax : 1, kMaxTransfer)),
      m_queueMax(queueMax ? queueMax : 1), m_exclusive(exclusive), m_reads(new HeldReads())
{
}

FrameQueueDevice::~FrameQueueDevice() = default;

bool FrameQueueDevice::next(Bytes& frame)
{
    std::deque<Bytes>& q = !m_control.empty() ? m_control : m_packets;
    if (q.empty())
        return false;
    frame = std::move(q.front());
    q.pop_front();
    return true;
}

bool FrameQueueDevice::pushLocked(std::deque<Bytes>& q, const Bytes& frame)
{
    if (frame.size() > m_frameMax || q.size() >= kOutQueueMax)
        return false;
    q.push_back(frame);
    m_reads->serve([this](Bytes& f) { return next(f); }, [this](int rcvid) { return releaseHeld(rcvid); },
                   [this](const Bytes& f) { log("frame-out", TransactionLog::bytes("data", f)); });
    if (!m_control.empty() || !m_packets.empty())
        plat_iofunc_notify_trigger(m_reads->notify, 1, PLAT_IOFUNC_NOTIFY_INPUT);
    return true;
}

bool FrameQueueDevice::pushControl(const Bytes& frame)
{
    std::lock_guard<std::mutex> g(mutex());
    return pushLocked(m_control, frame);
}

bool FrameQueueDevice::pushPacket(const Bytes& frame)
{
    std::lock_guard<std::mutex> g(mutex());
    return pushLocked(m_packets, frame);
}

bool FrameQueueDevice::takeLocked(Bytes& frame)
{
    if (m_written.empty())
        return false;
    frame = std::move(m_written.front());
    m_written.pop_front();
    plat_iofunc_notify_trigger(m_reads->notify, 1, PLAT_IOFUNC_NOTIFY_OUTPUT);
    return true;
}

bool FrameQueueDevice::takeWritten(Bytes& frame)
{
    std::lock_guard<std::mutex> g(mutex());
    return takeLocked(frame);
}

size_t FrameQueueDevice::takeFramesLocked(Bytes& out, size_t room)
{
    for (size_t taken = 0;; ++taken)
    {
        std::deque<Bytes>& q = !m_control.empty() ? m_control : m_packets;
        if (q.empty() || q.front().size() + sizeof(uint32_t) > room)
            return taken;
        Bytes const& f = q.front();
        uint32_t const n = uint32_t(f.size());
        size_t const at = out.size();
        out.resize(at + sizeof n + f.size());
        std::memcpy(out.data() + at, &n, sizeof n);
        std::memcpy(out.data() + at + sizeof n, f.data(), f.size());
        room -= sizeof n + f.size();
        log("frame-out", TransactionLog::bytes("data", f));
        q.pop_front();
    }
}

size_t FrameQueueDevice::written() const
{
    std::lock_guard<std::mutex> g(mutex());
    return m_written.size();
}

void FrameQueueDevice::reset()
{
    m_control.clear();
    m_packets.clear();
    m_written.clear();
}

int FrameQueueDevice::open(plat_resmgr_context_t* ctp, plat_io_open_t* msg)
{
    if (m_exclusive && opensLocked() > 0)
        return EBUSY;
    return openFile(ctp, msg);
}

int FrameQueueDevice::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file)
{
    if (msg->nbytes < 0)
        return EINVAL;
    Bytes f;
    if (!next(f))
    {
        if (file.flags() & O_NONBLOCK)
            return EAGAIN;
        m_reads->add(ctp->rcvid, (size_t)msg->nbytes);
        return holdForLater(ctp);
    }
    log("frame-out", TransactionLog::bytes("data", f));
    return replyRead(ctp, f.data(), std::min(f.size(), (size_t)msg->nbytes));
}

int FrameQueueDevice::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile&)
{
    if (msg->nbytes < 0 || (size_t)msg->nbytes > m_frameMax)
        return EMSGSIZE;
    if (m_written.size() >= m_queueMax)
        return EAGAIN;
    Bytes in;
    int err = writeData(ctp, msg, in);
    if (err)
        return err;
    int result;
    if (faultEnds(ctp, fault("frame-in", in.data(), in.size()), &result, true))
        return result;
    log("frame-in", TransactionLog::bytes("data", in));
    m_written.push_back(in);
    PLAT_IO_SET_WRITE_NBYTES(ctp, in.size());
    return 0;
}

int FrameQueueDevice::notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, OpenFile&)
{
    int trig = (m_control.empty() && m_packets.empty() ? 0 : PLAT_NOTIFY_COND_INPUT) |
               (m_written.size() < m_queueMax ? PLAT_NOTIFY_COND_OUTPUT : 0);
    return plat_iofunc_notify(ctp, msg, m_reads->notify, trig, nullptr, 3);
}

void FrameQueueDevice::closing(plat_resmgr_context_t* ctp, OpenFile&)
{
    plat_iofunc_notify_remove(ctp, m_reads->notify);
}

std::string FrameQueueDevice::set(const std::string& field, const std::string& value)
{
    Bytes b;
    if (field == "control" || field == "packet")
    {
        if (!fromHex(value, b))
            return "bad bytes '" + value + "'";
        return pushLocked(field == "control" ? m_control : m_packets, b) ? "" : "frame too long or queue full";
    }
    if (field == "drain")
    {
        char* end = nullptr;
        unsigned long n = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || *end)
            return "bad count '" + value + "'";
        for (unsigned long i = 0; i < n && takeLocked(b); ++i)
        {
        }
        return "";
    }
    return Device::set(field, value);
}

std::string FrameQueueDevice::status()
{
    return "control=" + std::to_string(m_control.size()) + " packets=" + std::to_string(m_packets.size()) +
           " written=" + std::to_string(m_written.size()) + " waiting=" + std::to_string(m_reads->size());
}

namespace
{
DeviceTypeRegistrar framesType("frames", {"frame-max", "queue", "exclusive"},
                               [](const DeviceConfig& c)
                               {
                                   return std::unique_ptr<Device>(new FrameQueueDevice(
                                       c.path(), (size_t)c.number("frame-max", 4096, kMaxTransfer),
                                       (size_t)c.number("queue", 16, 4096), c.flag("exclusive", false)));
                               });
} // namespace

} // namespace devsim
