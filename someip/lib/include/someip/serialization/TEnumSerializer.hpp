// An enumeration as one byte, checked against its valid values both ways.
#pragma once

#include <someip/serialization/TPODSerializer.hpp>

namespace SomeIP
{

// E must be able to hold every byte value (the received byte is stored
// before it is checked).
template <class E, E... Valid> struct TEnumSerializer
{
    using ValueType = E;
    using Byte = TPODSerializer<uint8_t, EBigEndian, Alignment<1u>>;

    static bool isValid(E v) { return ((v == Valid) || ...); }

    template <class OS> static int serialize(OS& os, const E& v)
    {
        if (!isValid(v))
        {
            logError() << "TEnumSerializer::serialize invalid enum value: " << static_cast<int>(v) << CLogger::_ENDLOG;
            return -1;
        }
        if (Byte::serialize(os, static_cast<uint8_t>(v)) < 0)
        {
            logError() << "TEnumSerializer::serialize failed" << CLogger::_ENDLOG;
            return -1;
        }
        return 1;
    }

    template <class IS> static int deserialize(IS& is, E& v)
    {
        uint8_t b;
        if (Byte::deserialize(is, b) < 0)
        {
            logError() << "TEnumSerializer::deserialize failed" << CLogger::_ENDLOG;
            return -1;
        }
        v = static_cast<E>(b);
        if (!isValid(v))
        {
            logError() << "TEnumSerializer::deserialize invalid enum value: " << static_cast<int>(b)
                       << CLogger::_ENDLOG;
            return -1;
        }
        return 1;
    }
};

} // namespace SomeIP
