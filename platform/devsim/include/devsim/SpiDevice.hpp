// An SPI node (one per chip select). Each write is one full-duplex transfer
// with chip select asserted for its length: the model gives one MISO byte
// per MOSI byte (idle 0xFF). A read returns and consumes up to n MISO bytes
// of the last transfer, 0 when none are left; it never clocks a transfer.
// Devctl 0x8004050B (4 bytes, mode 0-3) sets the clients' mode; a transfer
// in another mode than the model states reaches it with each byte rotated
// by one bit, and its answer reaches the client so too (logged
// `mode-mismatch`).
#pragma once

#include <devsim/Device.hpp>

#include <deque>
#include <functional>

namespace devsim
{

class SpiDevice : public Device
{
public:
    static constexpr uint32_t kModeDevctl = 0x8004050Bu;

    // The model's answer to one transfer: miso has mosi's size, filled 0xFF.
    using Transfer = std::function<void(const Bytes& mosi, Bytes& miso)>;

    explicit SpiDevice(std::string path, int mode = 0);

    int mode() const;       // the mode the model needs
    int clientMode() const; // the mode the clients set (0 until they do)
    void setMode(int mode);
    // The default model: queued answers, one per transfer, then the fixed
    // answer; bytes past an answer stay idle.
    void setTransfer(Transfer fn);
    void queueAnswer(const Bytes& miso);
    void setAnswer(const Bytes& miso);

    // set DEVICE mode N | answer HEX | queue HEX
    std::string set(const std::string& field, const std::string& value) override;
    std::string status() override;

protected:
    // A chip model overrides this (or gives setTransfer a function).
    virtual void transfer(const Bytes& mosi, Bytes& miso);
    void reset() override;
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file) override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file) override;
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile& file) override;

private:
    int m_mode;
    int m_clientMode = 0;
    Transfer m_transfer;
    std::deque<Bytes> m_queued;
    Bytes m_answer;
    Bytes m_kept; // MISO of the last transfer not yet read
    size_t m_keptAt = 0;
    Bytes m_mosi, m_miso;
};

} // namespace devsim
