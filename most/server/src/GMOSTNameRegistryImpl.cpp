/*
 * Forwards registry requests to the CGRegistryProvider it owns, writing a trace line first for
 * most of them. No request returns a result; the effects lie in the provider's records and in the
 * updates it sends. The one piece of state kept here is the communication state last set:
 * requestSetSubnetCommunicationState stores it, and requestRegisterFBlockKeys hands it on as the
 * status of the keys it registers. Registrations made as deferred are taken up by a later
 * requestResolveDeferred for their subnet.
 */
#include <most_registry/GMOSTNameRegistryImpl.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <climits>

#define MOSTSB_SCOPE "sys_most_mostnameregistry_CGMOSTNameRegistryImpl"

namespace
{
CZyTraceScopeDef sRegisterMostDeviceDef(MOSTSB_SCOPE, "requestRegisterMostDevice");
CZyTraceScopeDef sRegisterFBlockKeysDef(MOSTSB_SCOPE, "requestRegisterFBlockKeys");
CZyTraceScopeDef sRegisterFBlockKeysWithCommStateDef(MOSTSB_SCOPE, "requestRegisterFBlockKeysWithCommState");
CZyTraceScopeDef sUnregisterMostDeviceDef(MOSTSB_SCOPE, "requestUnregisterMostDevice");
CZyTraceScopeDef sResolveDeferredDef(MOSTSB_SCOPE, "requestResolveDeferred");
CZyTraceScopeDef sResolveDeferredSubnetDef(MOSTSB_SCOPE, "requestResolveDeferredSubnet");
CZyTraceScopeDef sMostDeviceChangeDef(MOSTSB_SCOPE, "requestMostDeviceChange");
CZyTraceScopeDef sSetCommunicationStateDef(MOSTSB_SCOPE, "requestSetCommunicationState");
CZyTraceScopeDef sSetSubnetCommunicationStateDef(MOSTSB_SCOPE, "requestSetSubnetCommunicationState");
CZyTraceScopeDef sInvalidateServiceDef(MOSTSB_SCOPE, "requestInvalidateService");
CZyTraceScopeDef sInvalidateSubnetDef(MOSTSB_SCOPE, "requestInvalidateSubnet");
CZyTraceScopeDef sRegisterLogDevDef(MOSTSB_SCOPE, "requestRegisterLogDev");
CZyTraceScopeDef sUnregisterLogDevDef(MOSTSB_SCOPE, "requestUnregisterLogDev");
CZyTraceScopeDef sRegisterSubnetDef(MOSTSB_SCOPE, "requestRegisterSubnet");
CZyTraceScopeDef sCleanUpIgnoredEntriesDef(MOSTSB_SCOPE, "requestCleanUpIgnoredEntries");
} // namespace

// The state starts at 0, so keys registered before any communication state is set carry status 0.
CGMOSTNameRegistryImpl::CGMOSTNameRegistryImpl(IGRegistryOwner& owner, CGMostSubsystemConfig const& config)
    : mCommunicationState(0), mpProvider(new CGRegistryProvider(owner, config))
{
}

// Takes over a provider built by the caller, who no longer owns it afterwards.
CGMOSTNameRegistryImpl::CGMOSTNameRegistryImpl(std::unique_ptr<CGRegistryProvider> provider)
    : mCommunicationState(0), mpProvider(std::move(provider))
{
}

CGMOSTNameRegistryImpl::~CGMOSTNameRegistryImpl() {}

void CGMOSTNameRegistryImpl::requestRegisterMostDevice(CGFBlockEntryTable const& entries, bool deferred,
                                                       bool takeInstanceIDs)
{
    CZyTraceScope(sRegisterMostDeviceDef)
        .sendFormattedMessage("MOSTSB::requestRegisterMostDevice - deferred: %d take instid %d", deferred ? 1 : 0,
                              takeInstanceIDs ? 1 : 0);
    // If both flags are set, deferred wins: the new records become DEFERRED and preferred instance
    // IDs are not considered.
    mpProvider->registerMostDevice(entries, deferred, takeInstanceIDs);
}

void CGMOSTNameRegistryImpl::requestRegisterFBlockKeys(TZyVector<tZyUInt16> const& keys, tZyInt32 clientID,
                                                       tZyUInt16 device, bool deferred)
{
    CZyTraceScope(sRegisterFBlockKeysDef)
        .sendFormattedMessage("MOSTSB::requestRegisterFBlockKeys - deferred: %01d ", deferred ? 1 : 0);
    // The status is the state last set for whichever subnet, not one looked up for this device's
    // subnet.
    mpProvider->registerFBlockKeys(keys, clientID, device, static_cast<tZyInt32>(mCommunicationState), deferred);
}

