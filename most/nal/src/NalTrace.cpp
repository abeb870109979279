#include "NalTrace.hpp"

namespace nal_trace
{
namespace
{
constexpr unsigned char kLevel = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
constexpr unsigned char kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
} // namespace

CZyTraceScopeDef sChannel("MOST_NAL_CHANNEL", "channel", kLevel, kMedia);
CZyTraceScopeDef sDecoder("MOST_NAL_DECODER", "decoder", kLevel, kMedia);
CZyTraceScopeDef sProtocol("MOST_NAL_IPCP", "protocol", kLevel, kMedia);
CZyTraceScopeDef sDispatcher("sys_most_mss_NAL", "MsgDispatcher", kLevel, kMedia);
CZyTraceScopeDef sLocalDelivery("sys_most_mss_MOSTSpy", "NAL", kLevel, kMedia);
CZyTraceScopeDef sSocketIpc("sys_most_mss_NAL", "SocketIPC", kLevel, kMedia);
} // namespace nal_trace
