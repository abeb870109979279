#ifndef COREKIT_ZYTIMERPRIVATE_HPP
#define COREKIT_ZYTIMERPRIVATE_HPP

#include <plat/neutrino.h>

namespace ZyTimerPrivate
{
// Channel flags of both managers: fixed priority and unblock.
const unsigned int sChannelFlags = PLAT_NTO_CHF_FIXED_PRIORITY | PLAT_NTO_CHF_UNBLOCK;
const int sPulsePriority = 63;
const int sPulseCode = 0;

// Receives one pulse within waitMs (negative: no limit). True for a pulse,
// false for a time-out or an interruption; other failures end the process.
bool receivePulse(int channel, int waitMs, plat_pulse& pulse);
} // namespace ZyTimerPrivate

#endif
