// Writes the China, Hong Kong, Taiwan and Korea order tables as read-only
// C++ arrays, from ICU's market collations. Runs at build time only.
#include <unicode/alphaindex.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
const unsigned kUnranked = 0xFFFFu;

void usage(FILE* out)
{
    std::fprintf(out, "usage: sortkey_asia_tablegen OUTPUT.cpp\n"
                      "Writes the Chinese and Korean order tables of libsortkey_asia as C++ arrays.\n"
                      "  -h, --help  this text\n");
}

[[noreturn]] void fail(const char* what, UErrorCode status)
{
    std::fprintf(stderr, "sortkey_asia_tablegen: %s: %s\n", what, u_errorName(status));
    std::exit(1);
}

std::unique_ptr<icu::Collator> collatorFor(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(name), status));
    if (U_FAILURE(status) || !collator)
    {
        fail(name, status);
    }
    return collator;
}

std::string sortKey(const icu::Collator& collator, UChar32 c)
{
    const icu::UnicodeString s(c);
    const int32_t n = collator.getSortKey(s, nullptr, 0);
    std::string key(static_cast<std::size_t>(n), '\0');
    collator.getSortKey(s, reinterpret_cast<uint8_t*>(&key[0]), n);
    return key;
}

// In the collator's order; equal keys by code point.
void sortByCollator(const icu::Collator& collator, std::vector<UChar32>& chars)
{
    std::vector<std::pair<std::string, UChar32>> keyed;
    keyed.reserve(chars.size());
    for (UChar32 c : chars)
    {
        keyed.emplace_back(sortKey(collator, c), c);
    }
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < keyed.size(); ++i)
    {
        chars[i] = keyed[i].second;
    }
}

// The ideographs of the Basic Multilingual Plane (the unified block and extension A).
std::vector<UChar32> ideographs()
{
    std::vector<UChar32> out;
    for (UChar32 c = 0x3400; c <= 0x9FFF; ++c)
    {
        if ((c <= 0x4DBF || c >= 0x4E00) && u_hasBinaryProperty(c, UCHAR_UNIFIED_IDEOGRAPH))
        {
            out.push_back(c);
        }
    }
    return out;
}

// The precomposed Latin letters whose canonical decomposition starts with base.
std::vector<UChar32> accentedForms(UChar32 base)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
    {
        fail("NFD", status);
    }
    std::vector<UChar32> out;
    const UChar32 ranges[][2] = {{0x00C0, 0x024F}, {0x1E00, 0x1EFF}};
    for (const auto& r : ranges)
    {
        for (UChar32 c = r[0]; c <= r[1]; ++c)
        {
            icu::UnicodeString d;
            if (nfd->getDecomposition(c, d) && d.length() > 1 && d.char32At(0) == base)
            {
                out.push_back(c);
            }
        }
    }
    return out;
}

struct SLetterForms
{
    std::vector<UChar32> capitals; // letter, accented, circled, full-width
    std::vector<UChar32> smalls;
};

SLetterForms letterForms(const icu::Collator& collator, int letter)
{
    SLetterForms forms;
    const UChar32 capital = 'A' + letter;
    const UChar32 small = 'a' + letter;
    std::vector<UChar32> accented = accentedForms(capital);
    sortByCollator(collator, accented);
    forms.capitals.push_back(capital);
    forms.capitals.insert(forms.capitals.end(), accented.begin(), accented.end());
    forms.capitals.push_back(0x24B6 + letter);
    forms.capitals.push_back(0xFF21 + letter);
    accented = accentedForms(small);
    sortByCollator(collator, accented);
    forms.smalls.push_back(small);
    forms.smalls.insert(forms.smalls.end(), accented.begin(), accented.end());
    forms.smalls.push_back(0x24D0 + letter);
    forms.smalls.push_back(0xFF41 + letter);
    return forms;
}

