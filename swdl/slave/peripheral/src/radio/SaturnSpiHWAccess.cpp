// The DAB and DMB baseband access: lines under /dev/sysregs, SPI "/dev/spi20".
#include <swdlperiph/SaturnDABHWAccess.hpp>
#include <swdlperiph/SaturnHWAccess.hpp>

#include "SaturnSpiCommon.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <string>

namespace
{
char const* const kResetPath = "/dev/sysregs/DAB2Rst";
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
    SaturnSpi::SBaseband const d = {mBusyDevice, mBootmodeDevice, mResetDevice, mSpiDevice, kResetPath};
    if (!SaturnSpi::openBaseband(d, false, scope, kPrefix))
    {
        Close();
        return false;
    }
    SaturnSpi::resetIntoDownload(d, 1, 200, scope, kPrefix);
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
