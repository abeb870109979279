// Turns the drive temperature and the vehicle's height into confirmed
// zones (normal, warning, critical, not available) with a direction, and
// raises both together beyond the slope line of the two.
#pragma once

#include <cstdint>

namespace NHddMgrGeneral
{

class CTempHeightProcessor
{
public:
    enum EZone
    {
        ZONE_UNKNOWN = -1,
        ZONE_NORMAL = 0,
        ZONE_WARNING = 1,
        ZONE_CRITICAL = 2,
        ZONE_NOT_AVAILABLE = 3,
    };
    struct SZone
    {
        int32_t zone;
        uint8_t direction; // 1: below the threshold that decided it (too low)
    };
    // The thresholds, copied from the service configuration by the monitor.
    struct SConfig
    {
        bool heightMonitoring;
        int32_t maxCritHeight, maxWarnHeight, minWarnHeight, minCritHeight; // m
        bool tempMonitoring;
        int32_t maxCritTemp, maxWarnTemp, minWarnTemp, minCritTemp; // degC
        int32_t slope1Temp;                                         // degC
        int32_t slope1Height;                                       // m
    };
    // Flags of each quantity.
    enum
    {
        FG_PENDING = 0x1,
        FG_PROVISIONAL = 0x2,
        FG_REAL_SAMPLE = 0x4,
        FG_VALUE_UPDATED = 0x8,
        FG_ZONE_CHANGED = 0x10,
    };
    // getUpdateFlags bits.
    enum
    {
        UPD_HEIGHT_VALUE = 0x1,
        UPD_HEIGHT_ZONE = 0x2,
        UPD_TEMP_VALUE = 0x4,
        UPD_TEMP_ZONE = 0x8,
    };

    // The compiled-in configuration of the service.
    static SConfig defaultConfig();

    // Thresholds out of order are fatal.
    void init(const SConfig& config, int heightConfirmCount, int tempConfirmCount);

    void heightSample(int32_t metres);
    void heightProvisional(int32_t metres);
    void heightNotAvailable();
    void heightTick();
    // Temperatures in 0.1 degC.
    void tempSample(int32_t decidegrees);
    void tempProvisional(int32_t decidegrees);
    void tempNotAvailable();
    void tempTick();

    unsigned getUpdateFlags() const;
    void clearValueUpdateFlags();
    // The accepted zone; clears that quantity's zone-changed flag.
    SZone heightState();
    SZone tempState();
    int32_t heightValue() const { return mQ[HEIGHT].acceptedValue; }
    int32_t tempValue() const { return mQ[TEMP].acceptedValue; }
    bool criticalRuleOn() const { return mCriticalRule; }
    bool warningRuleOn() const { return mWarningRule; }

private:
    enum
    {
        HEIGHT = 0,
        TEMP = 1,
    };
    struct SLimits
    {
        int32_t maxCrit, maxWarn, minWarn, minCrit;
    };
    struct SQuantity
    {
        bool monitoring = false;
        SLimits limits{};
        int confirmCount = 0;
        unsigned flags = FG_VALUE_UPDATED | FG_ZONE_CHANGED;
        int counter = 0;
        int32_t acceptedValue = 0;
        SZone accepted{ZONE_UNKNOWN, 0};
        int32_t latestValue = 0;
        SZone candidate{ZONE_UNKNOWN, 0};
    };

    // The value as the thresholds see it: metres, or whole degC.
    static int32_t decisionValue(int q, int32_t value) { return q == TEMP ? value / 10 : value; }
    static bool sameZone(const SZone& a, const SZone& b);
    void classify(int q, int32_t value, SZone& zone) const;
    bool slopeTest(int32_t h, int32_t t, int32_t hx, int32_t tx) const;
    void applyCombined(int32_t h, int32_t t, SZone& zone) const;
    // The combined rule for quantity q at its value against the other's
    // accepted value.
    void applyCombinedFor(int q, int32_t value, SZone& zone) const;
    void sample(int q, int32_t value, bool provisional);
    void tick(int q);
    void notAvailable(int q);
    void reevaluate(int q, int32_t otherValue);

    SQuantity mQ[2];
    int32_t mSlopeHeight = 0;
    int32_t mSlopeTemp = 0;
    bool mCriticalRule = true;
    bool mWarningRule = true;
};

} // namespace NHddMgrGeneral