bool isAsciiPunctuation(UChar32 c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// One market's rank table, filled in order.
class CRankTable
{
public:
    // Every market ranks U+0000 first and the space second.
    CRankTable() : mRanks(65536, kUnranked), mNext(0)
    {
        put(0);
        put(0x20);
    }

    void put(UChar32 c)
    {
        if (c >= 0 && c <= 0xFFFF && mRanks[static_cast<std::size_t>(c)] == kUnranked)
        {
            mRanks[static_cast<std::size_t>(c)] = mNext++;
        }
    }
    void put(const std::vector<UChar32>& chars)
    {
        for (UChar32 c : chars)
        {
            put(c);
        }
    }
    void putLetter(const icu::Collator& collator, int letter)
    {
        const SLetterForms forms = letterForms(collator, letter);
        put(forms.capitals);
        put(forms.smalls);
    }
    // Digits (each with its full-width form), symbols, then the Latin-1
    // signs with U+00D7 highest.
    void putTail(const icu::Collator& collator)
    {
        for (UChar32 d = 0; d < 10; ++d)
        {
            put('0' + d);
            put(0xFF10 + d);
        }
        std::vector<UChar32> symbols;
        for (UChar32 c = 0x21; c <= 0x7E; ++c)
        {
            if (isAsciiPunctuation(c))
            {
                symbols.push_back(c);
                symbols.push_back(0xFF01 + (c - 0x21));
            }
        }
        for (UChar32 c = 0x3000; c <= 0x303F; ++c)
        {
            if (!u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC))
            {
                symbols.push_back(c);
            }
        }
        for (UChar32 c = 0xFF5F; c <= 0xFF65; ++c)
        {
            symbols.push_back(c);
        }
        sortByCollator(collator, symbols);
        put(symbols);
        std::vector<UChar32> signs;
        for (UChar32 c = 0xA0; c <= 0xBF; ++c)
        {
            signs.push_back(c);
        }
        signs.push_back(0xF7);
        sortByCollator(collator, signs);
        put(signs);
        put(0xD7);
    }
    const std::vector<unsigned>& ranks() const { return mRanks; }
    unsigned count() const { return mNext; }

private:
    std::vector<unsigned> mRanks;
    unsigned mNext;
};

// Ideographs in the collator's order, split by the buckets of its alphabetic index.
std::vector<std::pair<icu::UnicodeString, std::vector<UChar32>>> bucketed(const char* locale,
                                                                          const icu::Collator& collator)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::AlphabeticIndex index{icu::Locale(locale), status};
    const int32_t count = index.getBucketCount(status);
    if (U_FAILURE(status))
    {
        fail(locale, status);
    }
    std::vector<std::pair<icu::UnicodeString, std::vector<UChar32>>> buckets(static_cast<std::size_t>(count));
    index.resetBucketIterator(status);
    for (int32_t i = 0; index.nextBucket(status); ++i)
    {
        if (index.getBucketLabelType() == U_ALPHAINDEX_NORMAL)
        {
            buckets[static_cast<std::size_t>(i)].first = index.getBucketLabel();
        }
    }
    std::vector<UChar32> han = ideographs();
    sortByCollator(collator, han);
    for (UChar32 c : han)
    {
        const int32_t b = index.getBucketIndex(icu::UnicodeString(c), status);
        if (U_FAILURE(status) || b < 0 || b >= count)
        {
            fail("bucket", status);
        }
        buckets[static_cast<std::size_t>(b)].second.push_back(c);
    }
    return buckets;
}

CRankTable china()
{
    const char* locale = "zh@collation=pinyin";
    const std::unique_ptr<icu::Collator> collator = collatorFor(locale);
    CRankTable table;
    bool done[26] = {};
    for (const auto& bucket : bucketed(locale, *collator))
    {
        table.put(bucket.second);
        const icu::UnicodeString& label = bucket.first;
        if (label.length() == 1 && label[0] >= 'A' && label[0] <= 'Z')
        {
            table.putLetter(*collator, label[0] - 'A');
            done[label[0] - 'A'] = true;
        }
    }
    for (int l = 0; l < 26; ++l)
    {
        if (!done[l])
        {
            table.putLetter(*collator, l);
        }
    }
    table.putTail(*collator);
    return table;
}

