// An array of any number of elements behind a length field that counts
// the elements' bytes (not their number).
#pragma once

#include <someip/Logger.hpp>
#include <someip/serialization/private/TLengthField.hpp>

#include <vector>

namespace SomeIP
{

// MinElements and MaxElements are carried by the type only: no encoding or
// decoding step consults them.
template <class ElemSer, class LengthSer, unsigned int MinElements, unsigned int MaxElements>
struct TVariableLengthArraySerializer
{
    using Length = SerializationPrivate::TLengthField<LengthSer>;

    // Content longer than the length field can express is refused.
    template <class OS, class T> static int serialize(OS& os, const std::vector<T>& v)
    {
        const unsigned int lengthPos = os.getPos();
        if (!Length::placeholder(os))
        {
            logError() << "TVariableLengthArraySerializer::serialize: length serialization failed" << CLogger::_ENDLOG;
            return -1;
        }
        const unsigned int start = os.getPos();
        for (size_t i = 0; i < v.size(); ++i)
        {
            if (ElemSer::serialize(os, static_cast<const T&>(v[i])) < 0)
            {
                logError() << "TVariableLengthArraySerializer::serialize:: serializing element at index "
                           << static_cast<unsigned int>(i) << " failed" << CLogger::_ENDLOG;
                return -1;
            }
        }
        const uint32_t length = os.getPos() - start;
        if (!Length::fill(os, lengthPos, length))
        {
            logError() << "TVariableLengthArraySerializer::serialize: length serialization failed" << CLogger::_ENDLOG;
            return -1;
        }
        return static_cast<int>(Length::SIZE + length);
    }

    // Elements are read while the position is below the end the length
    // gives; each read is bounded by the bytes the stream holds, and the
    // last element must end exactly at that end.
    template <class IS, class T> static int deserialize(IS& is, std::vector<T>& v)
    {
        v.clear();
        typename Length::Value field;
        if (LengthSer::deserialize(is, field) < 0)
        {
            logError() << "TVariableLengthArraySerializer::deserialize length deserialization failed"
                       << CLogger::_ENDLOG;
            return -1;
        }
        const uint32_t length = field;
        const uint64_t start = is.getPos();
        const uint64_t end = start + length; // full width, whatever the field's
        unsigned int count = 0;
        while (is.getPos() < end)
        {
            const unsigned int before = is.getPos();
            T e{};
            // An element that takes no bytes would never reach the end.
            if (ElemSer::deserialize(is, e) < 0 || is.getPos() == before)
            {
                logError() << "VariableLengthArraySerilizer::deserialize deserialization failed after " << count
                           << " elements" << CLogger::_ENDLOG;
                return -1;
            }
            v.push_back(std::move(e));
            ++count;
        }
        if (is.getPos() != end)
        {
            logError() << "VariableLengthArraySerilizer::deserialize deserialization of elements consumed "
                       << static_cast<unsigned int>(is.getPos() - start) << " bytes, but length indicated " << length
                       << " bytes" << CLogger::_ENDLOG;
            return -1;
        }
        return static_cast<int>(Length::SIZE + length);
    }
};

} // namespace SomeIP
