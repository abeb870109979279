/*
 * Copies the NAL settings, boundary and static subnets from the configuration into one record,
 * then builds CGQNXNal objects from it over a channel and connection that are opened on first use.
 */
#include <most_netmgmt/GNalFactory.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

CGNalFactory::CGNalFactory(CGMostSubsystemConfig const& config) : mChannel(false)
{
    SGMostNalSettings const& settings = config.getNalSettings();
    mRecord.sipcMode = settings.sipcMode;
    mRecord.sipcProtocol = settings.sipcProtocol;
    mRecord.ownSubnet = settings.subnetAddress;
    mRecord.sipcSubnetTarget = settings.sipcSubnetTarget;
    mRecord.boundary = config.getBoundary();
    TZyVector<SStaticSubnetEntry> const& subnets = config.getStaticSubnets();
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
    // The connection was attached to this channel, so it is detached before the channel closes.
    mConnection.detach();
    mChannel.close();
}

std::unique_ptr<CGQNXNal> CGNalFactory::createNal()
{
    if (mChannel.getId() == -1)
        mChannel.create();
    if (mChannel.getId() != -1 && mConnection.getId() == -1)
        mConnection.attach(mChannel);
    // Returns null on failure; a later call retries just the missing step, because both IDs are
    // tested again.
    if (mChannel.getId() == -1 || mConnection.getId() == -1)
        return nullptr;
    mRecord.ctrlSinkSelf = 0;
    mRecord.asyncSinkSelf = 0;
    mRecord.dispatcherFlag = 1;
    return std::unique_ptr<CGQNXNal>(new CGQNXNal(mRecord, &mConnection));
}
