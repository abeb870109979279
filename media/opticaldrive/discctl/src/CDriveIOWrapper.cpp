/*
 * Sends the drive commands to the device "discmechd" as devctl calls. The command methods pass a
 * code, a buffer and its size to sendDevctl, which traces the call, applies the timeout given to
 * the constructor and records errno and the command code. A get method passes the caller's own
 * record as the buffer, so the driver's answer lands there directly. The device has to be opened
 * before commands are sent, and a false return says that the command failed but not why.
 */
#include <discctl/CDriveIOWrapper.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstring>

namespace
{
CZyTraceScopeDef sTrace("sys_media_optdriveint_CDriveIOWrapper", "commonIO");

const char* const kDeviceName = "discmechd";

// The last byte of each text field of the extended drive record.
const size_t kTextEnds[] = {
    offsetof(ZyDrvDriveInfoExtended, softwareDate) + sizeof(ZyDrvDriveInfoExtended::softwareDate) - 1,
    offsetof(ZyDrvDriveInfoExtended, softwareTime) + sizeof(ZyDrvDriveInfoExtended::softwareTime) - 1,
    offsetof(ZyDrvDriveInfoExtended, softwareVersion) + sizeof(ZyDrvDriveInfoExtended::softwareVersion) - 1,
    offsetof(ZyDrvDriveInfoExtended, vendorId) + sizeof(ZyDrvDriveInfoExtended::vendorId) - 1,
    offsetof(ZyDrvDriveInfoExtended, productId) + sizeof(ZyDrvDriveInfoExtended::productId) - 1,
    offsetof(ZyDrvDriveInfoExtended, productVersion) + sizeof(ZyDrvDriveInfoExtended::productVersion) - 1,
    offsetof(ZyDrvDriveInfoExtended, serialNumber) + sizeof(ZyDrvDriveInfoExtended::serialNumber) - 1,
    offsetof(ZyDrvDriveInfoExtended, productionDate) + sizeof(ZyDrvDriveInfoExtended::productionDate) - 1,
};
} // namespace

// The prefix pointer is kept and the text is not copied, so the string must outlive the wrapper. A
// null prefix is replaced so that the %s in the traces gets a valid string.
CDriveIOWrapper::CDriveIOWrapper(const char* prefix, int timeoutMs)
    : mTimeoutMs(timeoutMs), mLastErrno(0), mPrefix(prefix != nullptr ? prefix : "NO_PREFIX"), mLastCommand(-1)
{
}

CDriveIOWrapper::~CDriveIOWrapper()
{
    mPrefix = nullptr;
}

// Gives a printable text for unknown codes too, because sendDevctl puts the result straight into
// %s.
const char* CDriveIOWrapper::commandName(int code)
{
    const char* const name = zyDrvDcmdName(code);
    return name != nullptr ? name : "DCMD_UNKNOWN";
}

bool CDriveIOWrapper::open()
{
    const CZyTraceScope trace(sTrace);
    if (CZyIODevice::open(kDeviceName, ACCESS_READ_WRITE))
    {
        trace.sendFormattedMessage("[%s] connected to discmechd!", mPrefix);
        return true;
    }
    // Saved before the trace and strerror calls, which may change errno.
    const int err = errno;
    trace.sendFormattedWarning("[%s] Failed to connect to discmechd errno=%i <%s>", mPrefix, err, std::strerror(err));
    return false;
}

bool CDriveIOWrapper::close()
{
    CZyTraceScope(sTrace).sendFormattedMessage("[%s] : close", mPrefix);
    return CZyIODevice::close();
}

bool CDriveIOWrapper::sendDevctl(int code, void* data, int size)
{
    const CZyTraceScope trace(sTrace);
    const char* const name = commandName(code);
    trace.sendFormattedMessage("[%s] sending devctl <%s> ...", mPrefix, name);
    // Cleared first, because a successful call need not reset errno and a value left by earlier
    // code would otherwise be recorded as this command's.
    errno = 0;
    const bool ok = CZyIODevice::devctl(code, data, size, nullptr, mTimeoutMs);
    // Copied right after the call, before the traces below can change errno. Success and failure
    // are both recorded, so the values describe the latest command and not the latest error.
    mLastErrno = errno;
    mLastCommand = code;
    if (ok)
    {
        trace.sendFormattedMessage("[%s] devctl <%s> : OK", mPrefix, name);
        return true;
    }
    // A timeout is traced as a plain message and other failures as a warning. Both return false,
    // so a caller has to ask for the last error to tell them apart.
    if (getLastError() == ERROR_TIMEOUT)
    {
        trace.sendFormattedMessage("[%s] devctl <%s> timed out! Timeout %i, errno %i <%s>", mPrefix, name, mTimeoutMs,
                                   mLastErrno, std::strerror(mLastErrno));
    }
    else
    {
        trace.sendFormattedWarning("[%s] devctl <%s> failed! Timeout %i, errno %i <%s>", mPrefix, name, mTimeoutMs,
                                   mLastErrno, std::strerror(mLastErrno));
    }
    return false;
}

