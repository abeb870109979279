#include "PXRCollationKey.hpp"

#include <sortkey_asia/UTF8Collation.hpp>
#include <sortkey_icu40/IcuCollationKey.hpp>
#include <sortkey_icu40/Utf16Text.hpp>

#include <cstdlib>
#include <cstring>
#include <new>

#ifndef SORTKEY_ASIA_DATA_PATH_ENV
#define SORTKEY_ASIA_DATA_PATH_ENV ""
#endif
#ifndef SORTKEY_ASIA_DEFAULT_DATA_PATH
#define SORTKEY_ASIA_DEFAULT_DATA_PATH ""
#endif

typedef CSYSPXRCollationKeyDef Def;

namespace
{
// Index: the country code.
const char* const kCountries[] = {nullptr, "EU", "US", "DE", "GB", "JP", "AU", "KR", "BR", "EG", "SA", "ZA",
                                  "CA",    "TW", "IN", "MY", "TH", "ID", "PH", "VN", "MX", "BE", "CN", "HK"};
const int kCountryCount = static_cast<int>(sizeof kCountries / sizeof kCountries[0]);

// Index: the language code; each code brings its country.
const char* const kLanguages[][2] = {{nullptr, nullptr}, {"de", "DE"}, {"en", "GB"}, {"en", "US"}, {"es", "ES"},
                                     {"it", "IT"},       {"fr", "FR"}, {"nl", "BE"}, {"nl", "NL"}, {"ar", "SA"},
                                     {"zh", "CN"},       {"zh", "CN"}, {"ko", "KR"}, {"ja", "JP"}, {"ru", "RU"},
                                     {"fr", "CA"},       {"es", "US"}, {"pt", "PT"}, {"pl", "PL"}, {"el", "GR"},
                                     {"tr", "TR"},       {"hu", "HU"}, {"ro", "RO"}, {"sv", "SE"}, {"pt", "BR"}};
const int kLanguageCount = static_cast<int>(sizeof kLanguages / sizeof kLanguages[0]);

// Languages whose code does not depend on the country.
const struct
{
    const char* language;
    int code;
} kPlainLanguages[] = {{"de", 1},  {"it", 5},  {"ar", 9},  {"ko", 12}, {"ja", 13}, {"ru", 14},
                       {"pl", 18}, {"el", 19}, {"tr", 20}, {"hu", 21}, {"ro", 22}, {"sv", 23}};

// Languages with two codes, chosen by the country.
const struct
{
    const char* language;
    const char* country1;
    int code1;
    const char* country2;
    int code2;
} kCountryLanguages[] = {
    {"en", "GB", 2, "US", 3}, {"es", "ES", 4, "US", 16}, {"nl", "BE", 7, "NL", 8}, {"pt", "PT", 17, "BR", 24}};

bool is(const CZyString& text, const char* literal)
{
    return std::strcmp(text.getBuffer(), literal) == 0;
}

const icu::Collator::ECollationStrength kStrengths[] = {icu::Collator::PRIMARY, icu::Collator::SECONDARY,
                                                        icu::Collator::TERTIARY, icu::Collator::QUATERNARY,
                                                        icu::Collator::IDENTICAL};

Def::CollationResult orderResult(int r, Def::CollationErrors& err)
{
    if (r == -1 || r == 0 || r == 1)
    {
        return static_cast<Def::CollationResult>(r);
    }
    err = Def::COLLATION_ERR_ORDER_RESULT;
    return Def::COLLATION_RESULT_NONE;
}

int lengthOf(const char* text)
{
    const std::size_t n = std::strlen(text);
    return n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(n);
}
} // namespace