CRankTable hongKong()
{
    const std::unique_ptr<icu::Collator> collator = collatorFor("zh@collation=stroke");
    CRankTable table;
    std::vector<UChar32> han = ideographs();
    sortByCollator(*collator, han);
    table.put(han);
    for (UChar32 c = 0xE000; c <= 0xF8FF; ++c)
    {
        table.put(c);
    }
    for (int l = 0; l < 26; ++l)
    {
        table.putLetter(*collator, l);
    }
    table.putTail(*collator);
    return table;
}

CRankTable taiwan()
{
    const char* locale = "zh@collation=zhuyin";
    const std::unique_ptr<icu::Collator> collator = collatorFor(locale);
    CRankTable table;
    for (const auto& bucket : bucketed(locale, *collator))
    {
        const icu::UnicodeString& label = bucket.first;
        if (label.length() == 1 && label[0] >= 0x3105 && label[0] <= 0x312F)
        {
            table.put(label[0]);
        }
        table.put(bucket.second);
    }
    for (int l = 0; l < 26; ++l)
    {
        table.putLetter(*collator, l);
    }
    table.putTail(*collator);
    return table;
}

typedef std::vector<std::pair<unsigned, int>> Pairs;

// Compatibility jamo and the KS X 1001 syllables in the "ko" order, and
// the ideographs that order places at one of those syllables, with its rank.
Pairs koreaHangul()
{
    const std::unique_ptr<icu::Collator> collator = collatorFor("ko");
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("EUC-KR", &status);
    if (U_FAILURE(status))
    {
        fail("EUC-KR", status);
    }
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::vector<UChar32> chars;
    for (UChar32 c = 0x3131; c <= 0x318E; ++c)
    {
        chars.push_back(c);
    }
    std::vector<UChar32> syllables;
    for (UChar32 c = 0xAC00; c <= 0xD7A3; ++c)
    {
        const UChar unit = static_cast<UChar>(c);
        char bytes[8];
        status = U_ZERO_ERROR;
        if (ucnv_fromUChars(converter, bytes, sizeof bytes, &unit, 1, &status) == 2 && U_SUCCESS(status))
        {
            chars.push_back(c);
            syllables.push_back(c);
        }
    }
    ucnv_close(converter);
    sortByCollator(*collator, chars);
    Pairs pairs;
    std::map<UChar32, int> rankOf;
    for (std::size_t i = 0; i < chars.size(); ++i)
    {
        pairs.emplace_back(static_cast<unsigned>(chars[i]), static_cast<int>(i));
        rankOf[chars[i]] = static_cast<int>(i);
    }
    const std::unique_ptr<icu::Collator> primary(collator->clone());
    primary->setStrength(icu::Collator::PRIMARY);
    std::map<std::string, UChar32> readings;
    for (UChar32 s : syllables)
    {
        readings.emplace(sortKey(*primary, s), s);
    }
    std::vector<UChar32> han = ideographs();
    for (UChar32 c = 0xF900; c <= 0xFAFF; ++c)
    {
        han.push_back(c);
    }
    for (UChar32 c : han)
    {
        const auto it = readings.find(sortKey(*primary, c));
        if (it != readings.end())
        {
            pairs.emplace_back(static_cast<unsigned>(c), rankOf[it->second]);
        }
    }
    return pairs;
}

