// The start of the reference-clock chip that clocks the tuner chip: by its
// seven download files, or its ROM application.
#include <swdlperiph/VendorData.hpp>
#include <swdlperiph/ZyJobCaymanHdDmbUpdate.hpp>

#include "../radio/SaturnSpiCommon.hpp"
#include "CaymanTrace.hpp"

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <new>

namespace
{
char const* const kI2cPath = "/dev/i2c/i2c_0/dirana3";
char const* const kSpiPath = "/dev/spi30";
char const* const kResetPath = "/dev/sysregs/DigTunRst";
constexpr int kFiles = 7;
struct SCommand
{
    tZyUInt8 bytes[7];
    unsigned after;
};
SCommand const kCommands[kFiles] = {
    {{0x07, 0xEA, 0x00, 0x00, 0x00, 0xD6, 0x6C}, 90},  {{0x07, 0xEA, 0x01, 0x00, 0x00, 0xA5, 0x2C}, 90},
    {{0x07, 0xEA, 0x02, 0x00, 0x00, 0xBC, 0xDC}, 90},  {{0x07, 0xEA, 0x03, 0x00, 0x00, 0x8C, 0xDC}, 90},
    {{0x07, 0xEA, 0x04, 0x00, 0x00, 0xC8, 0xDC}, 90},  {{0x07, 0xEA, 0x46, 0x0F, 0x00, 0x35, 0xBC}, 90},
    {{0x07, 0xEA, 0x06, 0x00, 0x00, 0xF0, 0x1C}, 200},
};
tZyUInt8 const kExitBootState[] = {0x02, 0xE8};
tZyUInt8 const kSetUp1[] = {0x00, 0x10, 0x26, 0x52};
tZyUInt8 const kSetUp2[] = {0x60, 0x10, 0x26, 0x52};
tZyUInt8 const kSetUp3[] = {0xC9, 0x01, 0x01};
tZyUInt8 const kVersionQuery[] = {0xF4, 0x00, 0x04};
tZyUInt8 const kRom5[] = {0x02, 0xE8};
tZyUInt8 const kRom6[] = {0xFF, 0x40, 0x00, 0x20, 0x04, 0x00, 0x00, 0x01, 0x00};
tZyUInt8 const kRom7[] = {0xFF, 0x22, 0x00, 0x3D, 0x34, 0x00, 0x03, 0x30, 0x00};
tZyUInt8 const kRom8[] = {0xFF, 0x40, 0x00, 0x22, 0xB0, 0x00, 0x00, 0x03, 0x07};
tZyUInt8 const kRom9[] = {0x3F, 0x00};
tZyUInt8 const kRom10[] = {0x00, 0x10, 0x26, 0x52};
constexpr tZyUInt32 kFilePiece = 1024;

// The reset pulse of the reference clock: 0, then 1 and the line closed.
void pulseReset(CZyIODevice& line, unsigned lowMs, unsigned highMs, CZyTraceScope const& scope, bool withWait)
{
    tZyUInt8 const levels[] = {0, 1};
    unsigned const waits[] = {lowMs, highMs};
    for (int i = 0; i < 2; ++i)
    {
        errno = 0;
        int const r = line.write(&levels[i], 1, CaymanIo::kTimeoutMs);
        int const e = errno;
        if (i == 1)
        {
            line.close();
        }
        if (withWait)
        {
            scope.sendFormattedMessage("%s startDirana: %d=write(sysreg=%s,data=%02Xh), errno=%d(%s), Waiting %dms",
                                       CAYMAN_PREFIX, r, kResetPath, levels[i], e, CaymanIo::errText(e), waits[i]);
        }
        else
        {
            scope.sendFormattedMessage("%s startDirana: %d=write(sysreg=%s,data=%02Xh), errno=%d(%s)", CAYMAN_PREFIX, r,
                                       kResetPath, levels[i], e, CaymanIo::errText(e));
        }
        ZyOperatingSystem::sleepMs(waits[i]);
    }
}

int i2cWrite(CZyIODevice& dev, tZyUInt8 const* data, tZyUInt32 size, char const* what, CZyTraceScope const& scope)
{
    errno = 0;
    int const r = dev.write(data, static_cast<int>(size), CaymanIo::kTimeoutMs);
    int const e = errno;
    scope.sendFormattedMessage("%s %s: %d=write(io device=%s,datasize=%02Xh), errno=%d(%s)", CAYMAN_PREFIX, what, r,
                               kI2cPath, size, e, CaymanIo::errText(e));
    scope.sendHexArray(data, size);
    return r;
}

bool openFor(CZyIODevice& dev, char const* path, CZyTraceScope const& scope)
{
    if (dev.isOpened() || dev.open(path, CZyIODevice::ACCESS_READ_WRITE))
    {
        return true;
    }
    int const e = errno;
    scope.sendFormattedError("%s startDirana: cannot open %s, errno=%d(%s)", CAYMAN_PREFIX, path, e,
                             CaymanIo::errText(e));
    return false;
}
} // namespace

