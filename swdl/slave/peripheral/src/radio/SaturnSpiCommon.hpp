#ifndef SWDLPERIPH_SRC_RADIO_SATURNSPICOMMON_HPP
#define SWDLPERIPH_SRC_RADIO_SATURNSPICOMMON_HPP

// What the three baseband access classes share: the five-call write, the
// split into SPI pieces and the busy-line poll.
#include "../common/PeriphTrace.hpp"

#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyTypes.hpp>

#include <functional>

namespace SaturnSpi
{
constexpr tZyUInt32 kPieceSize = 4096;
constexpr int kWriteCalls = 5;
// The busy byte before a read: neither level.
constexpr tZyUInt8 kNoLevel = 0xCD;

// The kernel time-out of a write to a served node. A bound of a few ms (the
// 0 and 1 ms the callers name) can expire before the driver took the bytes,
// and a line would stay unset: writes get at least this long.
constexpr int kMinWriteTimeoutMs = 1000;
inline int writeTimeout(int ms)
{
    return ms < kMinWriteTimeoutMs ? kMinWriteTimeoutMs : ms;
}

// Up to five write calls of what is left; a call that fails counts as 0
// bytes. The bytes written. prefix: "[SATURN]" or "[SATURN HD]".
tZyUInt32 writeWithRetries(CZyIODevice& device, tZyUInt8 const* buffer, tZyUInt32 length, int timeOutMs,
                           CZyTraceScope const& scope, char const* prefix);

// length bytes in pieces of at most 4096 (0 bytes: one piece of 0) through
// writePiece, which answers the bytes it wrote; false at the first short one.
bool writePieces(std::function<tZyUInt32(tZyUInt8 const*, tZyUInt32)> const& writePiece, tZyUInt8 const* buffer,
                 tZyUInt32 length, CZyTraceScope const& scope, char const* prefix);

// "LOW" or "HIGH".
char const* levelName(tZyUInt32 level);

// The baseband's devices as a class holds them.
struct SBaseband
{
    CZyIODevice& busy;
    CZyIODevice& boot;
    CZyIODevice& reset;
    CZyIODevice& spi;
    char const* resetPath;
};
// Opens the busy line read-only, then boot mode, reset and SPI; false at the
// first that fails (the caller closes). hd: the HD class's texts.
bool openBaseband(SBaseband const& d, bool hd, CZyTraceScope const& scope, char const* prefix);
// Boot mode 1, the reset active for holdMs, then released. The line writes
// are not checked: the busy line tells whether the chip came up.
void resetIntoDownload(SBaseband const& d, tZyUInt8 active, unsigned holdMs, CZyTraceScope const& scope,
                       char const* prefix);

// Polls the busy line until it reads level or more than timeOutMs passed
// since the call. paced: each read with a 100 ms time-out, then a 10 ms
// pause (DAB, DMB); else reads with time-out 0 and no pause (HD).
bool pollBusy(CZyIODevice& busy, tZyUInt32 level, tZyUInt32 timeOutMs, bool paced, CZyTraceScope const& scope,
              char const* prefix);
} // namespace SaturnSpi

#endif
