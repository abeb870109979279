#include <sortkey_asia/SYSPXRCollationKey.hpp>
#include <sortkey_asia/UTF8Collation.hpp>

#include "PXRCollationKey.hpp"

#include <atomic>
#include <cstring>
#include <new>

typedef CSYSPXRCollationKeyDef Def;

namespace
{
// Live keys per caller kind.
std::atomic<int> sLiveKeys[Def::COLLATION_CALLER_COUNT];

bool knownCaller(Def::CollationCaller caller)
{
    return caller >= Def::COLLATION_CALLER_0 && caller < Def::COLLATION_CALLER_COUNT;
}

bool admit(Def::CollationCaller caller, Def::CollationErrors& err)
{
    err = Def::COLLATION_ERR_NONE;
    if (!knownCaller(caller))
    {
        err = Def::COLLATION_ERR_UNKNOWN_CALLER;
        return false;
    }
    if (sLiveKeys[caller].load() >= 2)
    {
        err = Def::COLLATION_ERR_NO_OBJECT;
        return false;
    }
    return true;
}

// Interface error for each of this key's errors.
const ICollationKey::CollationErrors kToInterface[] = {
    ICollationKey::COLLATION_ERROR_NONE,                 // 0
    ICollationKey::COLLATION_ERROR_COMPARE_FAILED,       // 1
    ICollationKey::COLLATION_ERROR_LOCALE_NOT_SUPPORTED, // 2
    ICollationKey::COLLATION_ERROR_NO_DATA_PATH,         // 3
    ICollationKey::COLLATION_ERROR_RESOURCE_MISSING,     // 4
    ICollationKey::COLLATION_ERROR_NOT_INITIALISED,      // 5
    ICollationKey::COLLATION_ERROR_NO_COLLATOR,          // 6
    ICollationKey::COLLATION_ERROR_NOT_INITIALISED,      // 7
    ICollationKey::COLLATION_ERROR_NOT_INITIALISED,      // 8
    ICollationKey::COLLATION_ERROR_NOT_INITIALISED,      // 9
    ICollationKey::COLLATION_ERROR_NOT_INITIALISED,      // 10
    ICollationKey::COLLATION_ERROR_NOT_INITIALISED,      // 11
    ICollationKey::COLLATION_ERROR_NOT_INITIALISED,      // 12
    ICollationKey::COLLATION_ERROR_UNSPECIFIED,          // 13
    ICollationKey::COLLATION_ERROR_RESOURCE_MISSING,     // 14
    ICollationKey::COLLATION_ERROR_RESOURCE_MISSING,     // 15
};
} // namespace

CSYSPXRCollationKey* CSYSPXRCollationKey::getInstance(Def::CollationCaller caller, const char* dataPath,
                                                      const int& countryCode, const int& languageCode,
                                                      Def::CollationKeyLevel& level, Def::CollationErrors& err)
{
    if (!admit(caller, err))
    {
        return nullptr;
    }
    return new (std::nothrow) CSYSPXRCollationKey(caller, dataPath, countryCode, languageCode, level, err);
}

CSYSPXRCollationKey* CSYSPXRCollationKey::getInstance(Def::CollationCaller caller, const int& countryCode,
                                                      const int& languageCode, Def::CollationErrors& err)
{
    if (!admit(caller, err))
    {
        return nullptr;
    }
    return new (std::nothrow) CSYSPXRCollationKey(caller, countryCode, languageCode, err);
}

void CSYSPXRCollationKey::releaseInstance(CSYSPXRCollationKey* key)
{
    delete key;
}

CSYSPXRCollationKey::CSYSPXRCollationKey(Def::CollationCaller caller, const char* dataPath, const int& countryCode,
                                         const int& languageCode, Def::CollationKeyLevel& level,
                                         Def::CollationErrors& err)
    : mCaller(caller), mImpl(nullptr), mJapaneseMode(-1)
{
    construct(dataPath, countryCode, languageCode, &level, err);
}

CSYSPXRCollationKey::CSYSPXRCollationKey(Def::CollationCaller caller, const int& countryCode, const int& languageCode,
                                         Def::CollationErrors& err)
    : mCaller(caller), mImpl(nullptr), mJapaneseMode(-1)
{
    construct(nullptr, countryCode, languageCode, nullptr, err);
}

