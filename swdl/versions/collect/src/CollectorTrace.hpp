/*
 * Names the collector's trace scope and declares the scope definitions its readers share; they are
 * only declared here, so each one used needs a single definition in a source file.
 */
#ifndef VERSIONS_COLLECTORTRACE_HPP
#define VERSIONS_COLLECTORTRACE_HPP

// The collector's trace points, shared by its readers.
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace versions_trace
{
constexpr char const* kCollectorScope = "platform_devctrl_collect_versioninfo_CVersionCollector";
extern CZyTraceScopeDef sGetQNXInfo;
extern CZyTraceScopeDef sGetVersion;
extern CZyTraceScopeDef sLocateTags;
extern CZyTraceScopeDef sFindPlabel;
extern CZyTraceScopeDef sParseIfs;
extern CZyTraceScopeDef sCallback;
} // namespace versions_trace

#endif
