#ifndef SORTKEY_ICU40_COLLATIONKEY_HPP
#define SORTKEY_ICU40_COLLATIONKEY_HPP

// The older collation key: the algorithms of IcuCollationKey behind an API
// without the interface. It keeps the data path and writes back the country
// that a locale settled on. One key is used by one thread at a time.
#include <sortkey_icu40/ICollationKey.hpp>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZySharedPtr.hpp>

// The collator's declaration only: its header is heavy, and only the sources
// that use a collator include it.
#include <unicode/uversion.h>
U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

#include <atomic>

class CCollationKey
{
public:
    typedef ICollationKey::CollationKeyLevel CollationKeyLevel;
    typedef ICollationKey::CollationErrors CollationErrors;

    // UTF-16 units a conversion keeps on the stack.
    static const int gsCCollationMaxItems = 255;

    // Guards this class's start-up (also that of the regular-expression search)
    // and the creation of a key's collator.
    static CZyCriticalSection sCriticalSection;

    static void startup(const CZyString& dataPath);
    // Releases all ICU data; not while another thread uses ICU.
    static void cleanup();
    static bool getCollationKeyStartup();

    CCollationKey(const CZyString& dataPath, CollationErrors& err);
    CCollationKey(const CZyString& dataPath, const CZyString& language, CollationErrors& err);
    CCollationKey(const CZyString& dataPath, const CZyString& language, CZyString& country, CollationErrors& err);
    CCollationKey(const CZyString& dataPath, const CZyString& language, CZyString& country, CollationKeyLevel level,
                  CollationErrors& err);
    // A copy receives path, language, country and a clone of the collator only
    // when the source has a data path; it is initialised when it got a collator.
    CCollationKey(const CCollationKey& other);
    // Leaves this key unchanged when the source has no data path.
    CCollationKey& operator=(const CCollationKey& other);
    virtual ~CCollationKey();

    // Byte lengths; a negative length means up to the terminating NUL.
    int compare(const CZyString& a, int lenA, const CZyString& b, int lenB, CollationErrors& err) const;
    int compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level, CollationErrors& err) const;
    int compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level, const CZyString& locale,
                CZyString& country, CollationErrors& err) const;
    // No initialisation check: without a collator the texts compare bytewise.
    int doCompare(const char* a, int lenA, const char* b, int lenB, const icu::Collator* collator,
                  CollationErrors& err) const;

    void setLocale(const CZyString& locale, CZyString& country, CollationErrors& err);
    void setLocale(const CZyString& locale, CollationErrors& err);
    void setCollationKeyLevel(CollationKeyLevel level, CollationErrors& err);
    CZyString getLocale() const;
    CZyString getCountryCode() const;
    CollationKeyLevel getCollationKeyLevel() const;
    // The key's own collator (none while uninitialised), for doCompare.
    const icu::Collator* getCollator() const;
    bool isInitialised() const;

    void init(const CZyString& dataPath, const CZyString& language, const CZyString& country, CollationErrors& err);
    // A new collator for the locale (the caller owns it), or none with err 3;
    // country receives the country the locale settled on.
    icu::Collator* createLocaleAndCollator(const CZyString& language, CZyString& country, CollationErrors& err) const;
    static void setCollationKeyLevel(CollationKeyLevel level, icu::Collator* collator);
    bool checkInput(const CZyString& a, const CZyString& b, CollationErrors& err, int& result) const;
    bool initDatFile(const CZyString& path);
    void initVariables(const CZyString& language, const CZyString& country);

private:
    void copyFrom(const CCollationKey& other);

    static std::atomic<bool> sStartup;

    CZyString mDataPath;
    CZyString mLanguage;
    CZyString mCountry;
    CollationKeyLevel mKeyLevel;
    TZySharedPtr<icu::Collator> mCollator;
    bool mInitialised;
};

#endif
