#include <sqlstore_values/DmsConverter.hpp>

#include "DmsStreamRead.hpp"

namespace
{
// Digits of an unsigned value, most significant first; returns the count.
int u64toa(unsigned long long value, char* buffer)
{
    char scratch[20];
    int n = 0;
    while (value != 0u)
    {
        scratch[n++] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    }
    for (int i = 0; i < n; ++i)
    {
        buffer[i] = scratch[n - 1 - i];
    }
    return n;
}

// A run of digits as its unsigned pattern (atol64 computes modulo 2^64).
bool digitsToUnsigned(char const* text, int length, unsigned long long& value)
{
    long long v = 0;
    if (!CDmsConverter::atol64(text, length, v))
    {
        return false;
    }
    value = static_cast<unsigned long long>(v);
    return true;
}

int countDigits(char const* text, int from, int length)
{
    int i = from;
    while (i < length && CDmsConverter::isDigit(static_cast<unsigned char>(text[i])))
    {
        ++i;
    }
    return i - from;
}

// A text without the white space around it; empty when nothing is left.
struct STrimmed
{
    explicit STrimmed(CZyString const& text) : copy(text)
    {
        copy.trim();
        p = copy.getBuffer();
        length = static_cast<int>(copy.getByteLength());
    }
    CZyString copy;
    char const* p;
    int length;
};

// 2^63 as a double: magnitudes from here on have no 64-bit integer part.
double const sInt64Limit = 9223372036854775808.0;
} // namespace

int CDmsConverter::l64toa(long long value, char* buffer)
{
    if (buffer == nullptr || value <= 0)
    {
        return 0;
    }
    return u64toa(static_cast<unsigned long long>(value), buffer);
}

bool CDmsConverter::atol64(char const* text, int length, long long& value)
{
    if (text == nullptr || length < 0 || length > 19)
    {
        return false;
    }
    unsigned long long v = 0u;
    for (int i = 0; i < length; ++i)
    {
        unsigned int const c = static_cast<unsigned char>(text[i]);
        if (!isDigit(c))
        {
            return false;
        }
        v = v * 10u + (c - '0');
    }
    value = static_cast<long long>(v);
    return true;
}

CZyString CDmsConverter::convertInt64ToString(long long value)
{
    char text[21];
    int n = 0;
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    if (value < 0)
    {
        text[n++] = '-';
        magnitude = 0u - magnitude;
    }
    if (magnitude == 0u)
    {
        text[n++] = '0';
    }
    n += u64toa(magnitude, text + n);
    text[n] = 0;
    return CZyString(text);
}

CZyString CDmsConverter::convertDoubleToString(double const& value, Delimiter delimiter, int precision)
{
    char text[48];
    int n = 0;
    double magnitude = value;
    if (value < 0.0)
    {
        text[n++] = '-';
        magnitude = -value;
    }
    // NaN, infinities and magnitudes of 2^63 and above have no text.
    if (!(magnitude < sInt64Limit))
    {
        return CZyString();
    }
    long long const integer = static_cast<long long>(magnitude);
    double fraction = magnitude - static_cast<double>(integer);
    if (integer == 0)
    {
        text[n++] = '0';
    }
    n += l64toa(integer, text + n);
    if (fraction > 0.0 && precision >= 1 && precision <= 19)
    {
        text[n++] = delimiter == DELIMITER_COMMA ? ',' : '.';
        for (int i = 0; i < precision; ++i)
        {
            double const t = fraction * 10.0;
            int const digit = static_cast<int>(t);
            text[n++] = static_cast<char>('0' + digit);
            fraction = t - digit;
        }
    }
    text[n] = 0;
    return CZyString(text);
}

bool CDmsConverter::convertStringToInt64(CZyString const& text, long long& value)
{
    STrimmed const t(text);
    char const* const p = t.p;
    int const length = t.length;
    if (length == 0)
    {
        return false;
    }
    long long v = 0;
    if (isSign(static_cast<unsigned char>(p[0])) && length > 1)
    {
        if (!atol64(p + 1, length - 1, v))
        {
            return false;
        }
        v = static_cast<long long>(0u - static_cast<unsigned long long>(v));
    }
    else if (!atol64(p, length, v))
    {
        return false;
    }
    value = v;
    return true;
}

