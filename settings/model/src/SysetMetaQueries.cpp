// Read side of the settings metadata tree: selections by type and by name,
// the wildcard matcher, the result iterator and the enumeration texts.
#include <cfgmodel/SysetMetaItemImpl.hpp>

namespace NSysetMeta
{
namespace
{
// Walks in pre-order: a selected child is appended before its descendants. The start node itself
// is not tested, and result is appended to without being cleared, so the return value tells
// whether this call added something.
template <class Mask, class TypeOf>
bool selectByType(CSysetMetaItemImpl const& node, ESysetMetaSearchType search, Mask const& mask, TypeOf typeOf,
                  tSysetMetaItemVector& result)
{
    bool any = false;
    for (tSysetMetaItemPtr const& child : node.getChildren())
    {
        if (mask.selects(typeOf(*child)))
        {
            result.push_back(child);
            any = true;
        }
        // The recursive call must stay left of ||. With any on the left, the first hit would
        // short-circuit the call and skip the remaining subtrees. Children that were not selected
        // are still descended into.
        if (search == ESysetMetaSearchType::Subtree)
            any = selectByType(*child, search, mask, typeOf, result) || any;
    }
    return any;
}
} // namespace

bool CSysetMetaItemImpl::selectChildren(ESysetMetaSearchType search, CSysetMetaStorageTypes const& types,
                                        tSysetMetaItemVector& result) const
{
    return selectByType(
        *this, search, types, [](CSysetMetaItemImpl const& n) { return n.getStorageType(); }, result);
}

bool CSysetMetaItemImpl::selectChildren(ESysetMetaSearchType search, CSysetMetaItemTypes const& types,
                                        tSysetMetaItemVector& result) const
{
    return selectByType(
        *this, search, types, [](CSysetMetaItemImpl const& n) { return static_cast<std::uint32_t>(n.getItemType()); },
        result);
}

// Has no search type and covers the whole subtree each time. The pattern is held against a node's
// full name, so "E2P.*" selects "E2P.END" while "E2P" does not.
bool CSysetMetaItemImpl::selectChildren(CZyString const& pattern, CSysetMetaItemTypes const& types,
                                        tSysetMetaItemVector& result) const
{
    bool any = false;
    for (tSysetMetaItemPtr const& child : mChildren)
    {
        // The cheap type test comes first, so the matcher runs only for wanted kinds.
        if (types.selects(child->getItemType()) && CWildcard::match(pattern.getBuffer(), child->getName().getBuffer()))
        {
            result.push_back(child);
            any = true;
        }
        any = child->selectChildren(pattern, types, result) || any;
    }
    return any;
}

// Expects pattern to stand on '['. On return, end points behind the closing ']', or is null when
// there is none, and then the result means nothing.
bool CSysetMetaItemImpl::CWildcard::set(char const* pattern, char c, char const*& end)
{
    char const* p = pattern + 1;
    const bool negate = *p == '!';
    if (negate)
        ++p;
    bool found = false;
    bool first = true;
    // A ']' in first place, also right after '!', is an ordinary member: "[]a]" matches ']' or
    // 'a'.
    while (*p != '\0' && (*p != ']' || first))
    {
        const char lo = *p;
        // Only a rising range counts: "[a-c]" takes three characters at once, while "[c-a]" and
        // "[a-]" treat '-' as a plain member. The tests run left to right, so p[2] is not read
        // once p[1] is the terminator.
        if (p[1] == '-' && p[2] != '\0' && p[2] != ']' && lo < p[2])
        {
            found = found || (c >= lo && c <= p[2]);
            p += 3;
        }
        else
        {
            found = found || c == lo;
            ++p;
        }
        first = false;
    }
    if (*p != ']')
    {
        end = nullptr;
        return false;
    }
    end = p + 1;
    return found != negate;
}

namespace
{
// Whether the one-character element at pattern ('?', a closed set or a plain
// character, an unclosed '[' being plain) matches c; next gets the element's end.
template <class SetFn> bool element(char const* pattern, char c, char const*& next, SetFn set)
{
    if (*pattern == '[')
    {
        char const* end = nullptr;
        const bool in = set(pattern, c, end);
        if (end != nullptr)
        {
            next = end;
            return in;
        }
    }
    next = pattern + 1;
    return *pattern == '?' || *pattern == c;
}
} // namespace

// From a '*' on: only the last '*' ever needs to take more characters, so a
// mismatch goes back to it and lets it take one more (no deep backtracking).
bool CSysetMetaItemImpl::CWildcard::asterisk(char const* pattern, char const* text)
{
    char const* p = pattern;
    char const* t = text;
    char const* star = nullptr;
    char const* starText = nullptr;
    while (*t != '\0')
    {
        if (*p == '*')
        {
            while (*p == '*')
                ++p;
            star = p;
            starText = t;
            // No text is consumed here, so a star can stand for nothing.
            continue;
        }
        char const* next = nullptr;
        if (*p != '\0' && element(p, *t, next, set))
        {
            p = next;
            ++t;
            continue;
        }
        if (star == nullptr)
            return false;
        // starText moves forward on each retry, which is what makes the loop end.
        p = star;
        t = ++starText;
    }
    // The text is used up, so only stars may remain in the pattern: "ab*" matches "ab".
    while (*p == '*')
        ++p;
    return *p == '\0';
}

// The whole text must match, with case respected. Up to the first '*' the elements are compared
// one to one, and asterisk decides the rest. An empty pattern matches only an empty text.
bool CSysetMetaItemImpl::CWildcard::match(char const* pattern, char const* text)
{
    if (pattern == nullptr || text == nullptr)
        return false;
    char const* p = pattern;
    char const* t = text;
    while (*p != '\0')
    {
        if (*p == '*')
            return asterisk(p, t);
        char const* next = nullptr;
        if (*t == '\0' || !element(p, *t, next, set))
            return false;
        p = next;
        ++t;
    }
    return *t == '\0';
}

// Without a list, or past its end, this yields a default-constructed pointer instead of reading
// out of range.
tSysetMetaItemPtr CSysetMetaItemImpl::CIterator::operator*() const
{
    if (mList == nullptr || mPosition >= mList->size())
        return tSysetMetaItemPtr();
    return (*mList)[mPosition];
}

char const* toString(ESysetMetaItemType type)
{
    switch (type)
    {
    case ESysetMetaItemType::None:
        return "None";
    case ESysetMetaItemType::Key:
        return "Key";
    case ESysetMetaItemType::AdjStruct:
        return "AdjStruct";
    case ESysetMetaItemType::AdjNode:
        return "AdjNode";
    case ESysetMetaItemType::Cb:
        return "Cb";
    case ESysetMetaItemType::CbFunction:
        return "CbFunction";
    case ESysetMetaItemType::CbCondParam:
        return "CbCondParam";
    case ESysetMetaItemType::Root:
        return "Root";
    }
    return "UNEXPECTED";
}

// The enumerator's number is the index, so the names must keep the enumeration's order. A number
// of 15 or more gives "UNEXPECTED".
char const* toString(ESysetMetaDataType type)
{
    static char const* const kNames[] = {"Undefined", "Bool",   "Int8",      "UInt8",     "Int16",
                                         "UInt16",    "Int32",  "UInt32",    "Int64",     "UInt64",
                                         "Float",     "Double", "CZyBuffer", "CZyString", "CZyByteStream"};
    const std::uint32_t i = static_cast<std::uint32_t>(type);
    return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "UNEXPECTED";
}

// The shift leaves 0 to 3, so the index stays in the table. 0x800007F4 gives 2, AdjStruct. A field
// id such as 0x87F30001 gives 2 as well, so ask the node itself when AdjStruct and AdjNode must be
// told apart.
ESysetMetaItemType getItemType(std::uint32_t itemId)
{
    static const ESysetMetaItemType kKinds[] = {ESysetMetaItemType::Cb, ESysetMetaItemType::CbFunction,
                                                ESysetMetaItemType::AdjStruct, ESysetMetaItemType::Key};
    return kKinds[itemId >> 30];
}
} // namespace NSysetMeta
