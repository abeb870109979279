// The modules' serial connections: loader boot pin, reset pulse, port.
#include <swdlperiph/DMBUpdate.hpp>

#include "../common/PeriphTrace.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <algorithm>

namespace
{
#define SERCOM_SCOPE SWDLPERIPH_SCOPE("CQnxSerCom")
CZyTraceScopeDef const sCtor(SERCOM_SCOPE, "ctor");
CZyTraceScopeDef const sEstablish(SERCOM_SCOPE, "EstablishConnection");
CZyTraceScopeDef const sWrite(SERCOM_SCOPE, "Write");
CZyTraceScopeDef const sRead(SERCOM_SCOPE, "Read");
CZyTraceScopeDef const sReset(SERCOM_SCOPE, "ResetDabModule");
CZyTraceScopeDef const sPurge(SERCOM_SCOPE, "PurgeComm");
CZyTraceScopeDef const sClose(SERCOM_SCOPE, "Close");
CZyTraceScopeDef const sBootPin(SERCOM_SCOPE, "SetBootModePin");

constexpr int kWriteTimeoutMs = 1000;
constexpr int kLineTimeoutMs = 10;
constexpr int kPurgeTimeoutMs = 10;
} // namespace

char const* const CQnxSerCom::kBootModePin = "/dev/sysregs/DBMBOOTMODE";

CQnxSerCom::CQnxSerCom() : mModule(0)
{
    CZyTraceScope(sCtor).sendMessage("CQnxSerCom");
}

CQnxSerCom::~CQnxSerCom()
{
    Close();
}

char const* CQnxSerCom::portOf(tZyUInt32 module)
{
    return module == 1 ? "/dev/ser3" : module == 2 ? "/dev/ser4" : nullptr;
}

char const* CQnxSerCom::resetLineOf(tZyUInt32 module)
{
    return module == 1 ? "/dev/sysregs/VIC_DMB1Rst" : module == 2 ? "/dev/sysregs/DAB2Rst" : nullptr;
}

bool CQnxSerCom::EstablishConnection(tZyUInt32 module, tZyUInt32 bootMode)
{
    CZyTraceScope const scope(sEstablish);
    mModule = module;
    char const* const port = portOf(module);
    if (port == nullptr)
    {
        scope.sendFormattedError("DMB serx not specified for module %d", (int)module);
        return false;
    }
    if (!SetBootModePin(bootMode) || !ResetDabModule())
    {
        return false;
    }
    if (!mPort.isOpened())
    {
        scope.sendFormattedMessage("Opening Serial Connection: %s", port);
        if (!mPort.open(port, CZyIODevice::ACCESS_READ_WRITE))
        {
            scope.sendFormattedError("Unable to open device %s", port);
            return false;
        }
    }
    PurgeComm();
    scope.sendFormattedMessage("SWDL Communication established for DMB Moduel %d", (int)module);
    return true;
}

bool CQnxSerCom::Write(tZyUInt8 const* buffer, tZyUInt32 length)
{
    CZyTraceScope const scope(sWrite);
    if (!ZY_ASSERT(buffer != nullptr))
    {
        return false;
    }
    scope.sendFormattedMessage("Want to write %d bytes to DMB module %d", (int)length, (int)mModule);
    int const n = mPort.write(buffer, (int)length, kWriteTimeoutMs);
    if (n >= 0 && (tZyUInt32)n == length)
    {
        scope.sendFormattedMessage("%d Bytes written to DMB Module %d", n, (int)mModule);
        return true;
    }
    scope.sendFormattedError("Unable to Write to RS232 for DMB Module %d", (int)mModule);
    return false;
}

bool CQnxSerCom::Read(tZyUInt8* buffer, tZyUInt32& length, int timeoutMs)
{
    CZyTraceScope const scope(sRead);
    if (!ZY_ASSERT(buffer != nullptr))
    {
        return false;
    }
    tZyUInt32 got = 0;
    while (got < length)
    {
        scope.sendFormattedMessage("Want to read sth on DMB Module %d", (int)mModule);
        int const n = mPort.read(buffer + got, (int)(length - got), timeoutMs);
        scope.sendFormattedMessage("Read %d bytes on DMB Module %d", n, (int)mModule);
        if (n == 0)
        {
            scope.sendFormattedMessage("Timeout during read operation for DMB Module %d", (int)mModule);
            length = got;
            return false;
        }
        if (n < 0)
        {
            scope.sendFormattedError("General Error during read, DMB Module %d", (int)mModule);
            length = 0;
            return false;
        }
        got += (tZyUInt32)n;
    }
    return true;
}

