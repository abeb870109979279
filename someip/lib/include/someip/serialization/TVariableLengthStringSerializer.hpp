// A variable-length string: a length field counting the bytes behind it
// (mark, characters, terminator), then those bytes.
#pragma once

#include <someip/Logger.hpp>
#include <someip/serialization/StringEncoding.hpp>
#include <someip/serialization/private/TLengthField.hpp>

#include <string>

namespace SomeIP
{

template <class Encoding, class LengthSer> struct TVariableLengthStringSerializer
{
    using ValueType = std::string;
    using Length = SerializationPrivate::TLengthField<LengthSer>;

    // The empty string is 00 00 00 04 EF BB BF 00 (UTF-8), 00 00 00 04 FE FF
    // 00 00 (UTF-16). The text ends at its end or at an embedded NUL.
    template <class OS> static int serialize(OS& os, const std::string& v)
    {
        const unsigned int lengthPos = os.getPos();
        if (!Length::placeholder(os))
        {
            logError() << "TVariableLengthStringSerializer::serialize serializing of Length Failed" << CLogger::_ENDLOG;
            return -1;
        }
        const unsigned int start = os.getPos();
        if (!Encoding::writeMark(os))
        {
            logError() << "TVariableLengthStringSerializer::serialize serializing of BOM Failed" << CLogger::_ENDLOG;
            return -1;
        }
        CHeldText text(v);
        for (bool more = true; more;)
        {
            uint32_t cp;
            more = text.next(cp);
            unsigned char coded[4];
            const unsigned int e = Encoding::encode(cp, coded);
            if (e && os.write(coded, e) != e)
                return -1;
        }
        const uint32_t length = os.getPos() - start;
        if (!Length::fill(os, lengthPos, length))
        {
            logError() << "TVariableLengthStringSerializer::serialize serializing of Length Failed" << CLogger::_ENDLOG;
            return -1;
        }
        return static_cast<int>(Length::SIZE + length);
    }

    // The decoded bytes must make up the length exactly: a character that
    // crosses it would make the next parameter be read from the wrong place.
    template <class IS> static int deserialize(IS& is, std::string& v)
    {
        v.clear();
        typename Length::Value field;
        if (LengthSer::deserialize(is, field) < 0)
        {
            logError() << "TVariableLengthStringSerializer::deserialize: length deserialization failed."
                       << CLogger::_ENDLOG;
            return -1;
        }
        const uint32_t length = field;
        if (length < 4)
        {
            logError() << "TVariableLengthStringSerializer deserialize:: string length too short: " << length
                       << CLogger::_ENDLOG;
            return -1;
        }
        if (!Encoding::readMark(is))
        {
            logError() << "TVariableLengthStringSerializer::deserialize: BOM deserialization failed"
                       << CLogger::_ENDLOG;
            return -1;
        }
        uint32_t count = Encoding::MARK_SIZE;
        const uint32_t limit = Encoding::textLimit(length);
        while (count < limit)
        {
            uint32_t cp = 0;
            const unsigned int n = Encoding::decode(is, cp);
            if (n == 0)
            {
                logError() << "TVariableLengthStringSerializer::deserialize: failed deserializing string"
                           << CLogger::_ENDLOG;
                break;
            }
            appendUTF8(v, cp); // a code point 0 here is kept as a zero byte
            count += n;
        }
        uint32_t cp = 0;
        const unsigned int n = Encoding::decode(is, cp);
        if (n == 0)
        {
            logError() << "TVariableLengthStringSerializer::deserialize: could not decode terminating 0"
                       << CLogger::_ENDLOG;
            return -1;
        }
        if (cp != 0)
        {
            logError() << "TVariableLengthStringSerializer::deserialize string does not end in 0" << CLogger::_ENDLOG;
            return -1;
        }
        count += n;
        if (Encoding::PADS_ODD_LENGTH && (length & 1u))
        {
            unsigned char b;
            if (is.read(&b, 1) != 1)
            {
                logError() << "TVariableLengthStringSerializer::deserialize :  deserializing string " << 2 << " " << 1
                           << CLogger::_ENDLOG;
                return -1;
            }
            ++count;
        }
        if (count != length)
        {
            logError() << "TVariableLengthStringSerializer::deserialize payload too short" << count << CLogger::_ENDLOG;
            return -1;
        }
        if (SerializationPrivate::verbose())
            logDebug() << "TVariableLengthStringSerializer::deserialize 5:  deserializing string"
                       << count + Length::SIZE << CLogger::_ENDLOG;
        return static_cast<int>(count + Length::SIZE);
    }
};

} // namespace SomeIP
