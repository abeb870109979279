#ifndef MOST_NETMGMT_GNETWORKMASTERDEVICE_HPP
#define MOST_NETMGMT_GNETWORKMASTERDEVICE_HPP

// The NetworkMaster FBlock (0x02) as a device of the device model: one small
// class per function that fixes its id, operation-type mask and parameters.
// The controller answers the requests; the functions only carry them.
#include <most/ZyDeviceBase.hpp>

// Configuration (0xA00): the state (0 to 4) and a device list.
class CGFunctionNMConfiguration : public CZyFunctionPropUnclassified
{
public:
    CGFunctionNMConfiguration();
    CZyParaNumber state;
    CZyParaStream devices;
};

// CentralRegistry (0xA01, and 0xC01 on the asynchronous channel): the query
// (FBlock id, instance id) of a Get and the registry of the Status.
class CGFunctionNMCentralRegistry : public CZyFunctionPropUnclassified
{
public:
    explicit CGFunctionNMCentralRegistry(tZyUInt16 functionId);
    // The query's FBlock and instance id, both 0xFF when the Get has none.
    void getQuery(tZyUInt8& fblockID, tZyUInt8& instanceID) const;
    CZyParaStream query;
    CZyParaStream registry;
};

// The save function (0xA02): a method without parameters.
class CGFunctionNMSave : public CZyFunctionMethodTrigger
{
public:
    CGFunctionNMSave();
};

// The bandwidth property of the library (0xA03): one number 0 to 93.
class CGFunctionNMBandwidth : public CZyFunctionPropSingle
{
public:
    CGFunctionNMBandwidth();
    void setParaUInt8(tZyUInt8 value) { mValue.setValueUINT8(value); }
    tZyUInt8 getValue() const { return static_cast<tZyUInt8>(mValue.getValue()); }

private:
    CZyParaNumber mValue;
};

// OwnConfigInvalid (0xA03 method): u16, 0 to 1, u16.
class CGFunctionNMOwnConfigInvalid : public CZyFunctionMethodUnclassified
{
public:
    CGFunctionNMOwnConfigInvalid();
    CZyParaNumber first;
    CZyParaNumber flag;
    CZyParaNumber second;
};

// System availability (0xA10): 0 to 2 and 0 to 1.
class CGFunctionNMSystemAvailability : public CZyFunctionPropUnclassified
{
public:
    CGFunctionNMSystemAvailability();
    CZyParaNumber availability;
    CZyParaNumber state;
};

class CGNetworkMasterDevice : public CZyDeviceBase
{
public:
    static constexpr tZyUInt8 FBLOCK = 0x02;

    CGNetworkMasterDevice(tZyUInt8 instanceID, IZyDeviceInfoConsumer* consumer, CZyMOSTClientImpl& client,
                          tZyUInt8 flags = 0);

    CZyFunctionFBlockInfo fblockInfo;
    CGFunctionNMConfiguration configuration;
    CGFunctionNMCentralRegistry centralRegistry;
    CGFunctionNMSave save;
    CGFunctionNMBandwidth bandwidth;
    CGFunctionNMSystemAvailability systemAvailability;
    CGFunctionNMCentralRegistry centralRegistry2;
    CGFunctionNMOwnConfigInvalid ownConfigInvalid;
};

#endif
