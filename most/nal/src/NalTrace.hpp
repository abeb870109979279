#ifndef MOST_NAL_NALTRACE_HPP
#define MOST_NAL_NALTRACE_HPP

// Trace points of the NAL's sources, decoder and frame protocol. Errors and
// warnings also go to the node's system log, where a tester finds them.
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace nal_trace
{
extern CZyTraceScopeDef sChannel;
extern CZyTraceScopeDef sDecoder;
extern CZyTraceScopeDef sProtocol;
extern CZyTraceScopeDef sDispatcher;
extern CZyTraceScopeDef sLocalDelivery;
extern CZyTraceScopeDef sSocketIpc;
// The packetizer's points of scope "sys_most_nal_Packetizer".
extern CZyTraceScopeDef sPacketizerProcessMessage;
extern CZyTraceScopeDef sPacketizerCheckActions;
extern CZyTraceScopeDef sPacketizerCheckConnections;
extern CZyTraceScopeDef sPacketizerSetDeviceID;
extern CZyTraceScopeDef sPacketizerRemoveBlocked;
extern CZyTraceScopeDef sPacketizerRequeueBlocked;
extern CZyTraceScopeDef sPacketizerSetState;
} // namespace nal_trace

#endif
