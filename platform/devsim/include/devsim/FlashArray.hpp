// A NOR flash array: the memory behind a raw flash device, with the wear,
// the locks and the power loss of the part.
//
// Erased bytes read 0xFF; programming ANDs the new bytes into the old ones
// (a write can only clear bits), and only an erase of a whole unit sets them
// again. Units are uniform or come in groups (boot blocks before the main
// units). The contents are the image file itself, mapped shared, so every
// change is in the file at once for any reader (a new image is created
// erased, renamed into place whole). The sidecar ("<image>.state": per-unit
// erase counts and locks, the counters) is replaced after every change by
// renaming a complete new file over it, so a reader never sees half of one.
//
// Power loss is armed by programmed bytes or by erases. A program cut at
// byte c of the armed count keeps the bytes before the cut, tears the 16-bit
// word (at an even flash address) that holds the cut byte, so that only its
// first byte is programmed, and programs nothing after it: a cut at an even
// address lands the cut byte itself, a cut at an odd one lands nothing more.
// A cut erase leaves the first half of the unit 0xFF and the second half as
// it was, and counts as an erase of the unit. The caller (the device) then
// ends the session: the array only reports Status::cut with the bytes that
// landed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace devsim
{

struct FlashGroup
{
    uint32_t units = 0;
    uint32_t unitSize = 0;
};

class FlashArray
{
public:
    struct Config
    {
        std::vector<FlashGroup> groups; // in address order
        // Erases a unit takes; an erase past it leaves the unit's first byte
        // 0x00 (a worn cell that no longer erases). 0: no limit.
        uint32_t endurance = 0;
        bool lockedAtPowerUp = false; // every unit locked at power-up
        std::string image;            // image file; empty: memory only
    };

    enum class Status
    {
        ok,
        range,  // outside the array, or no whole unit
        locked, // a unit of the request is locked: nothing changed
        cut,    // power lost during the request
    };

    struct Result
    {
        Status status = Status::ok;
        uint64_t landed = 0; // bytes programmed (program), 1 when the erase ran (erase)
    };

    // Caps of the geometry: the image is held in memory.
    static constexpr uint64_t kMaxSize = 1ull << 30;
    static constexpr size_t kMaxUnits = 1u << 16;

    FlashArray() = default;
    ~FlashArray();
    FlashArray(const FlashArray&) = delete;
    FlashArray& operator=(const FlashArray&) = delete;

    // Takes the geometry and loads the image with its sidecar; an absent
    // image is created erased. The volatile locks are set as at
    // power-up. False with a message when the geometry is bad or a file does
    // not fit it.
    bool open(const Config& config, std::string& error);
    // Power-up of the part: contents, counts and stored locks stay; with
    // lockedAtPowerUp every unit is locked again. Disarms a pending cut.
    void powerUp();
    // Writes the sidecar (the image needs nothing); false with the first
    // failure since open, also of the writes after each change.
    bool save(std::string& error) const;

    const Config& config() const { return m_config; }
    uint64_t size() const { return m_size; }
    size_t units() const { return m_units.size(); }
    uint64_t unitStart(size_t unit) const { return m_units.at(unit).start; }
    uint32_t unitSize(size_t unit) const { return m_units.at(unit).size; }
    // The unit that holds offset; units() when offset is past the end.
    size_t unitAt(uint64_t offset) const;
    // The unit that starts exactly at offset and is size long, or units().
    size_t unitExactly(uint64_t offset, uint64_t size) const;

    // Copies up to n bytes from offset; the count copied (0 past the end).
    size_t read(uint64_t offset, void* out, size_t n) const;
    // Programs n bytes at offset (AND). The whole request must lie in the
    // array (range) and touch no locked unit (locked).
    Result program(uint64_t offset, const void* data, size_t n);
    Result erase(size_t unit);

    bool locked(size_t unit) const;
    void setLocked(size_t unit, bool locked);
    void unlockAll();

    uint32_t eraseCount(size_t unit) const;
    uint64_t erases() const;   // erases run (cut ones included)
    uint64_t programs() const; // program requests that changed the array

    // A cut once `bytes` more bytes were programmed (0: at the next
    // programmed byte).
    void armProgramCut(uint64_t bytes);
    // A cut at the nth erase from now (1: the next one).
    void armEraseCut(uint32_t nth);
    void disarm();

private:
    struct Unit
    {
        uint64_t start = 0;
        uint32_t size = 0;
        uint32_t erases = 0;
        bool locked = false;
    };

    bool mapImage(uint64_t total, std::string& error);
    void unmap();
    bool loadState(const std::string& path, std::string& error);
    bool saveLocked(std::string& error) const;
    void changed(); // writes the sidecar after a change

    mutable std::mutex m_mutex;
    Config m_config;
    uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    std::vector<uint8_t> m_memory; // without an image
    int m_fd = -1;                 // the mapped image
    std::string m_saveError;
    std::vector<Unit> m_units;
    uint64_t m_erases = 0;
    uint64_t m_programs = 0;
    int64_t m_cutAfterBytes = -1; // armed program cut: bytes still to land
    int64_t m_cutAtErase = -1;    // armed erase cut: erases still to run before it
};

} // namespace devsim
