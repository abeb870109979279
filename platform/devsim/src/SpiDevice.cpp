/*
 * Models an SPI slave that answers each write with as many bytes as were clocked out; the client
 * fetches them with later reads. A write passes through the fault rule, a one-bit rotation when
 * the client's mode differs from the device's, the source of the answer and the log, and leaves
 * its result in m_kept, which read consumes through m_keptAt. The plain getters and setters take
 * mutex() themselves, the request handlers do not. A devctl sets the mode the client believes in,
 * set() and setMode the one the device wants.
 */
#include <devsim/SpiDevice.hpp>

#include <devsim/BoardFile.hpp>
#include <devsim/TransactionLog.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace devsim
{

namespace
{
// Rotates left by one bit with the top bit wrapping round, so 0x81 becomes 0x03. No bit is lost,
// which lets write undo it for the log.
uint8_t rotate(uint8_t b)
{
    return (uint8_t)(b << 1 | b >> 7);
}

// Takes exactly one digit from 0 to 3. On failure mode is untouched, so a bad value leaves the
// device as it was.
bool parseMode(const std::string& v, int& mode)
{
    if (v.size() != 1 || v[0] < '0' || v[0] > '3')
        return false;
    mode = v[0] - '0';
    return true;
}
} // namespace

// The mask keeps the mode within 0 to 3, so 5 is taken as 1.
SpiDevice::SpiDevice(std::string path, int mode) : Device("spi", std::move(path)), m_mode(mode & 3) {}

int SpiDevice::mode() const
{
    std::lock_guard<std::mutex> g(mutex());
    return m_mode;
}

int SpiDevice::clientMode() const
{
    std::lock_guard<std::mutex> g(mutex());
    return m_clientMode;
}

void SpiDevice::setMode(int mode)
{
    std::lock_guard<std::mutex> g(mutex());
    m_mode = mode & 3;
}

void SpiDevice::setTransfer(Transfer fn)
{
    std::lock_guard<std::mutex> g(mutex());
    m_transfer = std::move(fn);
}

void SpiDevice::queueAnswer(const Bytes& miso)
{
    std::lock_guard<std::mutex> g(mutex());
    m_queued.push_back(miso);
}

void SpiDevice::setAnswer(const Bytes& miso)
{
    std::lock_guard<std::mutex> g(mutex());
    m_answer = miso;
}

// The function set by setTransfer wins over the queue, and the queue over the standing answer. The
// caller fills miso beforehand, since bytes that the answer does not cover are left alone.
void SpiDevice::transfer(const Bytes& mosi, Bytes& miso)
{
    if (m_transfer)
    {
        m_transfer(mosi, miso);
        return;
    }
    const Bytes* a = &m_answer;
    // Declared outside the branch because a may point at it until the copy is done.
    Bytes queued;
    if (!m_queued.empty())
    {
        queued = std::move(m_queued.front());
        m_queued.pop_front();
        a = &queued;
    }
    // An answer of 2 bytes to a transfer of 4 leaves the last two at 0xFF; a longer answer is cut
    // and its rest is lost.
    std::copy_n(a->begin(), std::min(a->size(), miso.size()), miso.begin());
}

// Drops only the unread answer; modes, queue and standing answer stay.
void SpiDevice::reset()
{
    m_kept.clear();
    m_keptAt = 0;
}

int SpiDevice::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile&)
{
    int err = writeData(ctp, msg, m_mosi);
    if (err)
        return err;
    auto rule = fault("spi", m_mosi.data(), m_mosi.size());
    int result;
    if (faultEnds(ctp, rule, &result))
        return result;
    // A shortened transfer is short throughout: the answer, the log and the count given to the
    // client all follow this size.
    m_mosi.resize(faultLength(rule, m_mosi.size()));
    const bool mismatch = m_clientMode != m_mode;
    if (mismatch)
    {
        log("mode-mismatch", "mode=" + std::to_string(m_clientMode) + " want=" + std::to_string(m_mode));
        for (auto& b : m_mosi)
            b = rotate(b);
    }
    // Filled before the call for bytes nobody answers, and resized after it because the transfer
    // function may change the length of miso.
    m_miso.assign(m_mosi.size(), 0xFF);
    transfer(m_mosi, m_miso);
    m_miso.resize(m_mosi.size(), 0xFF);
    if (mismatch)
        for (auto& b : m_miso)
            b = rotate(b);
    faultCorrupt(rule, m_miso);
    if (mismatch)
        for (auto& b : m_mosi) // the log shows what the client sent
            b = (uint8_t)(b >> 1 | b << 7);
    log("spi", "mode=" + std::to_string(m_clientMode) + " " + TransactionLog::bytes("mosi", m_mosi) + " " +
                   TransactionLog::bytes("miso", m_miso));
    // Bytes of an earlier write that were not read yet are discarded here.
    m_kept.swap(m_miso);
    m_keptAt = 0;
    PLAT_IO_SET_WRITE_NBYTES(ctp, m_mosi.size());
    return 0;
}

int SpiDevice::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile&)
{
    // n never exceeds what is left, so m_keptAt stops at the end and further reads give 0 bytes. A
    // negative nbytes counts as 0.
    size_t left = m_kept.size() - m_keptAt;
    size_t n = std::min(left, (size_t)std::max(0, msg->nbytes));
    int r = replyRead(ctp, m_kept.data() + m_keptAt, n);
    m_keptAt += n;
    return r;
}

int SpiDevice::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile&)
{
    if ((uint32_t)msg->dcmd != kModeDevctl)
        return ENOTTY;
    Bytes in;
    int err = devctlData(ctp, msg, in, 4);
    if (err)
        return err;
    if (in.size() != 4)
        return EINVAL;
    // Read in the host's byte order; being unsigned, a negative mode fails the check against 3
    // too.
    uint32_t mode;
    std::memcpy(&mode, in.data(), 4);
    if (mode > 3)
        return EINVAL;
    m_clientMode = (int)mode;
    log("devctl", TransactionLog::hex32("cmd", kModeDevctl) + " " + TransactionLog::bytes("in", in) + " out=");
    return replyDevctl(ctp, msg, 0, nullptr, 0);
}

std::string SpiDevice::set(const std::string& field, const std::string& value)
{
    Bytes b;
    if (field == "mode")
        return parseMode(value, m_mode) ? "" : "bad mode '" + value + "'";
    if (field == "answer" || field == "queue")
    {
        if (!fromHex(value, b) || b.size() > kMaxTransfer)
            return "bad bytes '" + value + "'";
        if (field == "answer")
            m_answer = b;
        else
            m_queued.push_back(b);
        return "";
    }
    return Device::set(field, value);
}

std::string SpiDevice::status()
{
    return "mode=" + std::to_string(m_mode) + " client-mode=" + std::to_string(m_clientMode);
}

namespace
{
DeviceTypeRegistrar spiType("spi", {"mode", "answer"},
                            [](const DeviceConfig& c)
                            {
                                // Held as SpiDevice until the answer is set, then handed over as a
                                // Device.
                                auto d =
                                    std::unique_ptr<SpiDevice>(new SpiDevice(c.path(), (int)c.number("mode", 0, 3)));
                                if (c.has("answer"))
                                    d->setAnswer(c.bytes("answer"));
                                return std::unique_ptr<Device>(std::move(d));
                            });
} // namespace

} // namespace devsim
