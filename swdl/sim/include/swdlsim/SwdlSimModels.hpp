#ifndef SWDLSIM_SWDLSIMMODELS_HPP
#define SWDLSIM_SWDLSIMMODELS_HPP

// The software download's device types for board files. A host calls this
// once before it reads its board files; the models register themselves.
namespace swdlsim
{
void registerModels();
}

#endif
