#ifndef MOST_NETMGMT_IGNETWORKMANAGEMENTOWNER_HPP
#define MOST_NETMGMT_IGNETWORKMANAGEMENTOWNER_HPP

// What the network-management parts need of the MOST sub-system that holds
// them: the NetServices wrapper's send path and network-layer operations,
// and the sub-system's configuration.
#include <most/GMOSTTXMessage.hpp>

#include <corekit/ZyTypes.hpp>

class CGMostSubsystemDefaultConfig;
class CDSYSNetworkManagementInternalStub;
class CDSYSNetworkManagementStub;
class CGMOSTDiagnostics;
class CGNetServiceWrapper;
class CZyMOSTAdapter;
class CGNetworkManagement;
class IGNetBlockInformation;
class IGNetServicesDiagnosis;

class IGNetworkManagementOwner
{
public:
    virtual ~IGNetworkManagementOwner() = default;

    // Transmits the message's MessageType part through the wrapper.
    virtual void sendTXMessage(CGMOSTTXMessage const& message) = 0;
    // The network layer's EnhancedTestability voltage level, four bytes in order.
    virtual void setETVoltageLevel(tZyUInt8 const* bytes) = 0;
    virtual CGMostSubsystemDefaultConfig const& getSubsystemConfig() const = 0;

    // For the network management; an owner without the part keeps the
    // default. The internal interface's stub that the sub-system serves.
    virtual CDSYSNetworkManagementInternalStub* getNetworkManagementInternalStub() { return nullptr; }
    // Null until the NAL is there.
    virtual CGNetServiceWrapper* getNetServiceWrapper() { return nullptr; }
    // The configuration's factories, called once by the network management,
    // which owns what they make: the diagnostics (null: CGMOSTDiagnostics)
    // and the NetBlock information handler (null: none).
    virtual CGMOSTDiagnostics* createMOSTDiagnostics(IGNetServicesDiagnosis&, CDSYSNetworkManagementStub&)
    {
        return nullptr;
    }
    virtual IGNetBlockInformation* createNetBlockInformationHandler(CGNetworkManagement&) { return nullptr; }
    // The NetBlock handler's and the network master shadow's needs: the MOST
    // communication state (1 OK; an owner without one says 0, so that no
    // request goes out) and, in master mode only, the device address that
    // the device scanner knows for a node position (0xFFFF for none, for an
    // unknown position, for an ignored device and without a scanner).
    virtual tZyUInt8 getMOSTCommunicationState() const { return 0; }
    virtual tZyUInt16 getScannedDeviceAddress(tZyUInt8) const { return 0xFFFF; }
    // The sub-system's MOST adapter (the device model); null without one,
    // and then the EnhancedTestability part has no MHP tests.
    virtual CZyMOSTAdapter* getMOSTAdapter() { return nullptr; }
};

#endif
