#include <devsim/I2cDevice.hpp>

#include <devsim/BoardFile.hpp>
#include <devsim/TransactionLog.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace devsim
{

I2cDevice::I2cDevice(std::string path, std::string type) : Device(std::move(type), std::move(path)) {}

void I2cDevice::writeBytes(const Bytes&) {}

void I2cDevice::readBytes(size_t, Bytes&) {}

void I2cDevice::transfer(const Bytes& send, size_t recv, bool, Bytes& out)
{
    if (!send.empty())
        writeBytes(send);
    out.assign(recv, 0xFF);
    if (recv)
        readBytes(recv, out);
}

int I2cDevice::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile&)
{
    int err = writeData(ctp, msg, m_in);
    if (err)
        return err;
    auto rule = fault("i2c-w", m_in.data(), m_in.size());
    int result;
    if (faultEnds(ctp, rule, &result))
        return result;
    m_in.resize(faultLength(rule, m_in.size()));
    writeBytes(m_in);
    log("i2c-w", TransactionLog::bytes("data", m_in));
    PLAT_IO_SET_WRITE_NBYTES(ctp, m_in.size());
    return 0;
}

int I2cDevice::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile&)
{
    if (msg->nbytes < 0 || (size_t)msg->nbytes > kMaxTransfer)
        return EINVAL;
    size_t n = (size_t)msg->nbytes;
    auto rule = fault("i2c-r");
    int result;
    if (faultEnds(ctp, rule, &result, true))
        return result;
    n = faultLength(rule, n);
    m_out.assign(n, 0xFF);
    if (n)
        readBytes(n, m_out);
    m_out.resize(n, 0xFF);
    faultCorrupt(rule, m_out);
    log("i2c-r", TransactionLog::bytes("data", m_out));
    return replyRead(ctp, m_out.data(), m_out.size());
}

int I2cDevice::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile&)
{
    if ((uint32_t)msg->dcmd != kTransferDevctl)
        return ENOTTY;
    int err = devctlData(ctp, msg, m_in);
    if (err)
        return err;
    if (m_in.size() < kHeader)
        return EINVAL;
    uint32_t hdr[3];
    std::memcpy(hdr, m_in.data(), sizeof hdr);
    const size_t space = m_in.size() - kHeader;
    // Both counts are bounded by what the client's buffer holds.
    if (hdr[0] > space || hdr[1] > space)
        return EINVAL;
    Bytes send(m_in.begin() + kHeader, m_in.begin() + kHeader + hdr[0]);
    auto rule = fault("i2c-x", send.data(), send.size());
    int result;
    if (faultEnds(ctp, rule, &result, true))
        return result;
    size_t recv = faultLength(rule, hdr[1]);
    transfer(send, recv, hdr[2] != 0, m_out);
    m_out.resize(recv, 0xFF);
    faultCorrupt(rule, m_out);
    log("i2c-x", TransactionLog::bytes("tx", send) + " " + TransactionLog::bytes("rx", m_out));
    Bytes reply(m_in.begin(), m_in.begin() + kHeader);
    reply.insert(reply.end(), m_out.begin(), m_out.end());
    return replyDevctl(ctp, msg, 0, reply.data(), reply.size());
}

I2cRegisterMap::I2cRegisterMap(std::string path, const Bytes& initial)
    : I2cDevice(std::move(path), "i2c-regs"), m_initial(initial)
{
    m_initial.resize(std::min<size_t>(m_initial.size(), 256));
    reset();
}

void I2cRegisterMap::reset()
{
    std::memset(m_regs, 0, sizeof m_regs);
    std::copy(m_initial.begin(), m_initial.end(), m_regs);
    m_ptr = 0;
}

uint8_t I2cRegisterMap::reg(uint8_t r) const
{
    std::lock_guard<std::mutex> g(mutex());
    return m_regs[r];
}

void I2cRegisterMap::setReg(uint8_t r, uint8_t value)
{
    std::lock_guard<std::mutex> g(mutex());
    m_regs[r] = value;
}

void I2cRegisterMap::setRegs(uint8_t first, const Bytes& values)
{
    std::lock_guard<std::mutex> g(mutex());
    for (size_t i = 0; i < values.size(); ++i)
        m_regs[(uint8_t)(first + i)] = values[i];
}

uint8_t I2cRegisterMap::pointer() const
{
    std::lock_guard<std::mutex> g(mutex());
    return m_ptr;
}

void I2cRegisterMap::onWrite(WriteHook fn)
{
    std::lock_guard<std::mutex> g(mutex());
    m_hook = std::move(fn);
}

void I2cRegisterMap::writeBytes(const Bytes& data)
{
    if (data.empty())
        return;
    m_ptr = data[0];
    for (size_t i = 1; i < data.size(); ++i)
    {
        m_regs[m_ptr] = data[i];
        if (m_hook)
            m_hook(m_ptr, data[i]);
        ++m_ptr;
    }
}

void I2cRegisterMap::readBytes(size_t n, Bytes& out)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = m_regs[m_ptr++];
}

std::string I2cRegisterMap::set(const std::string& field, const std::string& value)
{
    std::string f = field.compare(0, 2, "0x") == 0 ? field.substr(2) : field;
    Bytes reg, values;
    if (f.size() != 2 || !fromHex(f, reg))
        return "bad register '" + field + "'";
    if (!fromHex(value, values) || values.size() > 256)
        return "bad bytes '" + value + "'";
    for (size_t i = 0; i < values.size(); ++i)
        m_regs[(uint8_t)(reg[0] + i)] = values[i];
    return "";
}

std::string I2cRegisterMap::status()
{
    return TransactionLog::hex8("pointer", m_ptr);
}

namespace
{
DeviceTypeRegistrar i2cRegsType("i2c-regs", {"regs"},
                                [](const DeviceConfig& c)
                                {
                                    Bytes regs = c.bytes("regs");
                                    if (regs.size() > 256)
                                        throw ConfigError("more than 256 registers");
                                    return std::unique_ptr<Device>(new I2cRegisterMap(c.path(), regs));
                                });
} // namespace

} // namespace devsim
