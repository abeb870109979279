// The module list of an update and its device records.
#include <swdl_common/ZySWDLDevice.hpp>
#include <swdl_common/ZySWDLModule.hpp>
#include <swdl_common/ZySWDLModuleList.hpp>

#include "SwdlTrace.hpp"

namespace
{
CZyTraceScopeDef sListDef(SWDL_SCOPE_PREFIX "CZySWDLModuleList", "moduleList");
CZyTraceScopeDef sDeviceDef(SWDL_SCOPE_PREFIX "CZySWDLDevice", "device");
} // namespace

CZySWDLDevice::CZySWDLDevice(CZyString const& hardwareName, CZyString const& hardwareIdentifier, tZyUInt8 hardwareType,
                             CZyString const& additionalInfo)
    : mHardwareName(hardwareName), mHardwareIdentifier(hardwareIdentifier), mHardwareType(hardwareType),
      mAdditionalInfo(additionalInfo)
{
}

CZyString const& CZySWDLDevice::getHardwareIdentifier() const
{
    CZyTraceScope(sDeviceDef).sendFormattedMessage("HW-Ident: %s", mHardwareIdentifier.getBuffer());
    return mHardwareIdentifier;
}

tZyUInt8 CZySWDLDevice::getHardwareType() const
{
    CZyTraceScope(sDeviceDef).sendFormattedMessage("mHardwareType = %d", static_cast<int>(mHardwareType));
    return mHardwareType;
}

CZySWDLModuleList::~CZySWDLModuleList()
{
    clearList();
}

CZySWDLDevice* CZySWDLModuleList::getDevice(CZyString const& hardwareIdentifier) const
{
    CZyTraceScope(sListDef).sendFormattedMessage("getDevice(hw-ident: %s)", hardwareIdentifier.getBuffer());
    for (CZySWDLDevice* device : mDevices)
    {
        if (device != nullptr && device->getHardwareIdentifier() == hardwareIdentifier)
        {
            return device;
        }
    }
    return nullptr;
}

tZyUInt32 CZySWDLModuleList::getModuleCount(CZyString const& hardwareIdentifier) const
{
    CZyTraceScope(sListDef).sendFormattedMessage("getModuleCount( hw-ident: %s)", hardwareIdentifier.getBuffer());
    CZySWDLDevice const* const device = getDevice(hardwareIdentifier);
    if (device == nullptr)
    {
        return 0;
    }
    tZyUInt32 count = 0;
    for (CZySWDLModule* module : mModules)
    {
        if (module != nullptr && module->getDevicePointer() == device)
        {
            ++count;
        }
    }
    return count;
}

TZyVector<CZyString> CZySWDLModuleList::getDeviceIdentifierList() const
{
    CZyTraceScope(sListDef).sendMessage("getDeviceIdentifierList()");
    TZyVector<CZyString> identifiers;
    for (CZySWDLDevice* device : mDevices)
    {
        if (device != nullptr)
        {
            identifiers.push_back(device->getHardwareIdentifier());
        }
    }
    return identifiers;
}

void CZySWDLModuleList::clearList()
{
    CZyTraceScope scope(sListDef);
    int const n = static_cast<int>(mModules.size());
    scope.sendFormattedMessage("We have %d Modules in Our ModuleList", n);
    for (int k = n; k >= 1; --k)
    {
        scope.sendFormattedMessage("Process Module %d", k);
        CZySWDLModule* const module = mModules.front();
        if (module != nullptr)
        {
            scope.sendFormattedMessage("Delete DataObjects in Module %s", module->getIdentifier().getBuffer());
            module->clearDataList();
            delete module;
        }
        mModules.erase(0);
    }
    while (!mDevices.empty())
    {
        delete mDevices.front();
        mDevices.erase(0);
    }
}
