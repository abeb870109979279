// The HD module's baseband access and the start of the Dirana chip that
// clocks it.
#include <swdlperiph/SaturnHDHWAccess.hpp>
#include <swdlperiph/VendorData.hpp>

#include "SaturnSpiCommon.hpp"

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>

namespace
{
#define HD_SCOPE SWDLPERIPH_SCOPE("CSaturnHDHWAccess")
CZyTraceScopeDef sCtorDef(HD_SCOPE, "ctor");
CZyTraceScopeDef sInitDef(HD_SCOPE, "Init");
CZyTraceScopeDef sBusyDef(HD_SCOPE, "GetBusyState");
CZyTraceScopeDef sWriteDef(HD_SCOPE, "WriteToSpi");
CZyTraceScopeDef sStartDef(HD_SCOPE, "startDirana");
CZyTraceScopeDef sFileDef(HD_SCOPE, "sendFWFiletoDirana");
CZyTraceScopeDef sSpiDef(HD_SCOPE, "writeToSPI");

char const* const kPrefix = "[SATURN HD]";
char const* const kResetPath = "/dev/sysregs/DT_IBOC_RESET";
char const* const kDiranaI2cPath = "/dev/i2c/i2c_0/dirana3";
char const* const kDiranaResetPath = "/dev/sysregs/DigTunRst";
char const* const kDiranaSpiPath = "/dev/spi00";

constexpr int kDownloadFiles = 7;
tZyUInt8 const kDownloadCommands[kDownloadFiles][7] = {
    {0x07, 0xEA, 0x00, 0x00, 0x00, 0xD6, 0x6C}, {0x07, 0xEA, 0x01, 0x00, 0x00, 0xA5, 0x2C},
    {0x07, 0xEA, 0x02, 0x00, 0x00, 0xBC, 0xDC}, {0x07, 0xEA, 0x03, 0x00, 0x00, 0x8C, 0xDC},
    {0x07, 0xEA, 0x04, 0x00, 0x00, 0xC8, 0xDC}, {0x07, 0xEA, 0x46, 0x0F, 0x00, 0x35, 0xBC},
    {0x07, 0xEA, 0x06, 0x00, 0x00, 0xF0, 0x1C},
};
tZyUInt8 const kExitBootState[] = {0x02, 0xE8};
tZyUInt8 const kSetUp1[] = {0x00, 0x10, 0x26, 0x52};
tZyUInt8 const kSetUp2[] = {0x60, 0x10, 0x26, 0x52};
tZyUInt8 const kSetUp3[] = {0xC9, 0x01, 0x01};
tZyUInt8 const kSetUp4[] = {0xFF, 0x40, 0x00, 0x22, 0xB0, 0x00, 0x00, 0x03, 0x06};
tZyUInt8 const kVersionQuery[] = {0xF4, 0x00, 0x04};
constexpr tZyUInt32 kFilePiece = 1024;
constexpr int kI2cTimeoutMs = 2000;

char const* errText(int e)
{
    return strerror(e);
}
} // namespace

CSaturnHDHWAccess::CSaturnHDHWAccess()
{
    CZyTraceScope(sCtorDef).sendFormattedMessage("%s CSaturnHDHWAccess created", kPrefix);
}

CSaturnHDHWAccess::~CSaturnHDHWAccess()
{
    Close();
}

bool CSaturnHDHWAccess::Init(TZyVector<CZyString> const& list)
{
    CZyTraceScope const scope(sInitDef);
    if (!startDirana(list))
    {
        return false;
    }
    SaturnSpi::SBaseband const d = {mBusyDevice, mBootmodeDevice, mResetDevice, mSpiDevice, kResetPath};
    if (!SaturnSpi::openBaseband(d, true, scope, kPrefix))
    {
        return false;
    }
    SaturnSpi::resetIntoDownload(d, 0, 20, scope, kPrefix);
    if (!GetBusyState(BUSY_LOW, 5000))
    {
        scope.sendFormattedError("%s Unable to Init Saturn Hardware for SWDL", kPrefix);
        return false;
    }
    scope.sendFormattedMessage("%s Saturn Ready for SWDL", kPrefix);
    return true;
}

bool CSaturnHDHWAccess::WriteToSpi(tZyUInt8 const* buffer, tZyUInt32 length)
{
    return SaturnSpi::writePieces([this](tZyUInt8 const* p, tZyUInt32 n) { return writeToSPI(p, n, 0, SPI_BASEBAND); },
                                  buffer, length, CZyTraceScope(sWriteDef), kPrefix);
}

tZyUInt32 CSaturnHDHWAccess::writeToSPI(tZyUInt8 const* buffer, tZyUInt32 length, int timeOutMs, int device)
{
    CZyTraceScope const scope(sSpiDef);
    if (device != SPI_BASEBAND && device != SPI_DIRANA)
    {
        scope.sendFormattedError("%s Unknown SPI Device", kPrefix);
        return 0;
    }
    return SaturnSpi::writeWithRetries(device == SPI_BASEBAND ? mSpiDevice : mDiranaSpiDevice, buffer, length,
                                       timeOutMs, scope, kPrefix);
}