bool CZyJobCaymanHdDmbUpdate::getDiranaDlFiles(TZyVector<CZyString>& list)
{
    CZyTraceScope const scope(caymanScopes().dlFiles);
    IZySWDLBaseData* const o = getDataObject();
    for (int i = 1; i <= kFiles; ++i)
    {
        char key[32];
        std::snprintf(key, sizeof key, "DiranaDlFile_%d", i);
        if (!o->hasKey(key))
        {
            char text[96];
            std::snprintf(text, sizeof text, "%%s STR_KEY_DIRANA_DL_FILE_%d (%%s) not available in Job MetaData", i);
            scope.sendFormattedError(text, CAYMAN_PREFIX, key);
            return false;
        }
    }
    for (int i = 1; i <= kFiles; ++i)
    {
        char key[32];
        std::snprintf(key, sizeof key, "DiranaDlFile_%d", i);
        list.push_back(o->getValue(key));
        scope.sendFormattedMessage("%s Dirana download filename%d is: %s", CAYMAN_PREFIX, i,
                                   list[list.size() - 1].getBuffer());
    }
    return true;
}

tZyUInt32 CZyJobCaymanHdDmbUpdate::writeToSPI(tZyUInt8 const* bytes, tZyUInt32 length, int timeoutMs)
{
    return SaturnSpi::writeWithRetries(mDiranaSpi, bytes, length, timeoutMs, CZyTraceScope(caymanScopes().writeSpi),
                                       CAYMAN_PREFIX);
}

