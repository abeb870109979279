/*
 * Serves the network master's functions on the MOST adapter: configuration state, central
 * registry, saving the registry, bandwidth or invalid-configuration reports, and system
 * availability. The constructor hands the device to the adapter's device admin, whose events enter
 * onDeviceInfoEvent; activation runs setup, which decides the functions on offer, and requests go
 * through dispatch to an answer. An invalid-configuration report from a registered device stays in
 * mPending until onRegistryChanged finds its entries gone. Changes of the communication state, the
 * bandwidth and the availability come from outside and are passed on to the listeners. mDevice is
 * null when its key was already taken, and the update methods then do nothing.
 */
#include <most_netmgmt/GDeviceNetworkMasterController.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/ZyMOSTAdapter.hpp>
#include <most/ZyMOSTConfig.hpp>
#include <most_config/GMostSubsystemConfig.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>

#include <interfaces/DSYSNetworkManagementClientBase.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>

namespace
{
CZyTraceScopeDef sTrace("sys_most_nwm_CGDeviceNetworkMasterController", "all");
char const* const SOURCE = "CGDeviceNetworkMasterController";

tZyUInt32 const REGISTRY_CHANGED = 0xC0000004u;

// Only traces; the requester gets no answer.
void unexpected(int line, unsigned function, unsigned kind)
{
    CZyTraceScope(sTrace).sendFormattedError("%s(%d): function 0x%03X, unexpected request kind %u", SOURCE, line,
                                             function, kind);
}

// Decides among other things what function 0xA03 is: ownConfigInvalid in variant 1, otherwise the
// bandwidth if the configuration has it.
bool variant1()
{
    return ZySystemConfig::getMOSTConfig().getMOSTVariant() == 1;
}
} // namespace

// The proxy of the network-management provider; a process without that
// service has none, and its registry queries are answered all the same.
class CGDeviceNetworkMasterController::CProvider : public CDSYSNetworkManagementClientBase
{
public:
    CProvider() : CDSYSNetworkManagementClientBase(PROVIDER_ROLE, true)
    {
        mpProxy = CDSYSNetworkManagementProxy::createOptionalProxy(PROVIDER_ROLE, *this);
    }
    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}
    bool isConnected() const { return mpProxy != nullptr && mpProxy->isConnected(); }
    // Without a connection the request is dropped and not kept for later. The response needs no
    // action, and a failure is only traced.
    void triggerConfigurationNotOk()
    {
        if (isConnected())
        {
            mpProxy->requestTriggerConfigurationNotOk(*this);
        }
    }
    void responseTriggerConfigurationNotOk(tZyUInt32) override {}
    void requestTriggerConfigurationNotOkFailed(ZyServices::ResultType result) override
    {
        CZyTraceScope(sTrace).sendFormattedWarning("%s: requestTriggerConfigurationNotOk failed (%d)", SOURCE,
                                                   int(result));
    }
};

CGDeviceNetworkMasterController::CGDeviceNetworkMasterController(CGMostSubsystemConfig const& config,
                                                                 IGNetworkMasterControllerOwner& owner,
                                                                 CGMOSTNameRegistryImpl& nameRegistry,
                                                                 CZyMOSTAdapter& adapter)
    : IZyDeviceInfoConsumer(&adapter), mConfig(config), mNameRegistry(nameRegistry), mOwner(owner), mAdapter(adapter),
      mDeviceKey(static_cast<tZyUInt16>(CGNetworkMasterDevice::FBLOCK << 8 | config.getNetworkMasterInstanceID())),
      mDevice(nullptr), mProvider(new CProvider)
{
    CZyMOSTClientImpl& client = adapter.getRealMOSTClientImpl();
    // Owned by this pointer only until addDevice below; after that the device admin owns the
    // device and mDevice merely refers to it.
    mDevice = new CGNetworkMasterDevice(config.getNetworkMasterInstanceID(), this, client);
    if (variant1())
    {
        SNetworkMasterFBlockInfo info;
        // Preset in case the configuration leaves the value unfilled; it becomes the function
        // maturity.
        info.value = 0;
        config.fillNetworkMasterFBlockInfo(info);
        CZyFunctionFBlockInfo& fbi = mDevice->fblockInfo;
        fbi.setFunctionMaturity(static_cast<tZyUInt8>(info.value));
        fbi.setFBlockName(info.texts[0].getBuffer());
        fbi.setSupplierVersion(info.texts[1].getBuffer());
        fbi.setFBlockVersion(info.texts[2].getBuffer());
        fbi.setMOSTVersion(info.texts[3].getBuffer());
        fbi.setSystemIntegrator(info.texts[4].getBuffer());
        fbi.setFBlockType(info.texts[5].getBuffer());
        mDevice->configuration.setFunctionValue(3);
        mDevice->centralRegistry.setFunctionValue(3);
        mDevice->save.setFunctionValue(2);
        mDevice->systemAvailability.setFunctionValue(17);
    }
    // The function values are set before this call, so the device is complete when the admin gets
    // it. On failure the pointer is cleared, because the device does not outlive the refused
    // unique_ptr.
    if (!client.getDeviceAdmin().addDevice(mDeviceKey, std::unique_ptr<CZyDeviceBase>(mDevice)))
    {
        CZyTraceScope(sTrace).sendFormattedError("%s: device key 0x%04X taken", SOURCE, mDeviceKey);
        mDevice = nullptr;
    }
}

