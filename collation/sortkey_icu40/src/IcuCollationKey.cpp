/*
 * Compares two texts through overloads that differ in text type, lengths, level and locale. String
 * overloads reduce their arguments to buffer and length; without a locale the path leads to
 * doCompare, or to a clone for another level, and with one to compareWithLocale. The default
 * constructor leaves the key without a collator, while the others run init, which settles the
 * defaults, makes sure ICU is started up and creates the collator. The lock and the start-up flag
 * belong to this class alone, so it runs its start-up independently of CCollationKey.
 */
#include <sortkey_icu40/IcuCollationKey.hpp>

#include "CollationCommon.hpp"

using namespace SortKeyIcu;

CZyCriticalSection IcuCollationKey::sCriticalSection;
std::atomic<bool> IcuCollationKey::sStartup(false);

void IcuCollationKey::startup(const CZyString& dataPath)
{
    SortKeyIcu::startup(sStartup, sCriticalSection, dataPath);
}

void IcuCollationKey::cleanup()
{
    SortKeyIcu::cleanup(sStartup);
}

bool IcuCollationKey::getCollationKeyStartup()
{
    return sStartup.load(std::memory_order_acquire);
}

// No init here, so checkInput and doCompare report COLLATION_ERROR_NOT_INITIALISED for such a key.
IcuCollationKey::IcuCollationKey() : mKeyLevel(COLLATION_KEY_LEVEL_QUATERNARY), mInitialised(false) {}

IcuCollationKey::IcuCollationKey(const CZyString& dataPath, CollationErrors& err)
    : mLanguage(defaultLanguage()), mCountry(defaultCountry()), mKeyLevel(COLLATION_KEY_LEVEL_QUATERNARY),
      mInitialised(false)
{
    init(dataPath, CZyString::null, CZyString::null, err);
}

IcuCollationKey::IcuCollationKey(const CZyString& dataPath, const CZyString& language, CollationErrors& err)
    : mLanguage(defaultLanguage()), mCountry(defaultCountry()), mKeyLevel(COLLATION_KEY_LEVEL_QUATERNARY),
      mInitialised(false)
{
    init(dataPath, language, CZyString::null, err);
}

IcuCollationKey::IcuCollationKey(const CZyString& dataPath, const CZyString& language, const CZyString& country,
                                 CollationErrors& err)
    : mLanguage(defaultLanguage()), mCountry(defaultCountry()), mKeyLevel(COLLATION_KEY_LEVEL_QUATERNARY),
      mInitialised(false)
{
    init(dataPath, language, country, err);
}

IcuCollationKey::IcuCollationKey(const CZyString& dataPath, const CZyString& language, const CZyString& country,
                                 CollationKeyLevel level, CollationErrors& err)
    : mLanguage(defaultLanguage()), mCountry(defaultCountry()), mKeyLevel(clampLevel(level)), mInitialised(false)
{
    init(dataPath, language, country, err);
}

IcuCollationKey::~IcuCollationKey() {}

void IcuCollationKey::init(const CZyString& dataPath, const CZyString& language, const CZyString& country,
                           CollationErrors& err)
{
    // Cleared here because initKey leaves err alone on success.
    err = COLLATION_ERROR_NONE;
    initVariables(language, country);
    if (!getCollationKeyStartup())
    {
        startup(dataPath);
    }
    // The access code passed is this class's own; CCollationKey hands in a different one for the
    // same failure.
    initKey(SKeyState{mLanguage, mCountry, mKeyLevel, mCollator, mInitialised}, sCriticalSection,
            COLLATION_ERROR_DATA_FILE_ACCESS, err);
}

bool IcuCollationKey::initDatFile(const CZyString& path)
{
    if (path.isEmpty())
    {
        return false;
    }
    mDataPath = path;
    return true;
}

void IcuCollationKey::initVariables(const CZyString& language, const CZyString& country)
{
    // An empty value means the default, each by itself: "fr" without a country becomes "fr" and
    // "US".
    mLanguage = language.isEmpty() ? defaultLanguage() : language;
    mCountry = country.isEmpty() ? defaultCountry() : country;
}

icu::Collator* IcuCollationKey::createLocaleAndCollator(const CZyString& language, const CZyString& country,
                                                        CollationErrors& err) const
{
    // createCollator writes the settled country back, so a copy takes it and the caller's stays as
    // it was. The collator returned belongs to the caller.
    CZyString settled(country);
    return createCollator(language, settled, err);
}

void IcuCollationKey::setCollationKeyLevel(CollationKeyLevel level, icu::Collator* collator)
{
    applyLevel(level, collator);
}

bool IcuCollationKey::checkInput(const CZyString& a, const CZyString& b, CollationErrors& err, int& result) const
{
    // An uninitialised key gives -1 through this rule, where doCompare gives 0.
    return checkTexts(mInitialised, a.getBuffer(), static_cast<int>(a.getByteLength()), b.getBuffer(),
                      static_cast<int>(b.getByteLength()), err, result);
}

int IcuCollationKey::doCompare(const char* a, int lenA, const char* b, int lenB, const icu::Collator* collator,
                               CollationErrors& err) const
{
    err = COLLATION_ERROR_NONE;
    // compareTexts has no such check and would fall to byte order without a collator. The 0 also
    // stands for equal texts, so only err tells the two apart.
    if (!mInitialised)
    {
        err = COLLATION_ERROR_NOT_INITIALISED;
        return 0;
    }
    return compareTexts(a, lenA, b, lenB, collator, err);
}

