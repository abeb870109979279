#include <most_netmgmt/GNetworkMasterDiagnostics.hpp>

#include <most_netmgmt/GMOSTDiagnostics.hpp>
#include <most_netmgmt/GNetworkManagementAttributes.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sTrace("sys_most_mss_CGNetworkMasterDiagnostics", "deviceIDTable",
                        ZyTraceLevel::ERROR | ZyTraceLevel::WARNING, ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG);

CZyTraceScopeDef sStoreTrace("sys_most_mss_CGNetworkMasterDiagnostics", "storeDefaultRegistry",
                             ZyTraceLevel::ERROR | ZyTraceLevel::WARNING,
                             ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG);

tZyUInt16 const kOwnDeviceID = 0x0100;
tZyUInt16 const kUnknownDeviceID = 0xFFFF;

typedef CGNetworkManagementAttributes A;
} // namespace

CGNetworkMasterDiagnostics::CGNetworkMasterDiagnostics(CDSYSNetworkManagementStub& stub, CGMOSTDiagnostics* diagnostics)
    : mStub(stub), mConfigurationOK(false), mpDiagnostics(diagnostics)
{
    resetMOSTDeviceIDTable();
    notifyTable();
    mStub.setConfigOkCount(0);
    mStub.setConfigNewCount(0);
    mStub.setConfigInvalidCount(0);
    mStub.setConfigNewEmptyCount(0);
    mStub.setDeviceRequestTimeoutCount(0);
}

bool CGNetworkMasterDiagnostics::storeDefaultRegistry()
{
    CZyTraceScope(sStoreTrace)
        .sendMessage("CGNetworkMasterDiagnostics::storeDefaultRegistry() - Store default registry.");
    return mpDiagnostics != nullptr && mpDiagnostics->storeDefaultRegistry() == 0;
}

void CGNetworkMasterDiagnostics::notifyTable()
{
    CGNetworkManagementAttributes::notifyDeviceIDTable(mStub);
}

void CGNetworkMasterDiagnostics::reportNewDevice(tZyUInt16 deviceID, tZyUInt8 nodePosition)
{
    CZyTraceScope(sTrace).sendFormattedMessage("NWMDiag::reportNewDevice() - nodePos: 0x%02X, devid: 0x%04X",
                                               unsigned(nodePosition), unsigned(deviceID));
    DSYSNetworkManagement::DeviceIDVector& table = CGNetworkManagementAttributes::deviceIDTable(mStub);
    if (nodePosition < table.size())
    {
        table[nodePosition] = deviceID;
        if (mConfigurationOK)
        {
            notifyTable();
        }
    }
}

void CGNetworkMasterDiagnostics::reportMOSTNodes(tZyUInt32 mpr)
{
    CZyTraceScope(sTrace).sendFormattedMessage("NWMDiag::reportMOSTNodes() - mpr: %d", int(mpr));
    DSYSNetworkManagement::DeviceIDVector& table = CGNetworkManagementAttributes::deviceIDTable(mStub);
    table.assign(1, kOwnDeviceID);
    if (mpr >= 2)
    {
        table.resize(mpr, kUnknownDeviceID);
    }
}

void CGNetworkMasterDiagnostics::resetMOSTDeviceIDTable()
{
    CZyTraceScope(sTrace).sendMessage("NWMDiag::resetMOSTDeviceIDTable()");
    CGNetworkManagementAttributes::deviceIDTable(mStub).assign(1, kOwnDeviceID);
}

void CGNetworkMasterDiagnostics::reportConfigurationState(tZyUInt32 state)
{
    switch (state)
    {
    case 0:
        mConfigurationOK = false;
        resetMOSTDeviceIDTable();
        notifyTable();
        break;
    case 1:
        mConfigurationOK = true;
        notifyTable();
        A::increment(mStub, A::ConfigOkCount, &CDSYSNetworkManagementStub::setConfigOkCount);
        break;
    case 2:
        A::increment(mStub, A::ConfigInvalidCount, &CDSYSNetworkManagementStub::setConfigInvalidCount);
        break;
    case 3:
        A::increment(mStub, A::ConfigNewCount, &CDSYSNetworkManagementStub::setConfigNewCount);
        break;
    default:
        break;
    }
}

void CGNetworkMasterDiagnostics::reportConfigurationNewWithEmptyList()
{
    A::increment(mStub, A::ConfigNewEmptyCount, &CDSYSNetworkManagementStub::setConfigNewEmptyCount);
}

void CGNetworkMasterDiagnostics::reportDeviceRequestTimeout()
{
    A::increment(mStub, A::DeviceRequestTimeoutCount, &CDSYSNetworkManagementStub::setDeviceRequestTimeoutCount);
}

void CGNetworkMasterDiagnostics::reportIgnoredDeviceAfterRingScan(tZyUInt16 deviceID)
{
    CZyTraceScope(sTrace).sendFormattedMessage("CGMOSTDiagnostics::ignored device after Ring Scan 0x%04X",
                                               unsigned(deviceID));
    mStub.responseDeviceID(deviceID);
}
