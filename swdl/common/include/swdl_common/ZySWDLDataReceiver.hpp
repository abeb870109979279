#ifndef SWDL_COMMON_ZYSWDLDATARECEIVER_HPP
#define SWDL_COMMON_ZYSWDLDATARECEIVER_HPP

// Whoever asked a data object for data (in practice an update job) gets it
// through this interface.
#include <corekit/ZyTypes.hpp>

class IZySWDLDataReceiver
{
public:
    // The bytes stay the caller's: copy what is kept.
    virtual void receiveData(tZyUInt8* data, tZyUInt32 length) = 0;
    virtual void dataWritten(tZyUInt32 written) = 0;
    virtual ~IZySWDLDataReceiver() {}
};

#endif
