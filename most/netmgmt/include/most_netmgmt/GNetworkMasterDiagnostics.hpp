#ifndef MOST_NETMGMT_GNETWORKMASTERDIAGNOSTICS_HPP
#define MOST_NETMGMT_GNETWORKMASTERDIAGNOSTICS_HPP

// The ring's device-id table and the counters of configuration reports that
// the device scanner produces in master mode, kept in the attributes of the
// DSYSNetworkManagement stub. MOST thread only.
#include <interfaces/DSYSNetworkManagementStub.hpp>

class CGMOSTDiagnostics;

class CGNetworkMasterDiagnostics
{
public:
    // The default registry is stored by the diagnostics, when there are any.
    explicit CGNetworkMasterDiagnostics(CDSYSNetworkManagementStub& stub, CGMOSTDiagnostics* diagnostics = nullptr);
    virtual ~CGNetworkMasterDiagnostics() = default;

    CGNetworkMasterDiagnostics(CGNetworkMasterDiagnostics const&) = delete;
    CGNetworkMasterDiagnostics& operator=(CGNetworkMasterDiagnostics const&) = delete;

    void reportNewDevice(tZyUInt16 deviceID, tZyUInt8 nodePosition);
    void reportMOSTNodes(tZyUInt32 mpr);
    void resetMOSTDeviceIDTable();
    // 0 NotOK, 1 OK, 2 Invalid, 3 New.
    void reportConfigurationState(tZyUInt32 state);
    void reportConfigurationNewWithEmptyList();
    void reportDeviceRequestTimeout();
    virtual void reportIgnoredDeviceAfterRingScan(tZyUInt16 deviceID);
    // true when the diagnostics stored it (their result 0).
    bool storeDefaultRegistry();

private:
    void notifyTable();

    CDSYSNetworkManagementStub& mStub;
    bool mConfigurationOK;
    CGMOSTDiagnostics* const mpDiagnostics;
};

#endif