void CSYSPXRCollationKey::construct(const char* dataPath, const int& countryCode, const int& languageCode,
                                    Def::CollationKeyLevel* level, Def::CollationErrors& err)
{
    err = Def::COLLATION_ERR_NONE;
    if (knownCaller(mCaller))
    {
        ++sLiveKeys[mCaller];
    }
    mImpl = new (std::nothrow) CPXRCollationKey(mCaller, dataPath, countryCode, languageCode, level, err);
    if (mImpl == nullptr)
    {
        err = Def::COLLATION_ERR_NO_OBJECT;
    }
}

CSYSPXRCollationKey::~CSYSPXRCollationKey()
{
    if (knownCaller(mCaller))
    {
        int live = sLiveKeys[mCaller].load();
        while (live > 0 && !sLiveKeys[mCaller].compare_exchange_weak(live, live - 1))
        {
        }
    }
    delete mImpl;
}

Def::CollationResult CSYSPXRCollationKey::compare(const char* a, const char* b, Def::CollationErrors& err) const
{
    if (mImpl == nullptr)
    {
        err = Def::COLLATION_ERR_NO_OBJECT;
        return Def::COLLATION_RESULT_NONE;
    }
    return mImpl->compare(a, b, err, mJapaneseMode);
}

Def::CollationResult CSYSPXRCollationKey::compare(const char* a, const char* b, const int& countryCode,
                                                  const int& languageCode, Def::CollationKeyLevel& level,
                                                  Def::CollationErrors& err) const
{
    if (mImpl == nullptr)
    {
        err = Def::COLLATION_ERR_NO_OBJECT;
        return Def::COLLATION_RESULT_NONE;
    }
    return mImpl->compare(a, b, countryCode, languageCode, level, err, mJapaneseMode);
}

Def::CollationResult CSYSPXRCollationKey::compareWritingEntry_JAPAN(const char* a, const char* b,
                                                                    Def::CollationErrors& err)
{
    err = Def::COLLATION_ERR_NONE;
    if (mImpl == nullptr)
    {
        err = Def::COLLATION_ERR_NO_OBJECT;
        return Def::COLLATION_RESULT_NONE;
    }
    const int r = UTF8CollationWritingEntryJapan(mImpl, a ? static_cast<int>(std::strlen(a)) : 0, a,
                                                 b ? static_cast<int>(std::strlen(b)) : 0, b);
    return static_cast<Def::CollationResult>(r);
}

void CSYSPXRCollationKey::setCountryCode(const int& code, Def::CollationErrors& err)
{
    if (mImpl == nullptr)
    {
        err = Def::COLLATION_ERR_NO_OBJECT;
        return;
    }
    mImpl->setCountryCode(code, err);
}

void CSYSPXRCollationKey::setLanguage(const int& code, Def::CollationErrors& err)
{
    if (mImpl == nullptr)
    {
        err = Def::COLLATION_ERR_NO_OBJECT;
        return;
    }
    mImpl->setLanguage(code, err);
}

void CSYSPXRCollationKey::setCollationKeyLevel(Def::CollationKeyLevel& level, Def::CollationErrors& err)
{
    if (mImpl == nullptr)
    {
        err = Def::COLLATION_ERR_NO_OBJECT;
        return;
    }
    mImpl->setCollationKeyLevel(level, err);
}

int CSYSPXRCollationKey::getCountryCode(Def::CollationErrors& err) const
{
    err = mImpl == nullptr ? Def::COLLATION_ERR_NO_OBJECT : Def::COLLATION_ERR_NONE;
    return mImpl == nullptr ? 0 : CPXRCollationKey::countryCodeOf(mImpl->getCountry().getBuffer());
}

int CSYSPXRCollationKey::getLanguage(Def::CollationErrors& err) const
{
    err = mImpl == nullptr ? Def::COLLATION_ERR_NO_OBJECT : Def::COLLATION_ERR_NONE;
    return mImpl == nullptr ? 0 : mImpl->languageCodeOf(mImpl->getLanguage().getBuffer());
}

int CSYSPXRCollationKey::countryCodeMapping(const char* country, Def::CollationErrors& err) const
{
    err = mImpl == nullptr ? Def::COLLATION_ERR_NO_OBJECT : Def::COLLATION_ERR_NONE;
    return mImpl == nullptr ? 0 : CPXRCollationKey::countryCodeOf(country);
}

