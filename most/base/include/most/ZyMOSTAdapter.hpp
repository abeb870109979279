#ifndef MOST_ZYMOSTADAPTER_HPP
#define MOST_ZYMOSTADAPTER_HPP

// The MOST adapter of a component: its MOST client (the device model's link
// to the process's own MOST server) and the network state it passes on.
#include <most/ZyMOSTClientImpl.hpp>

#include <memory>

class CZyMOSTDeviceStub;

class CZyMOSTAdapter
{
public:
    explicit CZyMOSTAdapter(char const* clientName);
    ~CZyMOSTAdapter();
    CZyMOSTAdapter(CZyMOSTAdapter const&) = delete;
    CZyMOSTAdapter& operator=(CZyMOSTAdapter const&) = delete;

    CZyMOSTClientImpl& getRealMOSTClientImpl() { return *mClient; }
    // Called by the owner for EVENT_NetOn (true) and EVENT_NetOff (false).
    void setNetworkOn(bool on) { mClient->setNetworkOn(on); }
    // The process's MOST device stub when the adapter offers it, else null.
    CZyMOSTDeviceStub* getMOSTDeviceStub() const { return mDeviceStub.get(); }

protected:
    // The MOST component's form: the client, then the ZyMOSTDevice stub of
    // the component being created (a stub can only be made then).
    struct SWithDeviceStub
    {
    };
    CZyMOSTAdapter(char const* clientName, SWithDeviceStub);

private:
    std::unique_ptr<CZyMOSTClientImpl> mClient;
    // Declared after the client: the stub goes first.
    std::unique_ptr<CZyMOSTDeviceStub> mDeviceStub;
};

// What a part may do with a device it did not create.
class CZyCloseMOSTFriend
{
public:
    static void registerDeviceBaseListener(CZyDeviceBase& device, IZyDeviceInfoConsumer& listener)
    {
        device.addGroupObserver(listener);
    }
};

#endif
