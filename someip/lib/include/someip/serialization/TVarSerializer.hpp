// A union: a length field, a type field (the alternative's number from 1,
// 0 = empty), the element, padding. The length counts the bytes behind the
// type field. A union is held as std::variant<std::monostate, A1, ..., Ak>,
// index k holding the k-th alternative.
#pragma once

#include <someip/Logger.hpp>
#include <someip/serialization/private/TLengthField.hpp>
#include <someip/serialization/private/TSerialVisitor.hpp>

#include <limits>
#include <variant>

namespace SomeIP
{

template <class LengthSer, class TypeSer, class... Alt> struct TVarSerializer
{
    using Length = SerializationPrivate::TLengthField<LengthSer>;
    using Type = typename TypeSer::ValueType;
    using Visitor = TSerialVisitor<Alt...>;
    static constexpr unsigned int HEADER_SIZE = Length::SIZE + TypeSer::SIZE;
    static_assert(sizeof...(Alt) <= std::numeric_limits<Type>::max(), "alternatives fit the type field");

    // The writer adds no padding; an element longer than the length field
    // can express is refused.
    template <class OS, class... V> static int serialize(OS& os, const std::variant<std::monostate, V...>& v)
    {
        static_assert(sizeof...(V) == sizeof...(Alt), "one serializer per alternative");
        const unsigned int lengthPos = os.getPos();
        if (!Length::placeholder(os))
        {
            logError() << "TVarSerializer::serialize: length serializer failed" << CLogger::_ENDLOG;
            return -1;
        }
        if (TypeSer::serialize(os, static_cast<Type>(v.index())) < 0)
        {
            logError() << "TVarSerializer::serialize: type serializer failed" << CLogger::_ENDLOG;
            return -1;
        }
        if (v.index() == 0)
            return HEADER_SIZE; // length 0, as the placeholder holds
        const unsigned int start = os.getPos();
        if (Visitor::serialize(os, v) < 0)
        {
            logError() << "TVarSerializer::serialize: member serializer failed" << CLogger::_ENDLOG;
            return -1;
        }
        const uint32_t length = os.getPos() - start;
        if (length > std::numeric_limits<typename Length::Value>::max())
        {
            logError() << "TVarSerializer::serialize: length serializer failed" << CLogger::_ENDLOG;
            return -1;
        }
        if (!Length::fill(os, lengthPos, length))
            return -1;
        return static_cast<int>(HEADER_SIZE + length);
    }

    // An unknown type reads as the empty union, its content skipped. An
    // element that ends beyond the length fails at once, nothing more read.
    template <class IS, class... V> static int deserialize(IS& is, std::variant<std::monostate, V...>& v)
    {
        static_assert(sizeof...(V) == sizeof...(Alt), "one serializer per alternative");
        v.template emplace<0>();
        typename Length::Value field;
        if (LengthSer::deserialize(is, field) < 0)
        {
            logError() << "TVarSerializer::deserialize length deserialization failed" << CLogger::_ENDLOG;
            return -1;
        }
        Type type;
        if (TypeSer::deserialize(is, type) < 0)
        {
            logError() << "TVarSerializer::deserialize type deserialization failed" << CLogger::_ENDLOG;
            return -1;
        }
        if (SerializationPrivate::verbose())
            logDebug() << "TVarSerializer::deserialize: type: " << static_cast<unsigned int>(type) << CLogger::_ENDLOG;
        const uint32_t length = field;
        const uint64_t start = is.getPos();
        const uint64_t end = start + length; // full width, whatever the field's
        if (Visitor::select(v, type) && Visitor::deserialize(is, v) < 0)
        {
            logError() << "TVarSerializer::deserialize element deserialization failed" << CLogger::_ENDLOG;
            return -1;
        }
        const uint64_t pos = is.getPos();
        if (pos > end || (pos < end && is.read(nullptr, static_cast<unsigned int>(end - pos)) != end - pos))
        {
            logError() << "TVarSerializer::deserialize error reading padding bytes" << CLogger::_ENDLOG;
            return -1;
        }
        return static_cast<int>(HEADER_SIZE + length);
    }
};

} // namespace SomeIP