bool CDmsConverter::convertStringToUInt64(CZyString const& text, unsigned long long& value)
{
    long long v = 0;
    if (!convertStringToInt64(text, v))
    {
        return false;
    }
    value = static_cast<unsigned long long>(v);
    return true;
}

bool CDmsConverter::convertStringToDouble(CZyString const& text, double& value)
{
    STrimmed const t(text);
    char const* const p = t.p;
    int const length = t.length;
    if (length == 0)
    {
        return false;
    }
    int pos = 0;
    bool const negative = isSign(static_cast<unsigned char>(p[0]));
    if (negative)
    {
        ++pos;
    }
    int const integerDigits = countDigits(p, pos, length);
    if (integerDigits < 1 || integerDigits > 20)
    {
        return false;
    }
    unsigned long long integer = 0u;
    if (!digitsToUnsigned(p + pos, integerDigits, integer))
    {
        return false;
    }
    pos += integerDigits;
    double result = static_cast<double>(integer);
    if (pos < length)
    {
        if (!isDelimiter(static_cast<unsigned char>(p[pos])))
        {
            return false;
        }
        ++pos;
        int const fractionDigits = countDigits(p, pos, length);
        if (fractionDigits < 1 || fractionDigits > 20 || pos + fractionDigits != length)
        {
            return false;
        }
        unsigned long long fraction = 0u;
        if (!digitsToUnsigned(p + pos, fractionDigits, fraction))
        {
            return false;
        }
        double divisor = 1.0;
        for (int i = 0; i < fractionDigits; ++i)
        {
            divisor *= 10.0;
        }
        result += static_cast<double>(fraction) / divisor;
    }
    value = negative ? -result : result;
    return true;
}

CZyBuffer CDmsConverter::convertTypeMapToBuffer(tDmsTypeMap const& types)
{
    CZyByteStream stream(static_cast<unsigned int>(5u + 8u * types.size()));
    stream << static_cast<unsigned char>(types.isDuplicatesAllowed() ? 1u : 0u);
    stream << static_cast<int>(types.size());
    for (tDmsTypeMap::const_iterator it = types.begin(); it != types.end(); ++it)
    {
        stream << it->first << static_cast<int>(it->second);
    }
    return CZyBuffer(stream);
}

bool CDmsConverter::convertBufferToTypeMap(CZyBuffer const& buffer, tDmsTypeMap& types)
{
    CDmsFormReader stream(buffer);
    unsigned char duplicates = 0u;
    DmsStreamRead::readWord(stream, duplicates);
    int const n = DmsStreamRead::readCount(stream, 8u);
    types.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        int column = 0;
        int type = 0;
        if (!DmsStreamRead::readWord(stream, column) || !DmsStreamRead::readWord(stream, type))
        {
            break;
        }
        // Sorted on the way in, so that lookups find every column; the first
        // of equal columns wins.
        types.insert(column, static_cast<CDmsVarValue::TypeInfo>(type));
    }
    return !stream.isReadFailed();
}

tDmsTypeMap CDmsConverter::convertBufferToTypeMap(CZyBuffer const& buffer)
{
    tDmsTypeMap types;
    convertBufferToTypeMap(buffer, types);
    return types;
}

CZyBuffer CDmsConverter::convertStringVectorToBuffer(TZyVector<CZyString> const& names)
{
    unsigned int size = 4u;
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        size += 4u + names[i].getByteLength();
    }
    CZyByteStream stream(size);
    stream << static_cast<int>(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        stream << names[i];
    }
    return CZyBuffer(stream);
}

bool CDmsConverter::convertBufferToStringVector(CZyBuffer const& buffer, TZyVector<CZyString>& names)
{
    CDmsFormReader stream(buffer);
    int const n = DmsStreamRead::readCount(stream, 4u);
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n && !stream.isReadFailed(); ++i)
    {
        CZyString name;
        stream >> name;
        if (stream.isReadFailed())
        {
            break;
        }
        names.push_back(name);
    }
    return !stream.isReadFailed();
}

TZyVector<CZyString> CDmsConverter::convertBufferToStringVector(CZyBuffer const& buffer)
{
    TZyVector<CZyString> names;
    convertBufferToStringVector(buffer, names);
    return names;
}
