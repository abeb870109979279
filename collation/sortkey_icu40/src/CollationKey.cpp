/*
 * Keeps one key's language, country, level and collator and lends them to the shared algorithms.
 * Every constructor except the copy constructor ends in init, which checks the data path, settles
 * the defaults, makes sure ICU is started up and creates the collator. Compares then read
 * mCollator, setLocale replaces it, and setCollationKeyLevel changes its strength in place. The
 * start-up flag and the lock are static, so all keys of this class share them.
 */
#include <sortkey_icu40/CollationKey.hpp>

#include "CollationCommon.hpp"

using namespace SortKeyIcu;

CZyCriticalSection CCollationKey::sCriticalSection;
std::atomic<bool> CCollationKey::sStartup(false);

void CCollationKey::startup(const CZyString& dataPath)
{
    // The qualified name is needed, since a plain startup would find this member first.
    SortKeyIcu::startup(sStartup, sCriticalSection, dataPath);
}

void CCollationKey::cleanup()
{
    SortKeyIcu::cleanup(sStartup);
}

bool CCollationKey::getCollationKeyStartup()
{
    return sStartup.load(std::memory_order_acquire);
}

CCollationKey::CCollationKey(const CZyString& dataPath, CollationErrors& err)
    : mLanguage(defaultLanguage()), mCountry(defaultCountry()),
      mKeyLevel(ICollationKey::COLLATION_KEY_LEVEL_QUATERNARY), mInitialised(false)
{
    // The defaults set above remain when init stops at an empty data path.
    init(dataPath, CZyString::null, CZyString::null, err);
}

CCollationKey::CCollationKey(const CZyString& dataPath, const CZyString& language, CollationErrors& err)
    : mLanguage(defaultLanguage()), mCountry(defaultCountry()),
      mKeyLevel(ICollationKey::COLLATION_KEY_LEVEL_QUATERNARY), mInitialised(false)
{
    init(dataPath, language, CZyString::null, err);
}

CCollationKey::CCollationKey(const CZyString& dataPath, const CZyString& language, CZyString& country,
                             CollationErrors& err)
    : mLanguage(defaultLanguage()), mCountry(defaultCountry()),
      mKeyLevel(ICollationKey::COLLATION_KEY_LEVEL_QUATERNARY), mInitialised(false)
{
    // init takes country as const, so the settled country does not come back to the caller here.
    init(dataPath, language, country, err);
}

CCollationKey::CCollationKey(const CZyString& dataPath, const CZyString& language, CZyString& country,
                             CollationKeyLevel level, CollationErrors& err)
    : mLanguage(defaultLanguage()), mCountry(defaultCountry()), mKeyLevel(clampLevel(level)), mInitialised(false)
{
    init(dataPath, language, country, err);
}

CCollationKey::CCollationKey(const CCollationKey& other) : mKeyLevel(other.mKeyLevel), mInitialised(false)
{
    // From a source without a data path only the level is taken, and the copy stays uninitialised.
    if (!other.mDataPath.isEmpty())
    {
        copyFrom(other);
    }
}

CCollationKey& CCollationKey::operator=(const CCollationKey& other)
{
    // A source without a data path is ignored, and the target keeps all it had, its level
    // included.
    if (this != &other && !other.mDataPath.isEmpty())
    {
        copyFrom(other);
    }
    return *this;
}

CCollationKey::~CCollationKey() {}

void CCollationKey::copyFrom(const CCollationKey& other)
{
    mDataPath = other.mDataPath;
    mLanguage = other.mLanguage;
    mCountry = other.mCountry;
    mKeyLevel = other.mKeyLevel;
    // Each key gets a collator of its own, because a level change works in place and would
    // otherwise reach the other key too. mInitialised follows the outcome, so a failed clone
    // leaves the copy uninitialised.
    mCollator = other.mCollator.isNull() ? nullptr : other.mCollator->clone();
    mInitialised = !mCollator.isNull();
}

void CCollationKey::init(const CZyString& dataPath, const CZyString& language, const CZyString& country,
                         CollationErrors& err)
{
    err = ICollationKey::COLLATION_ERROR_NONE;
    // Tested first, so that an empty path neither starts ICU up nor creates a collator.
    if (!initDatFile(dataPath))
    {
        err = ICollationKey::COLLATION_ERROR_NO_DATA_PATH;
        return;
    }
    initVariables(language, country);
    // A shortcut only: startup tests the flag again under the lock, so keys built at the same time
    // set the directory once, with the path of the first.
    if (!getCollationKeyStartup())
    {
        startup(dataPath);
    }
    // SKeyState holds references, so initKey writes the collator and the flag into these members.
    initKey(SKeyState{mLanguage, mCountry, mKeyLevel, mCollator, mInitialised}, sCriticalSection,
            ICollationKey::COLLATION_ERROR_DATA_FILE_ACCESS_OLD, err);
}

