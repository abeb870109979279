#ifndef SWDLPERIPH_ZYJOBDIAGNOSISCONTROLLER_HPP
#define SWDLPERIPH_ZYJOBDIAGNOSISCONTROLLER_HPP

// The diagnosis controller (an ATtiny on "/dev/spi30"): programming mode by
// a reset pulse on "/dev/sysregs/DIAGADC_RST", released after programming.
#include <swdlperiph/GSwdlAtmegaUpdate.hpp>

class CZyJobDiagnosisController : public CGSwdlAtmegaUpdate
{
public:
    CZyJobDiagnosisController(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobDiagnosisController() override;

protected:
    tZyUInt32 finalize(tZyUInt32 result) override;
    tZyUInt32 enterBbootloader() override;
    tZyUInt32 reset2ApplicationMode() override;
};

#endif
