#ifndef COREKIT_ZYOSUTILITY_HPP
#define COREKIT_ZYOSUTILITY_HPP

#include <ctime>

class CZyOSUtility
{
public:
    // Real-time clock plus ms (negative counts as 0), normalised.
    static timespec& translateToOSTimeout(int ms, timespec& result);
};

#endif
