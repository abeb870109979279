// A fixed-length string: exactly N bytes on the wire, mark and terminator
// included, zero-padded one byte per write.
#pragma once

#include <someip/Logger.hpp>
#include <someip/serialization/StringEncoding.hpp>
#include <someip/serialization/private/TLengthField.hpp>

#include <string>

namespace SomeIP
{

template <class Encoding, unsigned int N> struct TStringSerializer
{
    static_assert(N >= Encoding::MARK_SIZE + Encoding::ZERO_SIZE, "room for the mark and a terminator");
    using ValueType = std::string;

    // A text that does not fit is cut before the first code point that would
    // leave no room for a terminator; the field always ends in at least one.
    template <class OS> static int serialize(OS& os, const std::string& v)
    {
        if (!Encoding::writeMark(os))
        {
            logError() << "TStringSerializer::serialize BOM encoding failed" << CLogger::_ENDLOG;
            return -1;
        }
        unsigned int count = Encoding::MARK_SIZE;
        CHeldText text(v);
        for (;;)
        {
            uint32_t cp;
            text.next(cp);
            unsigned char coded[4];
            const unsigned int e = Encoding::encode(cp, coded);
            if (count + e + Encoding::ZERO_SIZE > N)
                break;
            if (e && os.write(coded, e) != e)
                return -1;
            count += e;
            if (cp == 0)
                break;
        }
        static const unsigned char zero = 0;
        for (; count < N; ++count)
        {
            if (os.write(&zero, 1) != 1)
            {
                logError() << "TStringSerializer::serialize failed when encoding '\\0' character at end"
                           << CLogger::_ENDLOG;
                logError() << "TStringSerializer::serialize failed" << CLogger::_ENDLOG;
                return -1;
            }
        }
        return N;
    }

    // The text ends at the first code point 0; what follows must decode (or,
    // past the even part of the field, be zero bytes) and is ignored.
    template <class IS> static int deserialize(IS& is, std::string& v)
    {
        v.clear();
        if (!Encoding::readMark(is))
        {
            logError() << "TStringSerializer::deserialize decoding BOM failed" << CLogger::_ENDLOG;
            return -1;
        }
        const bool debug = SerializationPrivate::verbose();
        unsigned int count = Encoding::MARK_SIZE;
        bool ended = false;
        while (count < (N & ~1u))
        {
            uint32_t cp = 0;
            const unsigned int n = Encoding::decode(is, cp);
            if (n == 0)
            {
                logError() << "TVariableLengthStringSerializer::deserialize: failed deserializing string"
                           << CLogger::_ENDLOG;
                return -1;
            }
            count += n;
            if (ended)
                continue;
            if (cp == 0)
            {
                ended = true;
                if (debug)
                    logDebug() << "TStringSerializer::deserialize: code: " << cp << CLogger::_ENDLOG;
                continue;
            }
            appendUTF8(v, cp);
            if (debug)
                logDebug() << "TStringSerializer::deserialize: nTotalDecoded: " << count << CLogger::_ENDLOG;
        }
        if (!ended && count == N)
        {
            logError() << "TStringSerializer::deserialize failed" << CLogger::_ENDLOG;
            return -1;
        }
        for (; count < N; ++count)
        {
            unsigned char b;
            if (is.read(&b, 1) != 1 || b != 0)
            {
                logError() << "TStringSerializer::serialize failed when decoding '\\0' character at end"
                           << CLogger::_ENDLOG;
                logError() << "TStringSerializer::deserialize failed" << CLogger::_ENDLOG;
                return -1;
            }
        }
        if (count != N)
        {
            logError() << "TStringSerializer::deserialize failed" << CLogger::_ENDLOG;
            return -1;
        }
        if (debug)
        {
            logDebug() << "TStringSerializer::deserialize: nTotalDecoded: " << count << CLogger::_ENDLOG;
            for (char c : v)
                logDebug() << "TStringSerializer::deserialize:STRING Value: " << static_cast<unsigned char>(c)
                           << CLogger::_ENDLOG;
        }
        return N;
    }
};

} // namespace SomeIP
