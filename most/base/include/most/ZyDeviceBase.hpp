#ifndef MOST_ZYDEVICEBASE_HPP
#define MOST_ZYDEVICEBASE_HPP

// A MOST device of the process: one FBlock instance served by its function
// objects. It is active (state 2) while the network is on and its FBlock's
// registration is visible in the registry, and reports each request and its
// own events (12 active, 13 inactive, 32 clean-up after network off) to its
// consumer and group observers.
#include <most/ZyFunctionHost.hpp>

#include <vector>

class CZyMOSTAdapter;

class IZyDeviceInfoConsumer
{
public:
    explicit IZyDeviceInfoConsumer(CZyMOSTAdapter* adapter = nullptr) : mAdapter(adapter) {}
    virtual ~IZyDeviceInfoConsumer() = default;
    virtual void onDeviceInfoEvent(CZyDeviceInfoEvent const& event) = 0;
    CZyMOSTAdapter* getMOSTAdapter() const { return mAdapter; }

private:
    CZyMOSTAdapter* mAdapter;
};

class CZyDeviceBase : public CZyFunctionHost
{
public:
    static constexpr tZyUInt8 STATE_INACTIVE = 1, STATE_ACTIVE = 2;

    CZyDeviceBase(tZyUInt8 fblockID, tZyUInt8 instanceID, IZyDeviceInfoConsumer* consumer, CZyMOSTClientImpl& client,
                  tZyUInt8 flags = 0);
    ~CZyDeviceBase() override;

    void addGroupObserver(IZyDeviceInfoConsumer& observer);
    void removeGroupObserver(IZyDeviceInfoConsumer& observer);
    IZyDeviceInfoConsumer* getConsumer() const { return mConsumer; }
    tZyUInt8 getFlags() const { return mFlags; }

    tZyUInt8 getState() const { return mActive ? STATE_ACTIVE : STATE_INACTIVE; }
    bool isActive() const { return mActive; }
    // From the client: the network (EVENT_NetOn to EVENT_NetOff) and the
    // registration of the device's FBlock key.
    void setNetworkOn(bool on);
    void setRegistered(bool visible);
    // Asks the server for another instance id; the device takes it when the
    // server confirms.
    void requestChangeInstId(tZyUInt8 instance);
    void onInstanceChanged(tZyUInt8 instance);

protected:
    void report(CZyDeviceInfoEvent const& event) override;

private:
    void update();

    IZyDeviceInfoConsumer* mConsumer;
    std::vector<IZyDeviceInfoConsumer*> mObservers;
    tZyUInt8 mFlags;
    bool mNetworkOn = false;
    bool mRegistered = false;
    bool mActive = false;
};

#endif
