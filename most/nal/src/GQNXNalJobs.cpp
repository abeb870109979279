#include <most/GQNXNalJobs.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sJobs("sys_most_nal_CGQNXNal", "Jobs");

tZyUInt32 held(CGNalPacketizer const& p)
{
    tZyUInt32 n = 0;
    for (size_t i = 0; i < p.getConnections().size(); ++i)
        n += static_cast<tZyUInt32>(p.getConnections()[i].getPendingMessages().size() +
                                    p.getConnections()[i].getBlockedMessages().size());
    return n;
}
} // namespace

bool offerToPacketizer(CGNalPacketizer& packetizer, DSYSMOSTTypes::MessageType* message)
{
    tZyUInt32 const before = held(packetizer);
    if (packetizer.processMessage(message) != 0)
        return true;
    if (held(packetizer) <= before)
        delete message;
    return false;
}

tZyUInt32 CGInitNetservicesJob::execute(IGNetServices* ns, CGNalMsgDispatcher&, IGNalJobContext&, CGNalPacketizer&)
{
    if (ns == nullptr)
    {
        CZyTraceScope(sJobs).sendError("CGQNXNal::CGInitNetservicesJob - pNsInstance=0 !");
        return 1;
    }
    if (ns->initialise() != 0)
        CZyTraceScope(sJobs).sendError("CGQNXNal::CGInitNetservicesJob - can't initialize NetService instance");
    mResult = ns->getInitResult();
    return 1;
}

tZyUInt32 CGForwardJob::execute(IGNetServices* ns, CGNalMsgDispatcher&, IGNalJobContext&, CGNalPacketizer& packetizer)
{
    if (ns == nullptr)
        return 1;
    tZyUInt8 const byte = static_cast<tZyUInt8>(mA);
    switch (mKind)
    {
    case FORWARD_A:
        ns->startNetwork(mA, mB);
        break;
    case FORWARD_B:
        ns->shutdownNetwork();
        break;
    case FORWARD_C:
        ns->stopNetServices();
        break;
    case FORWARD_D:
        ns->resetCodingErrors();
        break;
    case FORWARD_E:
        ns->readCodingErrors();
        break;
    case FORWARD_F:
        ns->requestVersionInfo();
        break;
    case FORWARD_G:
        ns->netOnFollowUp();
        break;
    case FORWARD_H:
        ns->forwardH(static_cast<tZyUInt16>(mA), static_cast<tZyUInt16>(mB));
        break;
    case FORWARD_I:
        ns->forwardI(&byte);
        break;
    case FORWARD_J:
        ns->setConfigurationStatus(mA);
        packetizer.setConfigurationStatus(mA);
        packetizer.checkPacketizerConnections();
        break;
    }
    return 1;
}

tZyUInt32 CGBlockJob::execute(IGNetServices*, CGNalMsgDispatcher&, IGNalJobContext&, CGNalPacketizer&)
{
    CZyTraceScope(sJobs).sendError("[NS] From now on Netservice service/checkTimer calls are blocked !!!");
    mFlag = 1;
    return 1;
}

tZyUInt32 CGExclusiveModeJob::execute(IGNetServices*, CGNalMsgDispatcher& dispatcher, IGNalJobContext&,
                                      CGNalPacketizer&)
{
    dispatcher.setExclusiveMode(mMode);
    return 1;
}

tZyUInt32 CGExclusiveServicesJob::execute(IGNetServices*, CGNalMsgDispatcher& dispatcher, IGNalJobContext&,
                                          CGNalPacketizer&)
{
    dispatcher.registerExclusiveServices(mKeys);
    return 1;
}

tZyUInt32 CGRegistryJob::execute(IGNetServices*, CGNalMsgDispatcher&, IGNalJobContext& context, CGNalPacketizer&)
{
    context.processDeviceRegistry(mRegistry);
    return 1;
}

tZyUInt32 CGCtrlRegistryJob::execute(IGNetServices*, CGNalMsgDispatcher&, IGNalJobContext& context, CGNalPacketizer&)
{
    context.processDeviceCtrlRegistry(mRegistry);
    return 1;
}

tZyUInt32 CGSubnetJob::execute(IGNetServices*, CGNalMsgDispatcher& dispatcher, IGNalJobContext&, CGNalPacketizer&)
{
    if (mSink != nullptr)
        dispatcher.registerMsgSink(mSubnet, mSink);
    if (mClient != 0)
        mNal.raiseSubnetRegistered(mSubnet, mClient, mHandle);
    return 1;
}

CGMessageJob::CGMessageJob(DSYSMOSTTypes::MessageType const& message)
    : mMessage(new DSYSMOSTTypes::MessageType(message))
{
}

CGMessageJob::~CGMessageJob()
{
    delete mMessage;
}

tZyUInt32 CGMessageJob::execute(IGNetServices*, CGNalMsgDispatcher& dispatcher, IGNalJobContext&, CGNalPacketizer&)
{
    DSYSMOSTTypes::MessageType* const m = mMessage;
    mMessage = nullptr;
    dispatcher.processMessage(m);
    return 1;
}

CGPacketizerJob::~CGPacketizerJob()
{
    delete mMessage;
}

tZyUInt32 CGPacketizerJob::execute(IGNetServices*, CGNalMsgDispatcher&, IGNalJobContext&, CGNalPacketizer& packetizer)
{
    ++CGQNXNal::sCounters[CGQNXNal::C_PCKTIZR];
    DSYSMOSTTypes::MessageType* const m = mMessage;
    mMessage = nullptr;
    // A status of a connection is the packetizer's; a message it passes
    // back is no one's after the status it carried.
    if (offerToPacketizer(packetizer, m))
        delete m;
    return 1;
}

tZyUInt32 CGNalCallJob::execute(IGNetServices* ns, CGNalMsgDispatcher&, IGNalJobContext&, CGNalPacketizer&)
{
    mCall(ns);
    return 1;
}

tZyUInt32 CGGatewayMsgSink::processMessage(DSYSMOSTTypes::MessageType* message)
{
    if (mTarget == nullptr)
    {
        delete message;
        return 1;
    }
    return mTarget->processMessage(message);
}