// Slot 1.
int IcuCollationKey::compare(const CZyString& a, const CZyString& b, CollationErrors& err) const
{
    // The empty-text rule of checkInput is not run here; the null rules of compareTexts apply
    // instead.
    return doCompare(a.getBuffer(), static_cast<int>(a.getBufferLength()), b.getBuffer(),
                     static_cast<int>(b.getBufferLength()), mCollator.get(), err);
}

// Slot 2.
int IcuCollationKey::compare(const CZyString& a, const CZyString& b, CollationKeyLevel level,
                             CollationErrors& err) const
{
    return compare(a.getBuffer(), static_cast<int>(a.getBufferLength()), b.getBuffer(),
                   static_cast<int>(b.getBufferLength()), level, err);
}

// Slot 3.
int IcuCollationKey::compare(const CZyString& a, const CZyString& b, CollationKeyLevel level, const CZyString& locale,
                             CollationErrors& err) const
{
    // The key's own country goes along, so it always fits and the locale alone decides whether a
    // new collator is needed.
    return compare(a, b, level, locale, mCountry, err);
}

// Slot 4.
int IcuCollationKey::compare(const CZyString& a, const CZyString& b, CollationKeyLevel level, const CZyString& locale,
                             const CZyString& country, CollationErrors& err) const
{
    // A non-empty country other than the key's leads to a new collator even if the locale matches.
    return compare(a.getBuffer(), static_cast<int>(a.getBufferLength()), b.getBuffer(),
                   static_cast<int>(b.getBufferLength()), level, locale, country, err);
}

// Slot 5. A length beyond a string's buffer is cut to the buffer.
int IcuCollationKey::compare(const CZyString& a, int lenA, const CZyString& b, int lenB, CollationErrors& err) const
{
    err = COLLATION_ERROR_NONE;
    int result = -1;
    // This sees the whole strings, and the given lengths count only in the compare below. "abc"
    // with lenA 0 therefore passes the rule and reaches the collator as an empty text.
    if (!checkInput(a, b, err, result))
    {
        return result;
    }
    return doCompare(a.getBuffer(), boundLength(a, lenA), b.getBuffer(), boundLength(b, lenB), mCollator.get(), err);
}

// Slot 6.
int IcuCollationKey::compare(const CZyString& a, int lenA, const CZyString& b, int lenB, CollationKeyLevel level,
                             const CZyString& locale, const CZyString& country, CollationErrors& err) const
{
    // The bounded lengths reach the empty-text rule in compareWithLocale, so here a length of 0
    // does make a text empty.
    return compare(a.getBuffer(), boundLength(a, lenA), b.getBuffer(), boundLength(b, lenB), level, locale, country,
                   err);
}

// Slot 7.
int IcuCollationKey::compare(const char* a, int lenA, const char* b, int lenB, CollationErrors& err) const
{
    // A bare pointer has no buffer length to cut to, so the caller's lengths must hold; a negative
    // one reads up to the NUL. Null against "" gives -1 here but 0 in slot 9, which runs
    // checkTexts.
    return doCompare(a, lenA, b, lenB, mCollator.get(), err);
}

// Slot 8: another level compares with a clone, so the key keeps its strength.
int IcuCollationKey::compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level,
                             CollationErrors& err) const
{
    // Clamped first, so that -3 on a primary key counts as the key's own level and needs no clone.
    if (clampLevel(level) == mKeyLevel)
    {
        return doCompare(a, lenA, b, lenB, mCollator.get(), err);
    }
    return compareWithClone(a, lenA, b, lenB, level, mCollator.get(), err);
}

// Slot 9.
int IcuCollationKey::compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level,
                             const CZyString& locale, const CZyString& country, CollationErrors& err) const
{
    // The settled country ends in this copy, which leaves the caller's value alone, and mCountry
    // too when slot 3 passes it.
    CZyString settled(country);
    return compareWithLocale(a, lenA, b, lenB, level, locale, settled, mLanguage, mCountry, mKeyLevel, mCollator.get(),
                             mInitialised, err);
}

void IcuCollationKey::setLocale(const CZyString& locale, const CZyString& country, CollationErrors& err)
{
    // country can be mCountry itself, as in the overload below. The copy takes the write-back, so
    // the member changes only once a new collator exists.
    CZyString settled(country);
    SortKeyIcu::setLocale(SKeyState{mLanguage, mCountry, mKeyLevel, mCollator, mInitialised}, locale, settled, err);
}

void IcuCollationKey::setLocale(const CZyString& locale, CollationErrors& err)
{
    setLocale(locale, mCountry, err);
}

void IcuCollationKey::setCollationKeyLevel(CollationKeyLevel level, CollationErrors& err)
{
    // The strength is set on the key's own collator, so later compares without a level of their
    // own follow it.
    setLevel(SKeyState{mLanguage, mCountry, mKeyLevel, mCollator, mInitialised}, level, err);
}

CZyString IcuCollationKey::getLocale() const
{
    return mLanguage;
}

CZyString IcuCollationKey::getCountryCode() const
{
    return mCountry;
}

ICollationKey::CollationKeyLevel IcuCollationKey::getCollationKeyLevel() const
{
    return mKeyLevel;
}
