#ifndef SWDLPERIPH_ZYJOBONOFFCONTROLLER_HPP
#define SWDLPERIPH_ZYJOBONOFFCONTROLLER_HPP

// The on/off and power controller (an ATmega on "/dev/spi31"): its
// application switches to the resident boot loader on an instruction; the
// application key written after programming restarts it.
#include <swdlperiph/GSwdlAtmegaUpdate.hpp>

class CZyJobOnOffController : public CGSwdlAtmegaUpdate
{
public:
    CZyJobOnOffController(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobOnOffController() override;

protected:
    tZyUInt32 finalize(tZyUInt32 result) override;
    tZyUInt32 enterBbootloader() override;
    tZyUInt32 reset2ApplicationMode() override;
};

#endif