CPXRCollationKey::CPXRCollationKey(Def::CollationCaller caller, const char* dataPath, const int& countryCode,
                                   const int& languageCode, Def::CollationKeyLevel* level, Def::CollationErrors& err)
    : mCaller(caller), mLocale(nullptr), mCollator(nullptr), mLevel(Def::COLLATION_LEVEL_TERTIARY)
{
    err = Def::COLLATION_ERR_NONE;
    const char* path = dataPath;
    if (path != nullptr && path[0] == '\0')
    {
        err = Def::COLLATION_ERR_EMPTY_DATA_PATH;
    }
    if (path == nullptr || path[0] == '\0')
    {
        const char* variable = SORTKEY_ASIA_DATA_PATH_ENV;
        path = variable[0] != '\0' ? std::getenv(variable) : nullptr;
        if (path == nullptr || path[0] == '\0')
        {
            path = SORTKEY_ASIA_DEFAULT_DATA_PATH;
        }
    }
    mDataPath = path;
    // The data comes with the linked ICU data library: the directory is empty.
    if (!IcuCollationKey::getCollationKeyStartup())
    {
        IcuCollationKey::startup(CZyString());
    }
    initICU(countryCode, languageCode, err);
    if (level != nullptr && err == Def::COLLATION_ERR_NONE)
    {
        mLevel = *level;
        setCollationKeyLevel(*level, err);
    }
}

CPXRCollationKey::~CPXRCollationKey()
{
    dropIcu();
}

void CPXRCollationKey::dropIcu()
{
    delete mCollator;
    mCollator = nullptr;
    delete mLocale;
    mLocale = nullptr;
}

int CPXRCollationKey::countryCodeOf(const char* country)
{
    if (country == nullptr)
    {
        return 0;
    }
    for (int code = 1; code < kCountryCount; ++code)
    {
        if (std::strcmp(country, kCountries[code]) == 0)
        {
            return code;
        }
    }
    return 0;
}

int CPXRCollationKey::languageCodeOf(const char* language) const
{
    if (language == nullptr)
    {
        return 0;
    }
    for (const auto& plain : kPlainLanguages)
    {
        if (std::strcmp(language, plain.language) == 0)
        {
            return plain.code;
        }
    }
    for (const auto& l : kCountryLanguages)
    {
        if (std::strcmp(language, l.language) == 0)
        {
            return is(mCountry, l.country1) ? l.code1 : (is(mCountry, l.country2) ? l.code2 : 0);
        }
    }
    if (std::strcmp(language, "fr") == 0)
    {
        return is(mCountry, "CA") ? 15 : 6;
    }
    return std::strcmp(language, "zh") == 0 ? 11 : 0;
}

void CPXRCollationKey::languageTextOf(int code, CZyString& language, Def::CollationErrors& err)
{
    err = Def::COLLATION_ERR_NONE;
    if (code <= 0 || code >= kLanguageCount)
    {
        language = "en";
        mCountry = "US";
        err = Def::COLLATION_ERR_UNKNOWN_LANGUAGE;
        return;
    }
    language = kLanguages[code][0];
    mCountry = kLanguages[code][1];
}

void CPXRCollationKey::countryTextOf(int code, CZyString& country, Def::CollationErrors& err)
{
    err = Def::COLLATION_ERR_NONE;
    if (code == 0)
    {
        if (mCountry.isEmpty())
        {
            mCountry = "US";
            err = Def::COLLATION_ERR_UNKNOWN_COUNTRY;
        }
        return;
    }
    if (code < 0 || code >= kCountryCount)
    {
        country = "US";
        err = Def::COLLATION_ERR_UNKNOWN_COUNTRY;
        return;
    }
    country = kCountries[code];
}

bool CPXRCollationKey::isAsianLanguage(const CZyString& language)
{
    const char* l = language.getBuffer();
    return std::strncmp(l, "zh", 2) == 0 || std::strncmp(l, "ko", 2) == 0 || std::strncmp(l, "ja", 2) == 0;
}

bool CPXRCollationKey::isAsianMarket(const CZyString& country)
{
    return is(country, "CN") || is(country, "KR") || is(country, "JP") || is(country, "HK") || is(country, "TW");
}

bool CPXRCollationKey::init(const int& countryCode, const int& languageCode, Def::CollationErrors& err)
{
    languageTextOf(languageCode, mLanguage, err);
    countryTextOf(countryCode, mCountry, err);
    return err == Def::COLLATION_ERR_NONE;
}