bool CDriveIOWrapper::insert()
{
    return sendDevctl(DCMD_ZYDRV_INSERT, nullptr, 0);
}

bool CDriveIOWrapper::load()
{
    return sendDevctl(DCMD_ZYDRV_LOAD, nullptr, 0);
}

bool CDriveIOWrapper::eject()
{
    return sendDevctl(DCMD_ZYDRV_EJECT, nullptr, 0);
}

bool CDriveIOWrapper::closeDoor()
{
    return sendDevctl(DCMD_ZYDRV_CLOSEDOOR, nullptr, 0);
}

bool CDriveIOWrapper::stop()
{
    return sendDevctl(DCMD_ZYDRV_STOP, nullptr, 0);
}

// The by-value parameter doubles as the one-byte command buffer. The slot number goes out as
// given, without a range check.
bool CDriveIOWrapper::selectSlot(uint8_t slot)
{
    return sendDevctl(DCMD_ZYDRV_SELECTSLOT, &slot, sizeof slot);
}

bool CDriveIOWrapper::ejectSlot(uint8_t slot)
{
    return sendDevctl(DCMD_ZYDRV_EJECTSLOT, &slot, sizeof slot);
}

bool CDriveIOWrapper::setDriveAccess(uint32_t access)
{
    return sendDevctl(DCMD_ZYDRV_SETDRIVEACCESS, &access, sizeof access);
}

bool CDriveIOWrapper::getDriveAccess(uint32_t& access)
{
    return sendDevctl(DCMD_ZYDRV_GETDRIVEACCESS, &access, sizeof access);
}

// The handle is input and output: its value on entry goes to the driver in a local copy, and the
// caller's variable changes only when the command succeeds.
bool CDriveIOWrapper::createNotificationBuffer(uint32_t& handle)
{
    uint32_t value = handle;
    if (!sendDevctl(DCMD_ZYDRV_CREATE_NOTIFICATION_BUF, &value, sizeof value))
    {
        return false;
    }
    handle = value;
    return true;
}

bool CDriveIOWrapper::destroyNotificationBuffer(uint32_t handle)
{
    return sendDevctl(DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF, &handle, sizeof handle);
}

// Copied because sendDevctl takes a writable buffer, while the caller's record is const.
bool CDriveIOWrapper::setDriveSpeed(const ZyDrvDriveSpeed& speed)
{
    ZyDrvDriveSpeed copy = speed;
    return sendDevctl(DCMD_ZYDRV_SETDRIVESPEED, &copy, sizeof copy);
}

bool CDriveIOWrapper::getLoaderInfo(ZyDrvLoaderInfo& info)
{
    return sendDevctl(DCMD_ZYDRV_GETLOADERINFO, &info, sizeof info);
}

bool CDriveIOWrapper::getLoaderInfoQueued(ZyDrvLoaderInfo& info)
{
    return sendDevctl(DCMD_ZYDRV_GETLOADERINFO_QUEUED, &info, sizeof info);
}

bool CDriveIOWrapper::getLaserOnTime(ZyDrvLaserOnTime& info)
{
    return sendDevctl(DCMD_ZYDRV_GETLASERONTIME, &info, sizeof info);
}

// The texts are terminated only after a successful call. After a false return they must not be
// used as C strings.
bool CDriveIOWrapper::getDriveInfoExtended(ZyDrvDriveInfoExtended& info)
{
    if (!sendDevctl(DCMD_ZYDRV_GETDRIVEINFO_EXTENDED, &info, sizeof info))
    {
        return false;
    }
    terminateTexts(info);
    return true;
}

// Puts a zero into the last byte of each field listed in kTextEnds, so a text that fills its whole
// field loses its last character. For example, an 8-byte field at offset 16 ends at 16 + 8 - 1 =
// 23, and byte 23 is overwritten.
void CDriveIOWrapper::terminateTexts(ZyDrvDriveInfoExtended& info)
{
    // The vendor-specific fields keep their bytes: they are read with
    // recordText, bounded by their width.
    unsigned char* const bytes = reinterpret_cast<unsigned char*>(&info);
    for (size_t end : kTextEnds)
    {
        bytes[end] = 0;
    }
}
