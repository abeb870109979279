// The MOST sub-system's configuration of the test programs: the program's
// answers, with single answers overridden by "--set POS=VALUE" (repeatable)
// for tests. "variant" sets the system's MOST variant, which the whole
// process reads.
#pragma once

#include <most_config/GMostSubsystemConfig.hpp>

#include <most/ZyMOSTConfig.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mosttestconfig
{
class CTestMOSTConfig : public CZyMOSTConfig
{
public:
    explicit CTestMOSTConfig(tZyUInt32 variant) : mVariant(variant) {}
    tZyUInt32 getMOSTVariant() const override { return mVariant; }

private:
    tZyUInt32 const mVariant;
};

class CTestConfig : public CGMostSubsystemConfig
{
public:
    // Both read the command line as their base does; a bad --set is
    // printed on stderr and makes isValid() false.
    CTestConfig();
    // As the program's creator of the sub-system component builds it.
    explicit CTestConfig(SProcessStart);
    ~CTestConfig() override;

    bool isValid() const { return mValid; }

    // "POS=VALUE" into the overrides; false with a message in error.
    bool set(std::string const& setting, std::string& error);
    // The texts of the command line's --set options, in order.
    static std::vector<std::string> settingsOfCommandLine();

    bool isScannerOption() const override;                // 2
    bool isScannerIgnoreFlag() const override;            // 19
    tZyUInt32 getScannerValue22() const override;         // 22
    tZyUInt32 getScannerValue29() const override;         // 29
    tZyUInt32 getValue72() const override;                // 72
    tZyUInt32 getAvailabilityScanPeriod() const override; // 73
    tZyUInt32 getScannerValue79() const override;         // 79
    tZyUInt32 getScannerValue81() const override;         // 81

private:
    void readSettings();
    tZyUInt32 answer(int position, tZyUInt32 fallback) const;

    bool mValid = true;
    std::map<int, tZyUInt32> mOverrides;
    std::unique_ptr<CTestMOSTConfig> mMostConfig;
};
} // namespace mosttestconfig
