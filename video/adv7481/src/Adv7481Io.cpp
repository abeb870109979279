// Register access over the I2C driver's map nodes, and the SoC's GPIO bank 8
// that carries the chip's INT1 line.
#include "AdvLog.hpp"

#include <adv7481/Adv7481.h>

#include <plat/fd.h>
#include <plat/physmem.h>
#include <plat/slog.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Formats log lines, moves decoder register bytes over the descriptor of an I2C map, and sets up
// GPIO pin 9 as an interrupt input. The register calls return 0 or an errno value, not -1: writes
// go out as one plat_write() of register number and data, reads go through transfer() and a
// devctl. The GPIO calls share the mappings in g_gpio, so gpio_init() has to succeed before
// gpio_init_intrq(), and gpio_fini() clears them so that a later gpio_init() maps again.
void advLog(const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    plat_slogf(8, 6, "adv748x:%s", text);
}

namespace
{
const int kTransfer = (int)0xC00C0504u;
const size_t kHeader = 12;

// OMAP5: GPIO8 module, the pad of gpio8_233 (bank 8 pin 9) in the core
// control module's pad area, and CM_L4PER_GPIO8_CLKCTRL.
const uint64_t kGpio8Base = 0x48053000;
const uint64_t kPadBase = 0x4A002800;
const uint64_t kClockBase = 0x4A009000;
const size_t kMapLen = 0x1000;
const size_t kPadGpio8Pin9 = 0x0A4;
const size_t kGpio8ClkCtrl = 0x118;
const uint32_t kPin = 1u << 9;

// GPIO module registers.
const size_t kIrqStatusSet0 = 0x034;
const size_t kOe = 0x134;
const size_t kLevelDetect0 = 0x140;
const size_t kLevelDetect1 = 0x144;
const size_t kRisingDetect = 0x148;
const size_t kFallingDetect = 0x14C;

struct Gpio
{
    volatile uint8_t* bank = nullptr;
    volatile uint8_t* pad = nullptr;
    volatile uint8_t* clock = nullptr;
} g_gpio;

volatile uint32_t& reg32(volatile uint8_t* base, size_t off)
{
    return *reinterpret_cast<volatile uint32_t*>(base + off);
}

volatile uint8_t* mapDevice(uint64_t physical)
{
    void* p =
        plat_mmap_device_memory(nullptr, kMapLen, PROT_READ | PROT_WRITE | PLAT_PROT_NOCACHE, MAP_SHARED, physical);
    return p == MAP_FAILED ? nullptr : static_cast<volatile uint8_t*>(p);
}

// Takes the pointer by reference and nulls it, so a second call does nothing and a null field
// means "not mapped".
void unmap(volatile uint8_t*& p)
{
    if (p)
        plat_munmap_device_memory(const_cast<uint8_t*>(p), kMapLen);
    p = nullptr;
}

int transfer(int fd, uint8_t reg, uint8_t* data, size_t n)
{
    uint8_t buf[kHeader + ADV7481_BLOCK_MAX];
    const uint32_t hdr[3] = {1, (uint32_t)n, 1};
    std::memcpy(buf, hdr, sizeof hdr);
    // The register number goes out in the byte where the reply's data begin, which is why the
    // result is copied from the same offset.
    buf[kHeader] = reg;
    // The register byte needs room even for an empty read: n = 0 and n = 1 both give 13, n = 32
    // gives 44.
    const size_t len = kHeader + (n > 1 ? n : 1);
    const int rc = plat_devctl(fd, kTransfer, buf, len, nullptr);
    if (rc != 0)
        return rc;
    std::memcpy(data, buf + kHeader, n);
    return 0;
}
} // namespace

ADV_EXPORT int adv7481_wr(int fd, uint8_t reg, uint8_t value)
{
    const uint8_t b[2] = {reg, value};
    const ssize_t n = plat_write(fd, b, sizeof b);
    if (n == (ssize_t)sizeof b)
        return 0;
    // A short write leaves no errno of its own, so it is reported as EIO.
    return n < 0 ? errno : EIO;
}

ADV_EXPORT int adv7481_rd(int fd, uint8_t reg, uint8_t* value)
{
    if (!value)
        return EINVAL;
    return transfer(fd, reg, value, 1);
}

ADV_EXPORT int adv7481_block_wr(int fd, uint8_t reg, const uint8_t* data, size_t n)
{
    // Null data is accepted with n = 0; the write then carries just the register number.
    if (n > ADV7481_BLOCK_MAX || (!data && n))
        return EINVAL;
    uint8_t b[1 + ADV7481_BLOCK_MAX];
    b[0] = reg;
    if (n)
        std::memcpy(b + 1, data, n);
    const ssize_t w = plat_write(fd, b, n + 1);
    if (w == (ssize_t)(n + 1))
        return 0;
    return w < 0 ? errno : EIO;
}

ADV_EXPORT int adv7481_block_rd(int fd, uint8_t reg, uint8_t* data, size_t n)
{
    if (n > ADV7481_BLOCK_MAX || (!data && n))
        return EINVAL;
    return transfer(fd, reg, data, n);
}

ADV_EXPORT int gpio_init(void)
{
    // The bank alone stands for all three mappings, because the failure path below clears it
    // again.
    if (g_gpio.bank)
        return 0;
    g_gpio.bank = mapDevice(kGpio8Base);
    g_gpio.pad = mapDevice(kPadBase);
    g_gpio.clock = mapDevice(kClockBase);
    if (!g_gpio.bank || !g_gpio.pad || !g_gpio.clock)
    {
        // Saved first, since the unmapping in gpio_fini() may change errno.
        const int err = errno;
        gpio_fini();
        return err ? err : ENXIO;
    }
    // MODULEMODE 2 (enabled); IDLEST (bits 17-16) 0 once the module is fully functional.
    volatile uint32_t& clk = reg32(g_gpio.clock, kGpio8ClkCtrl);
    clk = (clk & ~3u) | 2u;
    if ((clk >> 16) & 3u)
        advLog("gpio8 is not fully functional!");
    return 0;
}

ADV_EXPORT int gpio_init_intrq(void)
{
    if (!g_gpio.bank)
        return EINVAL;
    // Pad: input enabled, mux mode 6 (GPIO), in the pin's 16-bit half.
    volatile uint32_t& pad = reg32(g_gpio.pad, kPadGpio8Pin9 & ~3u);
    // Offset 0x0A4 has bit 1 clear, so the shift is 0 and the low half is replaced; 0x0A6 would
    // give 16.
    const unsigned shift = (kPadGpio8Pin9 & 2u) * 8;
    pad = (pad & ~(0xFFFFu << shift)) | (0x0106u << shift);
    reg32(g_gpio.bank, kOe) |= kPin;
    reg32(g_gpio.bank, kLevelDetect0) &= ~kPin;
    reg32(g_gpio.bank, kLevelDetect1) |= kPin;
    reg32(g_gpio.bank, kRisingDetect) &= ~kPin;
    reg32(g_gpio.bank, kFallingDetect) &= ~kPin;
    // A plain assignment, as zero bits leave the other pins' enables alone. It comes last, when
    // the high level is the one detection left for the pin.
    reg32(g_gpio.bank, kIrqStatusSet0) = kPin;
    return 0;
}

ADV_EXPORT void gpio_fini(void)
{
    unmap(g_gpio.bank);
    unmap(g_gpio.pad);
    unmap(g_gpio.clock);
}
