#ifndef SWDL_COMMON_ZYSWDLMODULELIST_HPP
#define SWDL_COMMON_ZYSWDLMODULELIST_HPP

// The modules of the current update and the updatable devices, both owned;
// used in the device controller's service thread only.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class CZySWDLDevice;
class CZySWDLModule;

class CZySWDLModuleList
{
public:
    CZySWDLModuleList() {}
    ~CZySWDLModuleList();
    CZySWDLModuleList(CZySWDLModuleList const&) = delete;
    CZySWDLModuleList& operator=(CZySWDLModuleList const&) = delete;

    void addModule(CZySWDLModule* module) { mModules.push_back(module); }
    void addDevice(CZySWDLDevice* device) { mDevices.push_back(device); }
    TZyVector<CZySWDLModule*> const& getModules() const { return mModules; }

    // The first device of that identifier, or null.
    CZySWDLDevice* getDevice(CZyString const& hardwareIdentifier) const;
    // The modules whose device is that device; 0 for an unknown identifier.
    tZyUInt32 getModuleCount(CZyString const& hardwareIdentifier) const;
    TZyVector<CZyString> getDeviceIdentifierList() const;
    // Deletes every module (with its data objects) and every device.
    void clearList();

private:
    TZyVector<CZySWDLModule*> mModules;
    TZyVector<CZySWDLDevice*> mDevices;
};

#endif
