#ifndef SWDL_COMMON_ZYSWDLDEVICE_HPP
#define SWDL_COMMON_ZYSWDLDEVICE_HPP

// A device that an update can reach.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

class CZySWDLDevice
{
public:
    CZySWDLDevice(CZyString const& hardwareName, CZyString const& hardwareIdentifier, tZyUInt8 hardwareType,
                  CZyString const& additionalInfo);

    CZyString const& getHardwareName() const { return mHardwareName; }
    CZyString const& getHardwareIdentifier() const;
    tZyUInt8 getHardwareType() const;
    CZyString const& getAdditionalInfo() const { return mAdditionalInfo; }

private:
    CZyString mHardwareName;
    CZyString mHardwareIdentifier;
    tZyUInt8 mHardwareType;
    CZyString mAdditionalInfo;
};

#endif
