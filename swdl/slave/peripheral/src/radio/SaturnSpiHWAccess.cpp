// The DAB and DMB baseband access: lines under /dev/sysregs, SPI "/dev/spi20".
#include <swdlperiph/SaturnDABHWAccess.hpp>
#include <swdlperiph/SaturnHWAccess.hpp>

#include "SaturnSpiCommon.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <cerrno>
#include <cstring>

namespace
{
char const* const kBusyPath = "/dev/sysregs/DT_IBOC_DATA_FLAG";
char const* const kBootPath = "/dev/sysregs/DBM_BOOTMODE_1";
char const* const kResetPath = "/dev/sysregs/DAB2Rst";
char const* const kSpiPath = "/dev/spi20";
char const* const kPrefix = "[SATURN]";

SSaturnHWScopes const sDabScopes(SWDLPERIPH_SCOPE("CSaturnDABHWAccess"));
SSaturnHWScopes const sDmbScopes(SWDLPERIPH_SCOPE("CSaturnHWAccess"));
} // namespace

SSaturnHWScopes::SSaturnHWScopes(char const* scope)
    : ctor(scope, "ctor"), init(scope, "Init"), busy(scope, "GetBusyState"), write(scope, "WriteToSpi"),
      secure(scope, "writeSecureToSPI")
{
}

CSaturnSpiHWAccess::CSaturnSpiHWAccess(char const* className, SSaturnHWScopes const& scopes)
    : mClassName(className), mScopes(scopes)
{
    CZyTraceScope(mScopes.ctor).sendFormattedMessage("%s %s created", kPrefix, mClassName);
}

CSaturnSpiHWAccess::~CSaturnSpiHWAccess()
{
    Close();
}

bool CSaturnSpiHWAccess::Init(TZyVector<CZyString> const&)
{
    CZyTraceScope const scope(mScopes.init);
    scope.sendFormattedMessage("%s %s::Init()", kPrefix, mClassName);
    scope.sendFormattedMessage("%s Open device %s (GPIO #14 Interrupt line saturn)", kPrefix, kBusyPath);
    if (!mBusyDevice.open(kBusyPath, CZyIODevice::ACCESS_READ))
    {
        int const e = errno;
        scope.sendFormattedError("%s Unable to open device %s (GPIO #14 Interrupt line saturn) errno %d (%s)", kPrefix,
                                 kBusyPath, e, strerror(e));
        Close();
        return false;
    }
    struct
    {
        CZyIODevice* device;
        char const* path;
    } const opens[] = {{&mBootmodeDevice, kBootPath}, {&mResetDevice, kResetPath}, {&mSpiDevice, kSpiPath}};
    for (auto const& o : opens)
    {
        scope.sendFormattedMessage("%s Open device %s", kPrefix, o.path);
        if (!o.device->open(o.path, CZyIODevice::ACCESS_READ_WRITE))
        {
            scope.sendFormattedError("%s Unable to open device %s", kPrefix, o.path);
            Close();
            return false;
        }
    }
    scope.sendFormattedMessage("%s Setting the control lines for Saturn", kPrefix);
    tZyUInt8 busy = 0;
    int const got = mBusyDevice.read(&busy, 1, 0);
    scope.sendFormattedMessage("%s mBusyDevice.read(before RESET_ASSERT) %d bytes, busyStatus = 0x%x", kPrefix, got,
                               busy);
    // The line writes are not checked: the busy line tells whether the chip came up.
    tZyUInt8 const one = 1;
    tZyUInt8 const zero = 0;
    mBootmodeDevice.write(&one, 1, SaturnSpi::writeTimeout(1));
    scope.sendFormattedMessage("%s mBootmodeDevice.write %d ", kPrefix, 1);
    mResetDevice.write(&one, 1, SaturnSpi::writeTimeout(1));
    scope.sendFormattedMessage("%s mResetDevice.write %d ", kPrefix, 1);
    ZyOperatingSystem::sleepMs(200);
    mResetDevice.write(&zero, 1, SaturnSpi::writeTimeout(1));
    scope.sendFormattedMessage("%s mResetDevice.write %d", kPrefix, 0);
    if (!GetBusyState(BUSY_LOW, 2000))
    {
        scope.sendFormattedError("%s Unable to Init Saturn Hardware for SWDL", kPrefix);
        Close();
        return false;
    }
    scope.sendFormattedMessage("%s Saturn Ready for SWDL", kPrefix);
    return true;
}

bool CSaturnSpiHWAccess::WriteToSpi(tZyUInt8 const* buffer, tZyUInt32 length)
{
    CZyTraceScope const scope(mScopes.write);
    scope.sendFormattedMessage("%s %s::WriteToSpi", kPrefix, mClassName);
    return SaturnSpi::writePieces([this](tZyUInt8 const* p, tZyUInt32 n) { return writeSecureToSPI(p, n, 0); }, buffer,
                                  length, scope, kPrefix);
}

tZyUInt32 CSaturnSpiHWAccess::writeSecureToSPI(tZyUInt8 const* buffer, tZyUInt32 length, int timeOutMs)
{
    return SaturnSpi::writeWithRetries(mSpiDevice, buffer, length, timeOutMs, CZyTraceScope(mScopes.secure), kPrefix);
}

bool CSaturnSpiHWAccess::GetBusyState(tZyUInt32 level, tZyUInt32 timeOutMs)
{
    CZyTraceScope const scope(mScopes.busy);
    scope.sendFormattedMessage("%s %s::GetBusyState (expected=%Xh, timeout=%dms)", kPrefix, mClassName, level,
                               timeOutMs);
    if (level != BUSY_LOW && level != BUSY_HIGH)
    {
        std::string const file = std::string(mClassName) + "Qnx";
        doAssert(__LINE__, file.c_str(), "[SATURN] Unexpected Busy State");
        return false;
    }
    return SaturnSpi::pollBusy(mBusyDevice, level, timeOutMs, true, scope, kPrefix);
}

void CSaturnSpiHWAccess::Close()
{
    for (CZyIODevice* d : {&mBusyDevice, &mBootmodeDevice, &mResetDevice, &mSpiDevice})
    {
        if (d->isOpened())
        {
            d->close();
        }
    }
}

CSaturnDABHWAccess::CSaturnDABHWAccess() : CSaturnSpiHWAccess("CSaturnDABHWAccess", sDabScopes) {}

CSaturnHWAccess::CSaturnHWAccess() : CSaturnSpiHWAccess("CSaturnHWAccess", sDmbScopes) {}
