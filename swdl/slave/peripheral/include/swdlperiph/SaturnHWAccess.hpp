#ifndef SWDLPERIPH_SATURNHWACCESS_HPP
#define SWDLPERIPH_SATURNHWACCESS_HPP

// The DMB module's baseband: the DAB module's lines and behaviour.
#include <swdlperiph/SaturnSpiHWAccess.hpp>

class CSaturnHWAccess : public CSaturnSpiHWAccess
{
public:
    CSaturnHWAccess();
};

#endif
