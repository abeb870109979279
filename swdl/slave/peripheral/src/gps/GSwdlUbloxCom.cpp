// The GPS receiver's serial link.
#include <swdlperiph/GSwdlUbloxCom.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include "../common/PeriphTrace.hpp"

#include <plat/fd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
#define COM_SCOPE SWDLPERIPH_SCOPE("CGSwdlUbloxCom")
CZyTraceScopeDef sCtorDef(COM_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(COM_SCOPE, "dtor");
CZyTraceScopeDef sOpenDef(COM_SCOPE, "SER_OPEN");
CZyTraceScopeDef sCloseDef(COM_SCOPE, "SER_CLOSE");
CZyTraceScopeDef sWriteDef(COM_SCOPE, "SER_WRITE");
CZyTraceScopeDef sReadDef(COM_SCOPE, "SER_READ");
CZyTraceScopeDef sDevctlDef(COM_SCOPE, "SER_DEVCTL");
CZyTraceScopeDef sModeDef(COM_SCOPE, "SER_MODE");
CZyTraceScopeDef sBaudDef(COM_SCOPE, "SER_BAUDRATE");

speed_t speedCode(tZyUInt32 rate)
{
    switch (rate)
    {
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B9600;
    }
}

int speedOf(speed_t code)
{
    switch (code)
    {
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}

void hexTrace(CZyTraceScope const& scope, char const* what, tZyUInt8 const* data, tZyUInt32 n)
{
    if (!(scope.getScopeDef()->getEffectiveLevel() & ZyTraceLevel::MESSAGE))
        return;
    char text[3 * 80 + 1];
    tZyUInt32 const shown = n < 80 ? n : 80;
    for (tZyUInt32 i = 0; i < shown; ++i)
        snprintf(text + 3 * i, 4, "%02X ", data[i]);
    text[3 * shown] = 0;
    scope.sendFormattedMessage("[SWDL] UbxCom %s: %s", what, text);
}
} // namespace

CGSwdlUbloxCom::CGSwdlUbloxCom(CZyString const& gpsDevice, CZyString const& serialDevice)
    : mGpsDevice(gpsDevice), mSerialDevice(serialDevice)
{
    CZyTraceScope scope(sCtorDef);
}

CGSwdlUbloxCom::~CGSwdlUbloxCom()
{
    CZyTraceScope scope(sDtorDef);
    if (mDevice.isOpened())
        mDevice.close();
}

bool CGSwdlUbloxCom::SER_OPEN()
{
    CZyTraceScope scope(sOpenDef);
    if (mDevice.isOpened())
    {
        scope.sendFormattedError("[SWDL] UbxCom: %s already in use", mGpsDevice.getBuffer());
        return false;
    }
    scope.sendFormattedMessage("[SWDL] UbxCom: open COM %s", mGpsDevice.getBuffer());
    if (!mDevice.open(mGpsDevice.getBuffer(), CZyIODevice::ACCESS_READ_WRITE))
    {
        scope.sendFormattedError("[SWDL] UbxCom: Could not open %s", mGpsDevice.getBuffer());
        return false;
    }
    if (mGpsDevice == mSerialDevice)
        scope.sendFormattedMessage("[SWDL] UbxCom: GPS IO device=%s", mGpsDevice.getBuffer());
    else
        scope.sendFormattedMessage("[SWDL] UbxCom: GPS IO device=%s, serial IO device=%s", mGpsDevice.getBuffer(),
                                   mSerialDevice.getBuffer());
    return true;
}

void CGSwdlUbloxCom::SER_CLOSE()
{
    CZyTraceScope scope(sCloseDef);
    scope.sendMessage("[SWDL] UbxCom: close COM");
    if (mDevice.isOpened())
        mDevice.close();
}

tZyUInt32 CGSwdlUbloxCom::SER_READ(tZyUInt8* buffer, tZyUInt32 size)
{
    CZyTraceScope scope(sReadDef);
    if (buffer == nullptr)
    {
        scope.sendError("[SWDL] UbxCom: NULL-pointer in SER_READ");
        return 0;
    }
    int const n = mDevice.read(buffer, static_cast<int>(size), TIMEOUT_MS);
    if (n < 0)
    {
        int const e = errno;
        scope.sendFormattedError("[SWDL] UbxCom SER_READ: read(size=%Xh) with error %d(%s)", size, e, strerror(e));
        return 0;
    }
    if (n > 0)
    {
        scope.sendFormattedMessage("[SWDL] UbxCom: SER_READ got %Xh bytes, wanted=%Xh", n, size);
        hexTrace(scope, "SER_READ", buffer, static_cast<tZyUInt32>(n));
    }
    return static_cast<tZyUInt32>(n);
}

tZyUInt32 CGSwdlUbloxCom::SER_WRITE(tZyUInt8 const* buffer, tZyUInt32 size)
{
    CZyTraceScope scope(sWriteDef);
    if (buffer == nullptr)
    {
        scope.sendError("[SWDL] UbxCom: NULL-pointer in SER_WRITE");
        return 0;
    }
    scope.sendFormattedMessage("[SWDL] UbxCom SER_WRITE: write(p=%p,size=%Xh)", static_cast<void const*>(buffer), size);
    hexTrace(scope, "SER_WRITE", buffer, size);
    int n = mDevice.write(buffer, static_cast<int>(size), TIMEOUT_MS);
    if (n < 0)
    {
        scope.sendFormattedError("[SWDL] UbxCom SER_WRITE: error with write(p=%p,size=%Xh)",
                                 static_cast<void const*>(buffer), size);
        n = 0;
    }
    ZyOperatingSystem::sleepMs(1);
    scope.sendFormattedMessage("[SWDL] UbxCom SER_WRITE (Info): %Xh=write(p=%p,size=%Xh)", n,
                               static_cast<void const*>(buffer), size);
    return static_cast<tZyUInt32>(n);
}

bool CGSwdlUbloxCom::SER_DEVCTL(int command, void* data, int size, int* info)
{
    CZyTraceScope scope(sDevctlDef);
    scope.sendFormattedMessage("[SWDL] UbxCom: devctl(cmd=%Xh)", command);
    return mDevice.devctl(command, data, size, info, TIMEOUT_MS);
}

bool CGSwdlUbloxCom::SER_BAUDRATE(tZyUInt32 rate)
{
    CZyTraceScope scope(sBaudDef);
    bool result = true;
    scope.sendFormattedWarning("[SWDL] UbxCom: Change baudrate of %s to %d", mSerialDevice.getBuffer(),
                               static_cast<int>(rate));
    speed_t const code = speedCode(rate);
    SER_CLOSE();
    int const fd = plat_open(mSerialDevice.getBuffer(), O_RDWR);
    if (fd < 0)
    {
        scope.sendFormattedError("[SWDL] UbxCom: Could not open %s for changing baudrate", mSerialDevice.getBuffer());
        result = false;
    }
    else
    {
        termios t;
        std::memset(&t, 0, sizeof t);
        if (tcgetattr(fd, &t) != 0)
        {
            result = false;
            scope.sendFormattedError("[SWDL] UbxCom: tcgetattr with error, errno=%d(%s)", errno, strerror(errno));
        }
        scope.sendFormattedWarning("[SWDL] UbxCom: old %s baudrates: i=%d, o=%d", mSerialDevice.getBuffer(),
                                   speedOf(cfgetispeed(&t)), speedOf(cfgetospeed(&t)));
        // The optional action 2 and the queues 0 and 1 of the target's C
        // library are these three.
        if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0 || tcsetattr(fd, TCSAFLUSH, &t) != 0)
        {
            result = false;
            scope.sendFormattedError("[SWDL] UbxCom: tcsetattr with error, errno=%d(%s)", errno, strerror(errno));
        }
        if (tcflush(fd, TCIFLUSH) != 0)
        {
            result = false;
            scope.sendFormattedError("[SWDL] UbxCom: tcflush(in) with error, errno=%d(%s)", errno, strerror(errno));
        }
        if (tcflush(fd, TCOFLUSH) != 0)
        {
            result = false;
            scope.sendFormattedError("[SWDL] UbxCom: tcflush(out) with error, errno=%d(%s)", errno, strerror(errno));
        }
        if (tcgetattr(fd, &t) != 0)
        {
            result = false;
            scope.sendFormattedError("[SWDL] UbxCom: tcgetattr with error, errno=%d(%s)", errno, strerror(errno));
        }
        scope.sendFormattedWarning("[SWDL] UbxCom: new %s baudrates: i=%d, o=%d", mSerialDevice.getBuffer(),
                                   speedOf(cfgetispeed(&t)), speedOf(cfgetospeed(&t)));
        plat_close(fd);
        ZyOperatingSystem::sleepMs(200);
    }
    SER_OPEN();
    return result;
}

bool CGSwdlUbloxCom::SER_MODE(tZyUInt32 mode, tZyUInt32 rate)
{
    CZyTraceScope scope(sModeDef);
    if (mode > 4)
        return false;
    if (mode >= 2)
        SER_BAUDRATE(rate);
    return true;
}
