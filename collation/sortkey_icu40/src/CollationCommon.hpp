#ifndef SORTKEY_ICU40_COLLATIONCOMMON_HPP
#define SORTKEY_ICU40_COLLATIONCOMMON_HPP

// The algorithms that IcuCollationKey and CCollationKey share; each class
// passes its own state and its own process-wide lock.
#include <sortkey_icu40/ICollationKey.hpp>
#include <sortkey_icu40/Utf16Text.hpp>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyScopedPtr.hpp>
#include <corekit/ZySharedPtr.hpp>

#include <unicode/coll.h>

#include <atomic>

namespace __attribute__((visibility("hidden"))) SortKeyIcu
{
    typedef ICollationKey::CollationKeyLevel Level;
    typedef ICollationKey::CollationErrors Errors;

    const CZyString& defaultLanguage();
    const CZyString& defaultCountry();

    // Runs once per flag: the flag is read without the lock, then again under it.
    void startup(std::atomic<bool> & flag, CZyCriticalSection & lock, const CZyString& dataPath);
    void cleanup(std::atomic<bool> & flag);

    Level clampLevel(Level level);
    void applyLevel(Level level, icu::Collator * collator);

    // A negative length reads up to the NUL.
    int resolveLength(const char* text, int length);
    // Sign of a byte compare of the texts cut at their lengths and first NUL.
    int compareBytes(const char* a, int lenA, const char* b, int lenB);
    // Null rules, then the collator over UTF-16 (bytewise without a collator
    // or for ill-formed UTF-8). No initialisation check.
    int compareTexts(const char* a, int lenA, const char* b, int lenB, const icu::Collator* collator, Errors& err);
    // Compares with a clone of the collator at the level; none gives 0 and 8.
    int compareWithClone(const char* a, int lenA, const char* b, int lenB, Level level, const icu::Collator* collator,
                         Errors& err);

    // The empty-text rule: false with result set when no compare is to run.
    // A text is empty when it is null, of length 0, or starts with NUL.
    bool checkTexts(bool initialised, const char* a, int lenA, const char* b, int lenB, Errors& err, int& result);

    // A new collator for language (with optional "@keywords") and country, or
    // none with err 3. country receives the country the locale settled on.
    icu::Collator* createCollator(const CZyString& language, CZyString& country, Errors& err);

    // A key's own state, as the operations below change it.
    struct SKeyState
    {
        CZyString& language;
        CZyString& country;
        Level& level;
        TZySharedPtr<icu::Collator>& collator;
        bool& initialised;
    };

    // Creates the key's collator after a start-up; fileAccessError is the
    // class's code for a data file that could not be read.
    void initKey(SKeyState key, CZyCriticalSection & lock, Errors fileAccessError, Errors & err);
    // country receives the country the creation settled on.
    void setLocale(SKeyState key, const CZyString& locale, CZyString& country, Errors& err);
    void setLevel(SKeyState key, Level level, Errors & err);
    // Compare with a locale, country and level; country as in setLocale.
    int compareWithLocale(const char* a, int lenA, const char* b, int lenB, Level level, const CZyString& locale,
                          CZyString& country, const CZyString& keyLanguage, const CZyString& keyCountry, Level keyLevel,
                          const icu::Collator* keyCollator, bool initialised, Errors& err);
    // A string's own buffer with a length no longer than the buffer.
    int boundLength(const CZyString& text, int length);
} // namespace SortKeyIcu

#endif
