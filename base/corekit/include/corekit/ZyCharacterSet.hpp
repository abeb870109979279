#ifndef COREKIT_ZYCHARACTERSET_HPP
#define COREKIT_ZYCHARACTERSET_HPP

// Conversion of UTF-8 strings to and from UTF-16 and the single-byte
// character sets ISO 8859-1 and ISO 8859-15 (built-in tables).
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

// Per byte: the length of its UTF-8 sequence (1 to 3) and the bytes.
struct SZyConvTable
{
    struct SEntry
    {
        tZyUInt8 length;
        tZyUInt8 utf8[3];
    };
    SEntry entries[256];
};

// UTF-8 sequences sorted by their bytes (the one-byte sequences 0x00-0x7F at
// their own index, then the two-byte, then the three-byte ones) with the
// single-byte value of each.
struct SZyReverseConvTable
{
    struct SEntry
    {
        tZyUInt8 utf8[3];
        tZyUInt8 value;
    };
    tZyUInt8 lastOneByte;
    tZyUInt8 lastTwoByte;
    SEntry entries[256];
};

extern const SZyConvTable gZyConvTable8859_1;
extern const SZyConvTable gZyConvTable8859_15;
extern const SZyReverseConvTable gZyReverseConvTable8859_1;
extern const SZyReverseConvTable gZyReverseConvTable8859_15;

CZyString ZyConvertFrom8859_1(const char* bytes, unsigned int count);
CZyString ZyConvertFrom8859_15(const char* bytes, unsigned int count);
// Characters written before the NUL; characters without a byte become the
// replacement character.
int ZyConvertTo8859_1(const CZyString& str, char* buffer, unsigned int size, char replacement);
int ZyConvertTo8859_15(const CZyString& str, char* buffer, unsigned int size, char replacement);

CZyString convertStringToUTF8(const SZyConvTable& table, const char* bytes, unsigned int count);
int convertUTF8ToString(const SZyReverseConvTable& table, const CZyString& str, char* buffer, unsigned int size,
                        char replacement);

// Strict conversion of the string's bytes including its NUL. capacity: in the
// buffer's size in units, out the units written (the final 0 included).
bool convertUTF8ToUTF16(const CZyString& str, tZyUInt16* buffer, unsigned int& capacity);
// Appends the code points of count units to str.
bool convertUTF16ToUTF8(const tZyUInt16* units, CZyString& str, unsigned int count);

#endif
