// The loader-control component: owns the polling thread, hands drive
// commands to the mechanism library and keeps the drive's state as the four
// attributes of its interface.
#pragma once

#include <interfaces/SPLoaderControlStub.hpp>
#include <loadercontrol/PollingEvents.hpp>

#include <model/ZyComponent.hpp>

// Stands between the drive handler's requests and the mechanism library. Drive commands come in
// through the request methods and go to the library through the wrapper, provided the library is
// open. In the other direction the polling side sends typed events, and the processEvent overload
// for the event's type takes in its payload. notifyLoaderInfo takes a mask that names the parts of
// the loader info that changed.
class CPDiscmechWrapper;

class CSPLoaderControlImpl : public CZyComponent,
                             public CSPLoaderControlStub,
                             public IZyTypedEventConsumer<CDoorStatusInfoEvent>,
                             public IZyTypedEventConsumer<CDiscStatusInfoEvent>,
                             public IZyTypedEventConsumer<CMechanicalStatusInfoEvent>,
                             public IZyTypedEventConsumer<CSlotInfoEvent>,
                             public IZyTypedEventConsumer<CDriveInfoEvent>,
                             public IZyTypedEventConsumer<CDiscInfoEvent>,
                             public IZyTypedEventConsumer<CErrorCodeInfoEvent>,
                             public IZyTypedEventConsumer<CTemperatureInfoEvent>,
                             public IZyTypedEventConsumer<CConnectionStatusInfoEvent>
{
public:
    // The value of mPollingThreadID from construction until a polling thread's id is stored.
    // getPollingThreadID hands it out as well, so compare with it before using the id.
    static constexpr unsigned short NO_THREAD = 32767;

    CSPLoaderControlImpl();
    ~CSPLoaderControlImpl() override;
    CSPLoaderControlImpl(const CSPLoaderControlImpl&) = delete;
    CSPLoaderControlImpl& operator=(const CSPLoaderControlImpl&) = delete;

    static CZyComponent* create();

    CZyVersion getImplVersion() override;
    void requestStart(SPLoaderControl::LoaderControlStartParams const& params) override;
    void requestStop() override;
    void requestRetract() override;
    void requestEject() override;
    void requestLoad() override;
    void requestSelectSlot(tZyUInt8 slot) override;
    void requestEjectSlot(tZyUInt8 slot) override;
    void requestCloseDoor() override;
    void requestSetDriveAccess(bool access) override;
    void requestSetDriveSpeed(ZyDrvDriveSpeed const& speed) override;
    void requestGetLaserOnTime() override;
    void requestDriveStop() override;
    void requestDriveStart() override;

    // One overload per event type. The stub's own processEvent is brought in below by a using
    // declaration; without that, these overloads would hide it from calls by that name.
    void processEvent(CDoorStatusInfoEvent const& event) override;
    void processEvent(CDiscStatusInfoEvent const& event) override;
    void processEvent(CMechanicalStatusInfoEvent const& event) override;
    void processEvent(CSlotInfoEvent const& event) override;
    void processEvent(CDriveInfoEvent const& event) override;
    void processEvent(CDiscInfoEvent const& event) override;
    void processEvent(CErrorCodeInfoEvent const& event) override;
    void processEvent(CTemperatureInfoEvent const& event) override;
    void processEvent(CConnectionStatusInfoEvent const& event) override;

    using CSPLoaderControlStub::processEvent;

    unsigned short getPollingThreadID() const { return mPollingThreadID; }

private:
    // The wrapper's method when the library is open; nothing otherwise.
    template <class F> void whenOpen(F&& call);
    void addListeners();
    void removeListeners();
    void notifyLoaderInfo(uint32_t changeMask);

    ZyDrvLaserOnTime mLaserOnTime;
    unsigned short mPollingThreadID = NO_THREAD;
    bool mListening = false;
    // A reference, so the wrapper must exist before this object is constructed and must outlive
    // it. The polling thread uses a wrapper too, which is why the wrapper lets in one library call
    // at a time.
    CPDiscmechWrapper& mWrapper;
};
