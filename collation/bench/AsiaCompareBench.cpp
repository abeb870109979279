// The market orders on 16-character texts beside the ICU key for the same
// language on the same texts.
#include <sortkey_asia/UTF8Collation.hpp>
#include <sortkey_icu40/IcuCollationKey.hpp>

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// Pairs that differ in their last character only.
struct STexts
{
    const char* language;
    const char* country;
    std::string a;
    std::string b;
};
const STexts kChinese = {"zh", "CN", "中华人民共和国北京市海淀区中关村", "中华人民共和国北京市海淀区中关镇"};
const STexts kJapanese = {"ja", "JP", "とうきょうとちよだくまるのうちい", "とうきょうとちよだくまるのうちろ"};

void marketOrder(benchmark::State& state, int (*order)(void*, int, const char*, int, const char*), const STexts& texts)
{
    // The orders take lengths in bytes: each of the 16 characters here is three bytes in UTF-8, so
    // both lengths are 48.
    const int la = static_cast<int>(texts.a.size());
    const int lb = static_cast<int>(texts.b.size());
    for (auto _ : state)
    {
        // The null context is fine because the orders ignore that argument. DoNotOptimize keeps
        // the compiler from dropping a call whose result is otherwise unused.
        benchmark::DoNotOptimize(order(nullptr, la, texts.a.data(), lb, texts.b.data()));
    }
}

void icuKey(benchmark::State& state, const STexts& texts)
{
    ICollationKey::CollationErrors err = ICollationKey::COLLATION_ERROR_NONE;
    // Built ahead of the timed loop, so that loading the data and opening the collator don't count
    // towards the figure.
    const IcuCollationKey key("icudt40l.dat", texts.language, texts.country, err);
    if (err != 0)
    {
        state.SkipWithError("no collator");
        // Leaves before the loop, so a key that failed to set up is not used for a compare.
        return;
    }
    const int la = static_cast<int>(texts.a.size());
    const int lb = static_cast<int>(texts.b.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(key.compare(texts.a.data(), la, texts.b.data(), lb, err));
    }
}
} // namespace

// The 16 in the names is the text length in characters; no range argument is passed.
BENCHMARK_CAPTURE(marketOrder, China, UTF8CollationChina, kChinese)->Name("Asia/UTF8CollationChina/16");
BENCHMARK_CAPTURE(icuKey, ZhCN, kChinese)->Name("Asia/IcuCollationKey_zh_CN/16");
BENCHMARK_CAPTURE(marketOrder, ReadingEntryJapan, UTF8CollationReadingEntryJapan, kJapanese)
    ->Name("Asia/UTF8CollationReadingEntryJapan/16");
BENCHMARK_CAPTURE(icuKey, JaJP, kJapanese)->Name("Asia/IcuCollationKey_ja_JP/16");