CGDeviceNetworkMasterController::~CGDeviceNetworkMasterController()
{
    mPending.clear();
    // With a null mDevice the key belongs to another device, which must not be removed here.
    if (mDevice != nullptr)
    {
        mAdapter.getRealMOSTClientImpl().getDeviceAdmin().removeDevice(mDeviceKey);
    }
}

void CGDeviceNetworkMasterController::onDeviceInfoEvent(CZyDeviceInfoEvent const& event)
{
    switch (event.reason)
    {
    case KIND_SET:
    case KIND_GET:
    case KIND_SETGET:
    case KIND_STARTRESULT:
    case KIND_START:
    case KIND_STARTRESULTACK:
    case KIND_ABORT:
    case KIND_AUTOSTATUS:
        dispatch(event);
        break;
    case KIND_ACTIVE:
        setup();
        break;
    case KIND_INACTIVE:
        // The requesters of the notifications went with the registration.
        for (CZyFunctionProperty* p : std::initializer_list<CZyFunctionProperty*>{
                 &mDevice->centralRegistry, &mDevice->bandwidth, &mDevice->configuration, &mDevice->systemAvailability})
        {
            p->clearNotifications();
        }
        mDevice->save.abortAllSessions();
        break;
    default:
        break;
    }
}

// Puts the function into the device's table or, with on false, empties its place. The place is
// found by function id and by whether it is a method, so a property and a method can share an id.
// Only properties can be observed.
void CGDeviceNetworkMasterController::offer(CZyFunctionBase& function, bool on)
{
    mDevice->reassign(function.getFunctionId(), function.isMethod(), on ? &function : nullptr);
    CZyFunctionProperty* const property = function.isMethod() ? nullptr : dynamic_cast<CZyFunctionProperty*>(&function);
    if (on && property != nullptr)
    {
        property->setObserved(true);
    }
}

// Runs at every activation, so values and offered functions follow the owner's state and the
// configuration of that moment.
void CGDeviceNetworkMasterController::setup()
{
    setConfigurationState(mOwner.getMOSTCommunicationState());
    mDevice->configuration.setObserved(true);
    mDevice->centralRegistry.setObserved(true);
    offer(mDevice->centralRegistry2, mConfig.isSecondNetworkMasterFunctionOffered());
    offer(mDevice->save, mConfig.isNetworkMasterFunctionOffered());
    offer(mDevice->ownConfigInvalid, variant1());
    bool const bandwidth = !variant1() && mConfig.isMOSTConfigModePlain();
    if (bandwidth)
    {
        // A negative value means that the owner has no bandwidth to give: 40 is taken as 40, -1
        // becomes DEFAULT_BANDWIDTH. It is set before the function is offered, so that a first
        // request finds it.
        int const value = mOwner.getBandwidth();
        mDevice->bandwidth.setParaUInt8(value >= 0 ? static_cast<tZyUInt8>(value) : DEFAULT_BANDWIDTH);
    }
    offer(mDevice->bandwidth, bandwidth);
    offer(mDevice->systemAvailability, mConfig.isMOSTConfigModeExtended());
}

