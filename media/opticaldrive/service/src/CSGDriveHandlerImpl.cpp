#include <drivehandler/CGPosixDeviceHandler.hpp>
#include <drivehandler/CSGDriveHandlerImpl.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponentMux.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace VI = DSYSVersionInfoClient;

namespace
{
const char* const kScope = "application_drivehandlerservice_CSGDriveHandlerImpl";
CZyTraceScopeDef sTraceLifecycle(kScope, "lifecycle");
CZyTraceScopeDef sTraceNotification(kScope, "notification");
CZyTraceScopeDef sTraceVersion(kScope, "requestVersionList");

const char* const kArrived = "<--Notification arrived in DriveHandler service-->";
const char* const kShuttingDown = "Application shutting down...";

// The loader info parts a client needs before the first read.
constexpr uint32_t kReadyMask = ZYDRV_CHANGED_MECHANICAL | ZYDRV_CHANGED_DISC_STATUS | ZYDRV_CHANGED_SLOT_INFO |
                                ZYDRV_CHANGED_TEMPERATURE_INFO | ZYDRV_CHANGED_ERROR_CODE;

template <size_t N> void setText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

// The fixed field as text, never past its end.
template <size_t N> std::string fieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

void traceLoaderInfo(const CZyTraceScope& trace, const ZyDrvLoaderInfo& i)
{
    trace.sendMessage("Loader info changed");
    trace.sendFormattedMessage("-  mechanicalStatus: %d", int(i.mechanicalStatus));
    trace.sendFormattedMessage("-  discStatus: %d", int(i.discStatus));
    trace.sendFormattedMessage("-  doorStatus: %d", int(i.doorStatus));
    trace.sendFormattedMessage("-  numberOfSlots: %d, currentSlot: %d", int(i.numberOfSlots), int(i.currentSlot));
    trace.sendFormattedMessage("-  discType: %d", int(i.discType));
    trace.sendFormattedMessage("-  temperatureStatus: %d, temperatureValue: %d", int(i.temperatureStatus),
                               int(i.temperatureValue));
    trace.sendFormattedMessage("-  errorCode: %d", int(i.errorCode));
    trace.sendFormattedMessage("-  changeMask: %d", int(i.changeMask));
}
} // namespace

CSGDriveHandlerImpl::CSGDriveHandlerImpl() : CSPLoaderControlClientBase("LoaderControl") {}

CSGDriveHandlerImpl::~CSGDriveHandlerImpl()
{
    CZyTraceScope(sTraceLifecycle).sendMessage("Destructor of CSGDriveHandlerImpl called");
    closeDescriptor();
    // The device first: no more calls reach the handler.
    mDevice.reset();
    mDeviceHandler.reset();
}

CZyComponent* CSGDriveHandlerImpl::create()
{
    return static_cast<CZyComponent*>(new CSGDriveHandlerImpl());
}

void CSGDriveHandlerImpl::shutdownApplication()
{
    CZyTraceScope(sTraceLifecycle).sendMessage(kShuttingDown);
    ZyApplication::shutdown();
}

void CSGDriveHandlerImpl::closeDescriptor()
{
    if (mFd < 0)
        return;
    CZyTraceScope const trace(sTraceLifecycle);
    trace.sendFormattedMessage("Closing device %s...", mResourceManagerName.c_str());
    int const rc = plat_close(mFd);
    mFd = -1;
    if (rc != 0)
    {
        trace.sendError("Error: function close() failed");
        ZyApplication::shutdown();
        return;
    }
    trace.sendFormattedMessage("Device %s successfully closed!", mResourceManagerName.c_str());
}

void CSGDriveHandlerImpl::requestStart(SGDriveHandler::DriveHandlerStartParams const& params)
{
    CZyTraceScope const trace(sTraceLifecycle);
    trace.sendMessage("Application started!");
    if (mDevice)
    {
        trace.sendWarning("The drive handler runs already!");
        return;
    }
    mResourceManagerName = params.resourceManagerName.getBuffer();
    mLibraryPath = params.libraryPath.getBuffer();
    mSoftwareVersion = params.softwareVersion.getBuffer();
    mSoftwareDate = params.softwareDate.getBuffer();
    mSoftwareTime = params.softwareTime.getBuffer();
    // Nothing depends on the entry; it is marked registered once started.
    CZyComponentMux::setInterfaceRegistration(1, true);

    mDeviceHandler.reset(new CGPosixDeviceHandler(*this));
    mDevice.reset(new CZyPOSIXDevice(mResourceManagerName.c_str(), 0666, *mDeviceHandler, "PosixDeviceThread"));
    trace.sendFormattedMessage("Opening device %s...", mResourceManagerName.c_str());
    mFd = mDevice->isReady() ? plat_open(mResourceManagerName.c_str(), O_RDWR) : -1;
    if (mFd < 0)
    {
        trace.sendError("Error: function open() failed");
        shutdownApplication();
        return;
    }
    trace.sendFormattedMessage("Device %s successfully opened!", mResourceManagerName.c_str());

    if (mLibraryPath.empty())
    {
        trace.sendError("Error: DLL path name not specified!");
        shutdownApplication();
        return;
    }
    SPLoaderControl::LoaderControlStartParams start;
    start.libraryPath = params.libraryPath;
    start.camDevice = params.deviceNumber;
    start.pollingPeriod = params.pollingPeriod;
    start.verbose = params.verbose;
    start.retryCount = params.retryBehavior;
    mpProxy->requestStart(start);
    notifyOn(SPLoaderControl::UPD_ID_LoaderInfo, true);
    notifyOn(SPLoaderControl::UPD_ID_DriveInfo, true);
    notifyOn(SPLoaderControl::UPD_ID_LaserOnTimeInfo, true);
    notifyOn(SPLoaderControl::UPD_ID_ConnectionStatus, true);
}

