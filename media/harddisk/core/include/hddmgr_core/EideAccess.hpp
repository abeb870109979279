// The door to the EIDE driver's device. Declares what the start-up watch
// uses of it.
#pragma once

#include <cstdint>

namespace NHddMgrGeneral
{

class CEideAccess
{
public:
    // (Re)opens the driver: 0 or an errno.
    int initConnection();
    // 0 while the driver connection is open and valid, its errno when not,
    // 9 without a connection.
    int checkConnection();
    // The drive temperature in 0.1 degC: 0, an error, 1 when drive access is
    // not allowed now, -1 for a lost connection.
    int getEideTemperature(int32_t& temperature);
};

} // namespace NHddMgrGeneral