void CGDeviceNetworkMasterController::onBandwidthUpdate(tZyUInt8 bandwidth)
{
    // The bandwidth is not on offer in every configuration; without this test a notification would
    // go out for a function that setup left out.
    if (mDevice != nullptr && mDevice->getFunction(0xA03, false) == &mDevice->bandwidth)
    {
        mDevice->bandwidth.setParaUInt8(bandwidth);
        mDevice->bandwidth.processNotification();
    }
}

// The target has to be set before the send, which takes no address itself. Meant for functions
// without a session; the methods in dispatch pass event.session on instead.
void CGDeviceNetworkMasterController::answer(CZyFunctionBase& function, tZyUInt16 target, tZyUInt8 opType)
{
    function.setRoutingAddress(target);
    function.send(opType);
}

void CGDeviceNetworkMasterController::answerError(CZyFunctionBase& function, tZyUInt16 target, tZyUInt8 code,
                                                  std::vector<tZyUInt8> const& info)
{
    function.setErrorCode(code);
    function.setErrorInfo(info);
    answer(function, target, ZyMOSTOp::ERROR);
}

// Sorts by function id and then by the kind of request. Most unexpected kinds are traced and stay
// unanswered.
void CGDeviceNetworkMasterController::dispatch(CZyDeviceInfoEvent const& event)
{
    if (event.message == nullptr || event.message->fblockID != CGNetworkMasterDevice::FBLOCK)
    {
        CZyTraceScope(sTrace).sendFormattedError("%s(323): request for another FBlock", SOURCE);
        return;
    }
    tZyUInt16 const requester = event.requester;
    switch (event.functionId)
    {
    case 0xA00:
        if (event.reason != KIND_GET && event.reason != KIND_AUTOSTATUS)
        {
            unexpected(424, event.functionId, event.reason);
        }
        else if (mConfig.getNetworkMasterValue75() != 0)
        {
            answerError(mDevice->configuration, requester, ZyMOSTError::OPTYPE_NOT_AVAILABLE, {ZyMOSTOp::GET});
        }
        else
        {
            // The device list is always sent empty.
            mDevice->configuration.devices.setData({});
            // Only 1 is reported as OK; any other communication state is sent as 0.
            mDevice->configuration.state.setValue(mOwner.getMOSTCommunicationState() == 1 ? 1 : 0);
            answer(mDevice->configuration, requester, ZyMOSTOp::STATUS);
        }
        break;
    // The two registry functions share one handler, which does not look at the kind of request.
    case 0xA01:
        centralRegistryQuery(mDevice->centralRegistry, event);
        break;
    case 0xC01:
        centralRegistryQuery(mDevice->centralRegistry2, event);
        break;
    case 0xA02:
        if (event.reason != KIND_STARTRESULT && event.reason != KIND_START)
        {
            unexpected(805, event.functionId, event.reason);
        }
        else if (mOwner.storeDefaultRegistry())
        {
            // Sent without answer(), because the reply has to carry the session of the request.
            mDevice->save.setRoutingAddress(requester);
            mDevice->save.send(ZyMOSTOp::RESULT, event.session);
        }
        else
        {
            mDevice->save.setErrorCode(ZyMOSTError::NOT_AVAILABLE);
            mDevice->save.setRoutingAddress(requester);
            mDevice->save.send(ZyMOSTOp::ERROR, event.session);
        }
        break;
    case 0xA03:
        // Two functions use this id, so the function object of the event tells them apart. Other
        // kinds of request are dropped here without a trace.
        if (event.function == &mDevice->ownConfigInvalid && variant1())
        {
            if (event.reason == KIND_STARTRESULTACK)
            {
                ownConfigInvalid(event);
            }
        }
        else if (event.function == &mDevice->bandwidth &&
                 (event.reason == KIND_GET || event.reason == KIND_SETGET || event.reason == KIND_AUTOSTATUS))
        {
            answer(mDevice->bandwidth, requester, ZyMOSTOp::STATUS);
        }
        break;
    case 0xA10:
        // A notification request is refused; the availability can be read with Get, and
        // reportSystemAvailability sends it to a fixed target.
        if (event.reason == KIND_AUTOSTATUS)
        {
            answerError(mDevice->systemAvailability, requester, ZyMOSTError::NOT_AVAILABLE, {});
        }
        else if (event.reason == KIND_GET)
        {
            answer(mDevice->systemAvailability, requester, ZyMOSTOp::STATUS);
        }
        else
        {
            unexpected(825, event.functionId, event.reason);
        }
        break;
    default:
        unexpected(355, event.functionId, event.reason);
        break;
    }
}

