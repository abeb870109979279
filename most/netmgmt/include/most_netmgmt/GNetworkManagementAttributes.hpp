#ifndef MOST_NETMGMT_GNETWORKMANAGEMENTATTRIBUTES_HPP
#define MOST_NETMGMT_GNETWORKMANAGEMENTATTRIBUTES_HPP

// Read access to the attributes of the generated DSYSNetworkManagement stub:
// the attributes are the counters, so a count is read from the stub and
// written back through its generated setter, which notifies.
#include <interfaces/DSYSNetworkManagementStub.hpp>

class CGNetworkManagementAttributes : private CDSYSNetworkManagementStub
{
public:
    typedef tZyUInt32 CDSYSNetworkManagementStub::*tCounter;
    typedef void (CDSYSNetworkManagementStub::*tSetter)(tZyUInt32);

    static constexpr tCounter ConfigOkCount = &CGNetworkManagementAttributes::mConfigOkCount;
    static constexpr tCounter ConfigNewCount = &CGNetworkManagementAttributes::mConfigNewCount;
    static constexpr tCounter ConfigInvalidCount = &CGNetworkManagementAttributes::mConfigInvalidCount;
    static constexpr tCounter ConfigNewEmptyCount = &CGNetworkManagementAttributes::mConfigNewEmptyCount;
    static constexpr tCounter DeviceRequestTimeoutCount = &CGNetworkManagementAttributes::mDeviceRequestTimeoutCount;
    static constexpr tCounter ShortUnlockCount = &CGNetworkManagementAttributes::mShortUnlockCount;
    static constexpr tCounter CriticalUnlockCount = &CGNetworkManagementAttributes::mCriticalUnlockCount;
    static constexpr tCounter LightNotOffCount = &CGNetworkManagementAttributes::mLightNotOffCount;
    static constexpr tCounter SuddenLightOffCount = &CGNetworkManagementAttributes::mSuddenLightOffCount;
    static constexpr tCounter ConfigStatusTimeoutCount = &CGNetworkManagementAttributes::mConfigStatusTimeoutCount;

    static tZyUInt32 get(CDSYSNetworkManagementStub const& stub, tCounter counter) { return stub.*counter; }
    static DSYSNetworkManagement::SMessageRecord const& msgNotAck(CDSYSNetworkManagementStub const& stub)
    {
        return stub.*(&CGNetworkManagementAttributes::mMsgNotAck);
    }
    static DSYSNetworkManagement::SMessageRecord const& deviceNoAnswer(CDSYSNetworkManagementStub const& stub)
    {
        return stub.*(&CGNetworkManagementAttributes::mDeviceNoAnswer);
    }

    // Read, then written plus one through the setter; a count stops at its
    // maximum.
    static void increment(CDSYSNetworkManagementStub& stub, tCounter counter, tSetter setter)
    {
        tZyUInt32 const value = stub.*counter;
        if (value != 0xFFFFFFFFu)
        {
            (stub.*setter)(value + 1);
        }
    }
    // The table's storage: positions are filled in before the table is shown.
    static DSYSNetworkManagement::DeviceIDVector& deviceIDTable(CDSYSNetworkManagementStub& stub)
    {
        return stub.*(&CGNetworkManagementAttributes::mDeviceIDTable);
    }
    static void notifyDeviceIDTable(CDSYSNetworkManagementStub& stub)
    {
        (stub.*(&CGNetworkManagementAttributes::sendNotification))(DSYSNetworkManagement::UPD_ID_DeviceIDTable);
    }
};

#endif
