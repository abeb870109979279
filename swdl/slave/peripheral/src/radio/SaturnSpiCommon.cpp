// The baseband's SPI writes and busy-line poll.
#include "SaturnSpiCommon.hpp"

#include <swdl_common/GSwdlToolbox.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace SaturnSpi
{
tZyUInt32 writeWithRetries(CZyIODevice& device, tZyUInt8 const* buffer, tZyUInt32 length, int timeOutMs,
                           CZyTraceScope const& scope, char const* prefix)
{
    tZyUInt32 done = 0;
    for (int call = 0; call < kWriteCalls; ++call)
    {
        tZyUInt32 const ask = length - done;
        int const r = device.write(buffer + done, static_cast<int>(ask), writeTimeout(timeOutMs));
        tZyUInt32 const got = r > 0 ? std::min(static_cast<tZyUInt32>(r), ask) : 0u;
        done += got;
        if (got == ask)
        {
            return done;
        }
        scope.sendFormattedWarning("%s SPI Retry: Bytes to send %d actually send %d", prefix, ask, got);
        scope.sendFormattedWarning("%s New buffer params: remainingBytesToSend %d bufIndex %d", prefix, length - done,
                                   done);
    }
    return done;
}

bool writePieces(std::function<tZyUInt32(tZyUInt8 const*, tZyUInt32)> const& writePiece, tZyUInt8 const* buffer,
                 tZyUInt32 length, CZyTraceScope const& scope, char const* prefix)
{
    tZyUInt32 at = 0;
    do
    {
        tZyUInt32 const piece = std::min(kPieceSize, length - at);
        tZyUInt32 const sent = writePiece(buffer + at, piece);
        if (sent < piece)
        {
            scope.sendFormattedError("%s Unable to write to SPI: desired bytes to send %d, bytes actulally send %d",
                                     prefix, piece, sent);
            return false;
        }
        at += piece;
    } while (at < length);
    return true;
}

bool openBaseband(SBaseband const& d, bool hd, CZyTraceScope const& scope, char const* prefix)
{
    char const* const busyPath = "/dev/sysregs/DT_IBOC_DATA_FLAG";
    scope.sendFormattedMessage(hd ? "%s Trying to open device %s (GPIO #14 Interrupt line saturn)..."
                                  : "%s Open device %s (GPIO #14 Interrupt line saturn)",
                               prefix, busyPath);
    if (!d.busy.open(busyPath, CZyIODevice::ACCESS_READ))
    {
        int const e = errno;
        scope.sendFormattedError(hd ? "%s Unable to open device %s (GPIO #14 Interrupt line saturn)"
                                    : "%s Unable to open device %s (GPIO #14 Interrupt line saturn) errno %d (%s)",
                                 prefix, busyPath, e, strerror(e));
        return false;
    }
    struct
    {
        CZyIODevice* device;
        char const* path;
    } const opens[] = {{&d.boot, "/dev/sysregs/DBM_BOOTMODE_1"}, {&d.reset, d.resetPath}, {&d.spi, "/dev/spi20"}};
    for (auto const& o : opens)
    {
        scope.sendFormattedMessage(hd ? "%s Trying to open device %s ..." : "%s Open device %s", prefix, o.path);
        if (!o.device->open(o.path, CZyIODevice::ACCESS_READ_WRITE))
        {
            scope.sendFormattedError("%s Unable to open device %s", prefix, o.path);
            return false;
        }
    }
    return true;
}

void resetIntoDownload(SBaseband const& d, tZyUInt8 active, unsigned holdMs, CZyTraceScope const& scope,
                       char const* prefix)
{
    scope.sendFormattedMessage("%s Setting the control lines for Saturn", prefix);
    tZyUInt8 busy = 0;
    int const got = d.busy.read(&busy, 1, 0);
    scope.sendFormattedMessage("%s mBusyDevice.read(before RESET_ASSERT) %d bytes, busyStatus = 0x%x", prefix, got,
                               busy);
    tZyUInt8 const one = 1;
    tZyUInt8 const released = active ? 0 : 1;
    d.boot.write(&one, 1, writeTimeout(1));
    scope.sendFormattedMessage("%s mBootmodeDevice.write %d ", prefix, 1);
    d.reset.write(&active, 1, writeTimeout(1));
    scope.sendFormattedMessage("%s mResetDevice.write %d ", prefix, active);
    ZyOperatingSystem::sleepMs(holdMs);
    d.reset.write(&released, 1, writeTimeout(1));
    scope.sendFormattedMessage("%s mResetDevice.write %d", prefix, released);
}

char const* levelName(tZyUInt32 level)
{
    return level == 0 ? "LOW" : "HIGH";
}

bool pollBusy(CZyIODevice& busy, tZyUInt32 level, tZyUInt32 timeOutMs, bool paced, CZyTraceScope const& scope,
              char const* prefix)
{
    tZyUInt64 const start = CGSwdlToolbox::getMonotonicMs();
    for (;;)
    {
        tZyUInt8 value = kNoLevel;
        busy.read(&value, 1, paced ? 100 : 0);
        if (value == level)
        {
            if (paced)
            {
                scope.sendFormattedMessage("%s Saturn busyStatus OK.", prefix);
            }
            return true;
        }
        if (paced)
        {
            ZyOperatingSystem::sleepMs(10);
        }
        if (CGSwdlToolbox::getMonotonicMs() - start > timeOutMs)
        {
            scope.sendFormattedError("%s Saturn not ready for communication busyStatus should be %s (0x%x) but is "
                                     "(0x%x) timeout (%dms) expired",
                                     prefix, levelName(level), level, value, timeOutMs);
            return false;
        }
    }
}
} // namespace SaturnSpi
