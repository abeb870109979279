#include <most_netmgmt/GNalFactory.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

CGNalFactory::CGNalFactory(CGMostSubsystemConfig const& config) : mChannel(false)
{
    mRecord.sipcMode = CGSocketIPC::MODE_CLIENT;
    mRecord.sipcProtocol = CGSocketIPC::PROTOCOL_TCP;
    mRecord.ownSubnet = 0x2000;
    mRecord.boundary = config.getBoundary();
    TZyVector<SStaticSubnetEntry> const& subnets = config.getStaticSubnets();
    mRecord.sipcSubnetTarget = subnets.empty() ? 0xFFFF : subnets[0].subnetAddress;
    for (SStaticSubnetEntry const& e : subnets)
    {
        SGNalSubnetEntry n;
        n.subnet = e.subnetAddress;
        n.primaryRoute = static_cast<tZyUInt8>(e.primaryRoute);
        n.secondaryRoute = static_cast<tZyUInt8>(e.secondaryRoute);
        n.final = e.finalFlag != 0;
        mRecord.subnets.push_back(n);
    }
}

CGNalFactory::~CGNalFactory()
{
    mConnection.detach();
    mChannel.close();
}

std::unique_ptr<CGQNXNal> CGNalFactory::createNal()
{
    if (mChannel.getId() == -1)
        mChannel.create();
    if (mChannel.getId() != -1 && mConnection.getId() == -1)
        mConnection.attach(mChannel);
    if (mChannel.getId() == -1 || mConnection.getId() == -1)
        return nullptr;
    mRecord.ctrlSinkSelf = 0;
    mRecord.asyncSinkSelf = 0;
    mRecord.dispatcherFlag = 1;
    return std::unique_ptr<CGQNXNal>(new CGQNXNal(mRecord, &mConnection));
}