void CSGDriveHandlerImpl::requestStop()
{
    CZyTraceScope(sTraceLifecycle).sendMessage(kShuttingDown);
    mpProxy->requestStop();
    closeDescriptor();
}

void CSGDriveHandlerImpl::onLoaderInfoUpdate(ZyDrvLoaderInfo const& value, ZyServices::DataStateType const& state)
{
    if (state != ZyServices::DATA_STATE_VALID)
        return;
    CZyTraceScope const trace(sTraceNotification);
    {
        CDriveLock const lock(mLock);
        trace.sendMessage(kArrived);
        mAccumulatedMask |= value.changeMask;
        traceLoaderInfo(trace, value);
        bool known = true;
        switch (value.changeMask)
        {
        case ZYDRV_CHANGED_MECHANICAL:
            mLoaderInfo.mechanicalStatus = value.mechanicalStatus;
            break;
        case ZYDRV_CHANGED_DOOR_STATUS:
            mLoaderInfo.doorStatus = value.doorStatus;
            break;
        case ZYDRV_CHANGED_DISC_STATUS:
            mLoaderInfo.discStatus = value.discStatus;
            break;
        case ZYDRV_CHANGED_SLOT_INFO:
            mLoaderInfo.numberOfSlots = value.numberOfSlots;
            mLoaderInfo.currentSlot = value.currentSlot;
            std::memcpy(mLoaderInfo.slotStatus, value.slotStatus, sizeof(mLoaderInfo.slotStatus));
            break;
        case ZYDRV_CHANGED_DISC_INFO:
            mLoaderInfo.discType = value.discType;
            std::memcpy(mLoaderInfo.bcaCode, value.bcaCode, sizeof(mLoaderInfo.bcaCode));
            break;
        case ZYDRV_CHANGED_TEMPERATURE_INFO:
            mLoaderInfo.temperatureStatus = value.temperatureStatus;
            mLoaderInfo.temperatureValue = value.temperatureValue;
            break;
        case ZYDRV_CHANGED_ERROR_CODE:
            mLoaderInfo.errorCode = value.errorCode;
            break;
        default:
            known = false;
            trace.sendError("Error: unknown change mask!");
            break;
        }
        if (known)
            mLoaderInfo.changeMask = value.changeMask;
        if (!mLoaderInfoReady && (mAccumulatedMask & kReadyMask) == kReadyMask)
        {
            trace.sendMessage("!!!Loader info ready!!!");
            mLoaderInfoReady = true;
        }
    }
    if (mDeviceHandler)
        mDeviceHandler->updateQueues();
}

void CSGDriveHandlerImpl::onDriveInfoUpdate(ZyDrvDriveInfoExtended const& value, ZyServices::DataStateType const& state)
{
    if (state != ZyServices::DATA_STATE_VALID)
        return;
    CZyTraceScope const trace(sTraceNotification);
    CDriveLock const lock(mLock);
    trace.sendMessage(kArrived);
    mDriveInfoExtended = value;
    setText(mDriveInfoExtended.softwareDate, mSoftwareDate);
    setText(mDriveInfoExtended.softwareTime, mSoftwareTime);
    setText(mDriveInfoExtended.softwareVersion, mSoftwareVersion);
    // The short record is the extended one's first 377 bytes.
    std::memcpy(static_cast<void*>(&mDriveInfo), &mDriveInfoExtended, offsetof(ZyDrvDriveInfo, reserved377));
    trace.sendMessage("Drive info changed");
    trace.sendFormattedMessage("-  vendorId: %s", fieldText(mDriveInfo.vendorId).c_str());
    trace.sendFormattedMessage("-  productId: %s", fieldText(mDriveInfo.productId).c_str());
    trace.sendFormattedMessage("-  productVersion: %s", fieldText(mDriveInfo.productVersion).c_str());
    trace.sendMessage(" -+-+-+-  Extended Drive Info (if provided by the drive)  -+-+-+- ");
    trace.sendFormattedMessage("-  serialNumber: %s", fieldText(mDriveInfoExtended.serialNumber).c_str());
    trace.sendFormattedMessage("-  driveClass: %d", int(mDriveInfoExtended.driveClass));
    if (!mDriveInfoReady)
    {
        trace.sendMessage("!!!Drive info ready!!!");
        mDriveInfoReady = true;
    }
}