int CSYSPXRCollationKey::languageMapping(const char* language, Def::CollationErrors& err) const
{
    err = mImpl == nullptr ? Def::COLLATION_ERR_NO_OBJECT : Def::COLLATION_ERR_NONE;
    return mImpl == nullptr ? 0 : mImpl->languageCodeOf(language);
}

Def::CollationKeyLevel CSYSPXRCollationKey::getCollationKeyLevel(Def::CollationErrors& err) const
{
    err = mImpl == nullptr ? Def::COLLATION_ERR_NO_OBJECT : Def::COLLATION_ERR_NONE;
    return mImpl == nullptr ? Def::COLLATION_LEVEL_QUATERNARY : mImpl->getCollationKeyLevel();
}

void CSYSPXRCollationKey::setJapaneseStatusReadOrWrite(short mode)
{
    mJapaneseMode = mode;
}

short CSYSPXRCollationKey::getJapaneseStatusReadOrWrite() const
{
    return mJapaneseMode;
}

ICollationKey::CollationErrors CSYSPXRCollationKey::toInterfaceError(Def::CollationErrors err)
{
    return err >= 0 && err <= Def::COLLATION_ERR_UNKNOWN_COUNTRY ? kToInterface[err]
                                                                 : ICollationKey::COLLATION_ERROR_UNSPECIFIED;
}

Def::CollationErrors CSYSPXRCollationKey::fromInterfaceError(CollationErrors err)
{
    switch (err)
    {
    case COLLATION_ERROR_NONE:
        return Def::COLLATION_ERR_NONE;
    case COLLATION_ERROR_COMPARE_FAILED:
        return Def::COLLATION_ERR_ORDER_RESULT;
    case COLLATION_ERROR_LOCALE_NOT_SUPPORTED:
        return Def::COLLATION_ERR_SETUP;
    case COLLATION_ERROR_RESOURCE_MISSING:
        return Def::COLLATION_ERR_NO_LOCALE;
    case COLLATION_ERROR_NO_DATA_PATH:
    case COLLATION_ERROR_COLLATOR_CREATION:
    case COLLATION_ERROR_DATA_FILE_ACCESS_OLD:
        return Def::COLLATION_ERR_EMPTY_DATA_PATH;
    case COLLATION_ERROR_NOT_INITIALISED:
        return Def::COLLATION_ERR_NOT_WELL_DEFINED;
    case COLLATION_ERROR_NO_COLLATOR:
        return Def::COLLATION_ERR_NO_COLLATOR;
    default:
        return Def::COLLATION_ERR_CONVERSION;
    }
}

int CSYSPXRCollationKey::toInterfaceResult(Def::CollationResult result)
{
    return result == Def::COLLATION_RESULT_FIRST ? -1 : (result == Def::COLLATION_RESULT_SECOND ? 1 : 0);
}

Def::CollationResult CSYSPXRCollationKey::fromInterfaceResult(int result)
{
    return result < 0 ? Def::COLLATION_RESULT_FIRST
                      : (result > 0 ? Def::COLLATION_RESULT_SECOND : Def::COLLATION_RESULT_EQUAL);
}

ICollationKey::CollationKeyLevel CSYSPXRCollationKey::toInterfaceLevel(Def::CollationKeyLevel level)
{
    switch (level)
    {
    case Def::COLLATION_LEVEL_PRIMARY:
        return COLLATION_KEY_LEVEL_PRIMARY;
    case Def::COLLATION_LEVEL_SECONDARY:
        return COLLATION_KEY_LEVEL_SECONDARY;
    case Def::COLLATION_LEVEL_QUATERNARY:
        return COLLATION_KEY_LEVEL_QUATERNARY;
    default:
        return COLLATION_KEY_LEVEL_TERTIARY;
    }
}

Def::CollationKeyLevel CSYSPXRCollationKey::fromInterfaceLevel(CollationKeyLevel level)
{
    switch (level)
    {
    case COLLATION_KEY_LEVEL_PRIMARY:
        return Def::COLLATION_LEVEL_PRIMARY;
    case COLLATION_KEY_LEVEL_SECONDARY:
        return Def::COLLATION_LEVEL_SECONDARY;
    case COLLATION_KEY_LEVEL_QUATERNARY:
        return Def::COLLATION_LEVEL_QUATERNARY;
    default:
        return Def::COLLATION_LEVEL_TERTIARY;
    }
}