bool CSaturnHDHWAccess::GetBusyState(tZyUInt32 level, tZyUInt32 timeOutMs)
{
    CZyTraceScope const scope(sBusyDef);
    if (level != BUSY_LOW && level != BUSY_HIGH)
    {
        doAssert(__LINE__, "CSaturnHDHWAccessQnx", "[SATURN HD] Unexpected Busy State");
        return false;
    }
    return SaturnSpi::pollBusy(mBusyDevice, level, timeOutMs, false, scope, kPrefix);
}

void CSaturnHDHWAccess::Close()
{
    for (CZyIODevice* d : {&mBusyDevice, &mBootmodeDevice, &mResetDevice, &mSpiDevice, &mDiranaI2cDevice,
                           &mDiranaResetDevice, &mDiranaSpiDevice})
    {
        if (d->isOpened())
        {
            d->close();
        }
    }
}

bool CSaturnHDHWAccess::startDirana(TZyVector<CZyString> const& list)
{
    CZyTraceScope const scope(sStartDef);
    scope.sendFormattedMessage("%s start Dirana's ROM appl so that Cayman/Saturn have a RefClk", kPrefix);
    struct
    {
        CZyIODevice* device;
        char const* path;
    } const opens[] = {{&mDiranaI2cDevice, kDiranaI2cPath}, {&mDiranaSpiDevice, kDiranaSpiPath}};
    for (auto const& o : opens)
    {
        scope.sendFormattedMessage("%s Trying to open %s for Enabling Dirana ref. CLK", kPrefix, o.path);
        if (!o.device->open(o.path, CZyIODevice::ACCESS_READ_WRITE))
        {
            int const e = errno;
            scope.sendFormattedError("%s startDirana: cannot open %s, errno=%d(%s)", kPrefix, o.path, e, errText(e));
            // What was opened is closed again: a later attempt opens it anew.
            Close();
            return false;
        }
    }
    scope.sendFormattedMessage("%s Trying to open %s to reset Dirana", kPrefix, kDiranaResetPath);
    if (!mDiranaResetDevice.open(kDiranaResetPath, CZyIODevice::ACCESS_READ_WRITE))
    {
        int const e = errno;
        scope.sendFormattedError("%s startDirana: cannot open %s, errno=%d(%s)", kPrefix, kDiranaResetPath, e,
                                 errText(e));
        Close();
        return false;
    }
    tZyUInt8 const levels[] = {0, 1};
    unsigned const waits[] = {50, 15};
    for (int i = 0; i < 2; ++i)
    {
        errno = 0;
        int const r = mDiranaResetDevice.write(&levels[i], 1, kI2cTimeoutMs);
        int const e = errno;
        if (i == 1)
        {
            mDiranaResetDevice.close();
        }
        scope.sendFormattedMessage("%s startDirana: %d=write(sysreg=%s,data=%02Xh), errno=%d(%s), Waiting %dms",
                                   kPrefix, r, kDiranaResetPath, levels[i], e, errText(e), waits[i]);
        ZyOperatingSystem::sleepMs(waits[i]);
    }
    // I2C messages: the whole message must go out.
    auto i2cWrite = [&](tZyUInt8 const* data, tZyUInt32 size, char const* what) -> int
    {
        errno = 0;
        int const r = mDiranaI2cDevice.write(data, static_cast<int>(size), kI2cTimeoutMs);
        int const e = errno;
        scope.sendFormattedMessage("%s %s: %d=write(io device=%s,datasize=%02Xh), errno=%d(%s)", kPrefix, what, r,
                                   kDiranaI2cPath, size, e, errText(e));
        return r;
    };
    for (std::size_t m = 0; m < SwdlVendorData::kRefClockStartMessages; ++m)
    {
        SwdlVendorData::SBytes const msg = SwdlVendorData::refClockStartMessage(m);
        if (i2cWrite(msg.data, static_cast<tZyUInt32>(msg.size), "startDirana") < static_cast<int>(msg.size))
        {
            scope.sendFormattedError("%s startDirana: Unable to write to device %s", kPrefix, kDiranaI2cPath);
            Close();
            return false;
        }
        scope.sendHexArray(msg.data, static_cast<unsigned>(msg.size));
        scope.sendFormattedMessage("%s startDirana: wait %dms for Dirana between the commands", kPrefix, 50);
        ZyOperatingSystem::sleepMs(50);
    }
    if (list.size() != kDownloadFiles)
    {
        scope.sendFormattedError("diranDlList.size() != spiCmdCount");
        Close();
        return false;
    }
    for (int i = 0; i < kDownloadFiles; ++i)
    {
        tZyUInt32 const sent = writeToSPI(kDownloadCommands[i], 7, 10, SPI_DIRANA);
        scope.sendFormattedMessage("%s startDirana (FW Files): %d=write(io device=%s,datasize=%02Xh), errno=%d(%s)",
                                   kPrefix, sent, kDiranaSpiPath, 7, errno, errText(errno));
        if (sent != 7)
        {
            scope.sendFormattedError("[Saturn HD]Bytes written %d to %s but should be %d", sent, kDiranaSpiPath, 7);
            Close();
            return false;
        }
        scope.sendHexArray(kDownloadCommands[i], 7);
        scope.sendFormattedMessage("[Saturn HD] Waiting %dms before sending file", 30);
        ZyOperatingSystem::sleepMs(30);
        char const* const name = list[static_cast<std::size_t>(i)].getBuffer();
        if (!sendFWFiletoDirana(name))
        {
            scope.sendFormattedError("[Saturn HD] Unable to send FW File %s to Dirana", name);
            Close();
            return false;
        }
        unsigned const after = i == kDownloadFiles - 1 ? 200 : 90;
        scope.sendFormattedMessage("[Saturn HD] File %s sucessfully written, waiting %dms after sending FW file", name,
                                   after);
        ZyOperatingSystem::sleepMs(after);
    }
    tZyUInt32 const exitSent = writeToSPI(kExitBootState, 2, 0, SPI_DIRANA);
    scope.sendFormattedMessage("%s Exit Boot State: %d=write(io device=%s,datasize=%02Xh), errno=%d(%s)", kPrefix,
                               exitSent, kDiranaSpiPath, 2, errno, errText(errno));
    if (exitSent != 2)
    {
        scope.sendFormattedError("%s Unable to write Exit Boot State to Dirana via %s", kPrefix, kDiranaSpiPath);
        Close();
        return false;
    }
    scope.sendHexArray(kExitBootState, 2);
    scope.sendFormattedMessage("Waiting for %dms after Exit Boot State", 500);
    ZyOperatingSystem::sleepMs(500);
    struct
    {
        tZyUInt8 const* data;
        tZyUInt32 size;
    } const setUp[] = {
        {kSetUp1, sizeof kSetUp1}, {kSetUp2, sizeof kSetUp2}, {kSetUp3, sizeof kSetUp3}, {kSetUp4, sizeof kSetUp4}};
    for (auto const& m : setUp)
    {
        int const r = i2cWrite(m.data, m.size, "startDirana I2C");
        scope.sendHexArray(m.data, m.size);
        scope.sendFormattedMessage("%s waiting %dms", kPrefix, 500);
        if (r < static_cast<int>(m.size))
        {
            scope.sendFormattedError("%s startDirana I2C: Unable to write to device %s", kPrefix, kDiranaI2cPath);
            Close();
            return false;
        }
        ZyOperatingSystem::sleepMs(500);
    }
    // The version is informational: neither a failed query nor a missing
    // answer stops the start.
    if (i2cWrite(kVersionQuery, sizeof kVersionQuery, "startDirana I2C") < static_cast<int>(sizeof kVersionQuery))
    {
        scope.sendFormattedError("Unabale to write Version CMD");
    }
    tZyUInt8 version[3] = {0, 0, 0};
    if (mDiranaI2cDevice.read(version, 3, kI2cTimeoutMs) == 3)
    {
        scope.sendFormattedMessage("Dirana Version Sucessfully read:");
        scope.sendHexArray(version, 3);
    }
    else
    {
        scope.sendFormattedError("Timeout during read Version");
    }
    scope.sendFormattedMessage("[Saturn HD] Dirana Ref CLK should be enabled now...");
    mDiranaI2cDevice.close();
    return true;
}

