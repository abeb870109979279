#ifndef SWDLPERIPH_SATURNDABHWACCESS_HPP
#define SWDLPERIPH_SATURNDABHWACCESS_HPP

// The DAB module's baseband: reset "/dev/sysregs/DAB2Rst", active when 1.
#include <swdlperiph/SaturnSpiHWAccess.hpp>

class CSaturnDABHWAccess : public CSaturnSpiHWAccess
{
public:
    CSaturnDABHWAccess();
};

#endif