int CSYSPXRCollationKey::interfaceCompare(const char* a, const char* b, CollationErrors& err) const
{
    Def::CollationErrors own = Def::COLLATION_ERR_NONE;
    const Def::CollationResult result = compare(a, b, own);
    err = toInterfaceError(own);
    return toInterfaceResult(result);
}

// Slot 1.
int CSYSPXRCollationKey::compare(const CZyString& a, const CZyString& b, CollationErrors& err) const
{
    return interfaceCompare(a.getBuffer(), b.getBuffer(), err);
}

// Slots 2, 3, 4, 6, 8 and 9: not supported.
int CSYSPXRCollationKey::compare(const CZyString&, const CZyString&, CollationKeyLevel, CollationErrors& err) const
{
    err = COLLATION_ERROR_NONE;
    return 0;
}

int CSYSPXRCollationKey::compare(const CZyString&, const CZyString&, CollationKeyLevel, const CZyString&,
                                 CollationErrors& err) const
{
    err = COLLATION_ERROR_NONE;
    return 0;
}

int CSYSPXRCollationKey::compare(const CZyString&, const CZyString&, CollationKeyLevel, const CZyString&,
                                 const CZyString&, CollationErrors& err) const
{
    err = COLLATION_ERROR_NONE;
    return 0;
}

// Slot 5.
int CSYSPXRCollationKey::compare(const CZyString& a, int, const CZyString& b, int, CollationErrors& err) const
{
    return interfaceCompare(a.getBuffer(), b.getBuffer(), err);
}

int CSYSPXRCollationKey::compare(const CZyString&, int, const CZyString&, int, CollationKeyLevel, const CZyString&,
                                 const CZyString&, CollationErrors& err) const
{
    err = COLLATION_ERROR_NONE;
    return 0;
}

// Slot 7.
int CSYSPXRCollationKey::compare(const char* a, int, const char* b, int, CollationErrors& err) const
{
    return interfaceCompare(a, b, err);
}

int CSYSPXRCollationKey::compare(const char*, int, const char*, int, CollationKeyLevel, CollationErrors& err) const
{
    err = COLLATION_ERROR_NONE;
    return 0;
}

int CSYSPXRCollationKey::compare(const char*, int, const char*, int, CollationKeyLevel, const CZyString&,
                                 const CZyString&, CollationErrors& err) const
{
    err = COLLATION_ERROR_NONE;
    return 0;
}

// Slot 10.
void CSYSPXRCollationKey::setLocale(const CZyString& locale, const CZyString& country, CollationErrors& err)
{
    Def::CollationErrors own = Def::COLLATION_ERR_NONE;
    const int languageCode = languageMapping(locale.getBuffer(), own);
    const int countryCode = countryCodeMapping(country.getBuffer(), own);
    setLanguage(languageCode, own);
    if (own == Def::COLLATION_ERR_NONE)
    {
        setCountryCode(countryCode, own);
    }
    err = toInterfaceError(own);
}

// Slot 11.
void CSYSPXRCollationKey::setLocale(const CZyString& locale, CollationErrors& err)
{
    Def::CollationErrors own = Def::COLLATION_ERR_NONE;
    const int languageCode = languageMapping(locale.getBuffer(), own);
    setLanguage(languageCode, own);
    err = toInterfaceError(own);
}

// Slot 12.
void CSYSPXRCollationKey::setCollationKeyLevel(CollationKeyLevel level, CollationErrors& err)
{
    Def::CollationErrors own = Def::COLLATION_ERR_NONE;
    Def::CollationKeyLevel mapped = fromInterfaceLevel(level);
    setCollationKeyLevel(mapped, own);
    err = toInterfaceError(own);
}

CZyString CSYSPXRCollationKey::getLocale() const
{
    return mImpl == nullptr ? CZyString() : mImpl->getLanguage();
}

CZyString CSYSPXRCollationKey::getCountryCode() const
{
    return mImpl == nullptr ? CZyString() : mImpl->getCountry();
}

ICollationKey::CollationKeyLevel CSYSPXRCollationKey::getCollationKeyLevel() const
{
    return mImpl == nullptr ? COLLATION_KEY_LEVEL_QUATERNARY : toInterfaceLevel(mImpl->getCollationKeyLevel());
}
