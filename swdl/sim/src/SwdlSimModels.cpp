// The registration point of the models: referencing it keeps every model's
// registrar in a host that links the static library.
#include <swdlsim/SwdlSimModels.hpp>

namespace swdlsim
{
void registerHalfSink();
void registerRadioBaseband();
void registerRefClock();
void registerTunerChip();
void registerAvr();
void registerEeprom25();
void registerIoc();
void registerGpsReceiver();
void registerSatRadio();
void registerDmbModule();
void registerInicFlasher();
void registerSiriusTuner();
void registerDriveService();

void registerModels()
{
    registerHalfSink();
    registerRadioBaseband();
    registerRefClock();
    registerTunerChip();
    registerAvr();
    registerEeprom25();
    registerIoc();
    registerGpsReceiver();
    registerSatRadio();
    registerDmbModule();
    registerInicFlasher();
    registerSiriusTuner();
    registerDriveService();
}
} // namespace swdlsim
