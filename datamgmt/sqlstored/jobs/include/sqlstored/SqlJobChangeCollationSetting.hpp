#ifndef SQLSTORED_SQLJOBCHANGECOLLATIONSETTING_HPP
#define SQLSTORED_SQLJOBCHANGECOLLATIONSETTING_HPP

// Changes the locale or the key level of the collations the connection
// registered (the configuration's collation objects, shared with it).
#include <sqlstored/DmsCollationAdapter.hpp>
#include <sqlstored/SqlJobBase.hpp>

#include <corekit/ZyString.hpp>

class IDmsServiceConfiguration;

struct CSqlJobChangeCollationSettingEventData : CSqlJobEventData
{
    // 0 key level, 1 locale.
    std::uint8_t mode = 0;
};

class CSqlJobChangeCollationSettingEvent
    : public TSqlJobEvent<CSqlJobChangeCollationSettingEvent, CSqlJobChangeCollationSettingEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobChangeCollationSetting : public CSqlJobSelfAnswering
{
public:
    enum EMode
    {
        MODE_LEVEL = 0,
        MODE_LOCALE = 1
    };

    CSqlJobChangeCollationSetting(std::uint32_t sessionHandle, ISqlDatabase* database,
                                  IDmsServiceConfiguration* configuration, int keyLevel);
    CSqlJobChangeCollationSetting(std::uint32_t sessionHandle, ISqlDatabase* database,
                                  IDmsServiceConfiguration* configuration, CZyString const& locale,
                                  CZyString const& country);

    bool execute(int& scratch) override;

private:
    void fillCollations(IDmsServiceConfiguration* configuration);
    void sendResult() override;

    CZyString mLocale;
    CZyString mCountry;
    int mKeyLevel;
    std::uint8_t mMode;
    tDmsCollationTable mCollations;
};

#endif
