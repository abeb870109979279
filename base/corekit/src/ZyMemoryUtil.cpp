/*
 * Fills memory with repeated values of 4 to 64 bits, and turns untyped pointers into typed ones if
 * their alignment allows it. The byte and 16-bit fills advance to a 4-byte boundary, store whole
 * words and finish the rest singly; the nibble fill handles its half bytes and leaves the middle
 * to the byte fill. Counts are in elements, not bytes, and a null buffer is ignored.
 */
#include <corekit/ZyMemoryUtil.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <cstring>

namespace
{
bool aligned(const void* ptr, std::uintptr_t alignment)
{
    // The mask works for powers of two: with alignment 4 it is 3, and address 0x1002 leaves 2, so
    // it is not aligned.
    return (reinterpret_cast<std::uintptr_t>(ptr) & (alignment - 1)) == 0;
}

void storeWord(void* at, std::uint32_t word)
{
    // Copying avoids accessing the caller's bytes or shorts through a pointer of another type.
    std::memcpy(at, &word, sizeof(word));
}
} // namespace

namespace ZyMemUtilities
{
// Null means misaligned, or that ptr itself was null.
std::uint32_t* castToUInt32Ptr(void* ptr)
{
    return aligned(ptr, 4) ? static_cast<std::uint32_t*>(ptr) : nullptr;
}

const std::uint32_t* castToUInt32Ptr(const void* ptr)
{
    return aligned(ptr, 4) ? static_cast<const std::uint32_t*>(ptr) : nullptr;
}

std::uint16_t* castToUInt16Ptr(void* ptr)
{
    return aligned(ptr, 2) ? static_cast<std::uint16_t*>(ptr) : nullptr;
}

const std::uint16_t* castToUInt16Ptr(const void* ptr)
{
    return aligned(ptr, 2) ? static_cast<const std::uint16_t*>(ptr) : nullptr;
}

void memFillUInt8(unsigned char* buffer, unsigned int count, unsigned char value)
{
    if (buffer == nullptr || count == 0)
    {
        return;
    }
    while (count > 0 && !aligned(buffer, 4))
    {
        *buffer++ = value;
        --count;
    }
    // Repeats the byte in all four places: 0xAB gives 0xABABABAB.
    const std::uint32_t word = value * 0x01010101u;
    for (; count >= 4; count -= 4, buffer += 4)
    {
        storeWord(buffer, word);
    }
    while (count-- > 0)
    {
        *buffer++ = value;
    }
}

void memFillUInt16(unsigned short* buffer, unsigned int count, unsigned short value)
{
    if (buffer == nullptr || count == 0)
    {
        return;
    }
    // One element is enough, since an unsigned short buffer is already aligned to 2.
    if (!aligned(buffer, 4))
    {
        *buffer++ = value;
        --count;
    }
    const std::uint32_t word = static_cast<std::uint32_t>(value) * 0x00010001u;
    for (; count >= 2; count -= 2, buffer += 2)
    {
        storeWord(buffer, word);
    }
    if (count == 1)
    {
        *buffer = value;
    }
}

void memFillUInt32(unsigned int* buffer, unsigned int count, unsigned int value)
{
    if (buffer == nullptr)
    {
        return;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        buffer[i] = value;
    }
}

void memFillUInt64(unsigned long long* buffer, unsigned int count, unsigned long long value)
{
    if (buffer == nullptr)
    {
        return;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        buffer[i] = value;
    }
}

// Counts in half bytes, the high half of a byte coming first. Filling AB CD EF with value 5, count
// 4 and a start in the low half gives A5 55 5F; the outer halves A and F are kept.
void memFillNibble(unsigned char* buffer, unsigned int count, unsigned char value, unsigned int startInLowHalf)
{
    if (buffer == nullptr || count == 0)
    {
        return;
    }
    value &= 0x0F;
    if (startInLowHalf != 0)
    {
        *buffer = static_cast<unsigned char>((*buffer & 0xF0) | value);
        ++buffer;
        --count;
    }
    const unsigned int fullBytes = count / 2;
    // An odd rest ends in the high half of the byte behind the full ones, whose low half must
    // survive.
    if (count % 2 != 0)
    {
        unsigned char& last = buffer[fullBytes];
        last = static_cast<unsigned char>((last & 0x0F) | (value << 4));
    }
    memFillUInt8(buffer, fullBytes, static_cast<unsigned char>(value * 0x11));
}
} // namespace ZyMemUtilities

namespace ZyFormatStringHelper
{
int doVsnprintf(char* buffer, int size, const char* format, va_list args)
{
    return ZyOperatingSystem::vsnprintf(buffer, size, format, args);
}
} // namespace ZyFormatStringHelper
