// Serial port on a pty pair (devsim/SerialPort.hpp).
#include <devsim/SerialPort.hpp>

#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>
#include <devsim/TransactionLog.hpp>

#include <plat/resmgr.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace devsim
{
namespace
{

constexpr size_t kSerialQueueMax = 64 * 1024;
constexpr size_t kSerialBatch = 4096;
constexpr int kSendStallMs = 1000;

const struct
{
    unsigned baud;
    speed_t code;
} kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool speedCode(unsigned baud, speed_t& code)
{
    for (const auto& s : kSpeeds)
        if (s.baud == baud)
        {
            code = s.code;
            return true;
        }
    return false;
}

unsigned speedOf(speed_t code)
{
    for (const auto& s : kSpeeds)
        if (s.code == code)
            return s.baud;
    return 0;
}

bool validBaud(unsigned baud)
{
    speed_t c;
    return speedCode(baud, c);
}

} // namespace

SerialPort::SerialPort(const std::string& path, unsigned baud, bool pace)
    : Device("serial", path), m_baud(validBaud(baud) ? baud : 9600), m_pace(pace)
{
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
    {
        std::lock_guard<std::mutex> g(m_ioMu);
        openPair();
    }
    m_thread = std::thread([this] { pump(); });
}

void SerialPort::stopPort()
{
    {
        std::lock_guard<std::mutex> g(m_ioMu);
        m_stop = true;
    }
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "x", 1);
    if (m_thread.joinable())
        m_thread.join();
}

SerialPort::~SerialPort()
{
    stopPort();
    std::lock_guard<std::mutex> g(m_ioMu);
    retirePair();
    for (int fd : m_retired)
        ::close(fd);
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

void SerialPort::openPair()
{
    Pair p;
    p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (p.master < 0 || ::grantpt(p.master) != 0 || ::unlockpt(p.master) != 0 ||
        ::ptsname_r(p.master, name, sizeof name) != 0)
    {
        if (p.master >= 0)
            ::close(p.master);
        return;
    }
    p.name = name;
    p.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    speed_t code = B9600;
    speedCode(m_baud, code);
    if (p.slave < 0 || ::tcgetattr(p.slave, &t) != 0)
    {
        if (p.slave >= 0)
            ::close(p.slave);
        ::close(p.master);
        return;
    }
    // Raw 8N1 at the device's speed, as the serial driver starts a port.
    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);
    ::tcsetattr(p.slave, TCSANOW, &t);
    m_pair = p;
}

void SerialPort::retirePair()
{
    // Closed by the pump, which may still poll them.
    for (int fd : {m_pair.master, m_pair.slave})
        if (fd >= 0)
            m_retired.push_back(fd);
    m_pair = Pair();
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "x", 1);
}

void SerialPort::waitRetired()
{
    // Bounded: a receiver of the model's that never returns keeps the pump.
    std::unique_lock<std::mutex> g(m_ioMu);
    m_retiredCv.wait_for(g, std::chrono::seconds(2), [this] { return m_retired.empty() || m_stop; });
}

// A pair is retired only between sends (m_sendMu), so no send writes to a
// descriptor the pump has closed.
void SerialPort::reset()
{
    {
        std::lock_guard<std::mutex> s(m_sendMu);
        std::lock_guard<std::mutex> g(m_ioMu);
        retirePair();
        m_queue.clear();
        openPair();
    }
    waitRetired();
}

void SerialPort::poweredOff()
{
    // The unit's descriptors see the line hang up once the pump has closed
    // the pair: reads and writes give EIO.
    {
        std::lock_guard<std::mutex> s(m_sendMu);
        std::lock_guard<std::mutex> g(m_ioMu);
        retirePair();
    }
    waitRetired();
}

