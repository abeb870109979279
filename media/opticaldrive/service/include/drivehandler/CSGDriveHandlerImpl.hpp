// The drive handler component: started by the root component, it serves the
// drive's resource-manager path, follows the loader control's attributes
// into the records that path hands out, and reports the drive's product id
// and version to the version manager.
#pragma once

#include <interfaces/DSYSVersionInfoClientStub.hpp>
#include <interfaces/SGDriveHandlerStub.hpp>
#include <interfaces/SPLoaderControlClientBase.hpp>

#include <model/ZyComponent.hpp>

#include <corekit/ZyMutex.hpp>

#include <atomic>
#include <memory>
#include <string>

// Ties the drive's path to the loader control. The update methods take in the loader control's
// attributes, and the device handler, which this object owns, reads the kept records through the
// getters to answer clients. Both sides share the records with their ready flags, guarded by
// mLock, and two atomic flags for connection and drive access, which need no lock. Laser-on time
// runs the other way: the device handler sends the request with this object as consumer, and the
// response comes back to responseGetLaserOnTime.
class CGPosixDeviceHandler;
class CZyPOSIXDevice;

class CSGDriveHandlerImpl : public CZyComponent,
                            public CSGDriveHandlerStub,
                            public CDSYSVersionInfoClientStub,
                            public CSPLoaderControlClientBase
{
public:
    static constexpr uint32_t NOT_PRESENT_AFTER = 10;

    CSGDriveHandlerImpl();
    ~CSGDriveHandlerImpl() override;
    CSGDriveHandlerImpl(const CSGDriveHandlerImpl&) = delete;
    CSGDriveHandlerImpl& operator=(const CSGDriveHandlerImpl&) = delete;

    static CZyComponent* create();

    // SGDriveHandler
    void requestStart(SGDriveHandler::DriveHandlerStartParams const& params) override;
    void requestStop() override;
    // DSYSVersionInfoClient
    void requestVersionList() override;
    // SPLoaderControl client
    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}
    void onLoaderInfoUpdate(ZyDrvLoaderInfo const& value, ZyServices::DataStateType const& state) override;
    void onDriveInfoUpdate(ZyDrvDriveInfoExtended const& value, ZyServices::DataStateType const& state) override;
    void onConnectionStatusUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override;
    void onLaserOnTimeInfoUpdate(ZyDrvLaserOnTime const& value, ZyServices::DataStateType const& state) override;
    void responseGetLaserOnTime(bool IsValid, ZyDrvLaserOnTime const& LaserOnTime) override;
    void requestGetLaserOnTimeFailed(ZyServices::ResultType result) override;

    using CDSYSVersionInfoClientStub::processEvent;
    using CSGDriveHandlerStub::processEvent;
    using CSPLoaderControlClientBase::processEvent;

    // For the device handler, in this component's thread. The records and
    // ready flags are read under the lock.
    CZyMutex& getLock() { return mLock; }
    // Atomic, so the device handler's reachable() can test it without taking the lock.
    bool isConnected() const { return mConnected.load(); }
    bool isLoaderInfoReady() const { return mLoaderInfoReady; }
    bool isDriveInfoReady() const { return mDriveInfoReady; }
    // The record getters return references into this object, so a caller keeps the lock until it
    // has copied or sent the record.
    const ZyDrvLoaderInfo& getLoaderInfo() const { return mLoaderInfo; }
    const ZyDrvDriveInfo& getDriveInfo() const { return mDriveInfo; }
    const ZyDrvDriveInfoExtended& getDriveInfoExtended() const { return mDriveInfoExtended; }
    bool getDriveAccess() const { return mDriveAccess.load(); }
    void setDriveAccess(bool enabled) { mDriveAccess.store(enabled); }
    // Dereferences mpProxy without a test, so it may be called only once the proxy is set.
    CSPLoaderControlProxy& getLoaderControl() { return *mpProxy; }
    CSPLoaderControlClientBase& getLoaderControlConsumer() { return *this; }
    // Null while no device exists, which the device handler tests before it replies to waiting
    // clients.
    CZyPOSIXDevice* getDevice() { return mDevice.get(); }

private:
    void closeDescriptor();
    void shutdownApplication();

    // Declared before mDevice, so by default the device is destroyed first and the handler it was
    // given still exists then.
    std::unique_ptr<CGPosixDeviceHandler> mDeviceHandler;
    std::unique_ptr<CZyPOSIXDevice> mDevice;
    int mFd = -1;
    ZyDrvLoaderInfo mLoaderInfo;
    bool mLoaderInfoReady = false;
    uint32_t mAccumulatedMask = 0;
    uint32_t mNotReadyAnswers = 0;
    ZyDrvDriveInfo mDriveInfo;
    ZyDrvDriveInfoExtended mDriveInfoExtended;
    bool mDriveInfoReady = false;
    std::atomic<bool> mConnected{false};
    // Starts enabled, which is what getDriveAccess reports until a client sets it.
    std::atomic<bool> mDriveAccess{true};
    ZyDrvLaserOnTime mLaserOnTime;
    std::string mResourceManagerName;
    std::string mLibraryPath;
    std::string mSoftwareVersion;
    std::string mSoftwareDate;
    std::string mSoftwareTime;
    CZyMutex mLock;
};

// Holds a CZyMutex for its scope.
class CDriveLock
{
public:
    explicit CDriveLock(CZyMutex& m) : mMutex(m) { (void)mMutex.lock(); }
    ~CDriveLock() { (void)mMutex.unlock(); }
    // A copy would unlock the mutex a second time, so none can be made.
    CDriveLock(const CDriveLock&) = delete;
    CDriveLock& operator=(const CDriveLock&) = delete;

private:
    CZyMutex& mMutex;
};
