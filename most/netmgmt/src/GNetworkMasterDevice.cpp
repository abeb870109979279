#include <most_netmgmt/GNetworkMasterDevice.hpp>

#include <most/ZyMOSTConfigManager.hpp>

namespace
{
SZyFunctionConfig propertyConfig()
{
    return CZyMOSTConfigManager::getCurrent().getDefaultDevicePropertyConfig();
}

SZyFunctionConfig methodConfig()
{
    return CZyMOSTConfigManager::getCurrent().getDefaultDeviceMethodConfig();
}
} // namespace

CGFunctionNMConfiguration::CGFunctionNMConfiguration()
    : CZyFunctionPropUnclassified(propertyConfig(), 0xA00, 0x9002), state(CZyParaNumberInfo(0, 4)), devices(10)
{
    addParameter(state);
    addParameter(devices);
}

CGFunctionNMCentralRegistry::CGFunctionNMCentralRegistry(tZyUInt16 functionId)
    : CZyFunctionPropUnclassified(propertyConfig(), functionId, 0x9002), query(2)
{
    query.setDirection(CZyParameterBase::DIR_IN);
    registry.setDirection(CZyParameterBase::DIR_OUT);
    addParameter(query);
    addParameter(registry);
}

void CGFunctionNMCentralRegistry::getQuery(tZyUInt8& fblockID, tZyUInt8& instanceID) const
{
    std::vector<tZyUInt8> const& q = query.getData();
    fblockID = query.isValid() && !q.empty() ? q[0] : 0xFF;
    instanceID = query.isValid() && q.size() > 1 ? q[1] : 0xFF;
}

CGFunctionNMSave::CGFunctionNMSave() : CZyFunctionMethodTrigger(methodConfig(), 0xA02, 0x9004) {}

CGFunctionNMBandwidth::CGFunctionNMBandwidth()
    : CZyFunctionPropSingle(propertyConfig(), 0xA03, 0x9006), mValue(CZyParaNumberInfo(0, 93))
{
    setParameter(mValue);
}

CGFunctionNMOwnConfigInvalid::CGFunctionNMOwnConfigInvalid()
    : CZyFunctionMethodUnclassified(methodConfig(), 0xA03, 0x2640), first(CZyParaNumberInfo::sUInt16),
      flag(CZyParaNumberInfo(0, 1)), second(CZyParaNumberInfo::sUInt16)
{
    for (CZyParameterBase* p : {static_cast<CZyParameterBase*>(&first), static_cast<CZyParameterBase*>(&flag),
                                static_cast<CZyParameterBase*>(&second)})
    {
        // The request's; the result carries the session's handle alone.
        p->setDirection(CZyParameterBase::DIR_IN);
        addParameter(*p);
    }
}

CGFunctionNMSystemAvailability::CGFunctionNMSystemAvailability()
    : CZyFunctionPropUnclassified(propertyConfig(), 0xA10, 0x9002), availability(CZyParaNumberInfo(0, 2)),
      state(CZyParaNumberInfo(0, 1))
{
    addParameter(availability);
    addParameter(state);
}

CGNetworkMasterDevice::CGNetworkMasterDevice(tZyUInt8 instanceID, IZyDeviceInfoConsumer* consumer,
                                             CZyMOSTClientImpl& client, tZyUInt8 flags)
    : CZyDeviceBase(FBLOCK, instanceID, consumer, client, flags), fblockInfo(propertyConfig()), centralRegistry(0xA01),
      centralRegistry2(0xC01)
{
    centralRegistry2.setTransmission(DSYSMOSTTypes::TRANSMISSION_PACKET, 0);
    addFunction(fblockInfo);
    addFunction(configuration);
    addFunction(centralRegistry);
    addFunction(save);
    addFunction(bandwidth);
    addFunction(systemAvailability);
    addFunction(centralRegistry2);
    addFunction(ownConfigInvalid);
    reserveFunctions(16);
}
