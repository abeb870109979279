#include <sqlstored/SqlJobChangeCollationSetting.hpp>

#include <sqlstored/SqlDatabase.hpp>

#include <mutex>

CZyClassID const CSqlJobChangeCollationSettingEvent::sClassID("CSqlJobChangeCollationSettingEvent");

CSqlJobChangeCollationSetting::CSqlJobChangeCollationSetting(std::uint32_t sessionHandle, ISqlDatabase* database,
                                                             IDmsServiceConfiguration* configuration, int keyLevel)
    : CSqlJobSelfAnswering(sessionHandle, 0, database), mKeyLevel(keyLevel), mMode(MODE_LEVEL)
{
    fillCollations(configuration);
}

CSqlJobChangeCollationSetting::CSqlJobChangeCollationSetting(std::uint32_t sessionHandle, ISqlDatabase* database,
                                                             IDmsServiceConfiguration* configuration,
                                                             CZyString const& locale, CZyString const& country)
    : CSqlJobSelfAnswering(sessionHandle, 0, database), mLocale(locale), mCountry(country), mKeyLevel(-1),
      mMode(MODE_LOCALE)
{
    fillCollations(configuration);
}

void CSqlJobChangeCollationSetting::fillCollations(IDmsServiceConfiguration* configuration)
{
    if (configuration != nullptr)
    {
        DmsCollation::mergeCollationSettings(mCollations, configuration->getCollationInterfaces());
        DmsCollation::mergeCollationSettings(mCollations, configuration->getCollationKeys());
    }
}

bool CSqlJobChangeCollationSetting::execute(int&)
{
    std::lock_guard<CZyCriticalSection> const guard(mLock);
    if (mAnsweredBeforeStart || isCancelRequested())
    {
        return true;
    }
    setStarted();
    if (mLocale.isEmpty())
    {
        if (mKeyLevel != -1)
        {
            for (std::size_t i = 0; i < mCollations.size(); ++i)
            {
                ICollationKey::CollationErrors errors = ICollationKey::COLLATION_ERROR_NONE;
                mCollations[i].second.setCollationKeyLevel(static_cast<ICollationKey::CollationKeyLevel>(mKeyLevel),
                                                           errors);
            }
        }
    }
    else if (!mpDatabase->hasCollations())
    {
        mResult = CDmsResult(Dms::NO_COLLATION,
                             CZyString("ERROR: There was no collation registed at all - what to change for?\n"));
    }
    else if (!isDatabaseOpen())
    {
        mResult = CDmsResult(Dms::DATABASE_NOT_OPEN, CZyString("ERROR: Database is not open\n"));
    }
    else
    {
        for (std::size_t i = 0; i < mCollations.size() && mResult.getCode() == Dms::OK; ++i)
        {
            ICollationKey::CollationErrors errors = ICollationKey::COLLATION_ERROR_NONE;
            CZyString country(mCountry);
            mCollations[i].second.setLocale(mLocale, country, errors);
            if (errors != ICollationKey::COLLATION_ERROR_NONE)
            {
                mResult = CDmsResult(Dms::LOCALE_NOT_CHANGED, CZyString("ERROR: Could not change the locale\n"));
            }
        }
    }
    sendResult();
    return true;
}

void CSqlJobChangeCollationSetting::sendResult()
{
    CSqlJobChangeCollationSettingEventData data;
    fillEventData(data);
    data.mode = mMode;
    CSqlJobChangeCollationSettingEvent::post(data);
}