int SerialPort::open(plat_resmgr_context_t* ctp, plat_io_open_t* msg)
{
    std::string name;
    {
        std::lock_guard<std::mutex> g(m_ioMu);
        name = m_pair.name;
    }
    if (name.empty())
        return ENXIO;
    const int flags = int(msg->connect.ioflag) & (O_ACCMODE | O_NONBLOCK);
    const int fd = ::open(name.c_str(), flags | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int rc = plat_resmgr_reply_fd(ctp, fd, 0);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        return err;
    log("open", "");
    return PLAT_RESMGR_NOREPLY;
}

unsigned SerialPort::baud() const
{
    std::lock_guard<std::mutex> g(m_ioMu);
    return m_baud;
}

void SerialPort::setBaud(unsigned baud)
{
    std::lock_guard<std::mutex> g(m_ioMu);
    if (validBaud(baud))
        m_baud = baud;
}

unsigned SerialPort::unitBaud() const
{
    std::lock_guard<std::mutex> g(m_ioMu);
    termios t;
    if (m_pair.slave < 0 || ::tcgetattr(m_pair.slave, &t) != 0)
        return 0;
    return speedOf(::cfgetospeed(&t));
}

void SerialPort::setPacing(bool on)
{
    std::lock_guard<std::mutex> g(m_ioMu);
    m_pace = on;
}

void SerialPort::setReceiver(Receiver fn)
{
    std::lock_guard<std::mutex> g(m_ioMu);
    m_receiver = std::move(fn);
}

Bytes SerialPort::take(size_t max)
{
    std::lock_guard<std::mutex> g(m_ioMu);
    const size_t n = std::min(max, m_queue.size());
    Bytes out(m_queue.begin(), m_queue.begin() + long(n));
    m_queue.erase(m_queue.begin(), m_queue.begin() + long(n));
    return out;
}

bool SerialPort::waitReceived(size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> g(m_ioMu);
    return m_queued.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return m_queue.size() >= n; });
}

size_t SerialPort::travel(const char* request, uint8_t* data, size_t n, Mismatch& mismatch)
{
    {
        std::lock_guard<std::mutex> g(m_ioMu);
        mismatch.device = m_baud;
        termios t;
        mismatch.unit = m_pair.slave >= 0 && ::tcgetattr(m_pair.slave, &t) == 0 ? speedOf(::cfgetospeed(&t)) : 0;
    }
    // A drop rule matches the bytes as they were sent.
    if (auto rule = fault(request, data, n, FaultKind::Drop))
    {
        const size_t k = rule->k < 0 ? n : std::min(n, size_t(rule->k));
        std::memmove(data, data + k, n - k);
        n -= k;
    }
    if (mismatch.unit != mismatch.device)
        std::memset(data, 0, n);
    return n;
}

void SerialPort::logBatch(const char* kind, const Mismatch& mismatch, const uint8_t* data, size_t n) const
{
    if (mismatch.unit != mismatch.device)
        log("baud-mismatch", std::string("dir=") + (kind + 4) + " device=" + std::to_string(mismatch.device) +
                                 " unit=" + std::to_string(mismatch.unit));
    log(kind, TransactionLog::bytes("data", data, n));
}

void SerialPort::logPendingLocked()
{
    if (!m_pending)
        return;
    m_pending = false;
    logBatch("ser-in", m_pendingMismatch, m_pendingIn.data(), m_pendingIn.size());
}

void SerialPort::pace(size_t n) const
{
    unsigned baud;
    {
        std::lock_guard<std::mutex> g(m_ioMu);
        if (!m_pace)
            return;
        baud = m_baud;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(uint64_t(n) * 10 * 1000000 / baud));
}

void SerialPort::batchIn(uint8_t* data, size_t n)
{
    pace(n);
    Mismatch mismatch;
    n = travel("ser-in", data, n, mismatch);
    if (n == 0)
        return;
    // Logged once the model has its answer on the way (or has taken the
    // bytes), so the log write is off the answer's path; an answer sent
    // meanwhile logs it first.
    {
        std::lock_guard<std::mutex> g(m_logMu);
        m_pending = true;
        m_pendingMismatch = mismatch;
        m_pendingIn.assign(data, data + n);
    }
    Receiver fn;
    {
        std::lock_guard<std::mutex> g(m_ioMu);
        m_in += n;
        fn = m_receiver;
        if (!fn)
        {
            m_queue.insert(m_queue.end(), data, data + n);
            if (m_queue.size() > kSerialQueueMax)
                m_queue.erase(m_queue.begin(), m_queue.begin() + long(m_queue.size() - kSerialQueueMax));
            m_queued.notify_all();
        }
    }
    if (fn)
        fn(Bytes(data, data + n));
    std::lock_guard<std::mutex> g(m_logMu);
    logPendingLocked();
}

