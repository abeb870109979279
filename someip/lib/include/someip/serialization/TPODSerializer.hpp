// Numbers of a SOME/IP payload: most significant byte first, no padding in
// front of a value. Only that byte order and that alignment exist, since
// nothing in the system uses others.
//
// Every serializer of this folder is a type with two static templates on
// the stream type: serialize(os, value) and deserialize(is, value), each
// returning the bytes written or consumed (length fields, marks, terminators
// and padding included) or -1 after logging why. A deserializer may have
// stored part of a value when it fails; callers discard it.
#pragma once

#include <someip/Logger.hpp>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace SomeIP
{

struct EBigEndian
{
};

template <unsigned int N> struct Alignment
{
};

template <class T, class ByteOrder, class Align> struct TPODSerializer;

// bool and the 8-bit integers take 1 byte, 16-bit integers 2, 32-bit ones
// and float 4, 64-bit ones and double 8; floats travel as their IEEE 754
// bit patterns. A received bool is true for any byte but 0.
template <class T> struct TPODSerializer<T, EBigEndian, Alignment<1u>>
{
    static_assert(std::is_arithmetic<T>::value, "numbers only");
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "1, 2, 4 or 8 bytes");

    using ValueType = T;
    static constexpr unsigned int SIZE = sizeof(T);

    static void store(unsigned char* out, T v)
    {
        Bits u;
        if constexpr (std::is_floating_point<T>::value)
            std::memcpy(&u, &v, SIZE);
        else
            u = static_cast<Bits>(v);
        for (unsigned int i = 0; i < SIZE; ++i)
            out[i] = static_cast<unsigned char>(u >> (8 * (SIZE - 1 - i)));
    }

    static T load(const unsigned char* in)
    {
        Bits u = 0;
        for (unsigned int i = 0; i < SIZE; ++i)
            u = static_cast<Bits>(u << 8 | in[i]);
        return fromBits(u);
    }

    template <class OS> static int serialize(OS& os, const T& v)
    {
        unsigned char b[SIZE];
        store(b, v);
        if (os.write(b, SIZE) != SIZE)
        {
            logError() << "TPODSerializer::serialize data write failed" << CLogger::_ENDLOG;
            return -1;
        }
        return SIZE;
    }

    template <class IS> static int deserialize(IS& is, T& v)
    {
        unsigned char b[SIZE];
        const unsigned int got = is.read(b, SIZE);
        if (got != SIZE)
        {
            logError() << "TPODSerializer::deserialize data read failed " << got << ":" << SIZE << CLogger::_ENDLOG;
            return -1;
        }
        v = load(b);
        return SIZE;
    }

private:
    using Bits = typename std::conditional<
        SIZE == 1, uint8_t,
        typename std::conditional<SIZE == 2, uint16_t,
                                  typename std::conditional<SIZE == 4, uint32_t, uint64_t>::type>::type>::type;

    static T fromBits(Bits u)
    {
        if constexpr (std::is_same<T, bool>::value)
            return u != 0;
        else if constexpr (std::is_floating_point<T>::value)
        {
            T v;
            std::memcpy(&v, &u, SIZE);
            return v;
        }
        else
            return static_cast<T>(u);
    }
};

} // namespace SomeIP
