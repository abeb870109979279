#ifndef MOST_ZYMOSTCLIENTIMPL_HPP
#define MOST_ZYMOSTCLIENTIMPL_HPP

// The MOST client of the device model: a local client of the process's own
// MOST server, in the caller's thread. It registers every device's FBlock key
// as a device, hands each delivered message to the device of its key or else
// to the exclusive logical device, and sends the devices' answers. The own
// server is addressed by its component name, never through the role mapping
// of "MOSTSubSystem", which may send a client to another processor's server.
#include <most/ZyDeviceBase.hpp>
#include <most/ZyLogDevBase.hpp>

#include <interfaces/DSYSMOSTServerClientBase.hpp>

#include <corekit/ZyString.hpp>

#include <map>
#include <memory>

class CZyMOSTClientImpl;

// The devices of the client by key (FBlock id x 256 + instance id at entry).
class CZyDeviceAdmin
{
public:
    explicit CZyDeviceAdmin(CZyMOSTClientImpl& client) : mClient(client) {}
    ~CZyDeviceAdmin();

    // False when the key is taken (the device is then destroyed).
    bool addDevice(tZyUInt16 key, std::unique_ptr<CZyDeviceBase> device);
    CZyDeviceBase* getDevice(tZyUInt16 key) const;
    void removeDevice(tZyUInt16 key);
    // The device that serves the FBlock instance now.
    CZyDeviceBase* findServing(tZyUInt8 fblockID, tZyUInt8 instanceID) const;
    std::map<tZyUInt16, std::unique_ptr<CZyDeviceBase>> const& getDevices() const { return mDevices; }

private:
    CZyMOSTClientImpl& mClient;
    std::map<tZyUInt16, std::unique_ptr<CZyDeviceBase>> mDevices;
};

class CZyLogDevAdmin
{
public:
    ~CZyLogDevAdmin();
    // The one logical device that takes what no device serves; false when one
    // is there already (the new one is then destroyed).
    bool addExclusiveLogDev(tZyUInt16 id, std::unique_ptr<CZyLogDevBase> device);
    CZyLogDevBase* getExclusiveLogDev() const { return mExclusive.get(); }
    void removeExclusiveLogDev() { mExclusive.reset(); }

private:
    std::unique_ptr<CZyLogDevBase> mExclusive;
};

class CZyMOSTClientImpl : public CDSYSMOSTServerClientBase
{
public:
    // The component name of the process's own server.
    static char const* const OWN_SERVER;

    explicit CZyMOSTClientImpl(char const* clientName);
    ~CZyMOSTClientImpl() override;
    CZyMOSTClientImpl(CZyMOSTClientImpl const&) = delete;
    CZyMOSTClientImpl& operator=(CZyMOSTClientImpl const&) = delete;

    CZyDeviceAdmin& getDeviceAdmin() { return mDevices; }
    CZyLogDevAdmin& getLogDevAdmin() { return mLogDevs; }
    bool isRegistered() const { return mRegistered; }
    tZyUInt32 getClientId() const { return mClientId; }
    tZyUInt16 getClientAddress() const { return mClientAddress; }
    bool isNetworkOn() const { return mNetworkOn; }

    // The network state (EVENT_NetOn, EVENT_NetOff) for every device.
    void setNetworkOn(bool on);
    // What the device register asks of the server.
    void registerDevice(tZyUInt16 key);
    void unregisterDevice(tZyUInt16 key);
    void requestChangeInstId(tZyUInt16 key, tZyUInt8 instance);
    // False while the client has no id: the message is dropped.
    bool sendMessage(DSYSMOSTTypes::MessageType const& message);

    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    void responseMOSTClient(tZyUInt32 clientID, tZyUInt16 clientAddress) override;
    void informationProcessMessage(DSYSMOSTTypes::MessageType const& message) override;
    void informationActivate(DSYSMOSTTypes::FBlockKeyVector const& keys) override;
    void informationDeactivate(DSYSMOSTTypes::FBlockKeyVector const& keys) override;
    void informationChangeInstID(tZyUInt16 key, tZyUInt8 instance) override;

private:
    void registerClient();
    CZyDeviceBase* findByKey(tZyUInt16 key) const;

    CZyString mName;
    bool mOwnProxy;
    bool mRegistered = false;
    bool mRegisterSent = false;
    tZyUInt32 mClientId = 0;
    tZyUInt16 mClientAddress = 0;
    bool mNetworkOn = false;
    DSYSMOSTTypes::FBlockKeyVector mPendingKeys;
    // Declared last: the devices go before the client state they use.
    CZyDeviceAdmin mDevices;
    CZyLogDevAdmin mLogDevs;
};

#endif
