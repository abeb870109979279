#ifndef MODEL_ZYWATCHDOGCONFIG_HPP
#define MODEL_ZYWATCHDOGCONFIG_HPP

// The application's watchdog configuration, implemented by its generated
// configuration.
class IZyWatchdogConfig
{
public:
    virtual ~IZyWatchdogConfig() {}
    // Percentage of a thread's watchdog time after which it is warned.
    virtual int getWarningPercentage() const = 0;
    // Seconds after the start during which watchdog expiries are not
    // reported; 0 suppresses nothing.
    virtual int getStartupPeriod() const { return 0; }
};

#endif
