#ifndef SQLSTORE_CLIENT_DMSLOG_HPP
#define SQLSTORE_CLIENT_DMSLOG_HPP

// The facades' system-log messages ("<program path> : <text>", major code 0)
// and their trace scope.
class CZyTraceScopeDef;

class CDmsLog
{
public:
    static void logCriticalError(char const* format, ...) __attribute__((format(printf, 1, 2)));
    static void logUnexpectedError(char const* format, ...) __attribute__((format(printf, 1, 2)));
    static void logExpectedError(char const* format, ...) __attribute__((format(printf, 1, 2)));
    static void logWarning(char const* format, ...) __attribute__((format(printf, 1, 2)));
    static void logInfo(char const* format, ...) __attribute__((format(printf, 1, 2)));
    // Drops leading and trailing white space and makes every inner run one
    // blank, in place; a text of white space only stays as it is.
    static char* trim(char* text);
};

extern CZyTraceScopeDef gsTraceServerScopeDef_imp_sys_data_pf_dms_log_debug;
extern CZyTraceScopeDef gsTraceServerScopeDef_imp_sys_data_pf_dms_log_major;

#endif
