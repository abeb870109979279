#ifndef MOST_NETMGMT_IGMOSTNETWORKSIDE_HPP
#define MOST_NETMGMT_IGMOSTNETWORKSIDE_HPP

// What the MOST server and the message dispatcher need of the network: the
// NetServices wrapper implements it on a real network, the server tests
// with a side that records.
#include <most_netmgmt/IGMOSTMsgSink.hpp>

#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyTypes.hpp>

class IGMostNetworkSide
{
public:
    virtual ~IGMostNetworkSide() = default;

    // Hands a message to the network (or the socket-IPC link for 0x1000).
    virtual void sendToNetwork(DSYSMOSTTypes::MessageType const& message) = 0;
    // Asks the device that serves an FBlock to move it to another instance id.
    virtual void changeFBlockRequest(tZyUInt16 deviceAddress, tZyUInt16 fblockKey, tZyUInt8 newInstanceID) = 0;
    // Registers a subnet server at the NAL; its confirmation comes back as
    // the NAL event 75 with the three values.
    virtual void registerSubnet(tZyUInt16 subnetAddress, tZyUInt32 clientID, tZyUInt32 handle) = 0;
    // Communication state of the other processor's server: 1 OK, 0 not OK.
    virtual void setNetState(tZyUInt8 state) = 0;
    // The sink of the subnet routes that go through the network side.
    virtual IGMOSTMsgSink* getMessageSink() = 0;
};

#endif