// Answers with the public registry's entries that match an FBlock id and an instance id, where
// 0xFF stands for any. The list is collected first, and the checks after it decide between Status
// and an error, so a wrong query may collect entries that are then discarded.
void CGDeviceNetworkMasterController::centralRegistryQuery(CGFunctionNMCentralRegistry& function,
                                                           CZyDeviceInfoEvent const& event)
{
    tZyUInt16 const requester = event.requester;
    tZyUInt8 fblock = 0xFF, instance = 0xFF;
    function.getQuery(fblock, instance);
    CGFBlockEntryTable const& registry = mNameRegistry.getPublicRegistry();
    bool const notOk = mOwner.getMOSTCommunicationState() == 0;
    // An empty registry is refused in any case. With a filled one a NotOK network leads to a
    // refusal only if value 56 is 1; otherwise the entries are sent all the same.
    if (registry.empty() || (notOk && mConfig.getValue56() == 1))
    {
        answerError(function, requester, ZyMOSTError::NOT_AVAILABLE, {});
        if (mConfig.getValue56() == 1)
        {
            mProvider->triggerConfigurationNotOk();
        }
        return;
    }
    // Instance 0 is a wildcard unless the configuration treats it as a real instance. A query for
    // FBlock 0x22, instance 0 then lists all instances of 0x22.
    bool const exactInstance = instance != 0 || ZySystemConfig::getMOSTConfig().isInstanceZeroReal();
    std::vector<tZyUInt8> entries;
    for (int i = 0; i < registry.size(); ++i)
    {
        SFBlockEntry const& e = registry.get(i);
        tZyUInt8 const id = e.getFBlockID();
        // These FBlocks are never listed, so a query for one of them ends in
        // PARAMETER_NOT_AVAILABLE.
        if (id == 0x0F || id >= 0xF0)
        {
            continue;
        }
        bool listed = fblock == 0xFF || id == fblock;
        if (listed && fblock != 0xFF && instance != 0xFF && exactInstance)
        {
            listed = e.getInstanceID() == instance;
        }
        if (!listed)
        {
            continue;
        }
        // An internal address means nothing to other nodes, so they get the own device address for
        // it.
        tZyUInt16 const address =
            DSYSMOSTTypes::isIntMostAddress(e.deviceAddress) ? mOwner.getOwnDeviceAddress() : e.deviceAddress;
        // Four bytes per entry, high address byte first: device 0x0101 with FBlock 0x22, instance
        // 1 gives 01 01 22 01.
        entries.push_back(static_cast<tZyUInt8>(address >> 8));
        entries.push_back(static_cast<tZyUInt8>(address));
        entries.push_back(id);
        entries.push_back(e.getInstanceID());
    }
    // An instance without an FBlock is no valid query, and its error carries no further bytes.
    if (fblock == 0xFF && instance != 0xFF)
    {
        answerError(function, requester, ZyMOSTError::PARAMETER_WRONG, {});
    }
    else if (fblock == 0x00)
    {
        answerError(function, requester, ZyMOSTError::PARAMETER_WRONG, {0x01, 0x00});
    }
    else if (fblock != 0xFF && (entries.empty() || fblock >= 0xF0))
    {
        // The instance is named only if it took part in the search: FBlock 0x22 with instance 5
        // gives 01 22 05, with any instance 01 22.
        std::vector<tZyUInt8> info = {0x01, fblock};
        if (instance != 0xFF && exactInstance)
        {
            info.push_back(instance);
        }
        answerError(function, requester, ZyMOSTError::PARAMETER_NOT_AVAILABLE, info);
    }
    else
    {
        function.registry.setData(entries);
        answer(function, requester, ZyMOSTOp::STATUS);
    }
    // The answer of one query is no change of the registry for the notified.
    function.clearChanged();
}

bool CGDeviceNetworkMasterController::isProviderConnected() const
{
    return mProvider->isConnected();
}

