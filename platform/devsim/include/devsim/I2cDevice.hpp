// An I2C node (one per slave device). A write is one write transaction, a
// read one read transaction; devctl 0xC00C0504 takes a header of three
// 32-bit words (bytes to send, bytes to receive, stop) and the bytes to
// send, and answers with the header and the received bytes in place of the
// sent ones. Faults: an address NAK gives EIO, a data NAK at byte k a write
// count of k (EIO for the devctl), a lost arbitration (busy) EBUSY.
#pragma once

#include <devsim/Device.hpp>

#include <functional>

namespace devsim
{

class I2cDevice : public Device
{
public:
    static constexpr uint32_t kTransferDevctl = 0xC00C0504u;
    static constexpr size_t kHeader = 12;

    explicit I2cDevice(std::string path, std::string type = "i2c");

protected:
    // One write transaction's bytes (after the address was acknowledged).
    virtual void writeBytes(const Bytes& data);
    // One read transaction of n bytes: out has n bytes, filled 0xFF.
    virtual void readBytes(size_t n, Bytes& out);
    // A combined transaction (the devctl): by default the write, then the read.
    virtual void transfer(const Bytes& send, size_t recv, bool stop, Bytes& out);

    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file) override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file) override;
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile& file) override;

private:
    Bytes m_in, m_out;
};

// 256 8-bit registers behind an 8-bit register pointer with auto-increment:
// a write's first byte sets the pointer, the rest are written from there; a
// read reads from the pointer. Registers have no side effects; a model may
// watch writes.
class I2cRegisterMap : public I2cDevice
{
public:
    using WriteHook = std::function<void(uint8_t reg, uint8_t value)>; // called with the lock held

    explicit I2cRegisterMap(std::string path, const Bytes& initial = {});

    uint8_t reg(uint8_t r) const;
    void setReg(uint8_t r, uint8_t value);
    void setRegs(uint8_t first, const Bytes& values);
    uint8_t pointer() const;
    void onWrite(WriteHook fn);

    // set DEVICE REG HEX: the registers from REG (hex, "10" or "0x10").
    std::string set(const std::string& field, const std::string& value) override;
    std::string status() override;

protected:
    void reset() override;
    void writeBytes(const Bytes& data) override;
    void readBytes(size_t n, Bytes& out) override;

private:
    uint8_t m_regs[256];
    Bytes m_initial;
    uint8_t m_ptr = 0;
    WriteHook m_hook;
};

} // namespace devsim
