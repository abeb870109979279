// Registers reached through a device's messages: reads and writes at
// register offsets of the served path (lseek, then read or write whole
// registers, little-endian), or devctls a model maps to readRegister and
// writeRegister. Each register has a width (1, 2 or 4 bytes), a reset value
// and a kind. A model sets status bits; when a status bit comes up whose
// enable bit is set, the bank raises its interrupt (a line of the board, a
// board command such as "irq N", or a function).
#pragma once

#include <devsim/Device.hpp>

#include <functional>
#include <map>

namespace devsim
{

enum class RegisterKind
{
    Plain,
    ReadOnly,        // client writes get EPERM
    WriteOneToClear, // written 1 bits clear, 0 bits keep
    Callback,        // the model's function gives the new value
};

class RegisterBank : public Device
{
public:
    // The new value from the old one and the client's (with the lock held).
    using WriteFn = std::function<uint32_t(uint32_t old, uint32_t written)>;

    explicit RegisterBank(std::string path);

    // 0 or why not (overlap, bad width).
    std::string addRegister(const std::string& name, uint32_t offset, unsigned width, uint32_t reset, RegisterKind kind,
                            WriteFn fn = {});
    // The interrupt: raised while (status & enable) != 0.
    void setInterrupt(const std::string& status, const std::string& enable, std::function<void(bool level)> out);
    // Board-file form: a line name of the board ("line=NAME") or a command ("irq N").
    void setInterruptTarget(const std::string& status, const std::string& enable, const std::string& line,
                            const std::string& command);

    // Model side (no kind applies): value, set and clear bits.
    uint32_t value(const std::string& name) const;
    void setValue(const std::string& name, uint32_t v);
    void setBits(const std::string& name, uint32_t mask);
    void clearBits(const std::string& name, uint32_t mask);
    bool interruptLevel() const;

    // Client side as a devctl model maps it (kinds apply; with the lock held):
    // 0 or an errno.
    int readRegister(uint32_t offset, uint32_t& out);
    int writeRegister(uint32_t offset, uint32_t v);

    // set DEVICE NAME VALUE (the model side).
    std::string set(const std::string& field, const std::string& value) override;
    std::string status() override;

protected:
    void reset() override;
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file) override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file) override;
    int stat(plat_resmgr_context_t* ctp, plat_io_stat_t* msg, OpenFile& file) override;

private:
    struct Reg
    {
        std::string name;
        uint32_t offset;
        unsigned width;
        uint32_t reset;
        RegisterKind kind;
        WriteFn fn;
        uint32_t value;
    };
    Reg* find(const std::string& name);
    const Reg* find(const std::string& name) const;
    Reg* at(uint32_t offset);
    void update(); // re-evaluates the interrupt, with the lock held

    std::map<uint32_t, Reg> m_regs; // by offset
    std::string m_status, m_enable;
    std::function<void(bool)> m_irq;
    bool m_level = false;
    uint32_t m_size = 0;
};

} // namespace devsim
