#ifndef MOST_CONFIG_GMOSTPOWERCONFIG_HPP
#define MOST_CONFIG_GMOSTPOWERCONFIG_HPP

// The configuration of the MOST power component. Only the queries that this
// program asks are declared.
#include <corekit/ZyTypes.hpp>

class CGMostPowerDefaultConfig
{
public:
    enum eDeviceMode : tZyUInt32
    {
        POWER_MASTER = 0,
        POWER_SLAVE = 1,
        POWER_SLAVE_WAKEABLE = 2,
        CLIENT = 3
    };
    enum eForcedPowerOn : tZyUInt32
    {
        FORCED_NOT_INITIALISED = 0,
        FORCED_FALSE = 1,
        FORCED_TRUE = 2
    };

    explicit CGMostPowerDefaultConfig(tZyUInt32 forcedPowerOn);
    virtual ~CGMostPowerDefaultConfig();

    CGMostPowerDefaultConfig(CGMostPowerDefaultConfig const&) = delete;
    CGMostPowerDefaultConfig& operator=(CGMostPowerDefaultConfig const&) = delete;

    virtual bool isSlaveWakeable() const;       // 2
    virtual tZyUInt32 getForcedPowerOn() const; // 17: the field

    tZyUInt32 getDeviceMode() const { return mDeviceMode; }

    // Reads the process's command line (options of other components are
    // ignored) and logs the boot settings: 0 when the process may run, 1
    // when it must end (an unknown device mode, --help; the usage text is
    // printed then).
    int parseCommandLine();

    // The usage text of the power component's options, as printed to stdout.
    static char const* getUsageText();
    static void printUsage();

protected:
    tZyUInt32 mDeviceMode;
    tZyUInt32 mForcedPowerOn;
};

class CGMostPowerConfig : public CGMostPowerDefaultConfig
{
public:
    // Forced power-on, then the command line; asks the application to shut
    // down (exit code 1) when it is not acceptable.
    CGMostPowerConfig();
    // Always forced on, whatever the command line set.
    tZyUInt32 getForcedPowerOn() const override;
};

#endif
