/*
 * Holds one MOST sub-system together: it builds the parts, joins them and carries requests, events
 * and answers between them. Requests of the routing and network management stubs go to the wrapper
 * over the NAL, and completions come back through the response methods, which turn the wrapper's
 * types into those of the stubs. Events of the NAL and of the name registry enter at the
 * processEvent overloads and are handed on from there. The first connect request decides whether
 * controller and scanner, the shadow or none of them exist, so code that uses these must test for
 * null. The parts are built from references to one another, which fixes the order of construction
 * and destruction.
 */
#include <most_subsys/GMOSTSubSystemBase.hpp>
#include <most_subsys/GMOSTSubSystemComponent.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_netmgmt/GFBlockKeys.hpp>
#include <most_netmgmt/GNalFactory.hpp>
#include <most_registry/GRegistryEntries.hpp>

#include <most/ZyMOSTTypes.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace
{
char const kScope[] = "sys_most_mss_CGMOSTSubSystemBase";
// EXIT is not among these default levels, so the registry tables stay untraced until the
// "Registry" point is given that flag.
tZyUInt32 const kLevels = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
tZyUInt32 const kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
CZyTraceScopeDef sBase(kScope, "CGMOSTSubSystemBase", kLevels, kMedia);
CZyTraceScopeDef sDeprecated(kScope, "deprecatedApi", kLevels, kMedia);
CZyTraceScopeDef sEvent(kScope, "processEvent", kLevels, kMedia);
CZyTraceScopeDef sRegistry(kScope, "Registry", kLevels, kMedia);
CZyTraceScopeDef sSourceInit(kScope, "requestSourceInit", kLevels, kMedia);
CZyTraceScopeDef sSinkInit(kScope, "requestSinkInit", kLevels, kMedia);
CZyTraceScopeDef sSinkDeInit(kScope, "requestSinkDeInit", kLevels, kMedia);
CZyTraceScopeDef sSourceDeInit(kScope, "requestSourceDeInit", kLevels, kMedia);
CZyTraceScopeDef sConnect(kScope, "requestConnectNetwork", kLevels, kMedia);
CZyTraceScopeDef sDisconnect(kScope, "requestDisconnectNetwork", kLevels, kMedia);
CZyTraceScopeDef sStart(kScope, "requestStartNetwork", kLevels, kMedia);
CZyTraceScopeDef sShutdown(kScope, "requestShutdownNetwork", kLevels, kMedia);
CZyTraceScopeDef sStop(kScope, "requestStopNetwork", kLevels, kMedia);
CZyTraceScopeDef sResourceConfig(kScope, "requestResourceConfig", kLevels, kMedia);
CZyTraceScopeDef sBoundary(kScope, "requestSetBoundary", kLevels, kMedia);

// The own subnet: id 0, registered for the NAL's side of the process.
tZyUInt8 const kOwnSubnetID = 0;

// Tag 1 takes the channel list and tag 2 the label. Another tag, 3 included, leaves the descriptor
// as constructed, so a tag 3 value reaches the wrapper through nalData alone.
SGChannelDescriptor toWrapper(DSYSMOSTRouting::ChannelDescriptor const& channels)
{
    SGChannelDescriptor d;
    if (channels.tag == 1)
    {
        d.kind = 1;
        d.channels.assign(channels.channelList.getData(),
                          channels.channelList.getData() + channels.channelList.getSize());
    }
    else if (channels.tag == 2)
    {
        d.kind = 2;
        d.label = channels.connectionLabel;
    }
    return d;
}

// Here copyTo fills the buffer from bytes, in spite of its name. A size of 0 skips the copy, so
// bytes may be null then, as data() of an empty vector may be.
CZyBuffer bufferOf(tZyUInt8 const* bytes, unsigned int size)
{
    CZyBuffer b(size);
    if (size != 0)
        b.copyTo(bytes, size, 0);
    return b;
}

CZyBuffer bufferOf(std::vector<tZyUInt8> const& bytes)
{
    return bufferOf(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// The way back from toWrapper, used for the answers. A kind other than 1 or 2 gives a descriptor
// with neither list nor label, so an answer without channels needs no special case.
DSYSMOSTRouting::ChannelDescriptor toRouting(SGChannelDescriptor const& d)
{
    DSYSMOSTRouting::ChannelDescriptor channels;
    if (d.kind == 1)
    {
        channels.tag = 1;
        channels.channelList = bufferOf(d.channels);
    }
    else if (d.kind == 2)
    {
        channels.tag = 2;
        channels.connectionLabel = d.label;
    }
    return channels;
}

// What the NAL's resource operations take: the descriptor's tag as the kind,
// its channel list or its label or value, little-endian.
CZyBuffer nalData(DSYSMOSTRouting::ChannelDescriptor const& channels)
{
    if (channels.tag == 1)
        return channels.channelList;
    if (channels.tag == 2)
    {
        // Low byte first: label 0x0102 becomes the bytes 02 01.
        tZyUInt8 const bytes[2] = {tZyUInt8(channels.connectionLabel), tZyUInt8(channels.connectionLabel >> 8)};
        return bufferOf(bytes, 2);
    }
    if (channels.tag == 3)
    {
        tZyUInt32 const v = channels.value;
        // Low byte first again: value 0x11223344 becomes 44 33 22 11.
        tZyUInt8 const bytes[4] = {tZyUInt8(v), tZyUInt8(v >> 8), tZyUInt8(v >> 16), tZyUInt8(v >> 24)};
        return bufferOf(bytes, 4);
    }
    // A tag other than 1, 2 or 3 gives an empty buffer and no error. The requests pass the tag on
    // beside the data, so the receiver still sees which kind it was.
    return CZyBuffer();
}

// The number is taken over without a range check: a status of 2 reaches the client as 2. The
// wrapper's status values and the enum must therefore keep the same numbering.
DSYSMOSTRouting::eRoutingStatus routingStatus(tZyUInt8 status)
{
    return static_cast<DSYSMOSTRouting::eRoutingStatus>(status);
}

// One entry may have 31 characters, and snprintf cuts off what is longer. A table entry with a
// four-digit address, a four-digit key and an eight-digit client id takes 20. A longer format
// needs a larger buffer.
template <class... A> void appendFormatted(std::string& text, char const* format, A... args)
{
    char entry[32];
    std::snprintf(entry, sizeof entry, format, args...);
    text += entry;
}

// Writes a table as one line of "address,key(client)" entries, such as "0100,2202(0005) ". The
// message is sent unconditionally, so the caller has to test the trace flag first.
void traceTable(char const* title, CGFBlockEntryTable const& table)
{
    std::string text;
    for (int i = 0; i < table.size(); ++i)
    {
        SFBlockEntry const& e = table.get(i);
        appendFormatted(text, "%04X,%04X(%04X) ", unsigned(e.deviceAddress), unsigned(e.fblockKey),
                        static_cast<unsigned>(e.clientID));
    }
    CZyTraceScope(sRegistry).sendMessageUnconditionally("%s - %s", title, text.c_str());
}
} // namespace

// The order of the steps matters. The wrapper needs the NAL. The network management calls
// createNetBlockInformationHandler while it is being made, which uses the wrapper and sets
// mNetBlock. The dispatcher takes the wrapper, the public registry and mNetBlock, and the server
// takes the dispatcher.
CGMOSTSubSystemBase::CGMOSTSubSystemBase(CGMostSubsystemConfig& config, CGMOSTSubSystemComponent& component)
    : mConfig(config), mComponent(component), mObject44(config.getSubsystemObject44()), mScannerOwner(*this),
      mControllerOwner(*this)
{
    // Keeps the top four bits, the subnet part of an address: 0x1100 gives 0x1000.
    mOwnSubnet = static_cast<tZyUInt16>(config.getNalSettings().subnetAddress & 0xF000u);
    // The server and the dispatcher send through the wrapper: without a NAL
    // the sub-system cannot work at all.
    mNal = component.getNalFactory().createNal();
    // No listener is registered yet at this point, so the exception leaves no pointer to the
    // half-built object in the event classes.
    if (!mNal)
        throw std::runtime_error("CGMOSTSubSystemBase: the NAL factory made no NAL");
    mWrapper.reset(
        new CGNetServiceWrapper(*this, *mNal, static_cast<tZyUInt16>(config.getValue46()), config.getValue47()));
    mNames.reset(new CGMOSTNameRegistryImpl(*this, config));
    mNetworkManagement.reset(new CGNetworkManagement(*this, config));
    SGMOSTServerSettings server;
    // The server's clients take addresses of the NAL's own subnet, the one
    // the ring's messages for this node arrive at; the registry's subnet id
    // 0 of the ring's devices is another thing.
    server.ownSubnet = mOwnSubnet;
    // With a socket-IPC peer the registry and the communication state come
    // from that peer, not from the master's notifications.
    server.sipcSubnetTarget = config.getNalSettings().sipcSubnetTarget;
    SMOSTDispatcherSettings dispatch;
    dispatch.ownAddress = server.ownSubnet;
    dispatch.clientDeviceMode = false;
    dispatch.networkMasterInstance = config.getNetworkMasterInstanceID();
    // The dispatcher keeps a pointer into the name registry's table, so mNames has to outlive it.
    // The destructor resets the dispatcher first for that reason.
    mDispatcher.reset(new CGMOSTMsgDispatcher(dispatch, *mWrapper, &mNames->getPublicRegistry()));
    mDispatcher->setNetBlockHandler(mNetBlock);
    // The server sets itself as the dispatcher's server sink.
    mServer.reset(new CGMOSTServerImpl(config, server, *mWrapper, *mNames, *mDispatcher));
    // Listening starts after the parts exist, because the processEvent overloads use server,
    // wrapper and network management without a null test.
    CGNalEvent::addListener(*this);
    CGNalMessageEvent::addListener(*this);
    CGMOSTNameRegistryEvent::addListener(*this);
    // Start values for clients that subscribe before the first connect; such a client gets a node
    // delay of 0.
    mNetworkManagement->setNetworkState(DSYSNetworkManagement::NET_STATE_NOT_READY);
    setSyncChannelsAvailable(0);
    setNodeDelay(0);
}

// Takes the parts down roughly against the order of construction. The role parts go first, since
// they were given the registry, the network management's diagnostics or the wrapper. The server
// goes before the dispatcher it was built on, and the NAL goes after the wrapper that calls it.
CGMOSTSubSystemBase::~CGMOSTSubSystemBase()
{
    deleteController();
    deleteScanner();
    deleteShadow();
    mServer.reset();
    mDispatcher.reset();
    mNetworkManagement->setNetworkState(DSYSNetworkManagement::NET_STATE_NOT_READY);
    mNetworkManagement.reset();
    mNames.reset();
    // The wrapper stops the NetServices, then the NAL's thread ends.
    mWrapper.reset();
    mNal->deinit();
    mNal.reset();
    CGNalEvent::removeListener(*this);
    CGNalMessageEvent::removeListener(*this);
    CGMOSTNameRegistryEvent::removeListener(*this);
}

// ---- the parts of the roles

void CGMOSTSubSystemBase::deleteController()
{
    // Without a controller nothing happens, so the destructor and the shadow's start can call this
    // whatever the role is. The configuration hears of a deletion once per part: after the master
    // role that is once here and once in deleteScanner.
    if (!mController)
        return;
    mController.reset();
    mConfig.onNetworkPartDeleted();
}

void CGMOSTSubSystemBase::deleteScanner()
{
    if (!mScanner)
        return;
    // The network management and the dispatcher hold plain pointers to the scanner. Both are
    // cleared before the object goes, or the next event would reach freed memory.
    mNetworkManagement->setDeviceScanner(nullptr);
    mDispatcher->setDeviceScanner(nullptr);
    mScanner.reset();
    mConfig.onNetworkPartDeleted();
}

void CGMOSTSubSystemBase::deleteShadow()
{
    if (!mShadow)
        return;
    // The dispatcher's pointer is cleared before the shadow is deleted. Unlike controller and
    // scanner, the shadow's end is not reported to the configuration.
    mDispatcher->setNetworkMasterShadow(nullptr);
    mShadow.reset();
}

// Makes the master's parts. It removes a shadow first, so the shadow and the master's parts do not
// exist side by side, and it keeps a controller or scanner that is already there.
void CGMOSTSubSystemBase::startNetworkMaster()
{
    CZyTraceScope const trace(sConnect);
    mClientMode = false;
    mServer->setClientMode(false);
    trace.sendMessage("MSSBase::CGMOSTSubSystemBase() - Start NetworkMaster");
    // The requested mode wins over the configuration: a mismatch is traced as an error and the
    // role is started all the same.
    if (!mConfig.isNetworkMaster())
        trace.sendError("MSSBase::CGMOSTSubSystemBase() - Started NetworkMaster with wrong MSS Configuration!");
    deleteShadow();
    if (!mController)
    {
        // The controller comes before the scanner because the scanner's constructor takes its
        // pointer. mController is also set before the configuration and the component are told, so
        // a callback that asks the base for the controller finds it.
        mController.reset(new CGDeviceNetworkMasterController(mConfig, mControllerOwner, *mNames, mComponent));
        mConfig.onNetworkMasterControllerCreated(mController.get(), &mComponent);
        mComponent.onNetworkMasterControllerCreated();
    }
    if (!mScanner)
    {
        // The scanner hears the NAL's and the registry's events by itself.
        mScanner.reset(new CGDeviceScanner(mScannerOwner, mConfig, *mNames,
                                           &mNetworkManagement->getNetworkMasterDiagnostics(), mController.get()));
        mNetworkManagement->setDeviceScanner(mScanner.get());
        mDispatcher->setDeviceScanner(mScanner.get());
    }
}

// The counterpart of startNetworkMaster: it removes controller and scanner before it makes the
// shadow. The shadow gets its NAL and registry events from this class's processEvent methods, and
// the dispatcher gets its pointer here.
void CGMOSTSubSystemBase::startNetworkMasterShadow()
{
    CZyTraceScope const trace(sConnect);
    mClientMode = false;
    mServer->setClientMode(false);
    trace.sendMessage("MSSBase::CGMOSTSubSystemBase() - Start NetworkMaster shadow");
    if (mConfig.isNetworkMaster())
        trace.sendError("MSSBase::CGMOSTSubSystemBase() - Started NetworkMaster shadow with wrong MSS Configuration!");
    deleteController();
    deleteScanner();
    if (!mShadow)
    {
        mShadow.reset(new CGNetworkMasterShadow(*this, *mWrapper, *mNames, &mNetworkManagement->getDiagnostics()));
        mDispatcher->setNetworkMasterShadow(mShadow.get());
    }
}

// ---- DSYSMOSTRouting: the wrapper answers when the NAL completes

void CGMOSTSubSystemBase::requestSourceInit(tZyUInt32 srcID, DSYSMOSTRouting::ChannelDescriptor const& channels,
                                            CZyBuffer const& sourceParams)
{
    CZyTraceScope(sSourceInit).sendMessage("MSSBase::requestSourceInit");
    // The channels travel twice: as a descriptor in the wrapper's own form and as the raw bytes
    // for the NAL, with the tag telling how to read the bytes. A sink init passes the bytes and
    // the tag alone.
    mWrapper->requestSourceInit(0, srcID, toWrapper(channels), nalData(channels), sourceParams, channels.tag);
}

void CGMOSTSubSystemBase::requestSinkInit(tZyUInt32 sinkID, DSYSMOSTRouting::ChannelDescriptor const& channels)
{
    CZyTraceScope(sSinkInit).sendMessage("MSSBase::requestSinkInit");
    mWrapper->requestSinkInit(0, sinkID, nalData(channels), channels.tag);
}

void CGMOSTSubSystemBase::requestSourceDeInit(tZyUInt32 srcID)
{
    CZyTraceScope(sSourceDeInit).sendMessage("MSSBase::requestSourceDeInit");
    mWrapper->requestSourceDeinit(0, srcID);
}

void CGMOSTSubSystemBase::requestSinkDeInit(tZyUInt32 sinkID)
{
    CZyTraceScope(sSinkDeInit).sendMessage("MSSBase::requestSinkDeInit");
    mWrapper->requestSinkDeInit(0, sinkID);
}

void CGMOSTSubSystemBase::requestDeallocateChannels(tZyUInt16 label)
{
    mWrapper->deallocateChannels(0, label);
}

void CGMOSTSubSystemBase::requestSetBoundary(tZyUInt32 boundary)
{
    CZyTraceScope(sBoundary).sendFormattedMessage("MSSBase::requestSetBoundary: boundary = %x", unsigned(boundary));
    // The low byte is what counts: a request with 0x1234 sets 0x34, while the trace line above
    // shows the whole value.
    mWrapper->setBoundary(static_cast<tZyUInt8>(boundary & 0xFF));
}

void CGMOSTSubSystemBase::requestResourceConfig()
{
    CZyTraceScope(sResourceConfig).sendMessage("MSSBase::requestResourceConfig");
    std::vector<CGNalResManager::SResourceConfig> resources;
    // The wrapper fills the vector before it returns, so this request is answered within the same
    // call and not by a later completion.
    mWrapper->requestResourceConfig(resources);
    DSYSMOSTRouting::ResourceConfig config;
    for (CGNalResManager::SResourceConfig const& r : resources)
        config.push_back(DSYSMOSTRouting::ResourceConfigEntry(r.id, r.bandwidth,
                                                              static_cast<DSYSMOSTRouting::eSocketType>(r.inType),
                                                              static_cast<DSYSMOSTRouting::eSocketType>(r.outType)));
    responseResourceConfig(config);
}

// ---- DSYSNetworkManagementInternal

void CGMOSTSubSystemBase::requestSendShutdownResult(DSYSNetworkManagementInternal::SShutdownRecord const& record)
{
    mWrapper->sendShutdownResult(record.address, record.value);
}

void CGMOSTSubSystemBase::requestSendShutdownStart(DSYSNetworkManagementInternal::SShutdownRecord const& record)
{
    mWrapper->sendShutdownResult(record.address, record.value);
}

// Chooses the role once and then connects the NAL, whatever the mode. A client that asks for
// MODE_CLIENT first and MODE_MASTER later stays in client mode and gets a second connect answer.
void CGMOSTSubSystemBase::requestConnectNetwork(tZyUInt32 mode)
{
    // The role is chosen by the first request only; later ones only connect.
    if (!mConnectedOnce)
    {
        // Set before the mode is looked at, so an unknown mode uses up the choice too: after a
        // first request with 7, a later MODE_MASTER connects but makes no controller.
        mConnectedOnce = true;
        mNames->requestRegisterSubnet(kOwnSubnetID, INT_MAX);
        if (mode == MODE_MASTER)
            startNetworkMaster();
        else if (mode == MODE_SHADOW)
            startNetworkMasterShadow();
        else if (mode == MODE_CLIENT)
        {
            // Client mode makes no parts of its own. Base and server each hold the flag, and the
            // base's copy is what releaseOwnClients tests.
            mClientMode = true;
            mServer->setClientMode(true);
        }
        else
            CZyTraceScope(sConnect).sendError("CGMOSTSubSystemBase::requestConnectNetwork() - Unknown device mode !");
    }
    // Runs for each connect with that request's mode, not with the role chosen first: MODE_MASTER
    // gives 0, other modes give 1. The returned value is kept for requestStartNetwork.
    mNalStatusEnable = mWrapper->setNalStatusEnable(mode != MODE_MASTER ? 1 : 0);
    // An accepted connect is answered later, with NetReady or NetNotReady.
    if (mNal->initNetServices(kOwnSubnetID) != 0)
        answerConnect(2, 0);
}

void CGMOSTSubSystemBase::requestDisconnectNetwork()
{
    CZyTraceScope(sDisconnect).sendMessage("CGMOSTSubSystemBase::requestDisconnectNetwork() - Disconnect Network");
    mWrapper->disconnect();
}

void CGMOSTSubSystemBase::requestStartNetwork(tZyUInt32 ringBreakDiagnosis)
{
    CZyTraceScope(sStart).sendFormattedMessage("CGMOSTSubSystemBase::requestStartNetwork() - ringBreakDiag=%02X",
                                               unsigned(ringBreakDiagnosis & 0xFF));
    // The low byte decides about ring break diagnosis: 0x01 turns it on, 0x100 leaves it off.
    mWrapper->start(mNalStatusEnable, (ringBreakDiagnosis & 0xFF) != 0);
}

void CGMOSTSubSystemBase::requestStopNetwork(tZyUInt32 ringBreakDiagnosis)
{
    CZyTraceScope(sShutdown).sendFormattedMessage("CGMOSTSubSystemBase::requestShutdownNetwork() - ringBreakDiag=%02X",
                                                  unsigned(ringBreakDiagnosis & 0xFF));
    // The diagnosis argument ends in the trace line, as the wrapper's shutdown takes none.
    mWrapper->shutdown();
}

void CGMOSTSubSystemBase::requestSetExclusiveMode(tZyUInt32 mode)
{
    // A mode above 1 is dropped here without a trace or an answer.
    if (mode <= 1)
        mWrapper->setExclusiveMode(static_cast<tZyUInt8>(mode));
}

void CGMOSTSubSystemBase::requestDumpClients()
{
    mServer->dumpMOSTClients();
}

void CGMOSTSubSystemBase::requestNalFeature()
{
    mWrapper->getCapability(0, 0);
    // The answer is 1 whatever the wrapper returns here. The features themselves go out as a mask
    // in the connect answer.
    responseNalFeature(1);
}

void CGMOSTSubSystemBase::requestGetNodeDelay()
{
    // The request is traced and gets no answer. The node delay reaches clients as an attribute,
    // set in informNodeDelay.
    CZyTraceScope(sDeprecated).sendError("MSSBase::requestGetNodeDelay - Deprecated API call");
}

// Status 1 stands for NetReady and comes with the feature mask, 0 for NetNotReady, and 2 for a NAL
// that refused to start its NetServices. The last two carry a mask of 0.
void CGMOSTSubSystemBase::answerConnect(tZyUInt32 status, tZyUInt16 features)
{
    DSYSNetworkManagementInternal::SConnectResult result;
    result.Status = status;
    result.SupportedNetFeatures = features;
    responseConnectNetwork(result);
}

// ---- events

void CGMOSTSubSystemBase::processEvent(CGNalEvent const& event)
{
    // The chain below picks the answer for the clients. It does not end the handling: the event
    // then goes on to the parts, also when its type has no branch here, as with EVENT_NodeDelay.
    CGNalEventData const& data = event.getEventData();
    tZyUInt32 const type = data.getType();
    if (type == GNalTypes::EVENT_NetReady)
    {
        // The wrapper's features, in the order of the mask's bits.
        static tZyUInt32 const kFeatures[] = {2, 3, 4, 5, 6, 10, 11, 12};
        // The bit is the position in kFeatures, not the feature number. Number 6 stands at index
        // 4, so a stack that has just this one gives 1 << 4 = 16. A reordered array would change
        // what clients read from the mask.
        tZyUInt16 mask = 0;
        for (unsigned i = 0; i < sizeof(kFeatures) / sizeof(kFeatures[0]); ++i)
            if (mWrapper->getCapability(kFeatures[i], 0) != 0)
                mask = static_cast<tZyUInt16>(mask | (1u << i));
        answerConnect(1, mask);
    }
    else if (type == GNalTypes::EVENT_StopNetservices)
        responseDisconnectNetwork(1);
    else if (type == GNalTypes::EVENT_NetNotReady)
        answerConnect(0, 0);
    else if (type == GNalTypes::EVENT_NetOn || type == GNalTypes::EVENT_NetOff)
        // The device model of the component's MOST client follows the ring.
        mComponent.setNetworkOn(type == GNalTypes::EVENT_NetOn);
    // By now the connect answer has been sent, so a client's answer does not depend on what the
    // parts do with the event.
    mNetworkManagement->processEvent(event);
    mServer->processEvent(event);
    mWrapper->processEvent(data);
    if (mShadow)
        mShadow->processEvent(data);
    // The device scanner is a listener of the NAL's events itself.
}

void CGMOSTSubSystemBase::processEvent(CGNalMessageEvent const& event)
{
    mServer->processEvent(event);
}

void CGMOSTSubSystemBase::processEvent(CGMOSTNameRegistryEvent const& event)
{
    tZyUInt32 const update = event.getUpdateID();
    // Each update traces the table it announces.
    if (sRegistry.isFlagSet(ZyTraceLevel::EXIT))
    {
        // The names cross here: the FullRegistry update goes with the table titled "Public
        // Registry", and the PublicRegistry update with the one titled "Registry".
        if (update == GMOSTNameRegistry::UPD_ID_FullRegistry)
            tracePublicRegistry();
        else if (update == GMOSTNameRegistry::UPD_ID_DeviceController)
            traceDeviceCtrlRegistry();
        else if (update == GMOSTNameRegistry::UPD_ID_PublicRegistry)
            traceRegistry();
    }
    // Server and wrapper hear of each update, and so does a controller if there is one. The shadow
    // is told of the filtered internal devices alone.
    mServer->onNameRegistryEvent(update);
    mWrapper->onRegistryUpdate(update);
    if (update == GMOSTNameRegistry::UPD_ID_InternalDevice)
        releaseOwnClients();
    if (mShadow && update == GMOSTNameRegistry::UPD_ID_InternalDeviceFiltered)
        mShadow->onLocalFBlocksChanged();
    if (mController)
        mController->onRegistryChanged(update);
}

// ---- registry traces

// "Registry" is the table of the visible entries, "Public Registry" the one
// of every entry that the ring's registry publishes.
void CGMOSTSubSystemBase::traceRegistry() const
{
    traceTable("Registry", mNames->getPublicRegistry());
}

void CGMOSTSubSystemBase::tracePublicRegistry() const
{
    traceTable("Public Registry", mNames->getFullRegistry());
}

void CGMOSTSubSystemBase::traceDeviceCtrlRegistry() const
{
    // Key first, then the owner's address, as in "3105(0102) ". That is the reverse of
    // traceTable's order.
    std::string text;
    for (SDeviceControllerEntry const& e : getDeviceCtrlRegistry())
        appendFormatted(text, "%04X(%04X) ", unsigned(e.fblockKey), unsigned(e.ownerAddress));
    CZyTraceScope(sRegistry).sendMessageUnconditionally("DeviceCtrl Registry - %s", text.c_str());
}

// ---- the wrapper's owner: routing answers

void CGMOSTSubSystemBase::responseSourceInit(tZyUInt32, tZyUInt32 handle, SGChannelDescriptor const& descriptor,
                                             tZyUInt8 status, std::vector<tZyUInt8> const& statusInfo)
{
    // The stub's name is written out because this class has a method of the same name with other
    // parameters, which hides the stub's. The same holds for the answers below.
    CDSYSMOSTRoutingStub::responseSourceInit(handle, toRouting(descriptor), routingStatus(status),
                                             bufferOf(statusInfo));
}

void CGMOSTSubSystemBase::responseSinkInit(tZyUInt32, tZyUInt32 sinkHandle, tZyUInt32 sourceHandle,
                                           SGChannelDescriptor const& descriptor, tZyUInt8 status,
                                           std::vector<tZyUInt8> const& statusInfo)
{
    // A sink answer names the source as well. When the init fails because the network is not
    // ready, the source handle arrives as 0.
    CDSYSMOSTRoutingStub::responseSinkInit(sinkHandle, sourceHandle, toRouting(descriptor), routingStatus(status),
                                           bufferOf(statusInfo));
}

void CGMOSTSubSystemBase::responseSourceDeInit(tZyUInt32, tZyUInt32 handle, tZyUInt8 status,
                                               std::vector<tZyUInt8> const& statusInfo)
{
    CDSYSMOSTRoutingStub::responseSourceDeInit(handle, routingStatus(status), bufferOf(statusInfo));
}

void CGMOSTSubSystemBase::responseSinkDeInit(tZyUInt32, tZyUInt32 handle, tZyUInt8 status,
                                             std::vector<tZyUInt8> const& statusInfo)
{
    CDSYSMOSTRoutingStub::responseSinkDeInit(handle, routingStatus(status), bufferOf(statusInfo));
}

void CGMOSTSubSystemBase::responseDeallocateChannels(tZyUInt32, tZyUInt16 label, tZyUInt8 status)
{
    CDSYSMOSTRoutingStub::responseDeallocateChannels(DSYSMOSTRouting::DeallocateResult(label, routingStatus(status)));
}

void CGMOSTSubSystemBase::responseSetBoundary(tZyUInt8 status)
{
    // The boundary has a result enum of its own, so this status does not go through routingStatus.
    // The number is passed on as it is.
    CDSYSMOSTRoutingStub::responseSetBoundary(static_cast<DSYSMOSTRouting::eBoundaryResult>(status));
}

void CGMOSTSubSystemBase::responseSourceDrop(tZyUInt32 handle, tZyUInt8 status)
{
    CDSYSMOSTRoutingStub::responseSourceDrop(handle, routingStatus(status));
}

void CGMOSTSubSystemBase::informNodeDelay(tZyUInt8 delay)
{
    // Published as an attribute, so clients that subscribed get it without a request.
    setNodeDelay(delay);
}

void CGMOSTSubSystemBase::informSyncChannelsAvailable(tZyUInt8 channels)
{
    setSyncChannelsAvailable(channels);
}

// ---- the wrapper's owner: state, server and name registry

tZyUInt8 CGMOSTSubSystemBase::getMOSTCommunicationState() const
{
    // Folds the server's state into 1 for OK and 0 for the rest. getCommunicationState below hands
    // out the server's value itself, so the two results are not interchangeable.
    return mServer->getMOSTCommunicationStateValue() == DSYSMOSTTypes::MOST_COMMUNICATION_OK ? 1 : 0;
}

void CGMOSTSubSystemBase::setMOSTCommunicationState(tZyUInt8 state)
{
    // Stored first, because releaseOwnClients reads the member and not the argument. With the old
    // value still in place, a change to OK would release nothing.
    mCommunicationState = state;
    releaseOwnClients();
    mServer->onMOSTCommunicationState(state != 0 ? DSYSMOSTTypes::MOST_COMMUNICATION_OK
                                                 : DSYSMOSTTypes::MOST_COMMUNICATION_NOTOK);
    mNetworkManagement->onCommunicationState(state);
    if (mController)
        mController->onCommunicationState(state);
}

// In client mode no master lists the own clients' FBlocks, which a node that
// is not the network master holds back: while the master's communication is
// OK, they are released as they come, or they would never be active.
void CGMOSTSubSystemBase::releaseOwnClients()
{
    // Called when the communication state changes and when the internal devices change, so the
    // order in which a client registers and the state turns OK does not matter.
    if (mClientMode && mCommunicationState != 0)
        mNames->requestSetSubnetCommunicationState(ZyMOSTTypes::getSubnetID(mOwnSubnet), 1);
}

void CGMOSTSubSystemBase::reportConfigurationStatus(tZyUInt8 status)
{
    mNetworkManagement->getDiagnostics().reportConfigurationStatus(status);
}

bool CGMOSTSubSystemBase::getNetworkMasterAddress(tZyUInt16& address) const
{
    // Without a shadow the address stays untouched, so the caller has to look at the result before
    // using it.
    if (!mShadow)
        return false;
    address = mShadow->getNetworkMasterAddress();
    return true;
}

void CGMOSTSubSystemBase::registerFBlocks(std::vector<tZyUInt16> const& keys)
{
    // The NAL's FBlocks are registered like those of a client, under one fixed client id.
    // unregisterFBlocks must use the same id to reach the same registration.
    mServer->requestRegisterDevices(CGNetServiceWrapper::NAL_CLIENT_ID, toFBlockKeyVector(keys));
}

void CGMOSTSubSystemBase::unregisterFBlocks(std::vector<tZyUInt16> const& keys)
{
    mServer->requestUnregisterDevices(CGNetServiceWrapper::NAL_CLIENT_ID, toFBlockKeyVector(keys));
}

// The FBlocks that clients of the own subnet serve. A slave's registry
// holds them back from the public table until the master's central
// registry lists them, and the master learns them from this list: so they
// come from the internal devices.
std::vector<tZyUInt16> CGMOSTSubSystemBase::getLocalFBlockKeys() const
{
    return fblockKeysOfSubnet(mNames->getInternalDevices(), mOwnSubnet);
}

CGFBlockEntryTable const& CGMOSTSubSystemBase::getPublicRegistry() const
{
    return mNames->getPublicRegistry();
}

TZyVector<SDeviceControllerEntry> const& CGMOSTSubSystemBase::getDeviceCtrlRegistry() const
{
    return mNames->getProvider().getDeviceControllers();
}

void CGMOSTSubSystemBase::requestMostDeviceChange(tZyUInt16 fblockKey, tZyUInt8 newInstance)
{
    CGFBlockEntryTable const& registry = getPublicRegistry();
    // The key is looked up in the visible table, so an FBlock that is still held back is not
    // found. In that case the request ends here without an answer.
    int const at = registry.findKey(fblockKey);
    if (at >= 0)
        mNames->requestMostDeviceChange(registry.get(at), newInstance);
}

// ---- the network management's owner

void CGMOSTSubSystemBase::sendTXMessage(CGMOSTTXMessage const& message)
{
    mWrapper->sendToNetwork(message.getMessage());
}

// The NAL has no voltage-level operation: the level is only traced.
void CGMOSTSubSystemBase::setETVoltageLevel(tZyUInt8 const* bytes)
{
    // Reads four bytes and knows no length, so the caller has to pass at least four.
    CZyTraceScope(sBase).sendFormattedMessage("MSSBase::setETVoltageLevel %02X%02X%02X%02X", unsigned(bytes[0]),
                                              unsigned(bytes[1]), unsigned(bytes[2]), unsigned(bytes[3]));
}

CGMostSubsystemDefaultConfig const& CGMOSTSubSystemBase::getSubsystemConfig() const
{
    return mConfig;
}

// Called from the constructor of the network management, when mNetworkManagement is still null;
// that is why the object comes in as an argument. The pointer is also kept in mNetBlock, for the
// dispatcher that is made afterwards.
IGNetBlockInformation* CGMOSTSubSystemBase::createNetBlockInformationHandler(CGNetworkManagement& made)
{
    // The network management is being built: the wrapper is there already.
    mNetBlock = new CGNetBlockInformationHandler(*this, mConfig, *mWrapper, made, *this, &made.getDiagnostics());
    return mNetBlock;
}

// Answers 0xFFFF when there is no address to give: no scanner, a position the scan has not
// reached, or a device on the ignore list.
tZyUInt16 CGMOSTSubSystemBase::getScannedDeviceAddress(tZyUInt8 position) const
{
    if (!mScanner)
        return 0xFFFF;
    // Records the scan has not reached keep address 0.
    tZyUInt16 const address = mScanner->deviceAddressAtPosition(position);
    return address == 0 || mScanner->isIgnoredDevice(address) ? 0xFFFF : address;
}

CZyMOSTAdapter* CGMOSTSubSystemBase::getMOSTAdapter()
{
    return &mComponent;
}

// ---- the name registry's owner

void CGMOSTSubSystemBase::triggerClientDeviceChange(tZyUInt16 device, tZyUInt16 oldKey, tZyUInt8 newInstance,
                                                    tZyInt32 clientID)
{
    mServer->triggerClientDeviceChange(device, oldKey, newInstance, clientID);
}

void CGMOSTSubSystemBase::triggerResponseClientDeviceChange(tZyInt32 clientID, tZyUInt16 oldKey, tZyUInt8 instance)
{
    mServer->triggerResponseClientDeviceChange(clientID, oldKey, instance);
}

tZyUInt32 CGMOSTSubSystemBase::getCommunicationState() const
{
    // The name registry is made before the server and deleted after it. Asked in between, this
    // answers 0 instead of using a null pointer.
    return mServer ? static_cast<tZyUInt32>(mServer->getMOSTCommunicationStateValue()) : 0u;
}

// The system availability scanner counts a key the registry ignores for a
// device as a difference; the scanner exists in master mode only.
void CGMOSTSubSystemBase::onIgnoredFBlockKey(tZyUInt16 device, tZyUInt16 fblockKey)
{
    if (mScanner)
        mScanner->onIgnoredFBlockKey(device, fblockKey);
}

// ---- the device scanner's and the controller's owner

void CGMOSTSubSystemBase::CScannerOwner::sendToNetwork(DSYSMOSTTypes::MessageType const& message)
{
    // The owner objects reach the parts through mBase at the time of the call. The wrapper must
    // therefore outlive the scanner, which the destructor sees to.
    mBase.mWrapper->sendToNetwork(message);
}

void CGMOSTSubSystemBase::CScannerOwner::reportConfigState(tZyUInt32 kind, CGFBlockEntryTable const& registry)
{
    mBase.responseNwmConfigControl(kind, toRegistryEntries(registry));
}

void CGMOSTSubSystemBase::CScannerOwner::setSyncChannelsAvailable(bool available)
{
    // This goes to the wrapper as a flag. The base's attribute of the same name takes a channel
    // count and is set in informSyncChannelsAvailable.
    mBase.mWrapper->setSyncChannelsAvailable(available);
}

tZyUInt32 CGMOSTSubSystemBase::CScannerOwner::getCapability(tZyUInt32 number, tZyUInt32 value)
{
    return mBase.mWrapper->getCapability(number, value);
}

tZyUInt16 CGMOSTSubSystemBase::CScannerOwner::getOwnDeviceAddress() const
{
    return mBase.mWrapper->getOwnDeviceAddress();
}

// The scanner's configuration status is the wrapper's network state.
void CGMOSTSubSystemBase::CScannerOwner::reportConfigurationStatus(tZyUInt8 status)
{
    mBase.mWrapper->onNetState(status);
}

void CGMOSTSubSystemBase::CScannerOwner::requestAllocTable(tZyUInt8)
{
    // The argument is not used: the wrapper's request takes none.
    mBase.mWrapper->requestAllocTable();
}

tZyUInt16 CGMOSTSubSystemBase::CControllerOwner::getOwnDeviceAddress() const
{
    return mBase.mWrapper->getOwnDeviceAddress();
}

bool CGMOSTSubSystemBase::CControllerOwner::storeDefaultRegistry()
{
    return mBase.mNetworkManagement->getNetworkMasterDiagnostics().storeDefaultRegistry();
}
