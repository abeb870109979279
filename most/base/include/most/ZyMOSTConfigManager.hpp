#ifndef MOST_ZYMOSTCONFIGMANAGER_HPP
#define MOST_ZYMOSTCONFIGMANAGER_HPP

// The default configurations of the device model's functions: device
// methods and properties, and the logical-device forms. Device properties
// notify their changes after each event; nothing processes automatically.
#include <most/ZyFunctionBase.hpp>

class CZyMOSTConfigManager
{
public:
    virtual ~CZyMOSTConfigManager() = default;

    virtual SZyFunctionConfig getDefaultDeviceMethodConfig() const { return SZyFunctionConfig(); }
    virtual SZyFunctionConfig getDefaultDevicePropertyConfig() const;
    virtual SZyFunctionConfig getDefaultMethodConfig() const { return SZyFunctionConfig(); }
    virtual SZyFunctionConfig getDefaultPropertyConfig() const { return SZyFunctionConfig(); }

    // The installed manager, else the built-in defaults.
    static CZyMOSTConfigManager const& getCurrent();
    static void setCurrent(CZyMOSTConfigManager const* manager);
};

#endif