bool CSaturnHDHWAccess::sendFWFiletoDirana(char const* fileName)
{
    CZyTraceScope const scope(sFileDef);
    if (fileName == nullptr)
    {
        scope.sendFormattedError("[Saturn HD] pFileName == 0 unable to continue");
        return false;
    }
    if (!CGSwdlToolbox::fileExists(fileName))
    {
        scope.sendFormattedError("[Saturn HD] File Name: %s to send to dirana doesn't exist!", fileName);
        return false;
    }
    tZyUInt32 const size = CGSwdlToolbox::getFileSize(fileName);
    int const fd = plat_open(CZySWDLFileAccessHelper::mapPath(fileName).getBuffer(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        scope.sendFormattedError("[Saturn HD] Unable to open %s for Dirana startup", fileName);
        return false;
    }
    std::unique_ptr<tZyUInt8[]> buffer(new (std::nothrow) tZyUInt8[kFilePiece]);
    if (!buffer)
    {
        scope.sendFormattedError("[Saturn HD] pBuffer == 0 unable to continue");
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
            scope.sendFormattedError("[Saturn HD] unable to read from file %s", fileName);
            plat_close(fd);
            return false;
        }
        tZyUInt32 const sent = writeToSPI(buffer.get(), static_cast<tZyUInt32>(n), 0, SPI_DIRANA);
        if (sent != static_cast<tZyUInt32>(n))
        {
            scope.sendFormattedError("[Saturn HD] bytesWritenToSPI (%d) != Bytes to be written (%d) ->abort", sent,
                                     static_cast<int>(n));
            plat_close(fd);
            return false;
        }
        total += sent;
    }
    plat_close(fd);
    scope.sendFormattedMessage("[Saturn HD] %d bytes written to %s. filesize is: %d, filename: %s ", total,
                               kDiranaSpiPath, size, fileName);
    return true;
}
