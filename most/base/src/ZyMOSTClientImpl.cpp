#include <most/ZyMOSTClientImpl.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyProxyMux.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstring>

namespace
{
CZyTraceScopeDef sTrace("sys_most_base_CZyMOSTClientImpl", "all");

char const* const OWN_ROLE = "MOSTSubSystem";

// The register id of the client's registration within the shared proxy.
int const REGISTER_ID = 0x4D43;

// The proxy of the own server made by its component name: it starts with the
// client's reference, as one that is looked up by role does.
class COwnServerProxy : public CDSYSMOSTServerProxy
{
public:
    COwnServerProxy(char const* name, CZyComponentAddress const& stub) : CDSYSMOSTServerProxy(name, stub)
    {
        ++mInstanceCount;
    }
};
} // namespace

char const* const CZyMOSTClientImpl::OWN_SERVER = "MOSTSubSystem.DSYSMOSTServer";

// ---- device register ----

CZyDeviceAdmin::~CZyDeviceAdmin()
{
    // Devices go in reverse order of their keys, before the client.
    while (!mDevices.empty())
    {
        mDevices.erase(std::prev(mDevices.end()));
    }
}

bool CZyDeviceAdmin::addDevice(tZyUInt16 key, std::unique_ptr<CZyDeviceBase> device)
{
    if (device == nullptr || mDevices.count(key) != 0)
    {
        return false;
    }
    mDevices[key] = std::move(device);
    mClient.registerDevice(mDevices[key]->getFBlockKey());
    return true;
}

CZyDeviceBase* CZyDeviceAdmin::getDevice(tZyUInt16 key) const
{
    auto const it = mDevices.find(key);
    return it != mDevices.end() ? it->second.get() : nullptr;
}

void CZyDeviceAdmin::removeDevice(tZyUInt16 key)
{
    auto const it = mDevices.find(key);
    if (it == mDevices.end())
    {
        return;
    }
    mClient.unregisterDevice(it->second->getFBlockKey());
    mDevices.erase(it);
}

CZyDeviceBase* CZyDeviceAdmin::findServing(tZyUInt8 fblockID, tZyUInt8 instanceID) const
{
    for (auto const& entry : mDevices)
    {
        if (entry.second->getFBlockID() == fblockID && entry.second->getInstanceID() == instanceID)
        {
            return entry.second.get();
        }
    }
    return nullptr;
}

CZyLogDevAdmin::~CZyLogDevAdmin() = default;

bool CZyLogDevAdmin::addExclusiveLogDev(tZyUInt16 id, std::unique_ptr<CZyLogDevBase> device)
{
    if (device == nullptr || mExclusive != nullptr || device->getId() != id)
    {
        return false;
    }
    mExclusive = std::move(device);
    return true;
}

// ---- client ----

CZyMOSTClientImpl::CZyMOSTClientImpl(char const* clientName)
    : CDSYSMOSTServerClientBase(OWN_ROLE, true), mName(clientName), mOwnProxy(true), mDevices(*this)
{
    CZyComponentInfo const* const info = CZyComponentInfo::getCurrent();
    char const* const mapped = info->getMappedComponentName(OWN_ROLE);
    char const* const sub = CZyComponentInfo::getSubComponentName(mapped, DSYSMOSTServer::SERVICE_NAME);
    if (std::strcmp(sub, OWN_ROLE) == 0)
    {
        mpProxy = CDSYSMOSTServerProxy::createProxy(OWN_ROLE, *this);
        return;
    }
    // The role is mapped away (to another processor's server): our devices
    // stay with the own server, found by its component name.
    CZyComponentAddress address;
    IZyProxyConsumer* const found = CZyProxyMux::findProxy(OWN_SERVER, address);
    if (found != nullptr)
    {
        mpProxy = dynamic_cast<CDSYSMOSTServerProxy*>(found);
        mOwnProxy = false;
    }
    else if (address.isValid())
    {
        mpProxy = new COwnServerProxy(OWN_SERVER, address);
    }
    if (mpProxy == nullptr)
    {
        CZyTraceScope(sTrace).sendFormattedError("MOSTClientImpl - no own server %s", OWN_SERVER);
        return;
    }
    mpProxy->setConnectListener(*this, false, DSYSMOSTServer::SERVICE_NAME, OWN_ROLE);
}

CZyMOSTClientImpl::~CZyMOSTClientImpl()
{
    if (mpProxy != nullptr && mRegistered)
    {
        mpProxy->unregisterMOSTClientExt(REGISTER_ID);
    }
    if (mpProxy != nullptr && !mOwnProxy)
    {
        mpProxy->clearAllNotifications(*this);
        mpProxy->removeConnectListener(this);
        // Not ours to free.
        mpProxy = nullptr;
    }
}

void CZyMOSTClientImpl::componentConnected(CZyProxyBase&)
{
    registerClient();
}

void CZyMOSTClientImpl::componentDisconnected(CZyProxyBase&)
{
    mRegistered = false;
    mRegisterSent = false;
    for (auto const& entry : mDevices.getDevices())
    {
        entry.second->setRegistered(false);
        mPendingKeys.push_back(entry.second->getFBlockKey());
    }
}

