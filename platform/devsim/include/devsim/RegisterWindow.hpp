// A model's register range in the node's physical address space: the
// programs map it with plat_mmap_device_memory as on the target and share
// its bytes with the model. Writes have no side effects; the model reads
// the registers when it acts. Board files declare windows with
// "region PADDR LEN".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace devsim
{

class Board;

class RegisterWindow
{
public:
    // Registers [paddr, paddr + len) and maps it; its bytes start at zero
    // (the power-on state). ok() tells whether it worked.
    RegisterWindow(uint64_t paddr, size_t len);
    ~RegisterWindow(); // unmaps and removes the range
    RegisterWindow(const RegisterWindow&) = delete;
    RegisterWindow& operator=(const RegisterWindow&) = delete;

    bool ok() const { return m_base != nullptr; }
    int error() const { return m_error; }
    uint64_t paddr() const { return m_paddr; }
    size_t size() const { return m_len; }

    // Aligned accesses at byte offsets; outside the window reads give 0 and
    // writes are ignored.
    uint32_t read32(size_t offset) const;
    void write32(size_t offset, uint32_t value);
    uint8_t read8(size_t offset) const;
    void write8(size_t offset, uint8_t value);
    // Sets the whole window to zero.
    void clear();

    // The board's window declared at paddr (a "region" line), or null.
    static RegisterWindow* of(Board& board, uint64_t paddr);

private:
    uint64_t m_paddr;
    size_t m_len;
    uint8_t* m_base = nullptr;
    int m_error = 0;
};

} // namespace devsim