void SerialPort::pump()
{
    uint8_t buf[kSerialBatch];
    for (;;)
    {
        int master;
        {
            std::lock_guard<std::mutex> g(m_ioMu);
            for (int fd : m_retired)
                ::close(fd);
            if (!m_retired.empty())
                m_retiredCv.notify_all();
            m_retired.clear();
            if (m_stop)
                return;
            master = m_pair.master;
        }
        pollfd p[2] = {{m_wake[0], POLLIN, 0}, {master, POLLIN, 0}};
        const int r = ::poll(p, master >= 0 ? 2 : 1, -1);
        if (r < 0 && errno != EINTR)
            return;
        if (p[0].revents & POLLIN)
        {
            char drain[64];
            while (::read(m_wake[0], drain, sizeof drain) > 0)
            {
            }
            continue; // the pair may have changed
        }
        if (master < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
            batchIn(buf, size_t(n));
    }
}

size_t SerialPort::send(const uint8_t* data, size_t n)
{
    std::lock_guard<std::mutex> s(m_sendMu);
    Bytes out(data, data + n);
    pace(n);
    Mismatch mismatch;
    n = travel("ser-out", out.data(), n, mismatch);
    if (n == 0)
        return 0;
    // The bytes go out first and are logged right after, in the order the
    // unit saw them: its next input is logged only once this is.
    std::unique_lock<std::mutex> lg(m_logMu);
    size_t done = 0;
    while (done < n)
    {
        int master;
        {
            std::lock_guard<std::mutex> g(m_ioMu);
            master = m_pair.master;
        }
        if (master < 0)
            break;
        const ssize_t w = ::write(master, out.data() + done, n - done);
        if (w > 0)
        {
            done += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            break;
        // The unit's input is full: wait a while for it to read, without
        // keeping the port from taking what the unit sends meanwhile.
        lg.unlock();
        pollfd p = {master, POLLOUT, 0};
        const int r = ::poll(&p, 1, kSendStallMs);
        lg.lock();
        if (r <= 0)
            break;
    }
    logPendingLocked();
    if (done > 0)
        logBatch("ser-out", mismatch, out.data(), done);
    lg.unlock();
    std::lock_guard<std::mutex> g(m_ioMu);
    m_out += done;
    return done;
}

std::string SerialPort::set(const std::string& field, const std::string& value)
{
    if (field == "baud")
    {
        char* end = nullptr;
        const unsigned long b = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || *end || !validBaud(unsigned(b)))
            return "bad baud '" + value + "'";
        setBaud(unsigned(b));
        return "";
    }
    if (field == "pace")
    {
        if (value != "0" && value != "1")
            return "pace is 0 or 1";
        setPacing(value == "1");
        return "";
    }
    if (field == "send")
    {
        Bytes b;
        if (!fromHex(value, b))
            return "bad hex '" + value + "'";
        return send(b) == b.size() ? "" : "sent short";
    }
    return Device::set(field, value);
}

std::string SerialPort::status()
{
    const unsigned unit = unitBaud();
    std::lock_guard<std::mutex> g(m_ioMu);
    return "baud=" + std::to_string(m_baud) + " unit=" + std::to_string(unit) + " in=" + std::to_string(m_in) +
           " out=" + std::to_string(m_out);
}

namespace
{
DeviceTypeRegistrar serialType("serial", {"baud", "pace"},
                               [](const DeviceConfig& c)
                               {
                                   const unsigned baud = unsigned(c.number("baud", 9600, 4000000));
                                   if (!validBaud(baud))
                                       throw ConfigError("bad baud " + std::to_string(baud));
                                   return std::unique_ptr<Device>(
                                       new SerialPort(c.path(), baud, c.flag("pace", false)));
                               });
} // namespace

} // namespace devsim