void CZyMOSTClientImpl::registerClient()
{
    // A request before the connect is refused and would never be sent
    // again: the connect registers the client.
    if (mpProxy == nullptr || mRegisterSent || !mpProxy->isConnected())
    {
        return;
    }
    mRegisterSent = true;
    DSYSMOSTServer::UpdateIdEnum const ids[] = {
        DSYSMOSTServer::UPD_ID_responseMOSTClient, DSYSMOSTServer::UPD_ID_informationProcessMessage,
        DSYSMOSTServer::UPD_ID_informationChangeInstID, DSYSMOSTServer::UPD_ID_informationActivate,
        DSYSMOSTServer::UPD_ID_informationDeactivate};
    for (DSYSMOSTServer::UpdateIdEnum id : ids)
    {
        notifyOn(id, true, REGISTER_ID);
    }
    mpProxy->registerMOSTClientExt(REGISTER_ID, mName);
}

void CZyMOSTClientImpl::responseMOSTClient(tZyUInt32 clientID, tZyUInt16 clientAddress)
{
    if (clientID == 0xFFFFFFFFu)
    {
        CZyTraceScope(sTrace).sendFormattedError("MOSTClientImpl - registration of %s refused", mName.getBuffer());
        return;
    }
    mClientId = clientID;
    mClientAddress = clientAddress;
    mRegistered = true;
    if (!mPendingKeys.empty())
    {
        mpProxy->requestRegisterDevices(mClientId, mPendingKeys);
        mPendingKeys.clear();
    }
}

void CZyMOSTClientImpl::registerDevice(tZyUInt16 key)
{
    if (mRegistered)
    {
        DSYSMOSTTypes::FBlockKeyVector keys;
        keys.push_back(key);
        mpProxy->requestRegisterDevices(mClientId, keys);
    }
    else
    {
        mPendingKeys.push_back(key);
        registerClient();
    }
}

void CZyMOSTClientImpl::unregisterDevice(tZyUInt16 key)
{
    for (std::size_t i = 0; i < mPendingKeys.size(); ++i)
    {
        if (mPendingKeys[i] == key)
        {
            mPendingKeys.erase(mPendingKeys.begin() + static_cast<long>(i));
            return;
        }
    }
    if (mRegistered)
    {
        DSYSMOSTTypes::FBlockKeyVector keys;
        keys.push_back(key);
        mpProxy->requestUnregisterDevices(mClientId, keys);
    }
}

void CZyMOSTClientImpl::requestChangeInstId(tZyUInt16 key, tZyUInt8 instance)
{
    if (mRegistered)
    {
        mpProxy->requestChangeInstID(mClientId, key, instance);
    }
}

bool CZyMOSTClientImpl::sendMessage(DSYSMOSTTypes::MessageType const& message)
{
    if (!mRegistered)
    {
        CZyTraceScope(sTrace).sendFormattedWarning(
            "MOSTClientImpl - not registered, message 0x%02X.%02X.%03X.%X to 0x%04X dropped",
            static_cast<unsigned>(message.fblockID), static_cast<unsigned>(message.instanceID),
            static_cast<unsigned>(message.functionID), static_cast<unsigned>(message.opType),
            static_cast<unsigned>(message.targetAddress));
        return false;
    }
    mpProxy->requestProcessMessage(mClientId, message);
    return true;
}

CZyDeviceBase* CZyMOSTClientImpl::findByKey(tZyUInt16 key) const
{
    return mDevices.findServing(static_cast<tZyUInt8>(key >> 8), static_cast<tZyUInt8>(key));
}

void CZyMOSTClientImpl::informationProcessMessage(DSYSMOSTTypes::MessageType const& message)
{
    CZyDeviceBase* const device = mDevices.findServing(message.fblockID, message.instanceID);
    if (device != nullptr)
    {
        device->processMOSTMessage(message);
        return;
    }
    CZyLogDevBase* const logDev = mLogDevs.getExclusiveLogDev();
    if (logDev != nullptr)
    {
        logDev->processMOSTMessage(message);
        return;
    }
    CZyTraceScope(sTrace).sendFormattedMessage(
        "MOSTClientImpl - no device for 0x%02X.%02X.%03X, message dropped", static_cast<unsigned>(message.fblockID),
        static_cast<unsigned>(message.instanceID), static_cast<unsigned>(message.functionID));
}

void CZyMOSTClientImpl::informationActivate(DSYSMOSTTypes::FBlockKeyVector const& keys)
{
    for (tZyUInt16 key : keys)
    {
        if (CZyDeviceBase* const device = findByKey(key))
        {
            device->setRegistered(true);
        }
    }
}

void CZyMOSTClientImpl::informationDeactivate(DSYSMOSTTypes::FBlockKeyVector const& keys)
{
    for (tZyUInt16 key : keys)
    {
        if (CZyDeviceBase* const device = findByKey(key))
        {
            device->setRegistered(false);
        }
    }
}

void CZyMOSTClientImpl::informationChangeInstID(tZyUInt16 key, tZyUInt8 instance)
{
    if (CZyDeviceBase* const device = findByKey(key))
    {
        device->onInstanceChanged(instance);
    }
}

void CZyMOSTClientImpl::setNetworkOn(bool on)
{
    mNetworkOn = on;
    for (auto const& entry : mDevices.getDevices())
    {
        entry.second->setNetworkOn(on);
    }
}
