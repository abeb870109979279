#ifndef SQLSTORE_VALUES_DMSCONVERTER_HPP
#define SQLSTORE_VALUES_DMSCONVERTER_HPP

// Locale-free number texts and the byte forms of column-type maps and name
// lists.
#include <sqlstore_values/DmsRefCountPtr.hpp>

#include <corekit/ZyMap.hpp>
#include <corekit/ZyVector.hpp>

// Column index to the value type wanted for that column.
typedef TZyMap<int, CDmsVarValue::TypeInfo, TZyBefore<int>> tDmsTypeMap;

namespace DmsStatics
{
tDmsTypeMap const& emptyTypes();
}

// The empty column-type map.
inline constexpr TDmsStatic<tDmsTypeMap, &DmsStatics::emptyTypes> EMPTY_TYPES{};

class CDmsConverter
{
public:
    // 0 writes a comma, every other value a point.
    enum Delimiter
    {
        DELIMITER_COMMA = 0,
        DELIMITER_POINT = 1
    };

    static bool isDigit(unsigned int c) { return c >= '0' && c <= '9'; }
    static bool isDelimiter(unsigned int c) { return c == '.' || c == ','; }
    static bool isSign(unsigned int c) { return c == '-'; }

    // Digits of a non-negative value, no terminator; returns their count
    // (0 for the value 0 or a null buffer).
    static int l64toa(long long value, char* buffer);
    // Exactly length digits (at most 19), computed modulo 2^64.
    static bool atol64(char const* text, int length, long long& value);

    static CZyString convertInt64ToString(long long value);
    // Fraction digits are truncated, not rounded.
    static CZyString convertDoubleToString(double const& value, Delimiter delimiter, int precision);
    static bool convertStringToInt64(CZyString const& text, long long& value);
    static bool convertStringToUInt64(CZyString const& text, unsigned long long& value);
    static bool convertStringToDouble(CZyString const& text, double& value);

    static CZyBuffer convertTypeMapToBuffer(tDmsTypeMap const& types);
    static tDmsTypeMap convertBufferToTypeMap(CZyBuffer const& buffer);
    // False when the byte form is broken; types keeps the entries read.
    static bool convertBufferToTypeMap(CZyBuffer const& buffer, tDmsTypeMap& types);

    static CZyBuffer convertStringVectorToBuffer(TZyVector<CZyString> const& names);
    static TZyVector<CZyString> convertBufferToStringVector(CZyBuffer const& buffer);
    static bool convertBufferToStringVector(CZyBuffer const& buffer, TZyVector<CZyString>& names);
};

#endif
