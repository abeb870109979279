#ifndef COREKIT_ZYSTRINGUTILITIES_HPP
#define COREKIT_ZYSTRINGUTILITIES_HPP

// Unicode case mapping (the case mappings of Unicode 4.0, built in) and
// splitting of strings at separator characters.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

namespace ZyStringUtilities
{
struct SZyCaseMapping16
{
    tZyUInt16 from;
    tZyUInt16 to;
};
struct SZyCaseRange16
{
    tZyUInt16 start;
    tZyUInt16 length;
    tZyUInt16 target;
};
struct SZyCaseMulti16
{
    tZyUInt16 from;
    tZyUInt16 count;
    const tZyUInt16* target;
};
struct SZyCaseMapping32
{
    tZyUInt32 from;
    tZyUInt32 to;
};
struct SZyCaseRange32
{
    tZyUInt32 start;
    tZyUInt32 length;
    tZyUInt32 target;
};
struct SZyCaseMulti32
{
    tZyUInt32 from;
    tZyUInt32 count;
    const tZyUInt32* target;
};

// Three sorted arrays (singles, ranges, multi-character mappings) for code
// points up to 0xFFFF, then three for those above; an empty array has count 0.
struct SZyCaseMappingTable
{
    unsigned int singles16Count;
    const SZyCaseMapping16* singles16;
    unsigned int ranges16Count;
    const SZyCaseRange16* ranges16;
    unsigned int multis16Count;
    const SZyCaseMulti16* multis16;
    unsigned int singles32Count;
    const SZyCaseMapping32* singles32;
    unsigned int ranges32Count;
    const SZyCaseRange32* ranges32;
    unsigned int multis32Count;
    const SZyCaseMulti32* multis32;
};

extern const SZyCaseMappingTable sToUpperCaseMappingTable;
extern const SZyCaseMappingTable sToLowerCaseMappingTable;

void toUpper(CZyString& str);
void toLower(CZyString& str);
void doCaseMapping(CZyString& str, const SZyCaseMappingTable& table);

// Tokens between separator code points; with skipEmpty, empty tokens are dropped.
void split(TZyVector<CZyString>& out, const CZyString& str, const CZyString& separators, bool skipEmpty);
} // namespace ZyStringUtilities

#endif
