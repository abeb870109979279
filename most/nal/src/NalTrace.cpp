/*
 * Defines the trace scopes shared by the NAL's sources. Each is built from a scope name, a point
 * name and the same two masks, and the code that traces refers to these objects through the
 * header.
 */
#include "NalTrace.hpp"

namespace nal_trace
{
namespace
{
// Both masks apply to every definition below, so a change here alters all of them at once.
constexpr unsigned char kLevel = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
constexpr unsigned char kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
} // namespace

CZyTraceScopeDef sChannel("MOST_NAL_CHANNEL", "channel", kLevel, kMedia);
CZyTraceScopeDef sDecoder("MOST_NAL_DECODER", "decoder", kLevel, kMedia);
CZyTraceScopeDef sProtocol("MOST_NAL_IPCP", "protocol", kLevel, kMedia);
CZyTraceScopeDef sDispatcher("sys_most_mss_NAL", "MsgDispatcher", kLevel, kMedia);
CZyTraceScopeDef sLocalDelivery("sys_most_mss_MOSTSpy", "NAL", kLevel, kMedia);
// Shares its scope name with sDispatcher; only the second name tells the two apart.
CZyTraceScopeDef sSocketIpc("sys_most_mss_NAL", "SocketIPC", kLevel, kMedia);
CZyTraceScopeDef sPacketizerProcessMessage("sys_most_nal_Packetizer", "processMessage", kLevel, kMedia);
CZyTraceScopeDef sPacketizerCheckActions("sys_most_nal_Packetizer", "checkForPacketizerActions", kLevel, kMedia);
CZyTraceScopeDef sPacketizerCheckConnections("sys_most_nal_Packetizer", "checkPacketizerConnections", kLevel, kMedia);
CZyTraceScopeDef sPacketizerSetDeviceID("sys_most_nal_Packetizer", "setDeviceID", kLevel, kMedia);
CZyTraceScopeDef sPacketizerRemoveBlocked("sys_most_nal_Packetizer", "removeBlockedMessages", kLevel, kMedia);
CZyTraceScopeDef sPacketizerRequeueBlocked("sys_most_nal_Packetizer", "requeueBlockedMessages", kLevel, kMedia);
CZyTraceScopeDef sPacketizerSetState("sys_most_nal_Packetizer", "setConnectionState", kLevel, kMedia);
} // namespace nal_trace
