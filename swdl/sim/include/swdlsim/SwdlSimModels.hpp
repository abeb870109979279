#ifndef SWDLSIM_SWDLSIMMODELS_HPP
#define SWDLSIM_SWDLSIMMODELS_HPP

// The software download's device types for board files. A host calls this
// once before it reads its board files; the models register themselves.
namespace devsim
{
class Board;
}

namespace swdlsim
{
void registerModels();
// The host's board set-up: models that span several devices add and find
// them (a host passes it to devsim::runHost).
void wireModels(devsim::Board& board);
} // namespace swdlsim

#endif
