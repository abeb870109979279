/*
 * Creates ICU collators for a language and country and compares two byte texts with them, or by
 * their bytes where no collator can serve. The key's members come in by reference, in an SKeyState
 * for the operations that change them, so results are written straight into the key. Collators are
 * made from the locale that makeLocale builds; createCollator also checks that ICU really found
 * that locale. Comparing with a locale runs from the empty-text rule in checkTexts to
 * compareTexts, through a clone or a new collator when level or locale differ from the key's.
 * startup has to come before the first collator, because it tells ICU where its data lies.
 */
#include "CollationCommon.hpp"

#include <corekit/ZyAutoLock.hpp>

#include <unicode/locid.h>
#include <unicode/uclean.h>
#include <unicode/ustring.h>
#include <unicode/putil.h>

#include <cstring>
#include <strings.h>

namespace SortKeyIcu
{
namespace
{
// Indexed by level, so the order must follow the values 0 to 3 that clampLevel lets through.
const icu::Collator::ECollationStrength sStrengths[4] = {icu::Collator::PRIMARY, icu::Collator::SECONDARY,
                                                         icu::Collator::TERTIARY, icu::Collator::QUATERNARY};

bool sameText(const char* a, const char* b)
{
    return strcasecmp(a, b) == 0;
}

// The collator's valid locale fits the request: not the root order, the
// requested language, and where it names a country the requested one.
bool validLocaleFits(const icu::Collator& collator, const icu::Locale& requested)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU does not fail for an unknown locale but falls back towards root with a mere warning, so
    // the locale it really found has to be asked for.
    const icu::Locale valid = collator.getLocale(ULOC_VALID_LOCALE, status);
    if (U_FAILURE(status) || valid.isBogus())
    {
        return false;
    }
    const char* language = valid.getLanguage();
    if (language[0] == '\0' || sameText(valid.getName(), "root") || !sameText(language, requested.getLanguage()))
    {
        return false;
    }
    // A collator found for "de" alone serves a request for de_DE; one found for another country
    // does not.
    return valid.getCountry()[0] == '\0' || sameText(valid.getCountry(), requested.getCountry());
}
} // namespace

// "de@collation=phonebook": the keywords go to the locale as keywords, so
// that a country can stand between language and keywords.
icu::Locale makeLocale(const CZyString& language, const CZyString& country, CZyString& bare)
{
    const char* text = language.getBuffer();
    const char* at = std::strchr(text, '@');
    // For "de@collation=phonebook" at - text is 2, so bare becomes "de" and the text after the '@'
    // goes in as keywords.
    bare = at == nullptr ? language : CZyString(text, static_cast<unsigned int>(at - text));
    return icu::Locale(bare.getBuffer(), country.getBuffer(), nullptr, at == nullptr ? nullptr : at + 1);
}

const CZyString& defaultLanguage()
{
    // Built on first use, so the value is ready even for a key constructed during static
    // initialisation.
    static const CZyString value("en");
    return value;
}

const CZyString& defaultCountry()
{
    static const CZyString value("US");
    return value;
}

void startup(std::atomic<bool>& flag, CZyCriticalSection& lock, const CZyString& dataPath)
{
    if (flag.load(std::memory_order_acquire))
    {
        return;
    }
    TZyAutoLock<CZyCriticalSection> guard(lock);
    // Another thread may have finished the start-up while this one waited for the lock.
    if (!flag.load(std::memory_order_relaxed))
    {
        u_setDataDirectory(dataPath.getBuffer());
        // Set last, so that a thread reading true with acquire also sees the directory in place.
        // Later calls with another path change nothing until cleanup clears the flag.
        flag.store(true, std::memory_order_release);
    }
}

void cleanup(std::atomic<bool>& flag)
{
    // ICU requires that its objects are gone and no other thread is using it when u_cleanup runs.
    u_cleanup();
    flag.store(false, std::memory_order_release);
}

Level clampLevel(Level level)
{
    // Keeps the index inside sStrengths: -1 becomes primary, 7 becomes quaternary.
    const int value = static_cast<int>(level);
    if (value < 0)
    {
        return ICollationKey::COLLATION_KEY_LEVEL_PRIMARY;
    }
    if (value > 3)
    {
        return ICollationKey::COLLATION_KEY_LEVEL_QUATERNARY;
    }
    return level;
}

void applyLevel(Level level, icu::Collator* collator)
{
    if (collator != nullptr)
    {
        collator->setStrength(sStrengths[clampLevel(level)]);
    }
}

int resolveLength(const char* text, int length)
{
    if (length >= 0 || text == nullptr)
    {
        return length < 0 ? 0 : length;
    }
    const std::size_t n = std::strlen(text);
    return n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(n);
}

