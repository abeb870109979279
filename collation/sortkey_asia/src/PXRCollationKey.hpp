#ifndef SORTKEY_ASIA_PXRCOLLATIONKEY_HPP
#define SORTKEY_ASIA_PXRCOLLATIONKEY_HPP

// The work behind CSYSPXRCollationKey: language and country texts, and for a
// language other than Chinese, Korean and Japanese an ICU locale and collator.
#include <sortkey_asia/SYSPXRCollationKeyDef.hpp>

#include <corekit/ZyString.hpp>

#include <unicode/coll.h>
#include <unicode/locid.h>

class __attribute__((visibility("hidden"))) CPXRCollationKey
{
public:
    typedef CSYSPXRCollationKeyDef Def;

    // level: none for the short form.
    CPXRCollationKey(Def::CollationCaller caller, const char* dataPath, const int& countryCode, const int& languageCode,
                     Def::CollationKeyLevel* level, Def::CollationErrors& err);
    ~CPXRCollationKey();

    CPXRCollationKey(const CPXRCollationKey&) = delete;
    CPXRCollationKey& operator=(const CPXRCollationKey&) = delete;

    Def::CollationResult compare(const char* a, const char* b, Def::CollationErrors& err, short japaneseMode) const;
    Def::CollationResult compare(const char* a, const char* b, const int& countryCode, const int& languageCode,
                                 Def::CollationKeyLevel& level, Def::CollationErrors& err, short japaneseMode);
    void setCountryCode(const int& code, Def::CollationErrors& err);
    void setLanguage(const int& code, Def::CollationErrors& err);
    void setCollationKeyLevel(Def::CollationKeyLevel level, Def::CollationErrors& err);
    Def::CollationKeyLevel getCollationKeyLevel() const { return mLevel; }
    const CZyString& getCountry() const { return mCountry; }
    const CZyString& getLanguage() const { return mLanguage; }

    // Text to code: unknown texts give 0 without an error. The language
    // code depends on the key's current country.
    static int countryCodeOf(const char* country);
    int languageCodeOf(const char* language) const;
    // Code to text: the language code also sets the key's country.
    void languageTextOf(int code, CZyString& language, Def::CollationErrors& err);
    void countryTextOf(int code, CZyString& country, Def::CollationErrors& err);

    static bool isAsianLanguage(const CZyString& language);
    static bool isAsianMarket(const CZyString& country);

    bool isWellDefined(Def::CollationErrors& err) const;
    bool hasChangedCollationParameter(const CZyString& country, const CZyString& language,
                                      Def::CollationParameterChanged& changed) const;
    Def::CollationResult doCompare_ICU(const char* a, int lenA, const char* b, int lenB,
                                       Def::CollationErrors& err) const;

private:
    bool init(const int& countryCode, const int& languageCode, Def::CollationErrors& err);
    void initICU(const int& countryCode, const int& languageCode, Def::CollationErrors& err);
    bool createLocaleAndCollator(Def::CollationErrors& err);
    void dropIcu();
    // Stores the values of the change kind; false (err set) when one is missing.
    bool storeChange(const CZyString& country, const CZyString& language, Def::CollationParameterChanged changed,
                     Def::CollationErrors& err);
    void handleChange_ASIA2ASIA(const CZyString& country, const CZyString& language, Def::CollationKeyLevel& level,
                                Def::CollationParameterChanged changed, Def::CollationErrors& err);
    void handleChange_ASIA2ICU(const CZyString& country, const CZyString& language, Def::CollationKeyLevel& level,
                               Def::CollationParameterChanged changed, Def::CollationErrors& err);
    void handleChange_ICU2ASIA(const CZyString& country, const CZyString& language, Def::CollationKeyLevel& level,
                               Def::CollationParameterChanged changed, Def::CollationErrors& err);
    void handleChange_ICU2ICU(const CZyString& country, const CZyString& language, Def::CollationKeyLevel& level,
                              Def::CollationParameterChanged changed, Def::CollationErrors& err);

    Def::CollationCaller mCaller;
    CZyString mCountry;
    CZyString mLanguage;
    CZyString mDataPath;
    icu::Locale* mLocale;
    icu::Collator* mCollator;
    Def::CollationKeyLevel mLevel;
};

#endif