bool CCollationKey::initDatFile(const CZyString& path)
{
    if (path.isEmpty())
    {
        return false;
    }
    mDataPath = path;
    return true;
}

void CCollationKey::initVariables(const CZyString& language, const CZyString& country)
{
    // Each value falls back by itself: "de" with an empty country gives "de" and "US".
    mLanguage = language.isEmpty() ? defaultLanguage() : language;
    mCountry = country.isEmpty() ? defaultCountry() : country;
}

icu::Collator* CCollationKey::createLocaleAndCollator(const CZyString& language, CZyString& country,
                                                      CollationErrors& err) const
{
    return createCollator(language, country, err);
}

void CCollationKey::setCollationKeyLevel(CollationKeyLevel level, icu::Collator* collator)
{
    applyLevel(level, collator);
}

bool CCollationKey::checkInput(const CZyString& a, const CZyString& b, CollationErrors& err, int& result) const
{
    // The strings' full byte lengths go in, so a lenA of 0 given to compare does not make a text
    // empty here.
    return checkTexts(mInitialised, a.getBuffer(), static_cast<int>(a.getByteLength()), b.getBuffer(),
                      static_cast<int>(b.getByteLength()), err, result);
}

int CCollationKey::doCompare(const char* a, int lenA, const char* b, int lenB, const icu::Collator* collator,
                             CollationErrors& err) const
{
    return compareTexts(a, lenA, b, lenB, collator, err);
}

int CCollationKey::compare(const CZyString& a, int lenA, const CZyString& b, int lenB, CollationErrors& err) const
{
    err = ICollationKey::COLLATION_ERROR_NONE;
    int result = -1;
    if (!checkInput(a, b, err, result))
    {
        return result;
    }
    return doCompare(a.getBuffer(), boundLength(a, lenA), b.getBuffer(), boundLength(b, lenB), mCollator.get(), err);
}

int CCollationKey::compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level,
                           CollationErrors& err) const
{
    // mKeyLevel is always in range, so the level is clamped before the match: 9 on a quaternary
    // key uses the key's collator without a clone.
    if (clampLevel(level) == mKeyLevel)
    {
        return doCompare(a, lenA, b, lenB, mCollator.get(), err);
    }
    return compareWithClone(a, lenA, b, lenB, level, mCollator.get(), err);
}

int CCollationKey::compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level,
                           const CZyString& locale, CZyString& country, CollationErrors& err) const
{
    // country is rewritten only when a collator is created for this call; with the key's own it
    // stays as given.
    return compareWithLocale(a, lenA, b, lenB, level, locale, country, mLanguage, mCountry, mKeyLevel, mCollator.get(),
                             mInitialised, err);
}

void CCollationKey::setLocale(const CZyString& locale, CZyString& country, CollationErrors& err)
{
    SortKeyIcu::setLocale(SKeyState{mLanguage, mCountry, mKeyLevel, mCollator, mInitialised}, locale, country, err);
}

void CCollationKey::setLocale(const CZyString& locale, CollationErrors& err)
{
    // The settled country is written to this argument, so a copy goes in and mCountry changes only
    // after a collator was created.
    CZyString country(mCountry);
    setLocale(locale, country, err);
}

void CCollationKey::setCollationKeyLevel(CollationKeyLevel level, CollationErrors& err)
{
    setLevel(SKeyState{mLanguage, mCountry, mKeyLevel, mCollator, mInitialised}, level, err);
}

CZyString CCollationKey::getLocale() const
{
    return mLanguage;
}

CZyString CCollationKey::getCountryCode() const
{
    return mCountry;
}

CCollationKey::CollationKeyLevel CCollationKey::getCollationKeyLevel() const
{
    return mKeyLevel;
}

const icu::Collator* CCollationKey::getCollator() const
{
    // The key keeps the ownership. setLocale or an assignment can put another collator in its
    // place, so the pointer should not be kept across them.
    return mCollator.get();
}

bool CCollationKey::isInitialised() const
{
    return mInitialised;
}
