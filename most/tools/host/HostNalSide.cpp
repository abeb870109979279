/*
 * Joins the NetServices wrapper to the server assembly and turns what passes between them into
 * tab-separated lines. Construction only makes the wrapper; start() supplies the assembly,
 * registers the listeners and connects, and the network itself is started later, when the NetReady
 * event arrives. Routing commands go down to the wrapper under a running request number, and its
 * answers come back through the owner callbacks as "routing" lines. Until start() has run there is
 * no assembly, so callbacks that need one answer with a default or do nothing.
 */
#include "HostNalSide.hpp"

#include <most_server/test/ServerAssembly.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_netmgmt/GFBlockKeys.hpp>
#include <most_netmgmt/GNetworkMasterShadow.hpp>

#include <most_tools/LineFields.hpp>

#include <testkit/ScriptRoot.hpp>

#include <string>

namespace mostserverhost
{
namespace
{
using mostlines::hex;
using mostlines::tabbed;

void say(std::string const& line)
{
    fwtest::sayLine(line);
}

std::string hexOf(tZyUInt8 const* bytes, size_t size)
{
    std::string s;
    // Two digits are asked for and the first two characters of the result, the prefix, are cut
    // off, so the bytes join into one unbroken run. No bytes give an empty string.
    for (size_t i = 0; i < size; ++i)
        s += hex(bytes[i], 2).substr(2);
    return s;
}

std::string hexOf(std::vector<tZyUInt8> const& bytes)
{
    return hexOf(bytes.data(), bytes.size());
}

std::string descriptorText(SGChannelDescriptor const& d)
{
    // The kind selects which member is printed: 2 the label, 1 the channel list. For other kinds a
    // dash holds the place, so the fields after it in the line keep their positions.
    if (d.kind == 2)
        return "label=" + hex(d.label);
    if (d.kind == 1)
        return "channels=" + hexOf(d.channels);
    return "-";
}

} // namespace

CHostNalSide::CHostNalSide(CGMostSubsystemConfig const& config, tZyUInt16 ownSubnet, tZyUInt16 sipcTarget,
                           std::string const& ipcBase)
    : mOwnSubnet(ownSubnet), mFactory(config)
{
    // The record is filled in before create() below, which is handed the factory that holds it.
    mFactory.getRecord().ipcDecoderBase = ipcBase;
    // The host's subnet and socket-IPC target (none by default: the NAL is
    // then its own control sink and sends through its back end).
    mFactory.getRecord().ownSubnet = ownSubnet;
    mFactory.getRecord().sipcSubnetTarget = sipcTarget;
    // The wrapper gets this object as its owner while mAssembly is still null, so a callback made
    // from here until start() must cope with that. The result can be null, which isReady()
    // reports.
    mWrapper = CGNetServiceWrapper::create(*this, mFactory, config);
}

CHostNalSide::~CHostNalSide()
{
    // Only start() registers the listeners, so an object that was never started has none to
    // remove. They go before the wrapper, because the event handlers use it.
    if (mListening)
    {
        CGNalEvent::removeListener(*this);
        CGNalMessageEvent::removeListener(*this);
        CGMOSTNameRegistryEvent::removeListener(*this);
    }
    // The wrapper stops the NetServices, then its NAL's thread ends and the
    // NAL goes, before the factory's channel.
    mWrapper.reset();
}

void CHostNalSide::start(mostserver::CServerAssembly& assembly)
{
    // The order matters: the handlers forward to the assembly, so it is set before they are
    // registered, and they are registered before connect(), so that events raised by connecting
    // are heard.
    mAssembly = &assembly;
    CGNalEvent::addListener(*this);
    CGNalMessageEvent::addListener(*this);
    CGMOSTNameRegistryEvent::addListener(*this);
    mListening = true;
    // The top four bits of the 16-bit subnet address are passed on: 0x3000 >> 12 gives 3.
    if (mWrapper)
        mWrapper->connect(static_cast<tZyUInt8>(mOwnSubnet >> 12));
}

bool CHostNalSide::command(std::string const& verb, std::vector<std::string> const& args)
{
    // The return value says whether the verb belongs here, not whether the request worked. A known
    // verb with bad arguments prints the usage line and still returns true, so the caller does not
    // go on to treat it as unknown.
    bool const init = verb == "sourceinit" || verb == "sinkinit";
    if (!init && verb != "sourcedeinit" && verb != "sinkdeinit")
        return false;
    unsigned long id = 0, kind = 0;
    CZyBuffer data;
    // The argument count is tested before any argument is read, and the && chain stops at the
    // first failure. An init verb needs three arguments, for example "sourceinit 5 1 HEX" with ID
    // 5 and kind 1; a deinit verb needs just the ID. Without a wrapper each of these requests ends
    // in the usage line.
    bool const ok = mWrapper && (init ? args.size() == 3 : args.size() == 1) && mostlines::number(args[0], id, 10) &&
                    (!init || (mostlines::number(args[1], kind, 10) && mostlines::bufferOf(args[2], data)));
    if (!ok)
    {
        say(tabbed({"error", "usage: sourceinit|sinkinit ID KIND HEX, sourcedeinit|sinkdeinit ID (decimal)"}));
        return true;
    }
    // Counted up only for an accepted command, so the first one gets 1 and rejected lines leave no
    // gaps. All four verbs share the counter.
    tZyUInt32 const request = ++mRequestID;
    tZyUInt32 const handle = static_cast<tZyUInt32>(id);
    // A source init also takes a channel descriptor and a second buffer; the command has no
    // arguments for them, so both are passed empty.
    if (verb == "sourceinit")
        mWrapper->requestSourceInit(request, handle, SGChannelDescriptor(), data, CZyBuffer(),
                                    static_cast<tZyUInt32>(kind));
    else if (verb == "sinkinit")
        mWrapper->requestSinkInit(request, handle, data, static_cast<tZyUInt32>(kind));
    else if (verb == "sourcedeinit")
        mWrapper->requestSourceDeinit(request, handle);
    else
        mWrapper->requestSinkDeInit(request, handle);
    return true;
}

// ---- the wrapper's owner

void CHostNalSide::responseSourceInit(tZyUInt32 requestID, tZyUInt32 handle, SGChannelDescriptor const& descriptor,
                                      tZyUInt8 status, std::vector<tZyUInt8> const& statusInfo)
{
    say(tabbed({"routing", "sourceInit", std::to_string(requestID), std::to_string(handle), descriptorText(descriptor),
                std::to_string(status), hexOf(statusInfo)}));
}

void CHostNalSide::responseSinkInit(tZyUInt32 requestID, tZyUInt32 sinkHandle, tZyUInt32 sourceHandle,
                                    SGChannelDescriptor const& descriptor, tZyUInt8 status,
                                    std::vector<tZyUInt8> const& statusInfo)
{
    say(tabbed({"routing", "sinkInit", std::to_string(requestID), std::to_string(sinkHandle),
                std::to_string(sourceHandle), descriptorText(descriptor), std::to_string(status), hexOf(statusInfo)}));
}

void CHostNalSide::responseSourceDeInit(tZyUInt32 requestID, tZyUInt32 handle, tZyUInt8 status,
                                        std::vector<tZyUInt8> const& statusInfo)
{
    say(tabbed({"routing", "sourceDeInit", std::to_string(requestID), std::to_string(handle), std::to_string(status),
                hexOf(statusInfo)}));
}

void CHostNalSide::responseSinkDeInit(tZyUInt32 requestID, tZyUInt32 handle, tZyUInt8 status,
                                      std::vector<tZyUInt8> const& statusInfo)
{
    say(tabbed({"routing", "sinkDeInit", std::to_string(requestID), std::to_string(handle), std::to_string(status),
                hexOf(statusInfo)}));
}

void CHostNalSide::responseDeallocateChannels(tZyUInt32 requestID, tZyUInt16 label, tZyUInt8 status)
{
    say(tabbed({"routing", "deallocate", std::to_string(requestID), hex(label), std::to_string(status)}));
}

void CHostNalSide::responseSetBoundary(tZyUInt8 status)
{
    say(tabbed({"routing", "boundary", std::to_string(status)}));
}

void CHostNalSide::responseSourceDrop(tZyUInt32 handle, tZyUInt8 status)
{
    say(tabbed({"routing", "sourceDrop", std::to_string(handle), std::to_string(status)}));
}

void CHostNalSide::informNodeDelay(tZyUInt8 delay)
{
    say(tabbed({"nodedelay", std::to_string(delay)}));
}

void CHostNalSide::informSyncChannelsAvailable(tZyUInt8 channels)
{
    say(tabbed({"channels", std::to_string(channels)}));
}

tZyUInt8 CHostNalSide::getMOSTCommunicationState() const
{
    // Before start() the state reads as 0, the same as not OK.
    return mAssembly != nullptr &&
                   mAssembly->server().getMOSTCommunicationStateValue() == DSYSMOSTTypes::MOST_COMMUNICATION_OK
               ? 1
               : 0;
}

void CHostNalSide::setMOSTCommunicationState(tZyUInt8 state)
{
    // Any state other than 0 counts as OK. A state set before start() is dropped, not kept for
    // later.
    if (mAssembly != nullptr)
        mAssembly->server().onMOSTCommunicationState(state != 0 ? DSYSMOSTTypes::MOST_COMMUNICATION_OK
                                                                : DSYSMOSTTypes::MOST_COMMUNICATION_NOTOK);
}

void CHostNalSide::registerFBlocks(std::vector<tZyUInt16> const& keys)
{
    // The FBlocks are registered under the NAL's client ID; unregistering must use the same one to
    // match.
    if (mAssembly != nullptr)
        mAssembly->server().requestRegisterDevices(CGNetServiceWrapper::NAL_CLIENT_ID, toFBlockKeyVector(keys));
}

void CHostNalSide::unregisterFBlocks(std::vector<tZyUInt16> const& keys)
{
    if (mAssembly != nullptr)
        mAssembly->server().requestUnregisterDevices(CGNetServiceWrapper::NAL_CLIENT_ID, toFBlockKeyVector(keys));
}

// The FBlocks that clients of the own subnet serve.
std::vector<tZyUInt16> CHostNalSide::getLocalFBlockKeys() const
{
    return fblockKeysOfSubnet(getPublicRegistry(), mOwnSubnet);
}

CGFBlockEntryTable const& CHostNalSide::getPublicRegistry() const
{
    // The function returns a reference, so the empty table for the time before start() has to be
    // static; a local one would be gone on return.
    static CGFBlockEntryTable const none;
    return mAssembly != nullptr ? mAssembly->names().getPublicRegistry() : none;
}

TZyVector<SDeviceControllerEntry> const& CHostNalSide::getDeviceCtrlRegistry() const
{
    static TZyVector<SDeviceControllerEntry> const none;
    return mAssembly != nullptr ? mAssembly->names().getProvider().getDeviceControllers() : none;
}

void CHostNalSide::requestMostDeviceChange(tZyUInt16 fblockKey, tZyUInt8 newInstance)
{
    CGFBlockEntryTable const& registry = getPublicRegistry();
    // A negative position means the key is not in the registry. The request is then dropped
    // without a line, and get() is not reached with a bad index.
    int const at = registry.findKey(fblockKey);
    if (mAssembly != nullptr && at >= 0)
        mAssembly->names().requestMostDeviceChange(registry.get(at), newInstance);
}

// ---- events

void CHostNalSide::processEvent(CGNalEvent const& event)
{
    CGNalEventData const& data = event.getEventData();
    // The line comes first, so it precedes output caused by the handlers below. The server, the
    // wrapper and the shadow then get the event in that order.
    say(tabbed({"nal", std::to_string(data.getType()), hexOf(data.getData().getData(), data.getData().getLength())}));
    if (mAssembly != nullptr)
        mAssembly->server().processEvent(event);
    // Without a wrapper the shadow is skipped as well, and the network is not started.
    if (!mWrapper)
        return;
    mWrapper->processEvent(data);
    if (mShadow != nullptr)
        mShadow->processEvent(data);
    // The host starts its network as soon as the NetServices are ready.
    if (data.getType() == GNalTypes::EVENT_NetReady)
        mWrapper->start(1, false);
}

void CHostNalSide::processEvent(CGNalMessageEvent const& event)
{
    // Null entries are left out of the lines, but the server gets the batch whole.
    for (CGMOSTRXMessage const* m : event.getMessages())
        if (m != nullptr)
            say(mostlines::messageLine({"netrx"}, m->getMessage()));
    if (mAssembly != nullptr)
        mAssembly->server().processEvent(event);
}

void CHostNalSide::processEvent(CGMOSTNameRegistryEvent const& event)
{
    // The wrapper hears of each update, whereas the shadow is told only of the one ID tested
    // below.
    if (mWrapper)
        mWrapper->onRegistryUpdate(event.getUpdateID());
    // The own FBlocks changed: the shadow reports them to the master.
    if (mShadow != nullptr && event.getUpdateID() == 0xC0000006u)
        mShadow->onLocalFBlocksChanged();
}

bool CHostNalSide::getNetworkMasterAddress(tZyUInt16& address) const
{
    // On false the caller's address is left untouched, so it must not be read as a result.
    if (mShadow == nullptr)
        return false;
    address = mShadow->getNetworkMasterAddress();
    return true;
}
} // namespace mostserverhost