int compareBytes(const char* a, int lenA, const char* b, int lenB)
{
    // Both pointers must be non-null and both lengths resolved, since a negative one would turn
    // into a huge size_t. "ab" passed with length 5 counts as 2 bytes.
    const std::size_t na = strnlen(a, static_cast<std::size_t>(lenA));
    const std::size_t nb = strnlen(b, static_cast<std::size_t>(lenB));
    const int c = std::memcmp(a, b, na < nb ? na : nb);
    if (c != 0)
    {
        return c < 0 ? -1 : 1;
    }
    // After an equal prefix the shorter text sorts first: "ab" against "abc" gives -1.
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

int compareTexts(const char* a, int lenA, const char* b, int lenB, const icu::Collator* collator, Errors& err)
{
    err = ICollationKey::COLLATION_ERROR_NONE;
    if (a == nullptr || b == nullptr)
    {
        // Null sorts before any text, even an empty one, whereas checkTexts counts null and empty
        // as the same.
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    lenA = resolveLength(a, lenA);
    lenB = resolveLength(b, lenB);
    if (collator == nullptr)
    {
        return compareBytes(a, lenA, b, lenB);
    }
    CUtf16Text ua;
    CUtf16Text ub;
    // One ill-formed text sends both to the byte compare, and err stays clear.
    if (!ua.assign(a, lenA) || !ub.assign(b, lenB))
    {
        return compareBytes(a, lenA, b, lenB);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator->compare(ua.units(), ua.length(), ub.units(), ub.length(), status);
    if (U_FAILURE(status))
    {
        err = ICollationKey::COLLATION_ERROR_COMPARE_FAILED;
        return 0;
    }
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

int compareWithClone(const char* a, int lenA, const char* b, int lenB, Level level, const icu::Collator* collator,
                     Errors& err)
{
    err = ICollationKey::COLLATION_ERROR_NONE;
    if (collator == nullptr)
    {
        err = ICollationKey::COLLATION_ERROR_NOT_INITIALISED;
        return 0;
    }
    // Strength belongs to the collator, so setting it on the key's own would alter later compares.
    TZyScopedPtr<icu::Collator> clone(collator->clone());
    if (clone.get() == nullptr)
    {
        err = ICollationKey::COLLATION_ERROR_COMPARE_FAILED;
        return 0;
    }
    applyLevel(level, clone.get());
    return compareTexts(a, lenA, b, lenB, clone.get(), err);
}

bool checkTexts(bool initialised, const char* a, int lenA, const char* b, int lenB, Errors& err, int& result)
{
    // The -1 stands for a key that is not initialised. err is written only in that case, so
    // callers clear it first.
    result = -1;
    if (!initialised)
    {
        err = ICollationKey::COLLATION_ERROR_NOT_INITIALISED;
        return false;
    }
    const bool emptyA = a == nullptr || lenA == 0 || a[0] == '\0';
    const bool emptyB = b == nullptr || lenB == 0 || b[0] == '\0';
    if (!emptyA && !emptyB)
    {
        return true;
    }
    result = emptyA && emptyB ? 0 : (emptyB ? 1 : -1);
    return false;
}

icu::Collator* createCollator(const CZyString& language, CZyString& country, Errors& err)
{
    err = ICollationKey::COLLATION_ERROR_NONE;
    if (language.isEmpty())
    {
        err = ICollationKey::COLLATION_ERROR_LOCALE_NOT_SUPPORTED;
        return nullptr;
    }
    CZyString bare;
    const icu::Locale locale = makeLocale(language, country, bare);
    if (locale.isBogus())
    {
        err = ICollationKey::COLLATION_ERROR_LOCALE_NOT_SUPPORTED;
        return nullptr;
    }
    CZyString settled = country.isEmpty() ? CZyString(locale.getCountry()) : country;
    // Without keywords ICU's name must read language_country apart from case: "de" and "de" join
    // to "de_de", which matches "de_DE". With keywords the name is longer, so the check is passed
    // over.
    if (std::strchr(locale.getName(), '@') == nullptr)
    {
        CZyString joined(bare);
        joined.append("_");
        joined.append(settled);
        if (!sameText(joined.getBuffer(), locale.getName()))
        {
            err = ICollationKey::COLLATION_ERROR_LOCALE_NOT_SUPPORTED;
            return nullptr;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Collator* collator = icu::Collator::createInstance(locale, status);
    if (U_FAILURE(status) || collator == nullptr || !validLocaleFits(*collator, locale))
    {
        delete collator;
        err = ICollationKey::COLLATION_ERROR_LOCALE_NOT_SUPPORTED;
        return nullptr;
    }
    // ICU's own spelling of the country ("de" becomes "DE").
    country = locale.getCountry()[0] != '\0' ? CZyString(locale.getCountry()) : settled;
    return collator;
}

void initKey(SKeyState key, CZyCriticalSection& lock, Errors fileAccessError, Errors& err)
{
    CZyString bare;
    icu::Locale locale = makeLocale(key.language, key.country, bare);
    if (locale.isBogus())
    {
        // err keeps this code even if the default collator is then created, so a key can be
        // initialised and still report an unsupported locale. Success writes nothing to err, so
        // the caller has to clear it beforehand.
        key.language = defaultLanguage();
        key.country = defaultCountry();
        err = ICollationKey::COLLATION_ERROR_LOCALE_NOT_SUPPORTED;
        locale = makeLocale(key.language, key.country, bare);
        if (locale.isBogus())
        {
            return;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Collator* collator = nullptr;
    {
        TZyAutoLock<CZyCriticalSection> guard(lock);
        collator = icu::Collator::createInstance(locale, status);
    }
    // Later rules override earlier ones; warnings count as success.
    const bool failed = U_FAILURE(status);
    // For U_FILE_ACCESS_ERROR without a collator, outcome goes from NO_COLLATOR to
    // COLLATOR_CREATION and ends as fileAccessError.
    Errors outcome = ICollationKey::COLLATION_ERROR_NONE;
    if (collator == nullptr)
    {
        outcome = ICollationKey::COLLATION_ERROR_NO_COLLATOR;
    }
    if (failed)
    {
        outcome = ICollationKey::COLLATION_ERROR_COLLATOR_CREATION;
    }
    if (status == U_FILE_ACCESS_ERROR)
    {
        outcome = fileAccessError;
    }
    if (status == U_MISSING_RESOURCE_ERROR)
    {
        outcome = ICollationKey::COLLATION_ERROR_RESOURCE_MISSING;
    }
    if (failed && collator != nullptr)
    {
        outcome = ICollationKey::COLLATION_ERROR_NO_COLLATOR;
        delete collator;
        collator = nullptr;
    }
    if (collator == nullptr)
    {
        err = outcome;
        return;
    }
    applyLevel(key.level, collator);
    key.collator = collator;
    key.initialised = true;
}

void setLocale(SKeyState key, const CZyString& locale, CZyString& country, Errors& err)
{
    err = ICollationKey::COLLATION_ERROR_NONE;
    if (locale == key.language && country == key.country)
    {
        return;
    }
    // Created before the key is touched, so on failure the key keeps its language, country and
    // collator.
    icu::Collator* collator = createCollator(locale, country, err);
    if (collator == nullptr)
    {
        return;
    }
    if (!locale.isEmpty())
    {
        key.language = locale;
    }
    if (!country.isEmpty())
    {
        key.country = country;
    }
    // A new collator starts at its locale's own strength, so the key's level has to be put on it
    // again.
    applyLevel(key.level, collator);
    key.collator = collator;
}

void setLevel(SKeyState key, Level level, Errors& err)
{
    err = ICollationKey::COLLATION_ERROR_NONE;
    level = clampLevel(level);
    if (level == key.level)
    {
        return;
    }
    if (key.collator.isNull())
    {
        // A copy, because createCollator writes the settled country back and a level change must
        // not alter the key's.
        CZyString country(key.country);
        icu::Collator* collator = createCollator(key.language, country, err);
        if (collator == nullptr)
        {
            return;
        }
        key.collator = collator;
    }
    applyLevel(level, key.collator.get());
    key.level = level;
}

int compareWithLocale(const char* a, int lenA, const char* b, int lenB, Level level, const CZyString& locale,
                      CZyString& country, const CZyString& keyLanguage, const CZyString& keyCountry, Level keyLevel,
                      const icu::Collator* keyCollator, bool initialised, Errors& err)
{
    err = ICollationKey::COLLATION_ERROR_NONE;
    int result = -1;
    if (!checkTexts(initialised, a, lenA, b, lenB, err, result))
    {
        return result;
    }
    level = clampLevel(level);
    // An empty locale or country stands for the key's own.
    const bool localeFits = locale.isEmpty() || locale == keyLanguage;
    const bool countryFits = country.isEmpty() || country == keyCountry;
    if (localeFits && countryFits)
    {
        if (level == keyLevel)
        {
            return compareTexts(a, lenA, b, lenB, keyCollator, err);
        }
        return compareWithClone(a, lenA, b, lenB, level, keyCollator, err);
    }
    TZyScopedPtr<icu::Collator> collator(createCollator(locale, country, err));
    if (collator.get() == nullptr)
    {
        // result still holds the -1 from checkTexts; err tells this failure from a real order.
        return result;
    }
    applyLevel(level, collator.get());
    return compareTexts(a, lenA, b, lenB, collator.get(), err);
}

int boundLength(const CZyString& text, int length)
{
    const unsigned int buffer = text.getBufferLength();
    // With a buffer of 5, 9 becomes 5 and -1 stays -1 for compareTexts to resolve. The sign is
    // tested first because -1 cast to unsigned would exceed the buffer.
    return length >= 0 && static_cast<unsigned int>(length) > buffer ? static_cast<int>(buffer) : length;
}
} // namespace SortKeyIcu