bool CGDeviceNetworkMasterController::isRegistered(tZyUInt16 device) const
{
    CGFBlockEntryTable const& registry = mNameRegistry.getPublicRegistry();
    for (int i = 0; i < registry.size(); ++i)
    {
        if (registry.get(i).deviceAddress == device)
        {
            return true;
        }
    }
    return false;
}

void CGDeviceNetworkMasterController::ownConfigInvalid(CZyDeviceInfoEvent const& event)
{
    tZyUInt16 const device = event.requester;
    // Nothing to withdraw, so the device gets its result at once.
    if (!isRegistered(device))
    {
        mDevice->ownConfigInvalid.setRoutingAddress(device);
        mDevice->ownConfigInvalid.send(ZyMOSTOp::RESULTACK, event.session);
        return;
    }
    // Kept sorted with one entry per device. A device that is already waiting keeps the session
    // stored first.
    auto const at = std::lower_bound(mPending.begin(), mPending.end(), device,
                                     [](SPending const& p, tZyUInt16 d) { return p.device < d; });
    if (at == mPending.end() || at->device != device)
    {
        // Stored before the withdrawal is requested, so that a registry change reported during
        // that call already finds the session.
        mPending.insert(at, SPending{event.session, device});
    }
    // An empty list withdraws the device's entries.
    mNameRegistry.requestRegisterFBlockKeys(TZyVector<tZyUInt16>(), WITHDRAW_CLIENT, device, false);
}

// Sends the delayed result to each waiting device that no longer has an entry in the public
// registry.
void CGDeviceNetworkMasterController::checkPendingSessions()
{
    for (std::size_t i = 0; i < mPending.size();)
    {
        if (isRegistered(mPending[i].device))
        {
            ++i;
            continue;
        }
        // Copied because the erase ends the element's life. The entry leaves the list before the
        // send, and i stays as it is, since the next entry has moved to that index.
        SPending const done = mPending[i];
        mPending.erase(mPending.begin() + static_cast<long>(i));
        mDevice->ownConfigInvalid.setRoutingAddress(done.device);
        mDevice->ownConfigInvalid.send(ZyMOSTOp::RESULTACK, done.session);
    }
}

void CGDeviceNetworkMasterController::onRegistryChanged(tZyUInt32 updateID)
{
    // Other update ids do not lead to a check of the waiting sessions.
    if (updateID == REGISTRY_CHANGED && mDevice != nullptr)
    {
        checkPendingSessions();
    }
}

// Expects a device, which onCommunicationState checks beforehand. A value above 1 sets an error
// code and leaves the last state value unchanged.
void CGDeviceNetworkMasterController::setConfigurationState(tZyUInt32 state)
{
    if (state <= 1)
    {
        mDevice->configuration.state.setValue(state);
    }
    else
    {
        mDevice->configuration.setErrorCode(ZyMOSTError::NOT_AVAILABLE);
    }
}

void CGDeviceNetworkMasterController::onCommunicationState(tZyUInt32 state)
{
    if (mDevice == nullptr)
    {
        return;
    }
    // The new state has to be in the property before the notification is processed.
    setConfigurationState(state);
    mDevice->configuration.processNotification();
    if (state == 0)
    {
        // Dropped unanswered: the slaves ask again once the ring is OK.
        mPending.clear();
        // Goes together with the emptied list: without entries, a later registry change cannot
        // answer a session that was aborted here.
        mDevice->ownConfigInvalid.abortAllSessions();
        publishSystemAvailability();
    }
}

// Reports the values already held; reportSystemAvailability is what changes them.
void CGDeviceNetworkMasterController::publishSystemAvailability()
{
    if (mDevice != nullptr && mConfig.isMOSTConfigModeExtended())
    {
        mDevice->systemAvailability.report(ZyMOSTOp::STATUS);
    }
}

void CGDeviceNetworkMasterController::reportSystemAvailability(tZyUInt8 availability, tZyUInt8 state)
{
    if (mDevice == nullptr || !mConfig.isMOSTConfigModeExtended())
    {
        return;
    }
    mDevice->systemAvailability.availability.setValue(availability);
    mDevice->systemAvailability.state.setValue(state);
    // Clears the change mark, so the new values go to the one target below and are not taken as a
    // change to notify.
    mDevice->systemAvailability.clearChanged();
    answer(mDevice->systemAvailability, SYSTEM_AVAILABILITY_TARGET, ZyMOSTOp::STATUS);
}
