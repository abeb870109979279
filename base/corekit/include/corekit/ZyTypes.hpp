#ifndef COREKIT_ZYTYPES_HPP
#define COREKIT_ZYTYPES_HPP

// Basic fixed-width integer names used throughout the base library.
#include <cstddef>
#include <cstdint>

typedef std::uint8_t tZyUInt8;
typedef std::int8_t tZyInt8;
typedef std::uint16_t tZyUInt16;
typedef std::int16_t tZyInt16;
typedef std::uint32_t tZyUInt32;
typedef std::int32_t tZyInt32;
typedef std::uint64_t tZyUInt64;
typedef std::int64_t tZyInt64;

#endif
