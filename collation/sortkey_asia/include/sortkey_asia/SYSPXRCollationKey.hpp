#ifndef SORTKEY_ASIA_SYSPXRCOLLATIONKEY_HPP
#define SORTKEY_ASIA_SYSPXRCOLLATIONKEY_HPP

// The Asian-market collation key: the market orders for Chinese, Korean and
// Japanese, ICU's order for other languages. Language and country are chosen
// by small integer codes or, through ICollationKey, by ICU locale texts. A key
// and the per-caller counts are meant for one thread.
#include <sortkey_asia/SYSPXRCollationKeyDef.hpp>
#include <sortkey_icu40/ICollationKey.hpp>

class CPXRCollationKey;

class CSYSPXRCollationKey : public ICollationKey
{
public:
    typedef CSYSPXRCollationKeyDef Def;

    // None with err 8 for an unknown caller kind, 5 when the kind holds two keys.
    static CSYSPXRCollationKey* getInstance(Def::CollationCaller caller, const char* dataPath, const int& countryCode,
                                            const int& languageCode, Def::CollationKeyLevel& level,
                                            Def::CollationErrors& err);
    static CSYSPXRCollationKey* getInstance(Def::CollationCaller caller, const int& countryCode,
                                            const int& languageCode, Def::CollationErrors& err);
    static void releaseInstance(CSYSPXRCollationKey* key);

    CSYSPXRCollationKey(Def::CollationCaller caller, const char* dataPath, const int& countryCode,
                        const int& languageCode, Def::CollationKeyLevel& level, Def::CollationErrors& err);
    CSYSPXRCollationKey(Def::CollationCaller caller, const int& countryCode, const int& languageCode,
                        Def::CollationErrors& err);
    ~CSYSPXRCollationKey() override;

    CSYSPXRCollationKey(const CSYSPXRCollationKey&) = delete;
    CSYSPXRCollationKey& operator=(const CSYSPXRCollationKey&) = delete;

    // In the key's current order (NUL-terminated texts).
    Def::CollationResult compare(const char* a, const char* b, Def::CollationErrors& err) const;
    // Switches the key to the codes, then compares.
    Def::CollationResult compare(const char* a, const char* b, const int& countryCode, const int& languageCode,
                                 Def::CollationKeyLevel& level, Def::CollationErrors& err) const;
    Def::CollationResult compareWritingEntry_JAPAN(const char* a, const char* b, Def::CollationErrors& err);
    void setCountryCode(const int& code, Def::CollationErrors& err);
    void setLanguage(const int& code, Def::CollationErrors& err);
    void setCollationKeyLevel(Def::CollationKeyLevel& level, Def::CollationErrors& err);
    int getCountryCode(Def::CollationErrors& err) const;
    int getLanguage(Def::CollationErrors& err) const;
    int countryCodeMapping(const char* country, Def::CollationErrors& err) const;
    int languageMapping(const char* language, Def::CollationErrors& err) const;
    Def::CollationKeyLevel getCollationKeyLevel(Def::CollationErrors& err) const;
    // 0 reading entry, 1 writing entry.
    void setJapaneseStatusReadOrWrite(short mode);
    short getJapaneseStatusReadOrWrite() const;

    // ICollationKey. The level, locale and country variants are not supported
    // and give 0; the lengths are not used (texts run to their NUL).
    int compare(const CZyString& a, const CZyString& b, CollationErrors& err) const override;
    int compare(const CZyString& a, const CZyString& b, CollationKeyLevel level, CollationErrors& err) const override;
    int compare(const CZyString& a, const CZyString& b, CollationKeyLevel level, const CZyString& locale,
                CollationErrors& err) const override;
    int compare(const CZyString& a, const CZyString& b, CollationKeyLevel level, const CZyString& locale,
                const CZyString& country, CollationErrors& err) const override;
    int compare(const CZyString& a, int lenA, const CZyString& b, int lenB, CollationErrors& err) const override;
    int compare(const CZyString& a, int lenA, const CZyString& b, int lenB, CollationKeyLevel level,
                const CZyString& locale, const CZyString& country, CollationErrors& err) const override;
    int compare(const char* a, int lenA, const char* b, int lenB, CollationErrors& err) const override;
    int compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level,
                CollationErrors& err) const override;
    int compare(const char* a, int lenA, const char* b, int lenB, CollationKeyLevel level, const CZyString& locale,
                const CZyString& country, CollationErrors& err) const override;
    void setLocale(const CZyString& locale, const CZyString& country, CollationErrors& err) override;
    void setLocale(const CZyString& locale, CollationErrors& err) override;
    void setCollationKeyLevel(CollationKeyLevel level, CollationErrors& err) override;
    CZyString getLocale() const override;
    CZyString getCountryCode() const override;
    CollationKeyLevel getCollationKeyLevel() const override;

    // Mappings between this key's values and the interface's.
    static CollationErrors toInterfaceError(Def::CollationErrors err);
    static Def::CollationErrors fromInterfaceError(CollationErrors err);
    static int toInterfaceResult(Def::CollationResult result);
    static Def::CollationResult fromInterfaceResult(int result);
    static CollationKeyLevel toInterfaceLevel(Def::CollationKeyLevel level);
    static Def::CollationKeyLevel fromInterfaceLevel(CollationKeyLevel level);

private:
    void construct(const char* dataPath, const int& countryCode, const int& languageCode, Def::CollationKeyLevel* level,
                   Def::CollationErrors& err);
    int interfaceCompare(const char* a, const char* b, CollationErrors& err) const;

    Def::CollationCaller mCaller;
    CPXRCollationKey* mImpl;
    short mJapaneseMode;
};

#endif
