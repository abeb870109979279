/*
 * Formats printf-style messages and hands them to syslog under the program's name, and normalises
 * blanks in a text in place. The public log methods are stamped out by one macro and differ only
 * in name and severity; all of them end in logAt.
 */
#include <sqlstore_client/DmsLog.hpp>

#include <corekit/ZyCommandLineOptions.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

CZyTraceScopeDef gsTraceServerScopeDef_imp_sys_data_pf_dms_log_debug("imp_sys_data_pf_dms_log", "debug");
CZyTraceScopeDef gsTraceServerScopeDef_imp_sys_data_pf_dms_log_major("imp_sys_data_pf_dms_log", "major");

namespace
{
void logAt(ZySyslog::Severity severity, char const* format, va_list args)
{
    char text[ZySyslog::sMaxMessageLength];
    // Cuts a longer message to the buffer size less one and always terminates it.
    std::vsnprintf(text, sizeof text, format, args);
    char const* const program = ZyCommandLineOptions::getARG(0);
    // The finished text goes in as an argument, never as the format, so a percent sign in it is
    // not interpreted a second time.
    ZySyslog::logMsg(0, severity, "%s : %s", program != nullptr ? program : "", text);
}

// A fixed set of six characters, independent of the locale. Comparing plain chars also avoids
// passing negative values to isspace.
bool isBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}
} // namespace

// The va_list has to be started and ended in the variadic function itself, so each method does
// this and passes the list on. Note the mapping below: logExpectedError is sent as WARNING and
// logWarning one step lower, as NOTICE.
#define DMS_LOG_AT(name, severity)                                                                                     \
    void CDmsLog::name(char const* format, ...)                                                                        \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        logAt(severity, format, args);                                                                                 \
        va_end(args);                                                                                                  \
    }

DMS_LOG_AT(logCriticalError, ZySyslog::CRITICAL)
DMS_LOG_AT(logUnexpectedError, ZySyslog::ERROR)
DMS_LOG_AT(logExpectedError, ZySyslog::WARNING)
DMS_LOG_AT(logWarning, ZySyslog::NOTICE)
DMS_LOG_AT(logInfo, ZySyslog::INFO)

#undef DMS_LOG_AT

char* CDmsLog::trim(char* text)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    std::size_t const length = std::strlen(text);
    std::vector<char> joined;
    joined.reserve(length + 1);
    std::size_t i = 0;
    while (i < length)
    {
        while (i < length && isBlank(text[i]))
        {
            ++i;
        }
        if (i == length)
        {
            break;
        }
        if (!joined.empty())
        {
            joined.push_back(' ');
        }
        while (i < length && !isBlank(text[i]))
        {
            joined.push_back(text[i++]);
        }
    }
    // Empty or all-blank text has no words to join and is returned as it came in.
    if (joined.empty())
    {
        return text;
    }
    // The joined text is never longer than the original, since each space it inserts stands for at
    // least one blank. Zeroing first terminates a shorter result; at equal length the old
    // terminator at text[length] still serves.
    std::memset(text, 0, length);
    std::memcpy(text, joined.data(), joined.size());
    return text;
}