bool CZyJobCaymanHdDmbUpdate::startDiranaDL(TZyVector<CZyString> const& list)
{
    CZyTraceScope const scope(caymanScopes().startDl);
    scope.sendFormattedMessage("%s start Dirana via Image File Download to have a ref CLK for the Cayman download",
                               CAYMAN_PREFIX);
    scope.sendFormattedMessage("%s Trying to open %s for Enabling Dirana ref. CLK", CAYMAN_PREFIX, kI2cPath);
    if (!openFor(mDiranaI2c, kI2cPath, scope))
    {
        return false;
    }
    scope.sendFormattedMessage("%s Trying to open %s for Enabling Dirana ref. CLK", CAYMAN_PREFIX, kSpiPath);
    if (!openFor(mDiranaSpi, kSpiPath, scope))
    {
        return false;
    }
    scope.sendFormattedMessage("%s Trying to open %s to reset Dirana", CAYMAN_PREFIX, kResetPath);
    if (!openFor(mDiranaReset, kResetPath, scope))
    {
        mDiranaI2c.close();
        return false;
    }
    pulseReset(mDiranaReset, 50, 15, scope, true);
    SwdlVendorData::SBytes const start = SwdlVendorData::refClockStartMessage(0);
    i2cWrite(mDiranaI2c, start.data, static_cast<tZyUInt32>(start.size), "startDirana", scope);
    scope.sendFormattedMessage("%s startDirana: wait %dms for Dirana between the commands", CAYMAN_PREFIX, 50);
    ZyOperatingSystem::sleepMs(50);
    if (list.size() != kFiles)
    {
        scope.sendFormattedError("%s diranDlList.size() != spiCmdCount", CAYMAN_PREFIX);
        return false;
    }
    for (int i = 0; i < kFiles; ++i)
    {
        tZyUInt32 const sent = writeToSPI(kCommands[i].bytes, 7, 10);
        int const e = errno;
        scope.sendFormattedMessage("%s startDirana (FW Files): %d=write(io device=%s,datasize=%02Xh), errno=%d(%s)",
                                   CAYMAN_PREFIX, sent, kSpiPath, 7, e, CaymanIo::errText(e));
        if (sent < 7)
        {
            scope.sendFormattedError("%s Bytes written %d to %s but should be %d", CAYMAN_PREFIX, sent, kSpiPath, 7);
            return false;
        }
        scope.sendHexArray(kCommands[i].bytes, 7);
        scope.sendFormattedMessage("%s Waiting %dms before sending file", CAYMAN_PREFIX, 30);
        ZyOperatingSystem::sleepMs(30);
        char const* const path = list[static_cast<std::size_t>(i)].getBuffer();
        if (!sendFWFiletoDirana(path))
        {
            scope.sendFormattedError("%s Unable to send FW File %s to Dirana", CAYMAN_PREFIX, path);
            return false;
        }
        scope.sendFormattedMessage("%s File %s sucessfully written, waiting %dms after sending FW file", CAYMAN_PREFIX,
                                   path, kCommands[i].after);
        ZyOperatingSystem::sleepMs(kCommands[i].after);
    }
    tZyUInt32 const exitSent = writeToSPI(kExitBootState, 2, 0);
    int const e = errno;
    scope.sendFormattedMessage("%s Exit Boot State: %d=write(io device=%s,datasize=%02Xh), errno=%d(%s)", CAYMAN_PREFIX,
                               exitSent, kSpiPath, 2, e, CaymanIo::errText(e));
    if (exitSent != 2)
    {
        scope.sendFormattedError("%s Unable to write Exit Boot State to Dirana via %s", CAYMAN_PREFIX, kSpiPath);
        return false;
    }
    scope.sendHexArray(kExitBootState, 2);
    scope.sendFormattedMessage("%s Waiting for %dms after Exit Boot State", CAYMAN_PREFIX, 500);
    ZyOperatingSystem::sleepMs(500);
    struct
    {
        tZyUInt8 const* data;
        tZyUInt32 size;
    } const setUp[] = {{kSetUp1, sizeof kSetUp1}, {kSetUp2, sizeof kSetUp2}, {kSetUp3, sizeof kSetUp3}};
    for (auto const& m : setUp)
    {
        i2cWrite(mDiranaI2c, m.data, m.size, "startDirana I2C", scope);
        scope.sendFormattedMessage("%s waiting %dms", CAYMAN_PREFIX, 500);
        ZyOperatingSystem::sleepMs(500);
    }
    // The version is informational.
    if (i2cWrite(mDiranaI2c, kVersionQuery, sizeof kVersionQuery, "startDirana I2C", scope) != 3)
    {
        scope.sendFormattedError("%s Unabale to wit Version CMD", CAYMAN_PREFIX);
    }
    tZyUInt8 version[3] = {0, 0, 0};
    if (mDiranaI2c.read(version, 3, CaymanIo::kTimeoutMs) == 3)
    {
        scope.sendFormattedMessage("%s Dirana Version Sucessfully read:", CAYMAN_PREFIX);
        scope.sendHexArray(version, 3);
    }
    else
    {
        scope.sendFormattedError("%s Timeout during read Version", CAYMAN_PREFIX);
    }
    scope.sendFormattedMessage("%s Dirana Ref CLK should be enabled now...", CAYMAN_PREFIX);
    mDiranaI2c.close();
    return true;
}

