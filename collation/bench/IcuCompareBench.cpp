// The key's compare against bare ICU doing the same work: both texts
// converted into stack buffers, then one collator compare at the same strength.
#include <sortkey_icu40/IcuCollationKey.hpp>

#include <benchmark/benchmark.h>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// A German text of exactly n bytes; the pair differs in its last byte only,
// so every compare reads both texts whole.
std::string germanText(std::size_t n, char last)
{
    static const char kSentence[] = "Größere Straßenbahnzüge fahren über die Brücke nach Köln ";
    std::string text;
    while (text.size() + sizeof(kSentence) - 1 < n)
    {
        text += kSentence;
    }
    for (const char* p = kSentence; text.size() < n - 1; ++p)
    {
        // ASCII only at the cut, so the text stays valid UTF-8.
        text += (static_cast<unsigned char>(*p) < 0x80) ? *p : 'e';
    }
    text += last;
    return text;
}

struct SPair
{
    explicit SPair(std::size_t n) : a(germanText(n, 'a')), b(germanText(n, 'b')) {}
    std::string a;
    std::string b;
};

ICollationKey::CollationErrors sErr = ICollationKey::COLLATION_ERROR_NONE;
const IcuCollationKey& germanKey()
{
    static const IcuCollationKey key("icudt40l.dat", "de", "DE", sErr);
    return key;
}

UCollator* bareCollator()
{
    static UCollator* collator = []
    {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* c = ucol_open("de_DE", &status);
        ucol_setStrength(c, UCOL_QUATERNARY);
        return c;
    }();
    return collator;
}

// Slot 8 at the given level; at the key's own level it compares as slot 7
// does, at another level with one clone per call.
void keyCompareAt(benchmark::State& state, ICollationKey::CollationKeyLevel level)
{
    const SPair pair(static_cast<std::size_t>(state.range(0)));
    const IcuCollationKey& key = germanKey();
    ICollationKey::CollationErrors err = ICollationKey::COLLATION_ERROR_NONE;
    const int la = static_cast<int>(pair.a.size());
    const int lb = static_cast<int>(pair.b.size());
    if (level == key.getCollationKeyLevel())
    {
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(key.compare(pair.a.data(), la, pair.b.data(), lb, err));
        }
    }
    else
    {
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(key.compare(pair.a.data(), la, pair.b.data(), lb, level, err));
        }
    }
    if (err != 0)
    {
        state.SkipWithError("compare failed");
    }
}

void bareIcu(benchmark::State& state)
{
    const SPair pair(static_cast<std::size_t>(state.range(0)));
    UCollator* collator = bareCollator();
    const int la = static_cast<int>(pair.a.size());
    const int lb = static_cast<int>(pair.b.size());
    for (auto _ : state)
    {
        UChar ua[256];
        UChar ub[256];
        int32_t na = 0;
        int32_t nb = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(ua, 256, &na, pair.a.data(), la, &status);
        u_strFromUTF8(ub, 256, &nb, pair.b.data(), lb, &status);
        benchmark::DoNotOptimize(ucol_strcoll(collator, ua, na, ub, nb));
    }
}

void icuStrcollUtf8(benchmark::State& state)
{
    const SPair pair(static_cast<std::size_t>(state.range(0)));
    UCollator* collator = bareCollator();
    const int la = static_cast<int>(pair.a.size());
    const int lb = static_cast<int>(pair.b.size());
    for (auto _ : state)
    {
        UErrorCode status = U_ZERO_ERROR;
        benchmark::DoNotOptimize(ucol_strcollUTF8(collator, pair.a.data(), la, pair.b.data(), lb, &status));
    }
}
} // namespace

// On a loaded machine the fastest repetition is the steadiest figure.
double fastest(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(bareIcu)->Name("Icu/BareStrcoll")->ComputeStatistics("min", fastest)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_CAPTURE(keyCompareAt, Slot7, ICollationKey::COLLATION_KEY_LEVEL_QUATERNARY)
    ->Name("Icu/KeyCompare")
    ->ComputeStatistics("min", fastest)
    ->Arg(8)
    ->Arg(32)
    ->Arg(128);
BENCHMARK(icuStrcollUtf8)->Name("Icu/StrcollUTF8")->ComputeStatistics("min", fastest)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_CAPTURE(keyCompareAt, OtherLevel, ICollationKey::COLLATION_KEY_LEVEL_PRIMARY)
    ->Name("Icu/KeyCompareOtherLevel")
    ->ComputeStatistics("min", fastest)
    ->Arg(8)
    ->Arg(32)
    ->Arg(128);

BENCHMARK_MAIN();
