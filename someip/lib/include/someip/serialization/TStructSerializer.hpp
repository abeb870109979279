// A struct: its members in declaration order with nothing between them.
// Members are bound by TStructMember and listed as nested pairs:
//
//   struct Triple { uint8_t a, b, c; };
//   using U8 = TPODSerializer<uint8_t, EBigEndian, Alignment<1u>>;
//   using TripleSer = TStructSerializer<
//       SerializerTuple<SerializerTuple<TStructMember<&Triple::a, U8>, TStructMember<&Triple::b, U8>>,
//                       TStructMember<&Triple::c, U8>>>;
//
// A one-member struct takes the TStructMember itself as its member list.
#pragma once

#include <someip/Logger.hpp>

namespace SomeIP
{

// One member of a struct and the serializer of its type.
template <auto Member, class Ser> struct TStructMember
{
    template <class OS, class S> static int serialize(OS& os, const S& s) { return Ser::serialize(os, s.*Member); }
    template <class IS, class S> static int deserialize(IS& is, S& s) { return Ser::deserialize(is, s.*Member); }
};

// An ordered pair of serializers of the same value: first, then second.
template <class First, class Second> struct SerializerTuple
{
    template <class OS, class V> static int serialize(OS& os, const V& v)
    {
        const int a = First::serialize(os, v);
        if (a < 0)
        {
            logError() << "SerializerTuple::serialize failed (1)" << CLogger::_ENDLOG;
            return -1;
        }
        const int b = Second::serialize(os, v);
        if (b < 0)
        {
            logError() << "SerializerTuple::serialize failed (2)\n" << CLogger::_ENDLOG;
            return -1;
        }
        return a + b;
    }

    template <class IS, class V> static int deserialize(IS& is, V& v)
    {
        const int a = First::deserialize(is, v);
        if (a < 0)
        {
            logError() << "SerializerTuple::deserialize failed (1)" << CLogger::_ENDLOG;
            return -1;
        }
        const int b = Second::deserialize(is, v);
        if (b < 0)
        {
            logError() << "SerializerTuple::deserialize failed (2)" << CLogger::_ENDLOG;
            return -1;
        }
        return a + b;
    }
};

// MinBytes: the struct is padded with zero bytes (skipped on reading) up to
// that many; 0 for every struct of the system.
template <class Members, unsigned int MinBytes = 0> struct TStructSerializer
{
    template <class OS, class V> static int serialize(OS& os, const V& v)
    {
        int n = Members::serialize(os, v);
        static const unsigned char zero = 0;
        while (n >= 0 && static_cast<unsigned int>(n) < MinBytes)
            n = os.write(&zero, 1) == 1 ? n + 1 : -1;
        if (n < 0)
        {
            logError() << "TStructSerializer::serialize failed" << CLogger::_ENDLOG;
            return -1;
        }
        return n;
    }

    template <class IS, class V> static int deserialize(IS& is, V& v)
    {
        int n = Members::deserialize(is, v);
        if (n >= 0 && static_cast<unsigned int>(n) < MinBytes)
        {
            const unsigned int pad = MinBytes - static_cast<unsigned int>(n);
            n = is.read(nullptr, pad) == pad ? static_cast<int>(MinBytes) : -1;
        }
        if (n < 0)
        {
            logError() << "TStructSerializer::deserialize failed" << CLogger::_ENDLOG;
            return -1;
        }
        return n;
    }
};

} // namespace SomeIP