void CGMOSTNameRegistryImpl::requestRegisterFBlockKeysWithCommState(TZyVector<tZyUInt16> const& keys, tZyInt32 clientID,
                                                                    tZyUInt16 device, tZyUInt32 state, bool deferred)
{
    CZyTraceScope(sRegisterFBlockKeysWithCommStateDef)
        .sendFormattedMessage("MOSTSB::requestRegisterFBlockKeysWithCommState - deferred: %01d ", deferred ? 1 : 0);
    // The caller's state applies to this registration alone; mCommunicationState is neither read
    // nor changed.
    mpProvider->registerFBlockKeys(keys, clientID, device, static_cast<tZyInt32>(state), deferred);
}

void CGMOSTNameRegistryImpl::requestUnregisterMostDevice(CGFBlockEntryTable const& entries, bool deferred)
{
    CZyTraceScope(sUnregisterMostDeviceDef)
        .sendFormattedMessage("MOSTSB::requestUnregisterMostDevice - deferred: %01d ", deferred ? 1 : 0);
    mpProvider->unregisterMostDevice(entries, deferred);
}

void CGMOSTNameRegistryImpl::requestResolveDeferred(tZyUInt8 subnetID)
{
    CZyTraceScope(sResolveDeferredDef)
        .sendFormattedMessage("MOSTSB::requestResolveDeferred - subnetID: 0x%04X", subnetID);
    mpProvider->resolveDeferred(subnetID);
}

void CGMOSTNameRegistryImpl::requestMostDeviceChange(SFBlockEntry const& entry, tZyUInt8 newInstance)
{
    CZyTraceScope(sMostDeviceChangeDef).sendMessageUnconditionally("MOSTSB::requestMostDeviceChange ");
    // newInstance replaces the low byte of the key: 0x2201 with instance 5 becomes 0x2205.
    mpProvider->changeFBlock(entry, newInstance);
}

void CGMOSTNameRegistryImpl::requestSetSubnetCommunicationState(tZyUInt8 subnetID, tZyUInt32 state)
{
    CZyTraceScope(sSetSubnetCommunicationStateDef)
        .sendFormattedMessage("MOSTSB::requestSetSubnetCommunicationState - subnetID: %04X", subnetID);
    // One value serves all subnets. Setting subnet 1 to state 1 and then subnet 2 to state 0
    // leaves 0 for later registrations, including those from subnet 1.
    mCommunicationState = state;
    if (mpProvider->getSubnetEntries().empty())
    {
        // With no subnet known yet, subnet 0 is entered first. registerSubnet narrows the client
        // ID to 16 bits, so INT_MAX is stored as 0xFFFF.
        mpProvider->registerSubnet(0, INT_MAX);
    }
    mpProvider->setSubnetCommunicationState(subnetID, state);
}

void CGMOSTNameRegistryImpl::requestInvalidateService(tZyInt32 clientID, int mode)
{
    CZyTraceScope(sInvalidateServiceDef)
        .sendFormattedMessage("MOSTSB::requestInvalidateService - clientID: %04X", clientID);
    mpProvider->invalidateService(clientID, mode);
}

void CGMOSTNameRegistryImpl::requestInvalidateSubnet(tZyUInt8 subnetID)
{
    CZyTraceScope(sInvalidateSubnetDef)
        .sendFormattedMessage("MOSTSB::requestInvalidateSubnet - subnetID: %04X", subnetID);
    mpProvider->invalidateSubnet(subnetID);
}

void CGMOSTNameRegistryImpl::requestRegisterLogDev(TZyVector<tZyUInt16> const& keys, tZyUInt32 ownerAddress)
{
    mpProvider->registerLogDev(keys, ownerAddress);
}

void CGMOSTNameRegistryImpl::requestUnregisterLogDev(TZyVector<tZyUInt16> const& keys, tZyUInt32 ownerAddress)
{
    mpProvider->unregisterLogDev(keys, ownerAddress);
}

void CGMOSTNameRegistryImpl::requestRegisterSubnet(tZyUInt8 subnetID, tZyInt32 clientID)
{
    CZyTraceScope(sRegisterSubnetDef).sendFormattedMessage("MOSTSB::requestRegisterSubnet - subnetID: %04X", subnetID);
    mpProvider->registerSubnet(subnetID, clientID);
}

void CGMOSTNameRegistryImpl::processNCEValidEntries()
{
    CZyTraceScope(sCleanUpIgnoredEntriesDef).sendMessage("MOSTSB::processNCEValidEntries");
    // Turns the NCE records into VALID ones, without a validation run.
    mpProvider->processNCEValidEntries();
}

void CGMOSTNameRegistryImpl::requestCleanUpIgnoredEntries()
{
    CZyTraceScope(sCleanUpIgnoredEntriesDef).sendMessage("MOSTSB::requestCleanUpIgnoredEntries");
    // Passing false removes every ignored record, whether or not its key is among the withdrawn
    // ones.
    mpProvider->cleanUpIgnoredEntries(false);
}