void CSGDriveHandlerImpl::onConnectionStatusUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state)
{
    if (state != ZyServices::DATA_STATE_VALID)
        return;
    CZyTraceScope const trace(sTraceNotification);
    bool connected = false;
    {
        CDriveLock const lock(mLock);
        trace.sendMessage(kArrived);
        trace.sendMessage("Connection status changed");
        connected = value == 1;
        mConnected.store(connected);
        trace.sendFormattedMessage("-  Connection status: %s", connected ? "ZYDRV_CONNECTED" : "ZYDRV_NOT_CONNECTED");
        if (value == 4)
        {
            trace.sendMessage("Loader info and drive info re-initialized!");
            mLoaderInfo = ZyDrvLoaderInfo();
            mDriveInfo = ZyDrvDriveInfo();
            mDriveInfoExtended = ZyDrvDriveInfoExtended();
            mLaserOnTime = ZyDrvLaserOnTime();
            mLoaderInfoReady = false;
            mDriveInfoReady = false;
        }
    }
    if (mDeviceHandler && !connected)
        mDeviceHandler->unblockWaitingClients(EIO);
}

void CSGDriveHandlerImpl::onLaserOnTimeInfoUpdate(ZyDrvLaserOnTime const& value, ZyServices::DataStateType const& state)
{
    if (state != ZyServices::DATA_STATE_VALID)
        return;
    CZyTraceScope const trace(sTraceNotification);
    CDriveLock const lock(mLock);
    trace.sendMessage("<--Notification onAttrLaserOnTimeUpdate arrived in DriveHandler service-->");
    mLaserOnTime = value;
    trace.sendMessage("Laser On Time changed");
    if (value.isLaserOnTimeSupported == ZYDRV_LASER_ON_TIME_SUPPORTED)
        trace.sendMessage("-  Laser On Time Feature has status ZYDRV_LASER_ON_TIME_SUPPORTED ");
    else if (value.isLaserOnTimeSupported == ZYDRV_LASER_ON_TIME_NOT_SUPPORTED)
        trace.sendMessage("-  Laser On Time Feature has status ZYDRV_LASER_ON_TIME_NOT_SUPPORTED ");
    else
        trace.sendMessage(" !! unknown value, should never come here !!");
    if (!mDriveInfoReady)
    {
        trace.sendMessage("!!!Drive info ready and therefore Laser On Time information available !!!");
        mDriveInfoReady = true;
    }
}

void CSGDriveHandlerImpl::responseGetLaserOnTime(bool IsValid, ZyDrvLaserOnTime const& LaserOnTime)
{
    if (mDeviceHandler)
        mDeviceHandler->reportLaserOnTime(IsValid, LaserOnTime);
}

void CSGDriveHandlerImpl::requestGetLaserOnTimeFailed(ZyServices::ResultType)
{
    if (mDeviceHandler)
        mDeviceHandler->reportLaserOnTimeRequestFailed();
}

void CSGDriveHandlerImpl::requestVersionList()
{
    CZyTraceScope const trace(sTraceVersion);
    VI::tVersionInfoList list;
    {
        CDriveLock const lock(mLock);
        if (mDriveInfoReady)
        {
            std::string const id = fieldText(mDriveInfo.productId);
            std::string const version = fieldText(mDriveInfo.productVersion);
            trace.sendFormattedMessage("ODD Product Id: %s", id.c_str());
            trace.sendFormattedMessage("ODD Product Version: %s", version.c_str());
            list.push_back(
                VI::SVersionInfoEntry(CZyString("ODDProductId"), CZyString(id.c_str()), VI::VT_SWVERSION_INTERNAL));
            list.push_back(VI::SVersionInfoEntry(CZyString("ODDProductVersion"), CZyString(version.c_str()),
                                                 VI::VT_SWVERSION_INTERNAL));
            mNotReadyAnswers = 0;
        }
        else
        {
            trace.sendMessage("ODD ProductId not available");
            const char* v = "@$NOTPRESENT";
            if (mNotReadyAnswers < NOT_PRESENT_AFTER)
            {
                v = "@$INITIALISING$5000";
                ++mNotReadyAnswers;
            }
            list.push_back(VI::SVersionInfoEntry(CZyString("ODDProductId"), CZyString(v), VI::VT_SWVERSION_INTERNAL));
        }
    }
    responseVersionList(list);
}
