#ifndef MOST_NETMGMT_IGMOSTMSGSINK_HPP
#define MOST_NETMGMT_IGMOSTMSGSINK_HPP

#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyTypes.hpp>

// A receiver of MOST messages for a subnet: the server, a subnet link.
class IGMOSTMsgSink
{
public:
    static constexpr tZyInt32 NOT_DELIVERED = 4;

    virtual ~IGMOSTMsgSink() = default;
    virtual tZyInt32 deliver(DSYSMOSTTypes::MessageType const& message, tZyUInt16 subnetAddress) = 0;
};

#endif
