#ifndef PAGEMIRROR_PAGEMIRRORTRACE_HPP
#define PAGEMIRROR_PAGEMIRRORTRACE_HPP

// PageMirror's texts: the trace scope "sys_data_systemsettings_log" (point
// "debug" for messages, "major" for errors and the build id), each only while
// its level is on, and the settings system log (the program path, " : ", the
// message), always. None of them changes the caller's errno.
class CZyTraceScopeDef;

namespace NSyset
{
CZyTraceScopeDef const& debugScope();
CZyTraceScopeDef const& majorScope();

// Trace only: a message on "debug".
void traceDebug(char const* format, ...) __attribute__((format(printf, 1, 2)));
// An error on "major" and the same text as a system-log error.
void traceErrorLog(char const* format, ...) __attribute__((format(printf, 1, 2)));
// A message on "major" and the same text as a system-log message.
void traceInfoLog(char const* format, ...) __attribute__((format(printf, 1, 2)));
} // namespace NSyset

// The settings system log alone: severity 5 and 1.
void sysetLogInfo(char const* format, ...) __attribute__((format(printf, 1, 2)));
void sysetLogError(char const* format, ...) __attribute__((format(printf, 1, 2)));

#endif
