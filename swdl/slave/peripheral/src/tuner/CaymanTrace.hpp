#ifndef SWDLPERIPH_SRC_TUNER_CAYMANTRACE_HPP
#define SWDLPERIPH_SRC_TUNER_CAYMANTRACE_HPP

// The tuner update job's trace points, one per method, and what its files
// share.
#include "../common/PeriphTrace.hpp"

#include <corekit/ZyTypes.hpp>

#define CAYMAN_PREFIX "[SWDL][Cayman HD/DMB]"

struct SCaymanScopes
{
    CZyTraceScopeDef ctor, dtor, execute, receiveData, reset, sendSequence, getAnswer, phase1, phase2Setup, phase2Check,
        phase3Flash, dirtySpi, initFlash, checksum, validation, read, write, getVersion, flashStatus, checkWr, handleWr,
        flashWrite, checkActivate, dlFiles, startDl, startRom, sendFile, writeSpi;
};
SCaymanScopes const& caymanScopes();

namespace CaymanIo
{
constexpr int kTimeoutMs = 2000;
// A chip write whose result is at most the length: -1 on failure, 0 on a
// time-out.
char const* errText(int e);
} // namespace CaymanIo

#endif