bool CZyJobCaymanHdDmbUpdate::sendFWFiletoDirana(char const* path)
{
    CZyTraceScope const scope(caymanScopes().sendFile);
    if (path == nullptr)
    {
        scope.sendFormattedError("%s pFileName == 0 unable to continue", CAYMAN_PREFIX);
        return false;
    }
    if (!CGSwdlToolbox::fileExists(path))
    {
        scope.sendFormattedError("%s File Name: %s to send to dirana doesn't exist!", CAYMAN_PREFIX, path);
        return false;
    }
    tZyUInt32 const size = CGSwdlToolbox::getFileSize(path);
    int const fd = plat_open(CZySWDLFileAccessHelper::mapPath(path).getBuffer(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        scope.sendFormattedError("%s Unable to open %s for Dirana startup", CAYMAN_PREFIX, path);
        return false;
    }
    std::unique_ptr<tZyUInt8[]> buffer(new (std::nothrow) tZyUInt8[kFilePiece]);
    if (!buffer)
    {
        scope.sendFormattedError("%s pBuffer == 0 unable to continue", CAYMAN_PREFIX);
        plat_close(fd);
        return false;
    }
    tZyUInt32 total = 0;
    for (;;)
    {
        ssize_t const n = plat_read(fd, buffer.get(), kFilePiece);
        if (n == 0)
        {
            break;
        }
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            scope.sendFormattedError("%s unable to read from file %s", CAYMAN_PREFIX, path);
            plat_close(fd);
            return false;
        }
        tZyUInt32 const sent = writeToSPI(buffer.get(), static_cast<tZyUInt32>(n), 0);
        total += sent;
        if (sent < static_cast<tZyUInt32>(n))
        {
            scope.sendFormattedError("%s bytesWritenToSPI (%d) != Bytes to be written (%d) ->abort", CAYMAN_PREFIX,
                                     sent, static_cast<int>(n));
            plat_close(fd);
            return false;
        }
    }
    plat_close(fd);
    scope.sendFormattedMessage("%s %d bytes written to %s. filesize is: %d, filename: %s ", CAYMAN_PREFIX, total,
                               kSpiPath, size, path);
    return true;
}

void CZyJobCaymanHdDmbUpdate::startDirana()
{
    CZyTraceScope const scope(caymanScopes().startRom);
    scope.sendFormattedMessage("%s Dirty hack for PXRoxa B3: start Dirana's ROM appl so that Cayman/Saturn have a "
                               "RefClk",
                               CAYMAN_PREFIX);
    CZyIODevice i2c;
    CZyIODevice reset;
    if (!openFor(i2c, kI2cPath, scope))
    {
        return;
    }
    if (!openFor(reset, kResetPath, scope))
    {
        i2c.close();
        return;
    }
    pulseReset(reset, 50, 11, scope, false);
    struct
    {
        tZyUInt8 const* data;
        tZyUInt32 size;
    } messages[10] = {};
    for (std::size_t i = 0; i < SwdlVendorData::kRefClockActivationMessages && i < 4; ++i)
    {
        SwdlVendorData::SBytes const b = SwdlVendorData::refClockActivationMessage(i);
        messages[i] = {b.data, static_cast<tZyUInt32>(b.size)};
    }
    messages[4] = {kRom5, sizeof kRom5};
    messages[5] = {kRom6, sizeof kRom6};
    messages[6] = {kRom7, sizeof kRom7};
    messages[7] = {kRom8, sizeof kRom8};
    messages[8] = {kRom9, sizeof kRom9};
    messages[9] = {kRom10, sizeof kRom10};
    for (int i = 0; i < 10; ++i)
    {
        i2cWrite(i2c, messages[i].data, messages[i].size, "startDirana", scope);
        if (i == 4)
        {
            scope.sendFormattedMessage("%s startDirana: wait %ds for Dirana to start up", CAYMAN_PREFIX, 10);
            pause(10001);
        }
        ZyOperatingSystem::sleepMs(2);
    }
    i2c.close();
}