// Space, then per letter: capital with its full-width form (one rank) and
// its accented forms, then the same for the small letter.
Pairs koreaLatin()
{
    const std::unique_ptr<icu::Collator> collator = collatorFor("ko");
    Pairs pairs;
    int rank = 0;
    pairs.emplace_back(0x20u, rank++);
    for (int l = 0; l < 26; ++l)
    {
        for (UChar32 base : {static_cast<UChar32>('A' + l), static_cast<UChar32>('a' + l)})
        {
            const UChar32 fullWidth = base + (0xFF21 - 'A');
            pairs.emplace_back(static_cast<unsigned>(base), rank);
            pairs.emplace_back(static_cast<unsigned>(fullWidth), rank++);
            std::vector<UChar32> accented = accentedForms(base);
            sortByCollator(*collator, accented);
            for (UChar32 c : accented)
            {
                pairs.emplace_back(static_cast<unsigned>(c), rank++);
            }
        }
    }
    return pairs;
}

// Digits, then ASCII punctuation, each followed by its full-width form,
// then the Latin-1 signs.
Pairs koreaSymbols()
{
    Pairs pairs;
    int rank = 0;
    for (UChar32 d = 0; d < 10; ++d)
    {
        pairs.emplace_back(static_cast<unsigned>('0' + d), rank++);
        pairs.emplace_back(static_cast<unsigned>(0xFF10 + d), rank++);
    }
    for (UChar32 c = 0x21; c <= 0x7E; ++c)
    {
        if (isAsciiPunctuation(c))
        {
            pairs.emplace_back(static_cast<unsigned>(c), rank++);
            pairs.emplace_back(static_cast<unsigned>(0xFF01 + (c - 0x21)), rank++);
        }
    }
    for (UChar32 c = 0xA1; c <= 0xBF; ++c)
    {
        pairs.emplace_back(static_cast<unsigned>(c), rank++);
    }
    pairs.emplace_back(0xD7u, rank++);
    pairs.emplace_back(0xF7u, rank++);
    return pairs;
}

void writeRanks(FILE* out, const char* name, const CRankTable& table)
{
    std::fprintf(out, "// %u ranked characters.\nextern const unsigned short %s[65536] = {\n", table.count(), name);
    const std::vector<unsigned>& ranks = table.ranks();
    for (std::size_t i = 0; i < ranks.size(); ++i)
    {
        std::fprintf(out, "0x%04X,%s", ranks[i], (i % 16 == 15) ? "\n" : "");
    }
    std::fprintf(out, "};\n\n");
}

void writePairs(FILE* out, const char* name, Pairs pairs)
{
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const std::pair<unsigned, int>& a, const std::pair<unsigned, int>& b)
                     { return a.first < b.first; });
    std::fprintf(out, "extern const SKoreaPair %s[] = {\n", name);
    for (std::size_t i = 0; i < pairs.size(); ++i)
    {
        std::fprintf(out, "{0x%04X,%d},%s", pairs[i].first, pairs[i].second, (i % 8 == 7) ? "\n" : "");
    }
    std::fprintf(out, "};\nextern const int %sCount = %zu;\n\n", name, pairs.size());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        usage(stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-')
    {
        std::fprintf(stderr, "sortkey_asia_tablegen: %s\n", argc != 2 ? "one output file expected" : "unknown option");
        usage(stderr);
        return 2;
    }
    const std::string path = argv[1];
    const std::string temp = path + ".tmp";
    FILE* out = std::fopen(temp.c_str(), "w");
    if (out == nullptr)
    {
        std::perror(temp.c_str());
        return 1;
    }
    std::fprintf(out,
                 "// Generated by sortkey_asia_tablegen from ICU %s. Do not edit.\n"
                 "#include \"AsiaTables.hpp\"\n\nnamespace SortKeyAsia\n{\n",
                 U_ICU_VERSION);
    writeRanks(out, "gChinaRanks", china());
    writeRanks(out, "gHongKongRanks", hongKong());
    writeRanks(out, "gTaiwanRanks", taiwan());
    writePairs(out, "gKoreaHangul", koreaHangul());
    writePairs(out, "gKoreaLatin", koreaLatin());
    writePairs(out, "gKoreaSymbols", koreaSymbols());
    std::fprintf(out, "}\n");
    if (std::fclose(out) != 0 || std::rename(temp.c_str(), path.c_str()) != 0)
    {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}
