#ifndef SWDLPERIPH_ZYJOBFMVICSCONTROLLER_HPP
#define SWDLPERIPH_ZYJOBFMVICSCONTROLLER_HPP

// The FM-VICS controller (an ATtiny on "/dev/spi20"): programming mode by a
// reset pulse on "/dev/sysregs/DT_IBOC_RESET"; the line stays in reset after
// programming, as the controller would drive the bus against the job.
#include <swdlperiph/GSwdlAtmegaUpdate.hpp>

class CZyJobFmVicsController : public CGSwdlAtmegaUpdate
{
public:
    CZyJobFmVicsController(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobFmVicsController() override;

protected:
    tZyUInt32 finalize(tZyUInt32 result) override;
    tZyUInt32 enterBbootloader() override;
    tZyUInt32 reset2ApplicationMode() override;
};

#endif
