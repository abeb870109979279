#ifndef MOST_NETMGMT_IGNETBLOCKINFORMATION_HPP
#define MOST_NETMGMT_IGNETBLOCKINFORMATION_HPP

// What the network management hands to the NetBlock information handler
// that it owns: its clients' DeviceInfo requests and answers, and every NAL
// event. MOST thread only.
#include <most/GNalTypes.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyTypes.hpp>

class IGNetBlockInformation
{
public:
    virtual ~IGNetBlockInformation() = default;

    // DeviceInfo of the node at an instance (its position), answered later
    // with 0x80000000 through the handle the handler takes of the current
    // request of the DSYSNetworkManagement stub.
    virtual void getDeviceInfo(tZyUInt8 instance, tZyUInt8 descriptionID) = 0;
    // The registered client's DeviceInfo answer: to the node that asked, or
    // for target 0 a DeviceInfo result of the own node.
    virtual void sendDeviceInfo(tZyUInt16 target, tZyUInt8 instance, CZyBuffer const& data) = 0;
    virtual void sendNetBlockError(tZyUInt16 requester, tZyUInt8 instance, tZyInt32 parameter, tZyUInt8 code) = 0;
    // The session of the registered DeviceInfoGet client; -1 when none is.
    virtual void setDeviceInfoGetSession(int session) = 0;
    // The MOST communication state became NotOK: every pending DeviceInfo
    // request gets the error answer and is removed with its timer.
    virtual void onCommunicationStateNotOK() = 0;
    virtual void processEvent(CGNalEventData const& event) = 0;
};

#endif
