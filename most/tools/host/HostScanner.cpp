/*
 * Places a device scanner between the host's parts and serves as its owner. The constructor hands
 * the scanner to the dispatcher and the network management, which bring it their input; what the
 * scanner asks or sends comes back through the owner methods and goes on to the wrapper, the NAL
 * side or the network management. The parts are held by reference and must outlive this object,
 * and the NAL side must have its wrapper, which is used here without a check.
 */
#include "HostScanner.hpp"

#include "HostNalSide.hpp"
#include "HostNetworkManagement.hpp"

#include <most_server/test/ServerAssembly.hpp>

#include <most_registry/GRegistryEntries.hpp>

#include <most_tools/LineFields.hpp>

#include <testkit/ScriptRoot.hpp>

#include <climits>
#include <string>

namespace mostserverhost
{
namespace
{
// The ring's devices: their addresses carry no subnet.
tZyUInt8 const kRingSubnetID = 0;
} // namespace

CHostScanner::CHostScanner(CGMostSubsystemConfig const& config, CHostNalSide& nal, CHostNetworkManagement& netmgmt,
                           mostserver::CServerAssembly& assembly, CGDeviceNetworkMasterController& controller)
    : mNal(nal), mNetMgmt(netmgmt), mAssembly(assembly),
      mScanner(new CGDeviceScanner(*this, config, assembly.names(),
                                   &netmgmt.networkManagement().getNetworkMasterDiagnostics(), &controller))
{
    // Configuration OK waits for a valid change of subnet 0.
    mAssembly.names().requestRegisterSubnet(kRingSubnetID, INT_MAX);
    // From here on two other parts hold plain pointers to the scanner, which this object alone
    // owns.
    mAssembly.dispatcher().setDeviceScanner(mScanner.get());
    mNetMgmt.networkManagement().setDeviceScanner(mScanner.get());
}

CHostScanner::~CHostScanner()
{
    // Both pointers are taken back before the scanner is destroyed, so that neither part can call
    // a scanner that is gone.
    mNetMgmt.networkManagement().setDeviceScanner(nullptr);
    mAssembly.dispatcher().setDeviceScanner(nullptr);
    mScanner.reset();
}

void CHostScanner::sendToNetwork(DSYSMOSTTypes::MessageType const& message)
{
    mNal.wrapper().sendToNetwork(message);
}

tZyUInt8 CHostScanner::getMOSTCommunicationState() const
{
    return mNal.getMOSTCommunicationState();
}

void CHostScanner::setSyncChannelsAvailable(bool available)
{
    mNal.wrapper().setSyncChannelsAvailable(available);
}

tZyUInt32 CHostScanner::getCapability(tZyUInt32 number, tZyUInt32 value)
{
    return mNal.wrapper().getCapability(number, value);
}

tZyUInt16 CHostScanner::getOwnDeviceAddress() const
{
    return mNal.wrapper().getOwnDeviceAddress();
}

void CHostScanner::reportConfigState(tZyUInt32 kind, CGFBlockEntryTable const& registry)
{
    // The table is converted to the interface's entry type, because the stub does not take the
    // registry's own.
    mNetMgmt.getNetworkManagementInternalStub()->responseNwmConfigControl(kind, toRegistryEntries(registry));
}

IGErrorStorageTrigger* CHostScanner::getErrorStorageTrigger()
{
    return &mNetMgmt.networkManagement();
}

// The wrapper's configuration-state report, as the sub-system base makes it.
void CHostScanner::reportConfigurationStatus(tZyUInt8 kind)
{
    // The line is written before the wrapper is told, so it stands ahead of whatever output the
    // wrapper's reaction causes.
    fwtest::sayLine(mostlines::tabbed({"nwmconfig", std::to_string(kind)}));
    mNal.wrapper().onNetState(kind);
}
} // namespace mostserverhost
