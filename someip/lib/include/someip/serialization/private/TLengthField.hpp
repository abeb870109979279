// The length field in front of content whose size is known only once it is
// written: a zero placeholder, then the value back-filled through a second
// stream on the same buffer, so the main stream never moves back.
#pragma once

#include <someip/Logger.hpp>

#include <cstdint>
#include <limits>

namespace SomeIP
{
namespace SerializationPrivate
{

template <class LengthSer> struct TLengthField
{
    using Value = typename LengthSer::ValueType;
    static constexpr unsigned int SIZE = LengthSer::SIZE;

    template <class OS> static bool placeholder(OS& os) { return LengthSer::serialize(os, Value(0)) >= 0; }

    // False when length does not fit the field: a cut length would make the
    // receiver misread everything behind it.
    template <class OS> static bool fill(OS& os, unsigned int pos, uint32_t length)
    {
        if (length > std::numeric_limits<Value>::max())
            return false;
        OS at(os.getBuffer(), pos);
        return LengthSer::serialize(at, static_cast<Value>(length)) >= 0;
    }
};

inline bool verbose()
{
    return CLogger::mLogLevel.load(std::memory_order_relaxed) >= 3;
}

} // namespace SerializationPrivate
} // namespace SomeIP
