#ifndef PERSISTENCY_PERSTRACE_HPP
#define PERSISTENCY_PERSTRACE_HPP

// The persistency service's trace texts: scope "Persistency_log", point
// "major" for warnings and errors and "debug" for messages. Texts that also
// go to the system log use major code 0 with severity 1 for errors, 4 for
// warnings and markers and 5 for messages.
class CZyTraceScopeDef;

namespace PersTrace
{
CZyTraceScopeDef const& majorScope();
CZyTraceScopeDef const& debugScope();

// Trace only.
void message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Trace and system log.
void errorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warningLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void messageLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A message on the major point, also to the system log.
void infoLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
} // namespace PersTrace

#endif
