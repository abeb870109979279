/*
 * Owns the network management and answers its requests from the host's NAL side. Messages it sends
 * go out through the wrapper, and its communication state is the one the NAL side reads from the
 * server. NAL events go straight to the network management once start() has registered it, not
 * through this class.
 */
#include "HostNetworkManagement.hpp"

#include "HostNalSide.hpp"

#include <most_config/GMostSubsystemConfig.hpp>

#include <most_tools/LineFields.hpp>

#include <testkit/ScriptRoot.hpp>

#include <string>

namespace mostserverhost
{
// The network management is built last with this object as its owner, so the configuration, NAL
// side and stub already exist if it asks for them.
CHostNetworkManagement::CHostNetworkManagement(CGMostSubsystemConfig const& config, CHostNalSide& nal)
    : mConfig(config), mNal(nal), mInternal(), mNetworkManagement(*this, config)
{
}

CHostNetworkManagement::~CHostNetworkManagement()
{
    // start() may never have run.
    if (mListening)
        CGNalEvent::removeListener(mNetworkManagement);
}

void CHostNetworkManagement::start()
{
    CGNalEvent::addListener(mNetworkManagement);
    mListening = true;
}

void CHostNetworkManagement::sendTXMessage(CGMOSTTXMessage const& message)
{
    // Without a wrapper the message is dropped silently.
    if (CGNetServiceWrapper* const wrapper = getNetServiceWrapper())
        wrapper->sendToNetwork(message.getMessage());
}

// The NAL has no voltage level to set: the host says it.
void CHostNetworkManagement::setETVoltageLevel(tZyUInt8 const* bytes)
{
    // Exactly four bytes are read, giving eight hex digits, so the caller must supply at least
    // four.
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += mostlines::hex(bytes[i], 2).substr(2);
    fwtest::sayLine(mostlines::tabbed({"etvoltage", text}));
}

CGMostSubsystemDefaultConfig const& CHostNetworkManagement::getSubsystemConfig() const
{
    return mConfig;
}

tZyUInt8 CHostNetworkManagement::getMOSTCommunicationState() const
{
    return mNal.getMOSTCommunicationState();
}

CGNetServiceWrapper* CHostNetworkManagement::getNetServiceWrapper()
{
    return mNal.isReady() ? &mNal.wrapper() : nullptr;
}

CZyMOSTAdapter* CHostNetworkManagement::getMOSTAdapter()
{
    // Made on the first request and kept, so later calls return the same adapter.
    if (!mMHPAdapter)
        mMHPAdapter.reset(new CHostMHPAdapter);
    return &mMHPAdapter->adapter();
}
} // namespace mostserverhost
