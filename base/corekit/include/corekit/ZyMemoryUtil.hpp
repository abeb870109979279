#ifndef COREKIT_ZYMEMORYUTIL_HPP
#define COREKIT_ZYMEMORYUTIL_HPP

// Aligned pointer casts and typed fills. Fills do nothing for a null buffer
// or a count of 0.
#include <corekit/ZyTypes.hpp>

#include <cstdarg>

namespace ZyMemUtilities
{
std::uint32_t* castToUInt32Ptr(void* ptr);
const std::uint32_t* castToUInt32Ptr(const void* ptr);
std::uint16_t* castToUInt16Ptr(void* ptr);
const std::uint16_t* castToUInt16Ptr(const void* ptr);

void memFillUInt8(unsigned char* buffer, unsigned int count, unsigned char value);
void memFillUInt16(unsigned short* buffer, unsigned int count, unsigned short value);
void memFillUInt32(unsigned int* buffer, unsigned int count, unsigned int value);
void memFillUInt64(unsigned long long* buffer, unsigned int count, unsigned long long value);
// 4-bit units numbered high half first; startInLowHalf begins with the
// low half of the first byte.
void memFillNibble(unsigned char* buffer, unsigned int count, unsigned char value, unsigned int startInLowHalf);
} // namespace ZyMemUtilities

namespace ZyFormatStringHelper
{
int doVsnprintf(char* buffer, int size, const char* format, va_list args);
}

#endif
