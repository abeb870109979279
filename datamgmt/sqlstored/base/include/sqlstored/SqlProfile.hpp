#ifndef SQLSTORED_SQLPROFILE_HPP
#define SQLSTORED_SQLPROFILE_HPP

// The writer of the SQL profile: statements that ran at least the threshold,
// with their run time in milliseconds.
#include <sqlstored/SqlTraceWriter.hpp>

#include <corekit/ZyString.hpp>

class CSqlProfile : public ISqlProfileWriter
{
public:
    CSqlProfile(int setting, CZyString const& prefix, unsigned int thresholdMs)
        : mSetting(setting), mPrefix(prefix), mThreshold(thresholdMs)
    {
    }

    void profile(char const* sql, unsigned long long nanoseconds) override;

    int getSetting() const { return mSetting; }
    CZyString const& getPrefix() const { return mPrefix; }
    unsigned int getThreshold() const { return mThreshold; }

private:
    int mSetting;
    CZyString mPrefix;
    unsigned int mThreshold;
};

#endif
