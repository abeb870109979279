/*
 * Formats SQL text as one prefixed line and sends it to standard output, the trace scope or the
 * system log, as the setting selects.
 */
#include <sqlstored/SqlTrace.hpp>

#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstdio>
#include <string>

namespace
{
CZyTraceScopeDef sTraceScope("imp_sys_data_pf_dms_src_server_base_CSqlTrace", "trace");
} // namespace

void CSqlTrace::write(int setting, CZyTraceScopeDef const& scope, char const* line, char const* unknownText)
{
    switch (setting)
    {
    case OUTPUT_STDOUT:
        std::fputs(line, stdout);
        // Flushed at once so that the line is visible even if the process stops soon after.
        std::fflush(stdout);
        break;
    case OUTPUT_TRACE:
        CZyTraceScope(scope).sendMessage(line);
        break;
    case OUTPUT_SYSLOG:
        // Passed through "%s" because SQL may contain percent signs, as in like 'a%'.
        ZySyslog::logMsg(0, ZySyslog::INFO, "%s", line);
        break;
    default:
        CZyTraceScope(scope).sendError(unknownText);
        break;
    }
}

void CSqlTrace::trace(char const* sql)
{
    // A null prefix becomes empty, since std::string must not be built from a null pointer.
    std::string line(mPrefix.getBuffer() != nullptr ? mPrefix.getBuffer() : "");
    line += ' ';
    line += sql != nullptr ? sql : "";
    line += '\n';
    write(mSetting, sTraceScope, line.c_str(),
          "Unknown TraceOutputSetting, for more information see DSYSDmsAdministration.zysi file\n");
}