void CPXRCollationKey::initICU(const int& countryCode, const int& languageCode, Def::CollationErrors& err)
{
    if (!init(countryCode, languageCode, err))
    {
        err = Def::COLLATION_ERR_SETUP;
        return;
    }
    dropIcu();
    if (isAsianLanguage(mLanguage))
    {
        err = Def::COLLATION_ERR_NONE;
        return;
    }
    if (!createLocaleAndCollator(err))
    {
        err = Def::COLLATION_ERR_NO_COLLATOR;
        return;
    }
    err = Def::COLLATION_ERR_NONE;
    mLevel = Def::COLLATION_LEVEL_TERTIARY;
    setCollationKeyLevel(mLevel, err);
}

bool CPXRCollationKey::createLocaleAndCollator(Def::CollationErrors& err)
{
    dropIcu();
    const char* keywords = mCaller == Def::COLLATION_CALLER_PHONEBOOK ? "collation=phonebook" : nullptr;
    // ICU's own allocation gives none instead of throwing.
    mLocale = new icu::Locale(mLanguage.getBuffer(), mCountry.getBuffer(), nullptr, keywords);
    if (mLocale == nullptr || mLocale->isBogus())
    {
        dropIcu();
        err = Def::COLLATION_ERR_NO_LOCALE;
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    mCollator = icu::Collator::createInstance(*mLocale, status);
    if (U_FAILURE(status) || mCollator == nullptr)
    {
        delete mCollator;
        mCollator = nullptr;
        err = Def::COLLATION_ERR_NO_COLLATOR;
        return false;
    }
    err = Def::COLLATION_ERR_NONE;
    return true;
}

void CPXRCollationKey::setCollationKeyLevel(Def::CollationKeyLevel level, Def::CollationErrors& err)
{
    err = Def::COLLATION_ERR_NONE;
    if (mCollator == nullptr)
    {
        if (!isAsianLanguage(mLanguage))
        {
            err = Def::COLLATION_ERR_NO_OBJECT;
        }
        return;
    }
    if (level < Def::COLLATION_LEVEL_PRIMARY || level > Def::COLLATION_LEVEL_IDENTICAL)
    {
        level = Def::COLLATION_LEVEL_TERTIARY;
        err = Def::COLLATION_ERR_INVALID_LEVEL;
    }
    mCollator->setStrength(kStrengths[level]);
    mLevel = level;
}

void CPXRCollationKey::setLanguage(const int& code, Def::CollationErrors& err)
{
    const CZyString keptCountry(mCountry);
    CZyString language;
    languageTextOf(code, language, err);
    mCountry = keptCountry;
    const int countryCode = countryCodeOf(keptCountry.getBuffer());
    const Def::CollationKeyLevel keptLevel = mLevel;
    initICU(countryCode, code, err);
    if (err == Def::COLLATION_ERR_NONE)
    {
        mLevel = keptLevel;
        setCollationKeyLevel(keptLevel, err);
    }
}

void CPXRCollationKey::setCountryCode(const int& code, Def::CollationErrors& err)
{
    err = Def::COLLATION_ERR_NONE;
    if (code == 0)
    {
        return;
    }
    Def::CollationErrors ignored = Def::COLLATION_ERR_NONE;
    countryTextOf(code, mCountry, ignored);
    const int languageCode = languageCodeOf(mLanguage.getBuffer());
    const Def::CollationKeyLevel keptLevel = mLevel;
    initICU(code, languageCode, err);
    if (err == Def::COLLATION_ERR_NONE)
    {
        mLevel = keptLevel;
        setCollationKeyLevel(keptLevel, err);
    }
}

bool CPXRCollationKey::isWellDefined(Def::CollationErrors& err) const
{
    err = Def::COLLATION_ERR_NONE;
    if (mLanguage.isEmpty() || mCountry.isEmpty())
    {
        err = Def::COLLATION_ERR_SETUP;
        return false;
    }
    if (isAsianLanguage(mLanguage))
    {
        return true;
    }
    if (mLocale == nullptr)
    {
        err = Def::COLLATION_ERR_NO_LOCALE;
        return false;
    }
    if (mCollator == nullptr)
    {
        err = Def::COLLATION_ERR_NO_OBJECT;
        return false;
    }
    return true;
}

Def::CollationResult CPXRCollationKey::compare(const char* a, const char* b, Def::CollationErrors& err,
                                               short japaneseMode) const
{
    err = Def::COLLATION_ERR_NONE;
    if (!isWellDefined(err))
    {
        err = Def::COLLATION_ERR_NOT_WELL_DEFINED;
        return Def::COLLATION_RESULT_NONE;
    }
    if (a == nullptr || b == nullptr)
    {
        err = a == b ? Def::COLLATION_ERR_BOTH_NULL
                     : (a == nullptr ? Def::COLLATION_ERR_FIRST_NULL : Def::COLLATION_ERR_SECOND_NULL);
        return a == b ? Def::COLLATION_RESULT_EQUAL
                      : (a == nullptr ? Def::COLLATION_RESULT_FIRST : Def::COLLATION_RESULT_SECOND);
    }
    void* const context = const_cast<CPXRCollationKey*>(this);
    const int lenA = lengthOf(a);
    const int lenB = lengthOf(b);
    const char* language = mLanguage.getBuffer();
    if (std::strncmp(language, "zh", 2) == 0)
    {
        if (is(mCountry, "TW"))
        {
            return orderResult(UTF8CollationTaiwan(context, lenA, a, lenB, b), err);
        }
        if (is(mCountry, "HK"))
        {
            return orderResult(UTF8CollationHongKong(context, lenA, a, lenB, b), err);
        }
        if (!is(mCountry, "CN"))
        {
            err = Def::COLLATION_ERR_UNKNOWN_COUNTRY;
        }
        return orderResult(UTF8CollationChina(context, lenA, a, lenB, b), err);
    }
    if (std::strncmp(language, "ko", 2) == 0)
    {
        return orderResult(UTF8CollationKorea(context, lenA, a, lenB, b), err);
    }
    if (std::strncmp(language, "ja", 2) == 0)
    {
        if (japaneseMode == 0)
        {
            return orderResult(UTF8CollationReadingEntryJapan(context, lenA, a, lenB, b), err);
        }
        if (japaneseMode != 1)
        {
            err = Def::COLLATION_ERR_NOT_WELL_DEFINED;
        }
        return orderResult(UTF8CollationWritingEntryJapan(context, lenA, a, lenB, b), err);
    }
    return doCompare_ICU(a, lenA, b, lenB, err);
}

Def::CollationResult CPXRCollationKey::doCompare_ICU(const char* a, int lenA, const char* b, int lenB,
                                                     Def::CollationErrors& err) const
{
    err = Def::COLLATION_ERR_NONE;
    if (mCollator == nullptr)
    {
        err = Def::COLLATION_ERR_NO_OBJECT;
        return Def::COLLATION_RESULT_NONE;
    }
    CUtf16Text ua;
    CUtf16Text ub;
    if (!ua.assign(a, lenA) || !ub.assign(b, lenB))
    {
        err = Def::COLLATION_ERR_CONVERSION;
        return Def::COLLATION_RESULT_NONE;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = mCollator->compare(ua.units(), ua.length(), ub.units(), ub.length(), status);
    if (U_FAILURE(status))
    {
        err = Def::COLLATION_ERR_ORDER_RESULT;
        return Def::COLLATION_RESULT_NONE;
    }
    return r == UCOL_LESS ? Def::COLLATION_RESULT_FIRST
                          : (r == UCOL_GREATER ? Def::COLLATION_RESULT_SECOND : Def::COLLATION_RESULT_EQUAL);
}

bool CPXRCollationKey::hasChangedCollationParameter(const CZyString& country, const CZyString& language,
                                                    Def::CollationParameterChanged& changed) const
{
    const bool languageChanged = language != mLanguage;
    const bool countryChanged = country != mCountry;
    changed = static_cast<Def::CollationParameterChanged>((languageChanged ? 1 : 0) | (countryChanged ? 2 : 0));
    return changed != Def::COLLATION_CHANGED_NOTHING;
}

Def::CollationResult CPXRCollationKey::compare(const char* a, const char* b, const int& countryCode,
                                               const int& languageCode, Def::CollationKeyLevel& level,
                                               Def::CollationErrors& err, short japaneseMode)
{
    err = Def::COLLATION_ERR_NONE;
    CZyString language;
    languageTextOf(languageCode, language, err);
    CZyString country;
    countryTextOf(countryCode, country, err);
    if (countryCode != 0 && err == Def::COLLATION_ERR_UNKNOWN_COUNTRY)
    {
        return Def::COLLATION_RESULT_NONE;
    }
    Def::CollationParameterChanged changed = Def::COLLATION_CHANGED_NOTHING;
    if (hasChangedCollationParameter(country, language, changed))
    {
        const bool currentAsian = isAsianMarket(mCountry);
        const bool requestedAsian = isAsianMarket(country);
        Def::CollationErrors ignored = Def::COLLATION_ERR_NONE;
        if (currentAsian && requestedAsian)
        {
            handleChange_ASIA2ASIA(country, language, level, changed, ignored);
        }
        else if (currentAsian)
        {
            handleChange_ASIA2ICU(country, language, level, changed, ignored);
        }
        else if (requestedAsian)
        {
            handleChange_ICU2ASIA(country, language, level, changed, ignored);
        }
        else
        {
            handleChange_ICU2ICU(country, language, level, changed, ignored);
        }
    }
    return compare(a, b, err, japaneseMode);
}

bool CPXRCollationKey::storeChange(const CZyString& country, const CZyString& language,
                                   Def::CollationParameterChanged changed, Def::CollationErrors& err)
{
    err = Def::COLLATION_ERR_NONE;
    switch (changed)
    {
    case Def::COLLATION_CHANGED_LANGUAGE:
        if (language.isEmpty())
        {
            err = Def::COLLATION_ERR_UNKNOWN_LANGUAGE;
            return false;
        }
        mLanguage = language;
        return true;
    case Def::COLLATION_CHANGED_COUNTRY:
        if (country.isEmpty())
        {
            err = Def::COLLATION_ERR_UNKNOWN_COUNTRY;
            return false;
        }
        mCountry = country;
        return true;
    case Def::COLLATION_CHANGED_BOTH:
        if (language.isEmpty() || country.isEmpty())
        {
            err = Def::COLLATION_ERR_SETUP;
            return false;
        }
        mLanguage = language;
        mCountry = country;
        return true;
    case Def::COLLATION_CHANGED_NOTHING:
        return false;
    }
    err = Def::COLLATION_ERR_CONVERSION;
    return false;
}

void CPXRCollationKey::handleChange_ASIA2ASIA(const CZyString& country, const CZyString& language,
                                              Def::CollationKeyLevel& /*level*/, Def::CollationParameterChanged changed,
                                              Def::CollationErrors& err)
{
    // An Asian language keeps no ICU objects, even from an earlier language.
    if (storeChange(country, language, changed, err) && isAsianLanguage(mLanguage))
    {
        dropIcu();
    }
}

void CPXRCollationKey::handleChange_ASIA2ICU(const CZyString& country, const CZyString& language,
                                             Def::CollationKeyLevel& level, Def::CollationParameterChanged changed,
                                             Def::CollationErrors& err)
{
    if (!storeChange(country, language, changed, err))
    {
        return;
    }
    if (!createLocaleAndCollator(err))
    {
        err = Def::COLLATION_ERR_NO_COLLATOR;
        return;
    }
    setCollationKeyLevel(level, err);
}

void CPXRCollationKey::handleChange_ICU2ASIA(const CZyString& country, const CZyString& language,
                                             Def::CollationKeyLevel& /*level*/, Def::CollationParameterChanged changed,
                                             Def::CollationErrors& err)
{
    if (storeChange(country, language, changed, err))
    {
        dropIcu();
    }
}

void CPXRCollationKey::handleChange_ICU2ICU(const CZyString& country, const CZyString& language,
                                            Def::CollationKeyLevel& level, Def::CollationParameterChanged changed,
                                            Def::CollationErrors& err)
{
    // createLocaleAndCollator drops the old objects first.
    handleChange_ASIA2ICU(country, language, level, changed, err);
    if (changed == Def::COLLATION_CHANGED_COUNTRY || changed == Def::COLLATION_CHANGED_BOTH)
    {
        err = Def::COLLATION_ERR_NONE;
    }
}