void CQnxSerCom::PurgeComm()
{
    CZyTraceScope const scope(sPurge);
    scope.sendMessage("Purgeing serial com buffer...");
    tZyUInt8 scratch[8];
    tZyUInt32 n = sizeof scratch;
    while (Read(scratch, n, kPurgeTimeoutMs) || n > 0)
    {
        n = sizeof scratch;
    }
    scope.sendMessage("Com Buffer is empty nothing more to read");
}

void CQnxSerCom::Close()
{
    if (mPort.isOpened())
    {
        CZyTraceScope(sClose).sendFormattedMessage("Closeing Serial Connetrion for DMB Module %d", (int)mModule);
        mPort.close();
    }
}

bool CQnxSerCom::SetBootModePin(tZyUInt32 bootMode)
{
    CZyTraceScope const scope(sBootPin);
    scope.sendFormattedWarning("Setting DMB Boot Pin to SWDL Mode. device: %s", kBootModePin);
    CZyIODevice pin;
    if (!pin.open(kBootModePin, CZyIODevice::ACCESS_READ_WRITE))
    {
        scope.sendFormattedWarning(
            "Unable to open CZyIODevice with path: %s for setting DMB Module to SWDL Mode. Ignored", kBootModePin);
        return true;
    }
    scope.sendMessage("Boot Mode Pin port has been opened");
    tZyUInt8 const level = bootMode == 1 ? 1 : 0;
    if (pin.write(&level, 1, kLineTimeoutMs) != 1)
    {
        scope.sendFormattedError("Unable to set DMB Module %d boot pin", (int)mModule);
        pin.close();
        return false;
    }
    scope.sendMessage("Boot Mode Pin has been set");
    pin.close();
    return true;
}

bool CQnxSerCom::ResetDabModule()
{
    CZyTraceScope const scope(sReset);
    char const* const line = resetLineOf(mModule);
    if (line == nullptr)
    {
        scope.sendFormattedError("Invalid DMB-Module %d", (int)mModule);
        return false;
    }
    scope.sendFormattedWarning("resetting DMB module %d via %s !", (int)mModule, line);
    ZyOperatingSystem::sleepMs(10);
    CZyIODevice reset;
    if (!reset.open(line, CZyIODevice::ACCESS_READ_WRITE))
    {
        scope.sendFormattedError("Unable to open CZyIODevice with path: %s for reseting DMB Module", line);
        return false;
    }
    scope.sendMessage("Sysreg reset has been opened");
    tZyUInt8 const on = 1, off = 0;
    // A pulse whose edge did not reach the line leaves the loader as it was.
    if (reset.write(&on, 1, kLineTimeoutMs) != 1)
    {
        scope.sendFormattedError("Unable to open CZyIODevice with path: %s for reseting DMB Module", line);
        reset.close();
        return false;
    }
    scope.sendMessage("Reset has been set");
    ZyOperatingSystem::sleepMs(10);
    if (reset.write(&off, 1, kLineTimeoutMs) != 1)
    {
        scope.sendFormattedError("Unable to open CZyIODevice with path: %s for reseting DMB Module", line);
        reset.close();
        return false;
    }
    scope.sendMessage("Reset has been released");
    ZyOperatingSystem::sleepMs(150);
    reset.close();
    scope.sendFormattedMessage("Reset Port DMB Module %d closed", (int)mModule);
    ZyOperatingSystem::sleepMs(700);
    return true;
}

CSerComMgr* CSerComMgr::spInstance = nullptr;

CSerComMgr& CSerComMgr::getInstance()
{
    if (spInstance == nullptr)
    {
        spInstance = new CSerComMgr;
    }
    return *spInstance;
}

void CSerComMgr::destroyInstance()
{
    delete spInstance;
    spInstance = nullptr;
}

CSerComMgr::~CSerComMgr()
{
    for (CQnxSerCom* c : mConnections)
    {
        delete c;
    }
}

CQnxSerCom* CSerComMgr::getConnection(tZyUInt32 module, tZyUInt32 bootMode)
{
    for (CQnxSerCom* c : mConnections)
    {
        if (c->getModule() == module)
        {
            return c->EstablishConnection(module, bootMode) ? c : nullptr;
        }
    }
    CQnxSerCom* const c = new CQnxSerCom;
    if (!c->EstablishConnection(module, bootMode))
    {
        delete c;
        return nullptr;
    }
    mConnections.push_back(c);
    return c;
}
