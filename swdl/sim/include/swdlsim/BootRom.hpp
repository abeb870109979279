#ifndef SWDLSIM_BOOTROM_HPP
#define SWDLSIM_BOOTROM_HPP

// The main core's boot decision on a NOR partition: it starts from the
// first of its two areas (the area, then the alternative) whose bytes at
// the signature offset equal one of the expected signatures. Beside it the
// test images that the updates write: content of a given length that
// carries its own CRC-32, so that a reader tells a whole image from a torn
// one.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace swdlsim
{
typedef std::vector<uint8_t> tBytes;

struct SBootAreas
{
    uint32_t address = 0;
    uint32_t alternative = 0;
    uint32_t signatureOffset = 0;
    std::vector<tBytes> signatures; // each non-empty
};

struct SBootDecision
{
    bool boots = false;
    uint32_t area = 0; // the area started from, when it boots
    bool areaSigned = false;
    bool alternativeSigned = false;
    // "boots area 0x40000, signature ok; alternative 0x0 ok"
    std::string line(SBootAreas const& areas) const;
};

// Reads n bytes at a partition offset; false when they cannot be read.
typedef std::function<bool(uint32_t offset, size_t n, uint8_t* out)> tPartitionReader;

class BootRom
{
public:
    static SBootDecision decide(SBootAreas const& areas, tPartitionReader const& read);
    static SBootDecision decide(SBootAreas const& areas, tBytes const& partition);
};

// Hex digit pairs ("0x" in front allowed) to bytes; false for anything else
// or an empty text.
bool parseSignature(std::string text, tBytes& out);

// A test image of length bytes (at least 20), printable throughout so that
// a text channel carries it: "ZYTI", its length and the CRC-32 of bytes
// 20.. as eight upper-case hexadecimal digits each, then characters '!' to
// '~' from seed; the signature lies at signatureOffset when it fits behind
// the header (an empty one: none).
tBytes makeTestImage(uint32_t length, uint32_t seed, uint32_t signatureOffset, tBytes const& signature);
// The length a test image's header (its first 20 bytes) gives, 0 for none.
uint32_t testImageLength(uint8_t const* header, size_t available);
// The length of the whole test image at the start of bytes, 0 for none
// (no header, a length beyond the bytes, or a CRC that does not match).
uint32_t wholeTestImage(uint8_t const* bytes, size_t available);
} // namespace swdlsim

#endif
